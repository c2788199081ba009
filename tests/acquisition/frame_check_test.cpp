/*
 * Feeds generated and hand-made byte sequences to CaptureBytes and checks its verdict, the receive
 * buffer and the record store it fills. The first tests fix which lengths make a complete frame,
 * the next what a long or a short sequence leaves behind, and the last when the checksum in the
 * trailer is tested. TrailerDump builds most frames of that last group; there the selector and the
 * filler bytes together decide whether a wrong checksum counts.
 */
#include "acquisition/frame_check.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "dumpgen/dump_builder.h"

namespace kelvo {
namespace {

struct LengthCase {
  std::size_t length;
  bool complete;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LengthCase; without it a failed case shows the parameter as raw bytes.
void PrintTo(const LengthCase& c, std::ostream* os) {
  *os << c.length << " bytes, " << (c.complete ? "complete" : "incomplete");
}

class FrameLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(FrameLengthTest, OnlyAcceptedLengthsAreComplete) {
  const LengthCase c = GetParam();
  DumpOptions o;
  o.events = 512;
  // Length 0 is asked for as 1 byte; the resize below then empties the dump.
  o.length = c.length == 0 ? 1 : c.length;
  std::vector<Byte> dump = BuildDump(o);
  dump.resize(c.length);
  ReceiveBuffer buffer;
  TRecordStore store;
  // -1 stands for no selection. The verdict on a length has to be the same for all five values.
  for (int selector : {-1, 0, 1, 2, 3}) {
    const CaptureVerdict v = CaptureBytes(dump, buffer, store, selector);
    EXPECT_EQ(v.frameComplete, c.complete) << "length " << c.length << " selector " << selector;
    EXPECT_FALSE(v.checksumFailure);
  }
  EXPECT_EQ(IsAcceptedLength(c.length), c.complete);
}

// Exact lengths are accepted, not a range: 4096 is 512 records of 8 bytes and 4104 is one record
// more, while 4098 and 4100 between them are refused.
INSTANTIATE_TEST_SUITE_P(Lengths, FrameLengthTest,
                         ::testing::Values(LengthCase{0, false}, LengthCase{4095, false},
                                           LengthCase{4096, true}, LengthCase{4097, true},
                                           LengthCase{4098, false}, LengthCase{4100, false},
                                           LengthCase{4104, true}, LengthCase{4105, false},
                                           LengthCase{4106, false}, LengthCase{4107, false},
                                           LengthCase{10000, false}),
                         [](const ::testing::TestParamInfo<LengthCase>& info) {
                           return "Length" + std::to_string(info.param.length);
                         });

TEST(FrameCaptureTest, LongerSequenceFillsStoreFromItsFirst4104Bytes) {
  std::vector<Byte> bytes(5000);
  // The values run from 1 to 251 and never reach 0, so a received byte cannot be mistaken for an
  // untouched one: bytes[4106] is 91, yet the buffer must hold 0 there.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<Byte>(i % 251 + 1);
  ReceiveBuffer buffer;
  TRecordStore store;
  const CaptureVerdict v = CaptureBytes(bytes, buffer, store, 0);
  EXPECT_FALSE(v.frameComplete);
  // Row 512, byte 7 is offset 512 * 8 + 7 = 4103.
  EXPECT_EQ(store.rows[512][7], bytes[4103]);
  EXPECT_EQ(buffer[4105], bytes[4105]);
  EXPECT_EQ(buffer[4106], 0);  // a read asks for 4106 bytes only
}

TEST(FrameCaptureTest, EachCaptureReplacesWholeStore) {
  ReceiveBuffer buffer;
  TRecordStore store;
  CaptureBytes(std::vector<Byte>(kFrameBytes, 0x42), buffer, store, 0);
  CaptureBytes(std::vector<Byte>(10, 0x01), buffer, store, 0);
  // Ten bytes fill row 0 and two bytes of row 1. The rest must be 0, not the 0x42 of the capture
  // before.
  EXPECT_EQ(store.rows[1], (TEventRecord{0x01, 0x01, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(store.rows[511], TEventRecord{});
  EXPECT_EQ(store.Trailer(), TEventRecord{});
}

// A 4104-byte dump with a checksum trailer; `fillerFf` of the six filler bytes
// are 0xFF (the others 0x00); the checksum is right or off by one in the low
// byte (or the high byte).
std::vector<Byte> TrailerDump(int fillerFf, bool correct, bool wrongHigh = false) {
  DumpOptions o;
  o.events = 300;
  o.trailer = TrailerKind::GoodChecksum;
  std::vector<Byte> dump = BuildDump(o);
  // The filler has to be set before the sum is taken, as the sum covers it; the two checksum bytes
  // behind it stay out.
  for (int i = 0; i < 6; ++i) dump[kRingBytes + i] = i < fillerFf ? 0xFF : 0x00;
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < kRingBytes + 6; ++i) sum += dump[i];
  dump[kRingBytes + 6] = static_cast<Byte>(sum & 0xFF);
  dump[kRingBytes + 7] = static_cast<Byte>((sum >> 8) & 0xFF);
  if (!correct) {
    if (wrongHigh) {
      // Flipping a bit changes the byte whatever its value, so the checksum is sure to be wrong,
      // here by 256.
      dump[kRingBytes + 7] ^= 0x01;
    } else {
      dump[kRingBytes + 6] ^= 0x01;
    }
  }
  return dump;
}

struct ChecksumCase {
  const char* name;
  int selector;
  int fillerFf;
  bool correct;
  bool wrongHigh;
  bool tested;
  bool failure;
};

void PrintTo(const ChecksumCase& c, std::ostream* os) {
  *os << c.name << " (selector " << c.selector << ", " << c.fillerFf << " filler 0xFF bytes)";
}

class FrameChecksumTest : public ::testing::TestWithParam<ChecksumCase> {};

TEST_P(FrameChecksumTest, Verdict) {
  const ChecksumCase c = GetParam();
  const auto dump = TrailerDump(c.fillerFf, c.correct, c.wrongHigh);
  ReceiveBuffer buffer;
  TRecordStore store;
  const CaptureVerdict v = CaptureBytes(dump, buffer, store, c.selector);
  EXPECT_EQ(v.checksumTested, c.tested);
  EXPECT_EQ(v.checksumFailure, c.failure);
  EXPECT_EQ(v.frameComplete, !c.failure);
  EXPECT_EQ(v.checksumFound, dump[kRingBytes + 6] | (dump[kRingBytes + 7] << 8));
  EXPECT_EQ(v.checksumComputed, store.Checksum() & 0xFFFF);
}

// With selector 2, five filler bytes of 0xFF are enough for the checksum to be tested and four are
// not. With the other selectors a wrong checksum passes even after six.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameChecksumTest,
    ::testing::Values(ChecksumCase{"SixFfRight", 2, 6, true, false, true, false},
                      ChecksumCase{"SixFfWrongLow", 2, 6, false, false, true, true},
                      ChecksumCase{"SixFfWrongHigh", 2, 6, false, true, true, true},
                      ChecksumCase{"FiveFfRight", 2, 5, true, false, true, false},
                      ChecksumCase{"FiveFfWrong", 2, 5, false, false, true, true},
                      ChecksumCase{"FourFfWrongNotTested", 2, 4, false, false, false, false},
                      ChecksumCase{"NoFfNotTested", 2, 0, false, false, false, false},
                      ChecksumCase{"Selector0WrongNotTested", 0, 6, false, false, false, false},
                      ChecksumCase{"Selector1WrongNotTested", 1, 6, false, false, false, false},
                      ChecksumCase{"Selector3WrongNotTested", 3, 6, false, false, false, false},
                      ChecksumCase{"NoSelectionWrongNotTested", -1, 6, false, false, false, false}),
    [](const ::testing::TestParamInfo<ChecksumCase>& info) {
      return std::string(info.param.name);
    });

// The sum is (4096 + 6) * 255 = 1046010 = 0xFF5FA; its low 16 bits, 0xF5FA, are stored low byte
// first.
TEST(FrameChecksumTest, AllFfFrameCarriesFaF5) {
  std::vector<Byte> dump(kFrameBytes, 0xFF);
  dump[kRingBytes + 6] = 0xFA;
  dump[kRingBytes + 7] = 0xF5;
  ReceiveBuffer buffer;
  TRecordStore store;
  const CaptureVerdict v = CaptureBytes(dump, buffer, store, SelectorIndex(PanelModel::Kelvo7300));
  EXPECT_TRUE(v.checksumTested);
  EXPECT_FALSE(v.checksumFailure);
  EXPECT_TRUE(v.frameComplete);
  EXPECT_EQ(v.checksumComputed, 0xF5FA);
}

// One dump is judged under two selectors, so the model alone makes the difference: index 2 is
// Kelvo7300, index 3 Kelvo7400.
TEST(FrameChecksumTest, DumpgenBadTrailerFailsOnlyFor7300) {
  DumpOptions o;
  o.trailer = TrailerKind::BadChecksum;
  const auto dump = BuildDump(o);
  ReceiveBuffer buffer;
  TRecordStore store;
  EXPECT_TRUE(CaptureBytes(dump, buffer, store, 2).checksumFailure);
  EXPECT_TRUE(CaptureBytes(dump, buffer, store, 3).frameComplete);
  o.trailer = TrailerKind::GoodChecksum;
  EXPECT_TRUE(CaptureBytes(BuildDump(o), buffer, store, 2).frameComplete);
}

}  // namespace
}  // namespace kelvo
