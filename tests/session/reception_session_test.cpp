// The reception cycle on a fake line and a fake clock: captures, the
// countdown, verdicts, report files, guidance, and the port under failures.

#include "session/reception_session.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "dumpgen/dump_builder.h"
#include "fake_line.h"
#include "report/report_lines.h"
#include "test_files.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kelvo::GuidanceEvent;
using kelvo::PanelModel;
using kelvo::test::FakeClock;
using kelvo::test::FakeLine;
using kelvo::test::FakeTimer;
using kelvo::test::ReadBytes;

namespace {

// Turns a guidance event into the word the recorder logs, so the expected strings in the tests
// depend on these exact spellings. The switch has no default, which lets a compiler warn when an
// enumerator is added without a name here.
const char* GuidanceName(GuidanceEvent e) {
  switch (e) {
    case GuidanceEvent::Start:
      return "Start";
    case GuidanceEvent::PortChosen:
      return "PortChosen";
    case GuidanceEvent::CaptureStarts:
      return "CaptureStarts";
    case GuidanceEvent::ChecksumFailure:
      return "ChecksumFailure";
    case GuidanceEvent::TimeoutWithoutFrame:
      return "TimeoutWithoutFrame";
    case GuidanceEvent::ExitPressedWithError:
      return "ExitPressedWithError";
    case GuidanceEvent::ExitMenuWithError:
      return "ExitMenuWithError";
  }
  // Reached when the value matches none of the cases, so the function returns a string for such a
  // value as well.
  return "?";
}

// The seven guidance labels as the window would show them.
struct Labels {
  // Both arrays use the column order of a guidance row, and the state adds up over events: what a
  // row does not mention stays as the earlier events left it.
  std::array<bool, kelvo::kGuidanceLabels> shown{};
  std::array<bool, kelvo::kGuidanceLabels> greyed{};

  void Apply(GuidanceEvent e) {
    const kelvo::GuidanceChanges& row = kelvo::GuidanceRow(e);
    for (std::size_t i = 0; i < kelvo::kGuidanceLabels; ++i) {
      if (row[i] == kelvo::LabelChange::Show) shown[i] = true;
      if (row[i] == kelvo::LabelChange::Hide) shown[i] = false;
      // Nothing here clears the grey flag, not even hiding the label. A label greyed by a capture,
      // hidden by an error and shown again therefore comes back grey, which is why tests expect
      // "8g" after an acknowledgement.
      if (row[i] == kelvo::LabelChange::Grey) greyed[i] = true;
    }
  }
  // Shown labels in table order: "7 8 16 5 12 1 18" (greyed ones with a "g").
  std::string Visible() const {
    // The position in this list is the label's index in the guidance row, so the two orders must
    // stay the same. The names are not in numeric order.
    static constexpr const char* kNames[] = {"7", "8", "16", "5", "12", "1", "18"};
    std::string out;
    for (std::size_t i = 0; i < kelvo::kGuidanceLabels; ++i) {
      if (!shown[i]) continue;
      if (!out.empty()) out += ' ';
      out += kNames[i];
      if (greyed[i]) out += 'g';
    }
    return out;
  }
};

// Everything the session tells, in order, as short words.
class Recorder : public kelvo::SessionListener {
 public:
  void OnGuidance(GuidanceEvent e) override {
    labels.Apply(e);
    Log(std::string("guidance ") + GuidanceName(e));
  }
  void OnProgress(int value) override {
    progress = value;
    Log("progress " + std::to_string(value));
  }
  void OnCaptureStarted() override { Log("capture"); }
  void OnCaptureRead(std::size_t count) override {
    lastCount = count;
    Log("read " + std::to_string(count));
  }
  void OnReadingComplete(const kelvo::ReceivedReading& r) override {
    // The reading is copied because the session no longer offers one when the reception is over:
    // CurrentReading() is then null, while the tests still compare the bytes.
    readings.push_back(r.reading);
    receivedAt.push_back(r.receivedAt);
    devices.push_back(r.device);
    Log("reading " + std::to_string(r.reading.raw.size()));
  }
  void OnReceptionEnded() override { Log("ended"); }
  void OnDisturbedTransmission() override { Log("disturbed"); }
  void OnReportSaved(std::optional<PanelModel> model, const kelvo::ReportResult& r) override {
    listLines = r.listLines;
    std::string files;
    for (const auto& f : r.savedFiles) files += " " + f;
    // The number is the model code, 0 when no model was chosen and 2 for the 7200. Each file name
    // brings its own leading space, so a report without files logs plain "saved 0".
    Log("saved " + std::to_string(kelvo::ModelCode(model)) + files);
  }
  // No space is added here because the failure text starts with one, as the expected "failed Nie
  // mozna..." shows.
  void OnReportFailed(const std::string& text) override { Log("failed" + text); }
  void OnPortError(const kelvo::PortFailure& f) override {
    Log("port error " + f.port + " " + f.device + " " + std::to_string(f.error.code));
  }
  void OnPortClosed(kelvo::PortClosedReason reason) override {
    // Logs the reason as its enumerator value, so reordering the enumeration changes the expected
    // strings. The tests see 0 after a report that could not be written, 1 after a lost device and
    // 2 after a failed opening.
    Log("closed " + std::to_string(static_cast<int>(reason)));
  }
  void OnPortOpened() override { Log("opened"); }
  void OnModelChosen(PanelModel model, const kelvo::SavedReport& saved) override {
    savedLines = saved.lines;
    Log("model " + std::to_string(kelvo::Traits(model).number) +
        (saved.opened ? " loaded" : " nothing saved"));
  }

  // The log since the last call.
  std::string Take() {
    std::string out = log.str();
    log.str({});
    return out;
  }

  Labels labels;
  // A value the session is not seen to send, so it stands for no progress reported yet.
  int progress = -1;
  std::size_t lastCount = 0;
  std::vector<kelvo::Reading> readings;
  std::vector<std::chrono::system_clock::time_point> receivedAt;
  std::vector<std::string> devices;
  std::vector<std::string> listLines;
  std::vector<std::string> savedLines;

 private:
  // The separator follows every entry, the last one too, so expected strings end in "; " and an
  // empty log is "".
  void Log(const std::string& s) { log << s << "; "; }
  std::ostringstream log;
};

// Builds the bytes a panel would send. With the default length of 0 the builder picks the size,
// which is 4096 bytes for Dump(3); a nonzero length forces a short or overlong dump.
std::vector<std::uint8_t> Dump(int events = 3,
                               kelvo::TrailerKind trailer = kelvo::TrailerKind::None,
                               std::size_t length = 0) {
  kelvo::DumpOptions o;
  o.events = events;
  o.trailer = trailer;
  o.length = length;
  return kelvo::BuildDump(o);
}

class SessionTest : public ::testing::Test {
 protected:
  // The listener is added before Start() so that the labels receive the start guidance. The entry
  // is then dropped, and tests begin with an empty log and an open port. If the assertion fails,
  // GoogleTest does not run the test body.
  void SetUp() override {
    session_.AddListener(&seen_);
    ASSERT_FALSE(session_.Start().has_value());
    seen_.Take();
  }

  void ChooseModel(PanelModel m) {
    session_.ChooseModel(m);
    // Moves no time, so a countdown that is already running loses nothing by the choice of a
    // model.
    clock_.Advance(0ms);
  }
  // Sends a dump and lets the reception run to its end.
  void Receive(const std::vector<std::uint8_t>& bytes) {
    line_.Send(bytes);
    // This is exactly the countdown length. Time runs from the send, so a countdown started by
    // these bytes ends within this call, and the report or the error is there when it returns.
    clock_.Advance(18'000ms);
  }
  fs::path Dir() const { return dir_.Path(); }

  // Members are constructed in the order of declaration. The session is initialised from the line,
  // the timer and Dir(), so it has to stay below the directory, the clock and both fakes.
  kelvo::test::TempDir dir_;
  FakeClock clock_;
  FakeLine line_{clock_};
  FakeTimer timer_{clock_};
  kelvo::ReceptionSession session_{line_, timer_, kelvo::SessionSettings{18'000ms, 300ms, Dir()}};
  Recorder seen_;
};

TEST_F(SessionTest, StartOpensThePortWithTheGuidanceHidden) {
  // Uses its own clock, line and session because the fixture has already started its session and
  // thrown the start entry away.
  FakeClock clock;
  FakeLine line(clock);
  FakeTimer timer(clock);
  kelvo::ReceptionSession session(line, timer);
  Recorder seen;
  session.AddListener(&seen);
  EXPECT_FALSE(session.Start().has_value());
  EXPECT_TRUE(line.IsOpen());
  EXPECT_EQ(seen.Take(), "guidance Start; ");
  EXPECT_EQ(session.Model(), std::nullopt);

  FakeLine missing(clock);
  // ENOENT is 2, the code that the error text below must carry. Start() fails although no port was
  // named, so COM1 is the port a new session tries.
  missing.FailOpening("COM1", ENOENT);
  kelvo::ReceptionSession failing(missing, timer);
  const auto error = failing.Start();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->text, "Unable to open com port (win error code: 2)");
}

TEST_F(SessionTest, GoodDumpIsSavedListedAndThePortReopened) {
  ChooseModel(PanelModel::Kelvo7200);
  EXPECT_EQ(seen_.Take(), "opened; model 7200 nothing saved; ");
  const auto dump = Dump(3);
  line_.Send(dump);
  EXPECT_EQ(seen_.Take(), "progress 0; guidance CaptureStarts; capture; progress 9000; ");
  EXPECT_TRUE(line_.ReadPending());
  // One millisecond more than the 300 ms gap that ends a read, so the capture is over and has been
  // judged.
  clock_.Advance(301ms);
  // The frame is judged; only the bar drops until the countdown ends.
  EXPECT_EQ(seen_.Take(), "progress 514; read 4096; ");
  EXPECT_EQ(session_.State().frameComplete, 1);
  // The session's own value stays at 9000 although the listeners were just told 514, so the two
  // must not be taken for the same number.
  EXPECT_EQ(session_.State().progress, 9000);
  // 301 + 17,698 = 17,999 ms since the send, one millisecond before the countdown ends.
  clock_.Advance(17'698ms);
  EXPECT_EQ(seen_.Take(), "") << "the countdown runs 18 s from the first characters";
  clock_.Advance(1ms);
  // The order matters to listeners: they get the reading before the report is saved, and the port
  // is opened again only after the saving.
  EXPECT_EQ(seen_.Take(), "ended; reading 4096; progress 18000; saved 2 kv7200zd.txt; opened; ");
  EXPECT_TRUE(line_.IsOpen());
  EXPECT_EQ(line_.lastLimit, kelvo::kReadRequest);
  EXPECT_EQ(line_.lastGap, 300ms);
  EXPECT_EQ(session_.State().frameComplete, 0);
  EXPECT_EQ(session_.State().transmissionError, 0);
  // The finished reception leaves no reading and no flags behind that the next one could pick up.
  EXPECT_EQ(session_.CurrentReading(), nullptr);

  // The model file holds the report of the reading, the work file is gone,
  // and the list holds the model file's lines.
  const kelvo::Reading expected = kelvo::DecodeDump(dump, PanelModel::Kelvo7200);
  std::vector<std::string> lines;
  // The call does two jobs: it returns the text expected in the file and fills `lines`, which the
  // checks below rely on.
  EXPECT_EQ(ReadBytes(Dir() / "kv7200zd.txt"),
            kelvo::CopyReportLines(kelvo::ReportText(expected), lines));
  EXPECT_EQ(seen_.listLines, lines);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2].substr(0, 3), "003");
  EXPECT_FALSE(fs::exists(Dir() / "kvzd.txt"));

  // Listeners get the reading as read: bytes, time of the first
  // characters, device.
  ASSERT_EQ(seen_.readings.size(), 1u);
  EXPECT_EQ(seen_.readings[0].raw, dump);
  EXPECT_TRUE(seen_.readings[0].Complete());
  EXPECT_EQ(seen_.readings[0].model, PanelModel::Kelvo7200);
  // No time had passed on the fake clock before the send, so the stamp equals the start value. A
  // stamp taken at the end of the countdown would be 18 s later.
  EXPECT_EQ(seen_.receivedAt[0], FakeTimer::kWallStart);
  EXPECT_EQ(seen_.devices[0], "/dev/fake-COM1");

  // Choosing the model again shows what the reading left.
  ChooseModel(PanelModel::Kelvo7100);
  ChooseModel(PanelModel::Kelvo7200);
  EXPECT_EQ(seen_.savedLines, lines);
}

TEST_F(SessionTest, GoodDumpWithNoModelWritesNoFile) {
  // The reading is still decoded and reported without a model; just the saving has nothing to
  // write, hence "saved 0" with no name.
  Receive(Dump(3));
  EXPECT_EQ(
      seen_.Take(),
      "progress 0; guidance CaptureStarts; capture; progress 9000; progress 514; read 4096; ended; "
      "reading 4096; progress 18000; saved 0; opened; ");
  EXPECT_TRUE(fs::is_empty(Dir()));
}

// Every length: only 4096, 4097 and 4104 make a complete frame.
TEST_F(SessionTest, OnlyTheLengthsOfAWholeDumpAreComplete) {
  ChooseModel(PanelModel::Kelvo7400);
  // The list runs from 8 bytes, the shortest capture that counts as a transmission, to 4106, the
  // most that one read takes, with the neighbours of each accepted length.
  for (const std::size_t length :
       {8ul, 100ul, 4095ul, 4096ul, 4097ul, 4098ul, 4103ul, 4104ul, 4105ul, 4106ul}) {
    SCOPED_TRACE(length);
    // Without this, the file from an accepted length would still be there for the next one, and
    // 4098 would seem complete because of 4097.
    fs::remove(Dir() / "kv7400zd.txt");
    Receive(Dump(5, kelvo::TrailerKind::Zero, length));
    const bool complete = length == 4096 || length == 4097 || length == 4104;
    EXPECT_EQ(fs::exists(Dir() / "kv7400zd.txt"), complete);
    EXPECT_EQ(session_.State().transmissionError, complete ? 0 : 1);
    EXPECT_EQ(seen_.lastCount, length);
    // Clears the error of a rejected length before the next round. After an accepted length
    // nothing is pending and the call returns false, so the result is ignored.
    session_.AcknowledgeWithButton();
  }
}

TEST_F(SessionTest, BytesBeyondOneReadStartAnotherCaptureThatKeepsTheCountdown) {
  ChooseModel(PanelModel::Kelvo7100);
  seen_.Take();
  // 4200 bytes are 4106 for the first read and 94 for the second. The first read ends by reaching
  // its limit, so it needs no pause on the line.
  line_.Send(Dump(3, kelvo::TrailerKind::None, 4200));
  clock_.Advance(0ms);
  // The first read took 4106 bytes (too many for a dump), the second the
  // other 94.
  EXPECT_EQ(seen_.Take(),
            "progress 0; guidance CaptureStarts; capture; progress 9000; progress 514; read 4106; "
            "progress 0; guidance CaptureStarts; capture; progress 9000; ");
  clock_.Advance(301ms);
  EXPECT_EQ(seen_.lastCount, 94u);
  // Two captures have begun, yet the timer was started once: the second capture joins the running
  // countdown.
  EXPECT_EQ(timer_.starts, 1);
  // A whole dump later in the same reception replaces the store but not the
  // countdown.
  clock_.Advance(5000ms);
  line_.Send(Dump(3));
  clock_.Advance(301ms);
  EXPECT_EQ(session_.State().frameComplete, 1);
  // The time used so far is 301 + 5000 + 301 = 5602 ms, so this stops at 17,999 ms, counted from
  // the very first characters and not from the later dump.
  clock_.Advance(18'000ms - 5602ms - 1ms);
  EXPECT_TRUE(timer_.Running());
  clock_.Advance(1ms);
  EXPECT_FALSE(timer_.Running());
  EXPECT_EQ(timer_.starts, 1);
  EXPECT_TRUE(fs::exists(Dir() / "kv7100zd.txt"));
}

TEST_F(SessionTest, ChecksumFailureShowsTheErrorAtOnceForTheSelectedModelOnly) {
  struct Case {
    PanelModel model;
    bool tested;
  };
  // Of these four models just the 7300 has its checksum tested; the other three accept the same
  // bytes and save a report.
  for (const Case c : {Case{PanelModel::Kelvo7300, true}, Case{PanelModel::Kelvo7100, false},
                       Case{PanelModel::Kelvo7200, false}, Case{PanelModel::Kelvo7400, false}}) {
    SCOPED_TRACE(kelvo::Traits(c.model).name);
    ChooseModel(c.model);
    seen_.labels = {};
    seen_.Take();
    line_.Send(Dump(4, kelvo::TrailerKind::BadChecksum));
    clock_.Advance(301ms);
    const std::string log = seen_.Take();
    EXPECT_EQ(log.find("guidance ChecksumFailure") != std::string::npos, c.tested) << log;
    // For an untested model the length alone decides, so the frame counts as complete in spite of
    // the bad checksum.
    EXPECT_EQ(session_.State().frameComplete, c.tested ? 0 : 1);
    EXPECT_EQ(session_.State().transmissionError, 0) << "raised by the countdown";
    clock_.Advance(18'000ms);
    EXPECT_EQ(session_.State().transmissionError, c.tested ? 1 : 0);
    EXPECT_EQ(fs::exists(Dir() / kelvo::Traits(c.model).reportFileName), !c.tested);
    // An error left pending by the 7300 would otherwise still be set when the next model's turn
    // begins.
    session_.AcknowledgeWithButton();
  }
}

// The checksum follows the model selector, the report the model chosen: a
// selector changed while its port failed to open tests the checksum of the
// new model, and the report is still made for the old one.
TEST_F(SessionTest, ChecksumFollowsTheSelectorAndTheReportTheChosenModel) {
  ChooseModel(PanelModel::Kelvo7100);
  line_.FailOpening("COM1", EBUSY);
  // The opening fails, so the selector moves to the 7300 while the session's model stays the 7100.
  // The two differ from here until a port opens.
  session_.ChooseModel(PanelModel::Kelvo7300);
  EXPECT_EQ(session_.Model(), PanelModel::Kelvo7100);
  // An error code of 0 lets the port open again. Choosing again then takes the 7300 from the
  // selector, which shows that the failed attempt had kept it.
  line_.FailOpening("COM1", 0);
  session_.ChooseModelAgain();
  EXPECT_EQ(session_.Model(), PanelModel::Kelvo7300);
  // Now the other way: the 7300's good checksum is tested; a selector moved to
  // the 7100 without an open port keeps the 7300 as the report's model.
  line_.FailOpening("COM1", EBUSY);
  session_.ChooseModel(PanelModel::Kelvo7100);
  line_.FailOpening("COM1", 0);
  // Opens the line directly, past the session. Opening through the session would make the 7100 the
  // report's model and remove the difference under test.
  ASSERT_FALSE(line_.Open().has_value());
  Receive(Dump(4, kelvo::TrailerKind::BadChecksum));
  EXPECT_TRUE(fs::exists(Dir() / "kv7300zd.txt")) << "not tested with the 7100 selected";
  const std::string saved = ReadBytes(Dir() / "kv7300zd.txt");
  EXPECT_NE(saved.find("7300"), std::string::npos);
}

TEST_F(SessionTest, WrongLengthIsShownOnlyWhenTheCountdownEnds) {
  ChooseModel(PanelModel::Kelvo7200);
  seen_.Take();
  line_.Send(Dump(3, kelvo::TrailerKind::None, 4100));
  clock_.Advance(301ms);
  EXPECT_EQ(
      seen_.Take(),
      "progress 0; guidance CaptureStarts; capture; progress 9000; progress 514; read 4100; ");
  clock_.Advance(18'000ms);
  // The reading is handed to listeners even when its length is wrong, followed by the disturbance.
  // There is no "saved" entry, but the port is opened again for another try.
  EXPECT_EQ(seen_.Take(),
            "ended; reading 4100; disturbed; progress 0; guidance TimeoutWithoutFrame; opened; ");
  EXPECT_EQ(session_.State().transmissionError, 1);
  EXPECT_FALSE(fs::exists(Dir() / "kv7200zd.txt"));
}

// The guidance after each event, as the window shows it.
TEST_F(SessionTest, EveryGuidanceRow) {
  // A reference to the recorder's labels, so each check sees the sum of all events so far and the
  // steps of this test cannot be reordered.
  Labels& shown = seen_.labels;
  EXPECT_EQ(shown.Visible(), "");
  session_.ChoosePort("COM3");
  EXPECT_EQ(line_.Port(), "COM3");
  EXPECT_EQ(shown.Visible(), "7 8 16");

  // 100 bytes are enough to start a capture and too few for a frame. The guidance changes within
  // Send(), before any time has passed.
  line_.Send(Dump(3, kelvo::TrailerKind::None, 100));
  EXPECT_EQ(shown.Visible(), "7 8g 16") << "capture starts";
  clock_.Advance(18'000ms);
  EXPECT_EQ(shown.Visible(), "5 12 1") << "timeout without a frame hides Label16 under Label12";
  EXPECT_TRUE(session_.AcknowledgeWithButton());
  // The error labels make way for the instructions, and label 8 is still grey from the capture.
  EXPECT_EQ(shown.Visible(), "7 8g 16");
  EXPECT_FALSE(session_.AcknowledgeWithButton()) << "nothing pending: the window closes";

  ChooseModel(PanelModel::Kelvo7300);
  line_.Send(Dump(3, kelvo::TrailerKind::BadChecksum));
  clock_.Advance(301ms);
  EXPECT_EQ(shown.Visible(), "5 12 1 18") << "checksum failure";
  // The error was shown 301 ms after the send; the end of the countdown must leave these labels as
  // they are.
  clock_.Advance(18'000ms);
  EXPECT_EQ(shown.Visible(), "5 12 1 18");
  EXPECT_TRUE(session_.AcknowledgeWithMenu());
  EXPECT_EQ(shown.Visible(), "7 8g 16") << "the menu item brings the wait instruction back too";
  EXPECT_EQ(session_.State().transmissionError, 0);
  EXPECT_FALSE(session_.AcknowledgeWithMenu());

  // A second dump while an error is pending clears it; the error
  // instructions stay.
  Receive(Dump(3, kelvo::TrailerKind::None, 10));
  ASSERT_EQ(session_.State().transmissionError, 1);
  line_.Send(Dump(3, kelvo::TrailerKind::None, 10));
  // The new capture hides label 1 together with the error, while 5 and 12 stay because this event
  // does not touch them.
  EXPECT_EQ(shown.Visible(), "5 12");
  EXPECT_EQ(session_.State().transmissionError, 0);
  EXPECT_FALSE(session_.AcknowledgeWithButton());
}

// A capture shorter than one record is noise: its count is recorded, nothing
// else happens, and a dump that follows at once is received whole.
TEST_F(SessionTest, NoiseShorterThanOneRecordStartsNothing) {
  ChooseModel(PanelModel::Kelvo7100);
  seen_.Take();
  for (std::size_t n = 1; n < kelvo::kNoiseBytes; ++n) {
    line_.Send(std::vector<std::uint8_t>(n, 0x5A));
    // Each pause is longer than the 300 ms gap, so every group of bytes ends as a read of its own.
    // Otherwise 1 + 2 + 3 + 4 bytes would add up to more than one record.
    clock_.Advance(301ms);
    EXPECT_EQ(seen_.Take(), "read " + std::to_string(n) + "; ");
    EXPECT_FALSE(timer_.Running());
  }
  const auto dump = Dump(7);
  line_.Send(dump);
  clock_.Advance(18'301ms);
  EXPECT_EQ(session_.State().transmissionError, 0);
  ASSERT_EQ(seen_.readings.size(), 1u);
  // Equality with the dump also proves that none of the noise bytes were put in front of it.
  EXPECT_EQ(seen_.readings[0].raw, dump);
  EXPECT_TRUE(fs::exists(Dir() / "kv7100zd.txt"));

  // Eight bytes are a transmission (a disturbed one).
  seen_.Take();
  line_.Send(std::vector<std::uint8_t>(8, 0x5A));
  clock_.Advance(301ms);
  EXPECT_EQ(seen_.Take(),
            "progress 0; guidance CaptureStarts; capture; progress 9000; progress 514; read 8; ");
  EXPECT_TRUE(timer_.Running());
}

// Bytes that trickle in start the countdown when the eighth arrives, timed
// from the first.
TEST_F(SessionTest, CountdownRunsFromTheFirstCharactersOfATransmission) {
  line_.Send({1, 2, 3});
  // Shorter than the 300 ms gap, so the first three bytes stay in the read and the next five bring
  // it to eight.
  clock_.Advance(100ms);
  EXPECT_FALSE(timer_.Running());
  EXPECT_EQ(seen_.Take(), "");
  line_.Send({4, 5, 6, 7, 8});
  EXPECT_TRUE(timer_.Running());
  // 100 + 17,899 = 17,999 ms from the first byte. Timed from the eighth byte, the countdown would
  // still have 101 ms to go and the check after the next step would fail.
  clock_.Advance(17'899ms);
  EXPECT_TRUE(timer_.Running());
  clock_.Advance(1ms);
  EXPECT_FALSE(timer_.Running());
  EXPECT_EQ(session_.State().transmissionError, 1);
}

TEST_F(SessionTest, ModelChosenDuringAReadCutsItShort) {
  ChooseModel(PanelModel::Kelvo7100);
  line_.Send(std::vector<std::uint8_t>(2000, 0x01));
  ASSERT_TRUE(line_.ReadPending());
  seen_.Take();
  // Choosing a model reopens the port, which ends the pending read without a "read" entry. The
  // 2000 bytes are dropped, but the countdown they started goes on.
  ChooseModel(PanelModel::Kelvo7200);
  EXPECT_FALSE(line_.ReadPending());
  EXPECT_TRUE(line_.IsOpen());
  EXPECT_EQ(session_.Model(), PanelModel::Kelvo7200);
  EXPECT_EQ(seen_.Take(), "opened; model 7200 nothing saved; ") << "the cut read took no effect";
  clock_.Advance(18'000ms);
  // The countdown ends with no frame, so the user is told of the error although no reading was
  // ever handed out.
  EXPECT_EQ(session_.State().transmissionError, 1);
  EXPECT_TRUE(seen_.readings.empty());
  EXPECT_TRUE(fs::is_empty(Dir()));
}

TEST_F(SessionTest, CountdownCutsAPendingReadAndReportsTheDisturbance) {
  ChooseModel(PanelModel::Kelvo7100);
  // A complete dump, then bytes that keep coming with no pause.
  line_.Send(Dump(3));
  clock_.Advance(301ms);
  ASSERT_EQ(session_.State().frameComplete, 1);
  bool cut = false;
  // One byte every 100 ms never leaves the 300 ms pause that would end the read. The countdown
  // stops it in the 177th round, at 301 + 17,700 = 18,001 ms; the limit of 200 makes the test fail
  // instead of running forever.
  for (int i = 0; i < 200 && !cut; ++i) {
    line_.Send({0x01});
    clock_.Advance(100ms);
    cut = !timer_.Running();
  }
  ASSERT_TRUE(cut);
  EXPECT_EQ(session_.State().transmissionError, 1);
  // The complete dump from the start is not saved either, since the bytes after it began a new
  // capture in its place.
  EXPECT_FALSE(fs::exists(Dir() / "kv7100zd.txt"));
  EXPECT_TRUE(line_.IsOpen());
  EXPECT_FALSE(line_.ReadPending());
}

TEST_F(SessionTest, VanishedDeviceClosesThePortUntilAModelIsChosen) {
  ChooseModel(PanelModel::Kelvo7100);
  line_.Send(std::vector<std::uint8_t>(1000, 0x01));
  seen_.Take();
  line_.Vanish();
  // The loss is reported at once, without a "read" entry, while the countdown of the lost capture
  // keeps running.
  EXPECT_EQ(seen_.Take(), "closed 1; ");
  EXPECT_TRUE(session_.PortClosedByFailure());
  clock_.Advance(18'000ms);
  // There is no "reading" entry because the read never finished. The session then tries to reopen
  // the port, and the failure keeps reason 1, the lost device; the attempt made by choosing the
  // model below gives reason 2.
  EXPECT_EQ(seen_.Take(),
            "ended; disturbed; progress 0; guidance TimeoutWithoutFrame; "
            "port error COM1 /dev/fake-COM1 2; closed 1; ");
  EXPECT_FALSE(line_.IsOpen());

  // Choosing the model already selected opens the port again once the
  // device is back.
  session_.ChooseModelAgain();
  EXPECT_EQ(seen_.Take(), "port error COM1 /dev/fake-COM1 2; closed 2; ");
  line_.Reappear();
  session_.ChooseModelAgain();
  EXPECT_EQ(seen_.Take(), "opened; model 7100 nothing saved; ");
  EXPECT_FALSE(session_.PortClosedByFailure());
  session_.ChooseModelAgain();
  EXPECT_EQ(seen_.Take(), "") << "an open port is left alone";
  Receive(Dump(3));
  EXPECT_TRUE(fs::exists(Dir() / "kv7100zd.txt"));
}

TEST_F(SessionTest, DeviceLostWhileWaitingClosesThePort) {
  // No capture is running here, so there is no countdown whose end would try the port again. It
  // stays closed after the device returns, until a model is chosen.
  line_.Vanish();
  EXPECT_EQ(seen_.Take(), "closed 1; ");
  line_.Reappear();
  line_.Send(Dump(3));
  EXPECT_EQ(seen_.Take(), "") << "a closed port receives nothing";
  session_.ChooseModel(PanelModel::Kelvo7400);
  EXPECT_TRUE(line_.IsOpen());
}

TEST_F(SessionTest, UnwritableReportFileLeavesThePortClosedUntilTheModelIsChosenAgain) {
  ChooseModel(PanelModel::Kelvo7100);
  // A directory with the report's name cannot be opened for writing, whatever the rights of the
  // user running the test.
  fs::create_directory(Dir() / "kv7100zd.txt");
  seen_.Take();
  Receive(Dump(3));
  EXPECT_EQ(
      seen_.Take(),
      "progress 0; guidance CaptureStarts; capture; progress 9000; progress 514; read 4096; ended; "
      "reading 4096; progress 18000; failed Nie mozna otworzyc zbioru kv7100zd.txt do "
      "zapisu ; closed 0; ");
  EXPECT_FALSE(line_.IsOpen());
  EXPECT_TRUE(session_.PortClosedByFailure());
  EXPECT_EQ(seen_.progress, 18000);
  // A failed save is not a transmission error: the dump arrived whole, so the bar stays full and
  // there is nothing to acknowledge.
  EXPECT_EQ(session_.State().transmissionError, 0);

  // A dump sent now is lost; the port choice does not open the port.
  line_.Send(Dump(3));
  EXPECT_FALSE(timer_.Running());
  session_.ChoosePort("COM2");
  EXPECT_FALSE(line_.IsOpen());
  // The closing reason is still 0, from the failed report. The new port name is kept and used when
  // the model is chosen again.
  EXPECT_EQ(seen_.Take(), "guidance PortChosen; closed 0; ");

  // Choosing the selected model again reopens it.
  fs::remove(Dir() / "kv7100zd.txt");
  session_.ChooseModelAgain();
  EXPECT_TRUE(line_.IsOpen());
  EXPECT_EQ(line_.Port(), "COM2");
  EXPECT_FALSE(session_.PortClosedByFailure());
  // A capture cut short leaves no reading behind, not even the unsaved one.
  line_.Send(std::vector<std::uint8_t>(100, 0x01));
  // The port is open, so this call leaves the read alone. The next one names the same model but
  // does reopen the port, and that cuts the capture.
  session_.ChooseModelAgain();
  session_.ChooseModel(PanelModel::Kelvo7100);
  clock_.Advance(18'000ms);
  // The one reading is the dump whose report failed. A second entry would mean that the cut
  // capture had delivered it again or handed out its 100 bytes.
  EXPECT_EQ(seen_.readings.size(), 1u);
  EXPECT_EQ(session_.State().transmissionError, 1);
  session_.AcknowledgeWithButton();
  Receive(Dump(3));
  EXPECT_TRUE(fs::exists(Dir() / "kv7100zd.txt"));
  EXPECT_FALSE(fs::exists(Dir() / "kvzd.txt"));
}

TEST_F(SessionTest, PortThatCannotBeOpenedIsNamedWithItsDevice) {
  line_.FailOpening("COM2", ENOENT);
  session_.ChoosePort("COM2");
  // There is no "guidance PortChosen" entry: when an open port is switched and the new one fails,
  // the instructions do not move on.
  EXPECT_EQ(seen_.Take(), "port error COM2 /dev/fake-COM2 2; closed 2; ");
  EXPECT_FALSE(line_.IsOpen());
  session_.ChoosePort("COM3");
  EXPECT_FALSE(line_.IsOpen()) << "a closed port only takes the name";
  seen_.Take();
  // Choosing a model opens the port by the name stored last, so the failure of COM2 no longer
  // matters.
  session_.ChooseModel(PanelModel::Kelvo7200);
  EXPECT_EQ(seen_.Take(), "opened; model 7200 nothing saved; ");
  EXPECT_EQ(line_.Port(), "COM3");
}

}  // namespace
