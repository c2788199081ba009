/*
 * Checks how received bytes are laid out as eight-byte rows in a store, how the store is cleared
 * and how its checksum is summed. Pattern makes the bytes, BufferOf pads them with zeros, and
 * FillFromDump spreads them over the ring rows and the trailer row. The buffer is passed without a
 * length, so a short dump shows only as zero slots.
 */
#include "acquisition/record_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "dumpgen/dump_builder.h"

namespace kelvo {
namespace {

// A receive buffer holding `bytes` (at most the read request) and zero beyond.
ReceiveBuffer BufferOf(const std::vector<Byte>& bytes) {
  ReceiveBuffer buffer{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), kReadRequest), buffer.begin());
  return buffer;
}

std::vector<Byte> Pattern(std::size_t n) {
  std::vector<Byte> bytes(n);
  // 7 is odd, so 256 bytes in a row all differ and a byte landing in a nearby slot is noticed.
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<Byte>(i * 7 + 3);
  return bytes;
}

TEST(RecordStoreTest, FillPutsByteEightRPlusCIntoRowRColumnC) {
  const auto dump = Pattern(kFrameBytes);
  TRecordStore store;
  store.FillFromDump(BufferOf(dump));
  for (std::size_t r = 0; r < kStoreRows; ++r) {
    for (std::size_t c = 0; c < kRecordBytes; ++c) {
      ASSERT_EQ(store.rows[r][c], dump[8 * r + c]) << "row " << r << " byte " << c;
    }
  }
}

TEST(RecordStoreTest, DumpOf4096BytesLeavesTrailerRowZero) {
  TRecordStore store;
  store.rows[kTrailerRow].fill(0xEE);  // left over from an earlier capture
  store.FillFromDump(BufferOf(Pattern(kRingBytes)));
  EXPECT_EQ(store.Trailer(), TEventRecord{});
  // Byte 4095 is 8 * 511 + 7, the last ring slot; its pattern value is 252, so a slot left zero
  // fails.
  EXPECT_EQ(store.rows[511][7], Pattern(kRingBytes)[4095]);
}

TEST(RecordStoreTest, DumpOf4097BytesPutsLastByteIntoTrailerByteZero) {
  auto dump = Pattern(kRingBytes + 1);
  dump.back() = 0xA5;
  TRecordStore store;
  store.FillFromDump(BufferOf(dump));
  EXPECT_EQ(store.Trailer(), (TEventRecord{0xA5, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(RecordStoreTest, ShortDumpLeavesRemainingSlotsEmpty) {
  TRecordStore store;
  for (auto& row : store.rows) row.fill(0x11);  // a previous dump
  store.FillFromDump(BufferOf(Pattern(100)));   // rows 0..11 and 4 bytes of row 12
  EXPECT_EQ(store.rows[12][3], Pattern(100)[99]);
  EXPECT_EQ(store.rows[12][4], 0);
  for (std::size_t r = 13; r < kStoreRows; ++r) {
    ASSERT_EQ(store.rows[r], TEventRecord{}) << "row " << r;
  }
}

TEST(RecordStoreTest, ClearRingKeepsTrailerClearAllDoesNot) {
  TRecordStore store;
  for (auto& row : store.rows) row.fill(0x33);
  // The ring must be cleared first: after ClearAll the trailer would be zero and could not show
  // that ClearRing spares it.
  store.ClearRing();
  for (std::size_t r = 0; r < kRingRecords; ++r) ASSERT_EQ(store.rows[r], TEventRecord{});
  EXPECT_EQ(store.Trailer()[0], 0x33);
  store.ClearAll();
  EXPECT_EQ(store.Trailer(), TEventRecord{});
}

TEST(RecordStoreTest, ChecksumOfAllFfIs4102Times255) {
  TRecordStore store;
  for (auto& row : store.rows) row.fill(0xFF);
  EXPECT_EQ(store.Checksum(), 4102u * 255u);  // trailer bytes 6 and 7 are not summed
  EXPECT_EQ(store.Checksum(), 1046010u);

  std::vector<Byte> dump(kFrameBytes, 0xFF);
  WriteChecksumTrailer(dump, true);
  // 1046010 is 0xFF5FA; the trailer keeps the low 16 bits, 0xF5FA, split into 0xFA and 0xF5.
  EXPECT_EQ(dump[kRingBytes + kChecksumLowByte], 0xFA);
  EXPECT_EQ(dump[kRingBytes + kChecksumHighByte], 0xF5);
}

TEST(RecordStoreTest, ChecksumTakesBytesAsUnsigned) {
  TRecordStore store;
  // Read as signed, 0x80 would add -128 and 0xFF -1; unsigned, the sum is 128 + 255 + 1 = 384. The
  // slots not set here must start at zero.
  store.rows[0][0] = 0x80;
  store.rows[511][7] = 0xFF;
  store.rows[kTrailerRow][5] = 0x01;
  store.rows[kTrailerRow][6] = 0x77;  // checksum bytes are not part of the sum
  EXPECT_EQ(store.Checksum(), 0x80u + 0xFFu + 0x01u);
}

}  // namespace
}  // namespace kelvo
