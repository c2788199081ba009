// The rule that archives the reception's captures, on a reception session
// driven by the fake line and clock: every judged capture is handed over
// once, after its report files are written or have failed; every other read
// of the same reception is handed over too, so that no byte of it is lost;
// noise outside a reception is not.

#include "capture/archiving_listener.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dumpgen/dump_builder.h"
#include "fake_line.h"
#include "report/report_lines.h"
#include "test_files.h"

namespace kelvo::archive {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeTimer;

std::vector<std::uint8_t> Dump(int events, std::size_t length = 0,
                               TrailerKind trailer = TrailerKind::None) {
  DumpOptions o;
  o.events = events;
  o.length = length;
  o.trailer = trailer;
  return BuildDump(o);
}

// What was handed over, and what the report folder held at that moment.
struct HandedOver {
  Capture capture;
  bool complete = false;
  bool reportWritten = false;
  std::size_t listedBefore = 0;  // unsaved readings listed by then
};

class ArchivingListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_.AddListener(&listener_);
    ASSERT_FALSE(session_.Start().has_value());
    listener_.SetUnsavedListing(
        [this](const std::vector<std::string>& lines) { unsaved_.push_back(lines); });
    session_.ChooseModel(PanelModel::Kelvo7200);
    clock_.Advance(0ms);
  }

  // Sends bytes at the current time and lets the reception run to its end.
  void Receive(const std::vector<std::uint8_t>& bytes) {
    line_.Send(bytes);
    clock_.Advance(18'000ms);
  }

  fs::path Report() const { return dir_.Path() / "kv7200zd.txt"; }

  kelvo::test::TempDir dir_;
  test::FakeClock clock_;
  test::FakeLine line_{clock_};
  FakeTimer timer_{clock_};
  ReceptionSession session_{line_, timer_, SessionSettings{18'000ms, 300ms, dir_.Path()}};
  std::vector<HandedOver> handed_;
  std::vector<std::vector<std::string>> unsaved_;
  ArchivingListener listener_{"kelvo-reader 9.9", [this](Capture capture, bool complete) {
                                handed_.push_back({std::move(capture), complete,
                                                   fs::is_regular_file(Report()), unsaved_.size()});
                              }};
};

TEST_F(ArchivingListenerTest, ACompleteReadingIsHandedOverOnceItsReportIsWritten) {
  clock_.Advance(5'000ms);
  const std::vector<std::uint8_t> dump = Dump(3);
  line_.Send(dump);
  clock_.Advance(17'999ms);
  EXPECT_TRUE(handed_.empty()) << "nothing before the reception ends";
  clock_.Advance(1ms);

  ASSERT_EQ(handed_.size(), 1u);
  const HandedOver& h = handed_[0];
  EXPECT_TRUE(h.reportWritten) << "the report comes first";
  EXPECT_TRUE(h.complete);
  EXPECT_EQ(h.capture.raw, dump);
  EXPECT_EQ(h.capture.model, PanelModel::Kelvo7200);
  EXPECT_EQ(h.capture.receivedUtc, FakeTimer::kWallStart + 5'000ms) << "its first characters";
  EXPECT_EQ(h.capture.device, "/dev/fake-COM1");
  EXPECT_EQ(h.capture.programVersion, "kelvo-reader 9.9");
  EXPECT_FALSE(h.capture.panel);
  EXPECT_TRUE(unsaved_.empty());

  // The next reception hands over its own reading, not this one again.
  Receive(Dump(4));
  ASSERT_EQ(handed_.size(), 2u);
  EXPECT_EQ(handed_[1].capture.raw, Dump(4));
}

TEST_F(ArchivingListenerTest, DisturbedCapturesAreHandedOverAndNoiseIsNot) {
  Receive(std::vector<std::uint8_t>(7, 0x55));  // fewer bytes than one record
  EXPECT_TRUE(handed_.empty());

  const std::vector<std::uint8_t> cut = Dump(3, 3000);
  Receive(cut);
  ASSERT_EQ(handed_.size(), 1u);
  EXPECT_FALSE(handed_[0].complete);
  EXPECT_EQ(handed_[0].capture.raw, cut);
  EXPECT_FALSE(handed_[0].reportWritten);
  EXPECT_TRUE(unsaved_.empty());
}

std::vector<std::uint8_t> Joined(const std::vector<std::vector<std::uint8_t>>& parts) {
  std::vector<std::uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A transmission the reception takes in more than one read: the parts are
// sent `pause` apart (a pause longer than the read's 300 ms ends a read; a
// read also ends at 4106 bytes). Every read is handed over, in order, with
// its own first characters' time, so that the captures joined are every
// byte sent; none of them is complete, and the window's verdict stands.
struct BrokenUp {
  const char* name;
  std::vector<std::vector<std::uint8_t>> parts;
  std::chrono::milliseconds pause;
  std::vector<std::size_t> reads;  // the bytes of each read, in order
  std::vector<std::chrono::milliseconds> readAt;
};

TEST_F(ArchivingListenerTest, EveryReadOfABrokenUpTransmissionIsHandedOver) {
  // A whole frame with its checksum trailer.
  const std::vector<std::uint8_t> dump = Dump(300, 0, TrailerKind::GoodChecksum);
  ASSERT_EQ(dump.size(), 4104u);
  const std::vector<std::uint8_t> head(dump.begin(), dump.begin() + 2000);
  const std::vector<std::uint8_t> tail(dump.begin() + 2000, dump.end());
  std::vector<std::vector<std::uint8_t>> tenDumps(10, dump);
  std::vector<std::size_t> tenReads(9, 4106);
  tenReads.push_back(4086);
  const std::vector<BrokenUp> cases = {
      {"a dump paused 6 s midway", {head, tail}, 6'000ms, {2000, 2104}, {0ms, 6'000ms}},
      {"ten dumps in one stream", {Joined(tenDumps)}, 0ms, tenReads, std::vector(10, 0ms)},
      {"two dumps back to back", {Joined({dump, dump})}, 0ms, {4106, 4102}, {0ms, 0ms}},
      {"two dumps 2 s apart", {dump, dump}, 2'000ms, {4104, 4104}, {0ms, 2'000ms}},
  };
  for (const BrokenUp& c : cases) {
    SCOPED_TRACE(c.name);
    handed_.clear();
    fs::remove(Report());
    clock_.Advance(1'000ms);
    const auto start = clock_.Now();
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      if (i > 0) clock_.Advance(c.pause);
      line_.Send(c.parts[i]);
    }
    clock_.Advance(18'000ms - (clock_.Now() - start) - 1ms);
    EXPECT_TRUE(handed_.empty()) << "nothing before the reception ends";
    clock_.Advance(1ms);

    const bool twoGood = c.reads.size() == 2 && c.reads[0] == 4104;
    ASSERT_EQ(handed_.size(), c.reads.size());
    std::vector<std::uint8_t> archived;
    for (std::size_t i = 0; i < handed_.size(); ++i) {
      SCOPED_TRACE(i);
      const HandedOver& h = handed_[i];
      EXPECT_EQ(h.capture.raw.size(), c.reads[i]);
      EXPECT_EQ(h.capture.receivedUtc, FakeTimer::kWallStart + start + c.readAt[i]);
      EXPECT_EQ(h.capture.model, PanelModel::Kelvo7200);
      EXPECT_EQ(h.capture.device, "/dev/fake-COM1");
      EXPECT_EQ(h.capture.programVersion, "kelvo-reader 9.9");
      // Only the read the window reported (the last) is offered for naming.
      EXPECT_EQ(h.complete, twoGood && i == 1);
      EXPECT_EQ(h.reportWritten, twoGood) << "the report comes first";
      archived.insert(archived.end(), h.capture.raw.begin(), h.capture.raw.end());
    }
    EXPECT_EQ(archived, Joined(c.parts)) << "every byte, in order";
    EXPECT_EQ(fs::is_regular_file(Report()), twoGood) << "the window's verdict is unchanged";
    EXPECT_EQ(session_.State().transmissionError, twoGood ? 0 : 1);
    session_.AcknowledgeWithButton();
  }
}

// Stray bytes after a complete dump, within its reception: the dump is the
// reading, archived first and offered for naming; the stray bytes follow as
// a capture of their own. Stray bytes before a reception start nothing.
TEST_F(ArchivingListenerTest, StrayBytesWithinAReceptionAreHandedOverAfterItsReading) {
  const std::vector<std::uint8_t> dump = Dump(5);
  const std::vector<std::uint8_t> stray(3, 0xAA);
  line_.Send(stray);
  clock_.Advance(1'000ms);
  line_.Send(dump);
  clock_.Advance(2'000ms);
  line_.Send(stray);
  clock_.Advance(18'000ms);

  ASSERT_EQ(handed_.size(), 2u);
  EXPECT_EQ(handed_[0].capture.raw, dump);
  EXPECT_TRUE(handed_[0].complete);
  EXPECT_EQ(handed_[0].capture.receivedUtc, FakeTimer::kWallStart + 1'000ms) << "its own time";
  EXPECT_TRUE(handed_[0].reportWritten);
  EXPECT_EQ(handed_[1].capture.raw, stray);
  EXPECT_FALSE(handed_[1].complete);
  EXPECT_EQ(handed_[1].capture.receivedUtc, FakeTimer::kWallStart + 3'000ms);
}

// The countdown ends while a read is still under way (a long stream, or a
// slow line: a dump takes 17 s at 2400 baud): the reception is disturbed,
// and the read is handed over with the bytes it had read, after the reads
// before it. Bytes after the countdown start the next reception.
TEST_F(ArchivingListenerTest, AReadTheCountdownCutShortIsHandedOverWithTheBytesItRead) {
  const std::vector<std::uint8_t> dump = Dump(40);
  const std::vector<std::uint8_t> late(1000, 0x42);
  line_.Send(dump);
  clock_.Advance(17'900ms);
  line_.Send(late);  // its pause would end it at 18,201 ms
  clock_.Advance(100ms);

  ASSERT_EQ(handed_.size(), 2u);
  EXPECT_EQ(handed_[0].capture.raw, dump);
  EXPECT_EQ(handed_[1].capture.raw, late);
  EXPECT_EQ(handed_[1].capture.receivedUtc, FakeTimer::kWallStart + 17'900ms);
  for (const HandedOver& h : handed_) {
    EXPECT_FALSE(h.complete) << "the window saved no report";
    EXPECT_FALSE(h.reportWritten);
  }
  EXPECT_EQ(session_.State().transmissionError, 1);

  // Cut short before it held one record: its few bytes are the reception's
  // too, after the dump.
  handed_.clear();
  session_.AcknowledgeWithButton();
  const std::vector<std::uint8_t> stray(3, 0x42);
  line_.Send(dump);
  clock_.Advance(17'950ms);
  line_.Send(stray);
  clock_.Advance(50ms);
  ASSERT_EQ(handed_.size(), 2u);
  EXPECT_EQ(handed_[0].capture.raw, dump);
  EXPECT_EQ(handed_[1].capture.raw, stray);
  EXPECT_FALSE(handed_[1].complete);
  EXPECT_EQ(session_.State().transmissionError, 1) << "disturbed, as ever";
}

// A read cut short within a reception by the technician choosing a model
// (the port closes and opens again) or by the device failing: the bytes it
// had read are handed over, with the model selected when they arrived.
TEST_F(ArchivingListenerTest, AReadCutShortByAModelChosenOrTheDeviceFailingIsHandedOver) {
  const std::vector<std::uint8_t> part = Dump(40, 3000);
  line_.Send(part);
  clock_.Advance(100ms);
  session_.ChooseModel(PanelModel::Kelvo7100);
  ASSERT_TRUE(line_.IsOpen());
  clock_.Advance(18'000ms);
  ASSERT_EQ(handed_.size(), 1u);
  EXPECT_EQ(handed_[0].capture.raw, part);
  EXPECT_EQ(handed_[0].capture.model, PanelModel::Kelvo7200) << "the model when read";
  EXPECT_FALSE(handed_[0].complete);

  handed_.clear();
  session_.AcknowledgeWithButton();
  line_.Send(part);
  clock_.Advance(100ms);
  line_.Vanish();
  clock_.Advance(18'000ms);
  ASSERT_EQ(handed_.size(), 1u);
  EXPECT_EQ(handed_[0].capture.raw, part);
  EXPECT_EQ(handed_[0].capture.model, PanelModel::Kelvo7100);
  EXPECT_FALSE(handed_[0].complete);
}

// A report file that cannot be written (a folder in its place): the reading
// is handed over all the same, after the failure, and listed as a saved
// report would list it.
TEST_F(ArchivingListenerTest, AReadingWhoseReportFailedIsHandedOverAndListed) {
  fs::create_directory(Report());
  const std::vector<std::uint8_t> dump = Dump(5);
  Receive(dump);
  ASSERT_FALSE(line_.IsOpen()) << "the report failed";

  ASSERT_EQ(handed_.size(), 1u);
  EXPECT_TRUE(handed_[0].complete);
  EXPECT_EQ(handed_[0].capture.raw, dump);
  std::vector<std::string> expected;
  CopyReportLines(ReportText(DecodeDump(dump, PanelModel::Kelvo7200)), expected);
  ASSERT_EQ(unsaved_.size(), 1u);
  EXPECT_EQ(unsaved_[0], expected);
  EXPECT_EQ(handed_[0].listedBefore, 1u) << "handed over after the failure";
}

}  // namespace
}  // namespace kelvo::archive
