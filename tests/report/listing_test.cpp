/*
 * Checks the order, count and numbering that BuildListing gives for a ring of 512 records. Each
 * test tags the rows with the place they were received in, sets pass markers and empty slots,
 * builds the listing and compares the tags newest first. The markers of rows 1 and 511 decide
 * whether the ring has wrapped; if so, the rows before the split are the newer pass. BuildListing
 * also turns the rows in the store itself, so the tags are what still tells where a record came
 * from.
 */
#include "report/listing.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelvo {
namespace {

// A record tagged with the row it was received in (bytes 1 and 2).
TEventRecord Tagged(std::size_t row, Byte marker, Byte code = 0x05) {
  // The row goes in low byte first: row 300 is stored as 0x2C, 0x01, and TagOf gives 44 + 256 =
  // 300 back.
  return TEventRecord{code,  static_cast<Byte>(row & 0xFF), static_cast<Byte>(row >> 8), 0, 0, 0, 0,
                      marker};
}

std::size_t TagOf(const TEventRecord& r) {
  return r[1] | (r[2] << 8);
}

struct ListingFixture : ::testing::Test {
  TRecordStore store;
  ScratchTable scratch{};
  TEventListing listing;

  // Every ring row occupied and tagged, all with `marker`.
  void FillRing(Byte marker) {
    for (std::size_t r = 0; r < kRingRecords; ++r) store.rows[r] = Tagged(r, marker);
  }

  // The received rows of the listing's entries, newest first.
  std::vector<std::size_t> Order() {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < listing.count; ++i) order.push_back(TagOf(listing.entries[i]));
    return order;
  }

  // Both ends are included, in falling order. The test compares before it decrements, so with
  // downTo 0 the body still sees 0 and the unsigned r wraps only after the loop has ended:
  // Range(2, 0) is 2, 1, 0.
  static std::vector<std::size_t> Range(std::size_t from, std::size_t downTo) {
    std::vector<std::size_t> v;
    for (std::size_t r = from + 1; r-- > downTo;) v.push_back(r);
    return v;
  }
};

// A zero code byte marks an empty slot. Three of them leave 512 - 3 = 509 entries, and numbers
// count down from 509 for the newest to 1 for the oldest, without gaps for the skipped rows.
TEST_F(ListingFixture, EqualMarkersKeepRingOrderAndSkipEmptySlots) {
  FillRing(0x07);
  store.rows[0][kCodeByte] = 0;
  store.rows[300][kCodeByte] = 0;
  store.rows[511][kCodeByte] = 0;
  BuildListing(store, scratch, listing);
  std::vector<std::size_t> expected = Range(510, 301);
  const auto lower = Range(299, 1);
  expected.insert(expected.end(), lower.begin(), lower.end());
  EXPECT_EQ(Order(), expected);
  EXPECT_EQ(listing.count, 509u);
  EXPECT_EQ(listing.Number(0), 509);
  EXPECT_EQ(listing.Number(508), 1);
}

// Rows 1 and 511 differ here, 1 against 0, which would otherwise mean a split at row 200. The zero
// in row 511 overrides that and the rows keep their order.
TEST_F(ListingFixture, MarkerZeroInLastSlotMeansNotWrapped) {
  FillRing(0x00);
  for (std::size_t r = 1; r < 200; ++r) store.rows[r][kPassMarker] = 0x01;
  BuildListing(store, scratch, listing);
  EXPECT_EQ(Order(), Range(511, 0));
}

TEST_F(ListingFixture, WrappedRingStartsAtFirstRowOfOlderPass) {
  FillRing(0x02);
  for (std::size_t r = 1; r <= 9; ++r) store.rows[r][kPassMarker] = 0x01;
  store.rows[0][kPassMarker] = 0x02;  // row 0 does not take part in the split search
  BuildListing(store, scratch, listing);
  // p = 10: the newest is old row 9, then 8..0, then the older pass 511..10.
  std::vector<std::size_t> expected = Range(9, 0);
  const auto older = Range(511, 10);
  expected.insert(expected.end(), older.begin(), older.end());
  EXPECT_EQ(Order(), expected);
  EXPECT_EQ(listing.count, 512u);
  EXPECT_EQ(listing.Number(0), 512);
  EXPECT_EQ(listing.Number(511), 1);
  // The store itself is left in chronological order.
  EXPECT_EQ(TagOf(store.rows[0]), 10u);
  // The rows are turned by 10: old row 10 moves to 0 and old row 9 to 511. Anything that reads the
  // store after BuildListing sees this order, not the received one.
  EXPECT_EQ(TagOf(store.rows[511]), 9u);
}

// Upper limit of the split: the older pass is a single row.
TEST_F(ListingFixture, SplitSearchEndsAtLastRow) {
  FillRing(0x01);
  store.rows[511][kPassMarker] = 0x02;
  BuildListing(store, scratch, listing);
  // p = 511: old row 511 becomes the oldest.
  std::vector<std::size_t> expected = Range(510, 0);
  expected.push_back(511);
  EXPECT_EQ(Order(), expected);
}

// Lower limit of the split. Row 0 carries the marker of the older pass, yet it is listed with row
// 1 as newer, because its place before the split counts and not its marker.
TEST_F(ListingFixture, SplitAtRowTwo) {
  FillRing(0x02);
  store.rows[1][kPassMarker] = 0x01;
  BuildListing(store, scratch, listing);
  std::vector<std::size_t> expected = {1, 0};
  const auto older = Range(511, 2);
  expected.insert(expected.end(), older.begin(), older.end());
  EXPECT_EQ(Order(), expected);
}

// Rows 1 and 511 agree, so there is no split to look for, whatever row 0 holds.
TEST_F(ListingFixture, OnlyRowZeroDifferingIsNotWrapped) {
  FillRing(0x03);
  store.rows[0][kPassMarker] = 0x04;
  BuildListing(store, scratch, listing);
  EXPECT_EQ(Order(), Range(511, 0));
}

// Old entries are planted both inside and beyond the old count of 3, so resetting the count alone
// would not pass.
TEST_F(ListingFixture, EmptyStoreGivesEmptyListingAndClearsOldEntries) {
  listing.count = 3;
  listing.entries[0] = Tagged(1, 1);
  listing.entries[100] = Tagged(2, 1);
  BuildListing(store, scratch, listing);
  EXPECT_EQ(listing.count, 0u);
  for (const auto& e : listing.entries) ASSERT_EQ(e, TEventRecord{});
}

// The first listing fills all 512 entries; the second has one, so entries 1 to 511 must be wiped
// and not left from the first.
TEST_F(ListingFixture, EntriesBeyondCountAreZeroAfterShorterListing) {
  FillRing(0x01);
  BuildListing(store, scratch, listing);
  store.ClearRing();
  store.rows[5] = Tagged(5, 0x01);
  BuildListing(store, scratch, listing);
  ASSERT_EQ(listing.count, 1u);
  EXPECT_EQ(TagOf(listing.entries[0]), 5u);
  for (std::size_t i = 1; i < kRingRecords; ++i) ASSERT_EQ(listing.entries[i], TEventRecord{});
}

TEST_F(ListingFixture, WrappedRingWithEmptySlotsKeepsChronologicalOrder) {
  // Second pass wrote rows 0..4, the older pass fills 5..511 with gaps.
  FillRing(0x01);
  for (std::size_t r = 0; r <= 4; ++r) store.rows[r][kPassMarker] = 0x02;
  store.rows[1][kPassMarker] = 0x02;
  store.rows[511][kPassMarker] = 0x01;
  // m1 = 2, m511 = 1: p = 5.
  store.rows[7][kCodeByte] = 0;
  // Expected are 5 newer rows, then 504 from 511 down to 8, then 6 and 5: 511 entries, with the
  // empty row 7 left out after the turn.
  BuildListing(store, scratch, listing);
  std::vector<std::size_t> expected = Range(4, 0);
  auto older = Range(511, 8);
  expected.insert(expected.end(), older.begin(), older.end());
  expected.push_back(6);
  expected.push_back(5);
  EXPECT_EQ(Order(), expected);
  EXPECT_EQ(listing.count, 511u);
}

}  // namespace
}  // namespace kelvo
