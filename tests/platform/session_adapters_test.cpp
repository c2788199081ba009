// The serial port and the reception timer as the reception session sees
// them, on a real pseudo-terminal and a running event loop.

#include "platform/session_adapters.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <optional>

#include "event_loop.h"
#include "platform/com_port.h"
#include "platform/ttimer.h"
#include "pty_pair.h"

namespace {

using namespace std::chrono_literals;

// Drives ComPortLine and TimerReception through a running event loop and checks what their
// callbacks report. For the line tests, bytes written by the pseudo-terminal reach a TComPort
// mapped as COM1, and the callbacks store them in counters and vectors that RunUntil polls. The
// timer test needs no device and measures with a steady clock.
class LineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Through a link of the test's own, so that a vanished device stays gone.
    ASSERT_TRUE(QFile::link(pty.SlavePath(), link));
    port.MapPort("COM1", link);
    line.SetNotifications([this] { ++received; },
                          [this](const kelvo::LineError& e) { lost.push_back(e); });
  }

  // The order of these members matters: link is built from dir, and line is bound to port, so each
  // must come after what it uses. Destruction runs the other way, so line goes before port.
  PtyPair pty;
  QTemporaryDir dir;
  const QString link = dir.filePath(QStringLiteral("panel-tty"));
  TComPort port;
  ComPortLine line{port};
  int received = 0;
  std::vector<kelvo::LineError> lost;
};

TEST_F(LineTest, ReadTellsTheBytesAsTheyArriveAndEndsOnThePause) {
  ASSERT_FALSE(line.Open().has_value());
  EXPECT_EQ(line.Device(), link.toStdString());
  // These five bytes are waiting before Read is called, so the first total it tells is 5.
  pty.Write(Pattern(5));
  ASSERT_TRUE(RunUntil([&] { return received > 0; }, 2000));
  std::vector<std::size_t> totals;
  std::optional<kelvo::LineRead> done;
  ASSERT_FALSE(line.Read(
                       100, 150ms, [&](std::size_t total) { totals.push_back(total); },
                       [&](kelvo::LineRead r) { done = std::move(r); })
                   .has_value());
  EXPECT_TRUE(line.ReadPending());
  // 50 ms is shorter than the 150 ms pause, so the seven bytes join the same read: 5 + 7 = 12,
  // well short of the 100 asked, and the pause ends it.
  QTimer::singleShot(50, [&] { pty.Write(Pattern(7, 5)); });
  ASSERT_TRUE(RunUntil([&] { return done.has_value(); }, 3000));
  EXPECT_TRUE(done->ok);
  EXPECT_EQ(done->data, Pattern(12));
  ASSERT_FALSE(totals.empty());
  EXPECT_EQ(totals.front(), 5u);
  EXPECT_EQ(totals.back(), 12u);
  EXPECT_TRUE(std::is_sorted(totals.begin(), totals.end()));
  EXPECT_EQ(port.ReadInterval(), 150ms) << "the pause asked is the one that ends the read";

  // A second read while one is pending is refused with the component's text.
  ASSERT_FALSE(line.Read(10, 150ms, nullptr, [](kelvo::LineRead) {}).has_value());
  // The event loop does not run between the two calls, so the first read cannot have ended yet.
  const auto refused = line.Read(10, 150ms, nullptr, [](kelvo::LineRead) {});
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->code, EBUSY);
  line.Close();
  EXPECT_FALSE(line.IsOpen());
}

TEST_F(LineTest, VanishedDeviceEndsTheReadThenTellsTheLoss) {
  ASSERT_FALSE(line.Open().has_value());
  std::optional<kelvo::LineRead> done;
  ASSERT_FALSE(
      line.Read(100, 300ms, nullptr, [&](kelvo::LineRead r) { done = std::move(r); }).has_value());
  pty.CloseMaster();
  QFile::remove(link);
  ASSERT_TRUE(RunUntil([&] { return !lost.empty(); }, 3000));
  // The wait above ends on the loss alone, so a read that finished in a later pass of the loop
  // would fail here.
  ASSERT_TRUE(done.has_value()) << "the read ends first";
  EXPECT_FALSE(done->ok);
  EXPECT_EQ(lost[0].code, EIO);
  EXPECT_EQ(lost[0].text, "ReadFile function failed (win error code: 5)");
  EXPECT_FALSE(line.IsOpen());
  const auto reopen = line.Open();
  ASSERT_TRUE(reopen.has_value());
  EXPECT_EQ(reopen->code, ENOENT);
  // Only the first line is compared; without a line break, find gives npos and substr keeps the
  // whole text.
  EXPECT_EQ(reopen->text.substr(0, reopen->text.find('\n')),
            "Unable to open com port (win error code: 2)");
}

TEST_F(LineTest, VanishedDeviceWhileWaitingIsTold) {
  ASSERT_FALSE(line.Open().has_value());
  pty.CloseMaster();
  ASSERT_TRUE(RunUntil([&] { return !lost.empty(); }, 3000));
  EXPECT_FALSE(line.IsOpen());
  // A hang-up must not be counted as received bytes.
  EXPECT_EQ(received, 0);
}

TEST(TimerReception, StartKeepsARunningCountdownAndExpiresOnce) {
  TTimer timer;
  TimerReception reception(timer);
  int expired = 0;
  reception.SetExpired([&] {
    // TTimer repeats while enabled, so the handler stops the countdown from within its own expiry.
    ++expired;
    reception.Stop();
  });
  reception.Stop();
  EXPECT_FALSE(reception.Running());
  const auto start = std::chrono::steady_clock::now();
  reception.Start(400ms);
  EXPECT_TRUE(reception.Running());
  RunFor(300);
  reception.Start(400ms);  // goes on untouched
  ASSERT_TRUE(RunUntil([&] { return expired > 0; }, 2000));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 400ms);
  // The second Start came at about 300 ms, so 650 separates an end near 400 from one at 300 + 400,
  // with slack for a slow machine.
  EXPECT_LT(elapsed, 650ms) << "a restarted countdown would end at 700 ms";
  RunFor(300);
  EXPECT_EQ(expired, 1);
  EXPECT_FALSE(reception.Running());
}

}  // namespace
