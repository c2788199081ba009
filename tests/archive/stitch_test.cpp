/*
 * Checks how readings of a panel's event ring are joined into one history, using plain numbers as
 * record keys. Overlap finds how much of a reading the history already ends with, PlanStitch turns
 * that into a count of new events and a possible gap, and StitchedHistory applies such steps
 * reading by reading, so the order of Append calls decides the result. The forms in which gap
 * kinds and keys are stored must also read back unchanged.
 */
#include "archive/stitch.h"

#include <gtest/gtest.h>

#include <numeric>
#include <ostream>
#include <string>

namespace kelvo::archive {
namespace {

// Both ends are included, so Range(38, 549) holds 512 keys. The last must not be below the first,
// as the keys are unsigned and the size would wrap.
std::vector<RecordKey> Range(RecordKey first, RecordKey last) {
  std::vector<RecordKey> keys(last - first + 1);
  std::iota(keys.begin(), keys.end(), first);
  return keys;
}

// The names history_gaps.kind holds in archives written before (the only
// form a gap's kind is stored in): each kind keeps its name and is read back
// from it; any other text is a discontinuity, as it was.
TEST(GapKindTest, StoredNamesStayAsTheyWere) {
  EXPECT_EQ(GapKindName(GapKind::Overflow), "overflow");
  EXPECT_EQ(GapKindName(GapKind::Discontinuity), "discontinuity");
  EXPECT_EQ(GapKindFromName("overflow"), GapKind::Overflow);
  EXPECT_EQ(GapKindFromName("discontinuity"), GapKind::Discontinuity);
  EXPECT_EQ(GapKindFromName(""), GapKind::Discontinuity);
}

struct OverlapCase {
  std::string name;
  std::vector<RecordKey> history;
  std::vector<RecordKey> reading;
  std::size_t overlap;
};

// GoogleTest finds this by its name and prints the case's name in failures instead of the raw
// bytes of the struct.
void PrintTo(const OverlapCase& c, std::ostream* os) {
  *os << c.name;
}

class OverlapTest : public ::testing::TestWithParam<OverlapCase> {};

TEST_P(OverlapTest, LongestPrefixOfReadingEndingHistory) {
  const OverlapCase& c = GetParam();
  EXPECT_EQ(Overlap(c.history, c.reading), c.overlap);
  // The plain definition, checked the slow way.
  std::size_t slow = 0;
  // Tries each length up to the shorter sequence and keeps the last match, which is the longest.
  // This confirms the expected number in the table independently of Overlap.
  for (std::size_t l = 1; l <= std::min(c.history.size(), c.reading.size()); ++l)
    if (std::equal(c.reading.begin(), c.reading.begin() + l, c.history.end() - l)) slow = l;
  EXPECT_EQ(slow, c.overlap);
}

// In PartialPeriod the history ends in 1, 2, 1, which is how the reading starts, so the overlap is
// 3 although a length of 1 matches too. In the full ring case keys 38 to 512 are shared: 512 - 38
// + 1 = 475.
INSTANTIATE_TEST_SUITE_P(
    Cases, OverlapTest,
    ::testing::Values(OverlapCase{"EmptyHistory", {}, {1, 2, 3}, 0},
                      OverlapCase{"EmptyReading", {1, 2, 3}, {}, 0},
                      OverlapCase{"Continues", {1, 2, 3, 4}, {3, 4, 5, 6}, 2},
                      OverlapCase{"SameReadingAgain", {1, 2, 3}, {1, 2, 3}, 3},
                      OverlapCase{"ReadingInsideHistoryNotAtEnd", {1, 2, 3, 4, 5}, {2, 3}, 0},
                      OverlapCase{"NoCommonEvent", {1, 2, 3}, {7, 8}, 0},
                      OverlapCase{"OnlyLastEventShared", {1, 2, 3}, {3, 9}, 1},
                      // Repeated records: the largest L wins, not the first match found.
                      OverlapCase{"RepeatsTakeLargest", {5, 5, 5}, {5, 5, 5, 6}, 3},
                      OverlapCase{"PeriodicPattern", {1, 2, 1, 2, 1}, {1, 2, 1, 2, 1, 3}, 5},
                      OverlapCase{"PartialPeriod", {9, 1, 2, 1}, {1, 2, 1, 2, 3}, 3},
                      OverlapCase{"ReadingLongerThanHistory", {4, 5}, {4, 5, 6, 7, 8}, 2},
                      OverlapCase{"FullRingShiftedBy37", Range(1, 512), Range(38, 549), 475}),
    [](const auto& info) { return info.param.name; });

TEST(PlanStitch, GapKindFollowsTheReadingsSize) {
  const std::vector<RecordKey> history = Range(1, 600);
  const StitchStep overflow = PlanStitch(history, Range(1000, 1511));  // 512 events
  EXPECT_TRUE(overflow.gap);
  EXPECT_EQ(overflow.gapKind, GapKind::Overflow);
  EXPECT_EQ(overflow.newEvents, 512u);
  // With only 11 events the ring had not filled up, so lost events cannot be put down to overflow.
  const StitchStep cleared = PlanStitch(history, Range(1000, 1010));
  EXPECT_TRUE(cleared.gap);
  EXPECT_EQ(cleared.gapKind, GapKind::Discontinuity);
  EXPECT_EQ(cleared.newEvents, 11u);
  // The first reading of a panel has nothing to connect to, so a missing overlap is no gap even
  // when the ring is full.
  const StitchStep first = PlanStitch({}, Range(1, 512));
  EXPECT_FALSE(first.gap);
  EXPECT_EQ(first.newEvents, 512u);
  const StitchStep nothing = PlanStitch(history, {});
  EXPECT_FALSE(nothing.gap);
  EXPECT_EQ(nothing.newEvents, 0u);
}

// The history grows to 100, 150, 150, 662 and 666 events. An event keeps the reading that first
// brought it, so key 101 belongs to reading 2, and a gap's afterSeq is the number of events before
// it: 150, then 662.
TEST(StitchedHistory, NumbersEventsOnceAndRecordsGapsAndSources) {
  StitchedHistory h;
  h.Append(1, Range(1, 100));
  h.Append(2, Range(51, 150));    // 50 new
  h.Append(3, Range(140, 150));   // already all there
  h.Append(4, Range(500, 1011));  // full ring, no overlap: overflow
  h.Append(5, Range(2000, 2003));
  ASSERT_EQ(h.events.size(), 150u + 512u + 4u);
  EXPECT_EQ(h.events[0].reading, 1);
  EXPECT_EQ(h.events[100].key, 101u);
  EXPECT_EQ(h.events[100].reading, 2);
  EXPECT_EQ(h.events[150].reading, 4);
  ASSERT_EQ(h.gaps.size(), 2u);
  EXPECT_EQ(h.gaps[0].afterSeq, 150u);
  EXPECT_EQ(h.gaps[0].kind, GapKind::Overflow);
  EXPECT_EQ(h.gaps[0].reading, 4);
  EXPECT_EQ(h.gaps[1].afterSeq, 662u);
  EXPECT_EQ(h.gaps[1].kind, GapKind::Discontinuity);
}

TEST(RecordKey, RoundTripsEveryByteAndSignedColumn) {
  // The first and last bytes both have their top bit set, so the key has it too whichever of them
  // is placed highest.
  const TEventRecord r{0xFF, 0x59, 0x59, 0x23, 0x31, 0x12, 0x99, 0x80};
  EXPECT_EQ(RecordOf(KeyOf(r)), r);
  EXPECT_EQ(CodeOf(KeyOf(r)), 0xFF);
  EXPECT_LT(ToColumn(KeyOf(r)), 0);  // the top bit set: negative in the column
  EXPECT_EQ(FromColumn(ToColumn(KeyOf(r))), KeyOf(r));
}

}  // namespace
}  // namespace kelvo::archive
