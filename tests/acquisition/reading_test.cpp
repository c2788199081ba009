/*
 * Follows a dump through DecodeDump to the finished Reading and checks its verdict, checksum,
 * event order and calendar times. Dumps come from BuildDump, or are laid out by hand where a test
 * needs exact pass markers or record bytes. The order of events is checked twice: on generated
 * dumps, where the times must rise along with the event numbers, and on bare markers, where no
 * record has a valid time. DecodeTime is also tested directly, with one record per case.
 */
#include "acquisition/reading.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dumpgen/dump_builder.h"

namespace kelvo {
namespace {

// Decoding without a model is a choice of its own. A new model has to be added here, or the length
// test passes it by.
const std::optional<PanelModel> kEveryChoice[] = {std::nullopt, PanelModel::Kelvo7100,
                                                  PanelModel::Kelvo7200, PanelModel::Kelvo7300,
                                                  PanelModel::Kelvo7400};

std::string ChoiceName(std::optional<PanelModel> m) {
  return m ? std::string(Traits(*m).name) : std::string("no model");
}

// Names make a failed comparison readable. The switch has no default, so a compiler that warns
// about unhandled enumerators points here when Verdict grows; "?" is left for a value outside the
// enumerators.
const char* VerdictName(Verdict v) {
  switch (v) {
    case Verdict::Complete:
      return "Complete";
    case Verdict::WrongLength:
      return "WrongLength";
    case Verdict::ChecksumFailure:
      return "ChecksumFailure";
  }
  return "?";
}

// ---- Length and checksum verdicts -------------------------------------------

struct LengthCase {
  std::size_t length;
  Verdict verdict;
};

void PrintTo(const LengthCase& c, std::ostream* os) {
  *os << c.length << " bytes";
}

class ReadingLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(ReadingLengthTest, VerdictFollowsTheLengthForEveryModel) {
  const LengthCase c = GetParam();
  DumpOptions o;
  o.events = 512;
  // With this trailer the checksum is not tested even for Kelvo7300, so the length alone decides
  // the verdict.
  o.trailer = TrailerKind::Zero;
  o.length = c.length == 0 ? 1 : c.length;
  std::vector<Byte> dump = BuildDump(o);
  // Cuts the dump to the wanted length or pads it with 0x5A. The case of length 0, built as 1
  // byte, becomes empty here.
  dump.resize(c.length, 0x5A);
  for (const auto model : kEveryChoice) {
    const Reading r = DecodeDump(dump, model);
    // One side is made a std::string because EXPECT_EQ on two char pointers would compare
    // addresses, not text.
    EXPECT_EQ(VerdictName(r.verdict), std::string(VerdictName(c.verdict))) << ChoiceName(model);
    EXPECT_EQ(r.Complete(), c.verdict == Verdict::Complete);
    EXPECT_FALSE(r.checksum.tested);
    EXPECT_EQ(r.model, model);
    EXPECT_EQ(r.raw, dump) << "the raw bytes are kept whole, even beyond one read";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, ReadingLengthTest,
    ::testing::Values(LengthCase{0, Verdict::WrongLength}, LengthCase{8, Verdict::WrongLength},
                      LengthCase{4095, Verdict::WrongLength}, LengthCase{4096, Verdict::Complete},
                      LengthCase{4097, Verdict::Complete}, LengthCase{4098, Verdict::WrongLength},
                      LengthCase{4103, Verdict::WrongLength}, LengthCase{4104, Verdict::Complete},
                      LengthCase{4105, Verdict::WrongLength},
                      LengthCase{4106, Verdict::WrongLength},
                      LengthCase{4107, Verdict::WrongLength},
                      LengthCase{9000, Verdict::WrongLength}),
    [](const auto& info) { return std::to_string(info.param.length); });

// The unnamed namespace keeps this type apart from the ChecksumCase in frame_check_test.cpp, which
// has other fields, even when both are linked into one program.
struct ChecksumCase {
  const char* name;
  TrailerKind trailer;
  int fillerFF;  // 0xFF filler bytes left (the others are set to 0x00)
  std::size_t length;
  std::optional<PanelModel> model;
  Verdict verdict;
  bool tested;
};

void PrintTo(const ChecksumCase& c, std::ostream* os) {
  *os << c.name;
}

class ReadingChecksumTest : public ::testing::TestWithParam<ChecksumCase> {};

TEST_P(ReadingChecksumTest, OnlyTheModelThatTestsIt) {
  const ChecksumCase c = GetParam();
  DumpOptions o;
  o.events = 512;
  o.lastCode = 121;
  o.trailer = c.trailer;
  std::vector<Byte> dump = BuildDump(o);
  // Clears the filler from its end: with fillerFF 5 this touches offset 4101 alone, with 4 offsets
  // 4100 and 4101. The checksum already in the trailer is not adjusted, while the sum below is
  // taken over the changed bytes.
  for (int i = c.fillerFF; i < 6; ++i) dump[kRingBytes + static_cast<std::size_t>(i)] = 0x00;
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < kRingBytes + 6; ++i) sum += dump[i];
  // The summed bytes and the trailer lie within the first 4104 bytes, so growing the dump to 4106
  // changes nothing but its length.
  dump.resize(c.length, 0x00);

  const Reading r = DecodeDump(dump, c.model);
  EXPECT_EQ(VerdictName(r.verdict), std::string(VerdictName(c.verdict)));
  EXPECT_EQ(r.checksum.tested, c.tested);
  EXPECT_EQ(r.checksum.computed, sum & 0xFFFF);
  // Both sums are reported even when the model does not test them. The received one is read low
  // byte first.
  EXPECT_EQ(r.checksum.received, dump[kRingBytes + 6] | (dump[kRingBytes + 7] << 8));
  EXPECT_EQ(r.checksum.computed == r.checksum.received,
            c.trailer == TrailerKind::GoodChecksum && c.fillerFF == 6);
  EXPECT_EQ(r.events.size(), 512u) << "events are decoded whatever the verdict";
}

constexpr auto k7300 = PanelModel::Kelvo7300;
// Two conditions decide whether a checksum is tested: the model is Kelvo7300 and at least five
// filler bytes are 0xFF. A checksum that is tested and holds does not make up for a wrong length,
// so good_4106_7300 still ends as WrongLength.
INSTANTIATE_TEST_SUITE_P(
    Trailers, ReadingChecksumTest,
    ::testing::Values(ChecksumCase{"good_7300", TrailerKind::GoodChecksum, 6, 4104, k7300,
                                   Verdict::Complete, true},
                      ChecksumCase{"bad_7300", TrailerKind::BadChecksum, 6, 4104, k7300,
                                   Verdict::ChecksumFailure, true},
                      ChecksumCase{"bad_five_filler_7300", TrailerKind::BadChecksum, 5, 4104, k7300,
                                   Verdict::ChecksumFailure, true},
                      ChecksumCase{"bad_four_filler_7300", TrailerKind::BadChecksum, 4, 4104, k7300,
                                   Verdict::Complete, false},
                      ChecksumCase{"bad_7100", TrailerKind::BadChecksum, 6, 4104,
                                   PanelModel::Kelvo7100, Verdict::Complete, false},
                      ChecksumCase{"bad_7200", TrailerKind::BadChecksum, 6, 4104,
                                   PanelModel::Kelvo7200, Verdict::Complete, false},
                      ChecksumCase{"bad_7400", TrailerKind::BadChecksum, 6, 4104,
                                   PanelModel::Kelvo7400, Verdict::Complete, false},
                      ChecksumCase{"bad_no_model", TrailerKind::BadChecksum, 6, 4104, std::nullopt,
                                   Verdict::Complete, false},
                      // The failure is what the technician is told at once, whatever the length.
                      ChecksumCase{"bad_4106_7300", TrailerKind::BadChecksum, 6, 4106, k7300,
                                   Verdict::ChecksumFailure, true},
                      ChecksumCase{"good_4106_7300", TrailerKind::GoodChecksum, 6, 4106, k7300,
                                   Verdict::WrongLength, true},
                      ChecksumCase{"zero_trailer_7300", TrailerKind::Zero, 6, 4104, k7300,
                                   Verdict::Complete, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Chronological order ----------------------------------------------------

std::vector<std::size_t> Slots(const Reading& r) {
  std::vector<std::size_t> slots;
  for (const Event& e : r.events) slots.push_back(e.slot);
  return slots;
}

// Suits dumps whose records all carry valid and strictly rising times; two equal times would fail.
void ExpectNumberedOldestFirst(const Reading& r) {
  for (std::size_t i = 0; i < r.events.size(); ++i) {
    EXPECT_EQ(r.events[i].number, static_cast<int>(i) + 1);
    // ASSERT leaves this function before an empty time is dereferenced below, but the calling test
    // goes on.
    ASSERT_TRUE(r.events[i].time.has_value()) << "event " << i;
    if (i > 0) {
      EXPECT_LT(*r.events[i - 1].time, *r.events[i].time) << "event " << i;
    }
  }
}

TEST(ReadingOrder, WrappedRingStartsAtTheOldestSlot) {
  // The list starts at 2 because a change of marker between slots 0 and 1 is not taken for a
  // split; see only_slot_0_differs below.
  for (int wrapAt : {2, 3, 200, 510, 511}) {
    DumpOptions o;
    o.events = 512;
    o.wrapAt = wrapAt;
    const std::vector<Byte> dump = BuildDump(o);
    const Reading r = DecodeDump(dump, PanelModel::Kelvo7400);
    ASSERT_EQ(r.events.size(), 512u);
    EXPECT_EQ(r.oldestSlot, static_cast<std::size_t>(wrapAt));
    std::vector<std::size_t> expected;
    for (std::size_t i = 0; i < kRingRecords; ++i) {
      // The order runs from the wrap to the end of the ring and on from slot 0: a wrap at 510
      // gives 510, 511, 0, 1 and so on up to 509.
      expected.push_back((static_cast<std::size_t>(wrapAt) + i) % kRingRecords);
    }
    EXPECT_EQ(Slots(r), expected) << "wrap at " << wrapAt;
    ExpectNumberedOldestFirst(r);
    EXPECT_EQ(r.raw, dump) << "the ring is ordered in the events, never in the raw bytes";
  }
}

TEST(ReadingOrder, UnwrappedRingKeepsSlotOrderAndSkipsEmptySlots) {
  DumpOptions o;
  o.events = 20;
  std::vector<Byte> dump = BuildDump(o);
  // A code of 0 is enough to make a slot empty, whatever its other bytes hold. The event numbers
  // close the gap: slot 4 holds event 5 and slot 6 holds event 6, with 19 events in all.
  dump[5 * kRecordBytes + kCodeByte] = 0;  // slot 5 emptied
  const Reading r = DecodeDump(dump, PanelModel::Kelvo7100);
  std::vector<std::size_t> expected;
  for (std::size_t s = 0; s < 20; ++s) {
    if (s != 5) expected.push_back(s);
  }
  EXPECT_EQ(r.oldestSlot, 0u);
  EXPECT_EQ(Slots(r), expected);
  ExpectNumberedOldestFirst(r);
}

TEST(ReadingOrder, ShortDumpDecodesTheSlotsItReaches) {
  DumpOptions o;
  o.events = 512;
  // These 803 bytes end inside slot 100, which has its code byte and so still counts as an event.
  // Its byte 3 is the first one missing. Later slots read as code 0 and give no events.
  o.length = 100 * kRecordBytes + 3;  // 100 whole records and a part of the next
  const Reading r = DecodeDump(BuildDump(o), PanelModel::Kelvo7200);
  EXPECT_EQ(r.verdict, Verdict::WrongLength);
  // Has to be an ASSERT, since back() on an empty vector is undefined.
  ASSERT_EQ(r.events.size(), 101u);
  EXPECT_EQ(r.events.back().slot, 100u);
  EXPECT_EQ(r.events.back().record[3], 0) << "bytes not received read as 0";
  EXPECT_EQ(DecodeDump({}, std::nullopt).events.size(), 0u);
}

// Pass markers of slots 0..511 given as runs; every slot occupied.
struct MarkerCase {
  const char* name;
  std::vector<std::pair<std::size_t, Byte>> runs;  // (first slot, marker) in slot order
  std::size_t oldest;
};

void PrintTo(const MarkerCase& c, std::ostream* os) {
  *os << c.name;
}

class ReadingSplitTest : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(ReadingSplitTest, OldestSlotFromThePassMarkers) {
  const MarkerCase& c = GetParam();
  std::vector<Byte> dump(kRingBytes, 0);
  for (std::size_t s = 0; s < kRingRecords; ++s) {
    Byte marker = 0;
    // The last run that starts at or before the slot wins, so the runs must rise by slot and the
    // first must start at 0. In three_markers, slot 350 passes the starts 0 and 300 and gets
    // marker 6.
    for (const auto& [first, m] : c.runs) {
      if (s >= first) marker = m;
    }
    // A code other than 0 makes the slot count as occupied. The date bytes stay 0, and month 0
    // gives no time, so the order can come from the markers alone.
    dump[s * kRecordBytes + kCodeByte] = 1;
    dump[s * kRecordBytes + kPassMarker] = marker;
  }
  const Reading r = DecodeDump(dump, std::nullopt);
  EXPECT_EQ(r.oldestSlot, c.oldest);
  ASSERT_EQ(r.events.size(), kRingRecords);
  EXPECT_EQ(r.events.front().slot, c.oldest);
  // The newest event sits just before the oldest in the ring: oldest slot 10 gives 9, and oldest
  // slot 0 gives 511.
  EXPECT_EQ(r.events.back().slot, (c.oldest + kRingRecords - 1) % kRingRecords);
}

// The oldest slot is where the marker first changes, looking from slot 1 on, and 0 when no split
// is found. A last slot with marker 0 is no split, while marker 2 in the same place is one.
INSTANTIATE_TEST_SUITE_P(
    Markers, ReadingSplitTest,
    ::testing::Values(MarkerCase{"all_equal", {{0, 7}}, 0},
                      MarkerCase{"last_slot_zero", {{0, 1}, {511, 0}}, 0},
                      MarkerCase{"split_at_10", {{0, 1}, {10, 2}}, 10},
                      MarkerCase{"split_at_2", {{0, 1}, {2, 2}}, 2},
                      MarkerCase{"split_at_511", {{0, 1}, {511, 2}}, 511},
                      MarkerCase{"only_slot_0_differs", {{0, 9}, {1, 4}}, 0},
                      // Slot 0 takes no part in the search: slot 1 is the newer pass.
                      MarkerCase{"slot_0_ignored", {{0, 2}, {1, 1}, {100, 2}}, 100},
                      // A third marker in the middle still ends the first run.
                      MarkerCase{"three_markers", {{0, 5}, {300, 6}, {400, 7}}, 300}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Calendar time ----------------------------------------------------------

struct TimeCase {
  const char* name;
  Byte year, month, day, hour, minute, second;  // BCD as the record holds them
  std::optional<CalendarTime> expected;
};

void PrintTo(const TimeCase& c, std::ostream* os) {
  *os << c.name;
}

class DecodeTimeTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(DecodeTimeTest, ValidDatesOnly) {
  const TimeCase& c = GetParam();
  // A record runs from second up to year, the reverse of the fields in TimeCase, with the code
  // before them and the pass marker behind.
  const TEventRecord record{1, c.second, c.minute, c.hour, c.day, c.month, c.year, 1};
  const std::optional<CalendarTime> t = DecodeTime(record);
  // Once both sides are known to agree on having a value, the expected one can be dereferenced
  // below.
  ASSERT_EQ(t.has_value(), c.expected.has_value());
  if (t) {
    EXPECT_EQ(*t, *c.expected);
  }
}

// Years 80 to 99 fall in the 1900s and 00 to 79 in the 2000s. Each byte is read as two decimal
// digits, so 0x24 is 24 and not 36, and a digit above 9, as in 0x1A, leaves the record without a
// time. 2000 is a leap year because 400 divides it.
INSTANTIATE_TEST_SUITE_P(
    Times, DecodeTimeTest,
    ::testing::Values(
        TimeCase{"ordinary", 0x24, 0x06, 0x15, 0x12, 0x30, 0x45,
                 CalendarTime{2024, 6, 15, 12, 30, 45}},
        TimeCase{"year_00", 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, CalendarTime{2000, 1, 1}},
        TimeCase{"year_79", 0x79, 0x12, 0x31, 0x23, 0x59, 0x59,
                 CalendarTime{2079, 12, 31, 23, 59, 59}},
        TimeCase{"year_80", 0x80, 0x01, 0x01, 0x00, 0x00, 0x00, CalendarTime{1980, 1, 1}},
        TimeCase{"year_99", 0x99, 0x12, 0x31, 0x00, 0x00, 0x00, CalendarTime{1999, 12, 31}},
        TimeCase{"feb_29_2024", 0x24, 0x02, 0x29, 0x00, 0x00, 0x00, CalendarTime{2024, 2, 29}},
        TimeCase{"feb_29_2000", 0x00, 0x02, 0x29, 0x00, 0x00, 0x00, CalendarTime{2000, 2, 29}},
        TimeCase{"feb_29_1980", 0x80, 0x02, 0x29, 0x00, 0x00, 0x00, CalendarTime{1980, 2, 29}},
        TimeCase{"feb_29_2023", 0x23, 0x02, 0x29, 0x00, 0x00, 0x00, std::nullopt},
        TimeCase{"feb_30", 0x24, 0x02, 0x30, 0x00, 0x00, 0x00, std::nullopt},
        TimeCase{"apr_31", 0x24, 0x04, 0x31, 0x00, 0x00, 0x00, std::nullopt},
        TimeCase{"month_13", 0x24, 0x13, 0x01, 0x00, 0x00, 0x00, std::nullopt},
        TimeCase{"month_00", 0x24, 0x00, 0x01, 0x00, 0x00, 0x00, std::nullopt},
        TimeCase{"day_00", 0x24, 0x01, 0x00, 0x00, 0x00, 0x00, std::nullopt},
        TimeCase{"day_32", 0x24, 0x01, 0x32, 0x00, 0x00, 0x00, std::nullopt},
        TimeCase{"hour_24", 0x24, 0x01, 0x01, 0x24, 0x00, 0x00, std::nullopt},
        TimeCase{"minute_60", 0x24, 0x01, 0x01, 0x00, 0x60, 0x00, std::nullopt},
        TimeCase{"second_60", 0x24, 0x01, 0x01, 0x00, 0x00, 0x60, std::nullopt},
        TimeCase{"low_nibble_A", 0x24, 0x01, 0x01, 0x00, 0x00, 0x1A, std::nullopt},
        TimeCase{"high_nibble_A", 0xA4, 0x01, 0x01, 0x00, 0x00, 0x00, std::nullopt},
        TimeCase{"month_nibble_F", 0x24, 0x0F, 0x01, 0x00, 0x00, 0x00, std::nullopt},
        TimeCase{"all_FF", 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadingEvent, FieldsAreTheRecordBytesAsRead) {
  std::vector<Byte> dump(kRingBytes, 0);
  const TEventRecord record{0x2A, 0x1A, 0x59, 0x23, 0x31, 0x12, 0x79, 0x00};
  // Slot 3 starts at byte 24. The slots around it stay zero and are skipped, so the event has
  // number 1 although its slot is 3.
  std::copy(record.begin(), record.end(), dump.begin() + 3 * kRecordBytes);
  const Reading r = DecodeDump(dump, PanelModel::Kelvo7300);
  ASSERT_EQ(r.events.size(), 1u);
  const Event& e = r.events[0];
  EXPECT_EQ(e.record, record);
  EXPECT_EQ(e.slot, 3u);
  EXPECT_EQ(e.number, 1);
  EXPECT_EQ(e.Code(), 0x2A);
  EXPECT_EQ(e.Second(), 0x1A);
  // The accessors return the BCD byte undecoded: 0x59 is 89 as a number and becomes minute 59 only
  // in a decoded time.
  EXPECT_EQ(e.Minute(), 0x59);
  EXPECT_EQ(e.Hour(), 0x23);
  EXPECT_EQ(e.Day(), 0x31);
  EXPECT_EQ(e.Month(), 0x12);
  EXPECT_EQ(e.Year(), 0x79);
  EXPECT_EQ(e.PassMarker(), 0x00);
  // An unreadable time does not drop the event; it stays in the list with its raw bytes.
  EXPECT_FALSE(e.time.has_value()) << "second 1A is not a digit pair";
}

TEST(ReadingEvent, LocalSecondsCountFromTheEpoch) {
  using namespace std::chrono;
  const CalendarTime t{2024, 2, 29, 12, 30, 45};
  // local_days is tied to no time zone, so the result does not depend on the machine's zone. The
  // date is day 19782 from 1970-01-01, and 19782 * 86400 + 45045 gives 1709209845 seconds.
  EXPECT_EQ(t.LocalSeconds(), local_days{2024y / February / 29} + 12h + 30min + 45s);
}

}  // namespace
}  // namespace kelvo
