// The rule that archives the reception's captures, on a reception session
// driven by the fake line and clock: every judged capture is handed over
// once, after its report files are written or have failed; noise is not.

#include "archive/archiving_listener.h"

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

std::vector<std::uint8_t> Dump(int events, std::size_t length = 0) {
  TDumpOptions o;
  o.events = events;
  o.length = length;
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

  kelvo::test::TTempDir dir_;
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
