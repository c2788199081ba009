// The serial component on real pseudo-terminal pairs: opening, reads that end
// on a full count or on a pause, the characters-received event, closing
// during a read, and a device that goes away.

#include "platform/com_port.h"

#include <gtest/gtest.h>
#include <time.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <optional>

#include "event_loop.h"
#include "pty_pair.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double CpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

class ComPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(linkDir.isValid());
    link = LinkTo(pty, QStringLiteral("panel-tty"));
    port.MapPort("COM1", link);
    port.SetReadInterval(80ms);
    QObject::connect(&port, &TComPort::RxChar, [this](int count) { rxChar.push_back(count); });
  }

  // Starts a read whose result lands in `result`.
  void StartRead(std::size_t maxBytes) {
    result.reset();
    completions = 0;
    port.Read(maxBytes, [this](const ReadResult& r) {
      result = r;
      ++completions;
      readEnd = Clock::now();
    });
  }

  bool WaitForResult(int ms = 3000) {
    return RunUntil([this] { return result.has_value(); }, ms);
  }

  // The port reaches a pseudo-terminal through a link of the test's own. The
  // serial port's lock file is named after the path it opens; a lock named
  // after the bare /dev/pts/N could still be held by another test process
  // that closed that terminal a moment ago (it closes the device before it
  // removes its lock), and the open would fail with EBUSY. A link also keeps
  // a vanished device gone when the system hands its number to another
  // pseudo-terminal.
  QString LinkTo(const PtyPair& target, const QString& name) {
    const QString path = linkDir.filePath(name);
    EXPECT_TRUE(QFile::link(target.SlavePath(), path));
    return path;
  }

  QTemporaryDir linkDir;
  QString link;
  PtyPair pty;
  TComPort port;
  std::vector<int> rxChar;
  std::optional<ReadResult> result;
  int completions = 0;
  Clock::time_point readEnd;
};

TEST(ComPortNames, PortNamesStandForSerialDevicesUnlessMapped) {
  TComPort port;
  EXPECT_EQ(port.Port(), "COM1");
  EXPECT_EQ(port.DeviceFor("COM1"), "/dev/ttyS0");
  EXPECT_EQ(port.DeviceFor("COM4"), "/dev/ttyS3");
  port.MapPort("COM2", "/dev/ttyUSB0");
  EXPECT_EQ(port.DeviceFor("COM2"), "/dev/ttyUSB0");
  EXPECT_EQ(port.DeviceFor("COM3"), "/dev/ttyS2");
}

TEST(ComPortOpen, MissingDeviceRaisesErrorWithSystemErrorNumber) {
  TComPort port;
  port.MapPort("COM1", "/dev/kelvo-no-such-device");
  try {
    port.Open();
    FAIL() << "Open succeeded on a missing device";
  } catch (const EComPort& e) {
    EXPECT_EQ(std::string(e.what()),
              "Unable to open com port (win error code: 2)\n"
              "Brak urządzenia /dev/kelvo-no-such-device: podłącz przejściówkę USB–RS-232 albo "
              "wskaż inne urządzenie w Plik → Ustawienia portów.");
    EXPECT_EQ(e.Code(), ENOENT);
  }
  EXPECT_FALSE(port.Connected());
  EXPECT_THROW(port.Read(10, [](const ReadResult&) {}), EComPort);
}

TEST_F(ComPortTest, OpensPseudoTerminalAndOpeningTwiceChangesNothing) {
  // The pseudo-terminal has no modem lines: holding DTR and RTS off fails
  // there, which must not count as a failure to open.
  ASSERT_NO_THROW(port.Open());
  EXPECT_TRUE(port.Connected());
  StartRead(10);
  ASSERT_NO_THROW(port.Open());
  EXPECT_TRUE(port.ReadPending());
  pty.Write(Pattern(10));
  ASSERT_TRUE(WaitForResult());
  EXPECT_TRUE(result->ok);
  EXPECT_EQ(result->data, Pattern(10));
}

TEST_F(ComPortTest, WholeDumpSentInOneGoIsOneReadAfterRxChar) {
  port.Open();
  bool started = false;
  QObject::connect(&port, &TComPort::RxChar, [&](int) {
    if (started) return;
    started = true;
    StartRead(4106);
  });
  const auto dump = Pattern(4104, 7);
  pty.Write(dump);
  ASSERT_TRUE(WaitForResult());
  EXPECT_TRUE(result->ok);
  EXPECT_EQ(result->data, dump);
  RunFor(50);
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(rxChar.size(), 1u) << "no bytes were left, so no further event";
}

TEST_F(ComPortTest, PauseLongerThanReadIntervalEndsReadAndRestRaisesRxCharAgain) {
  port.Open();
  pty.Write(Pattern(100));
  ASSERT_TRUE(RunUntil([&] { return !rxChar.empty(); }, 2000));
  const auto firstEvents = rxChar.size();
  StartRead(4106);
  Clock::time_point lastByte = Clock::now();
  QTimer::singleShot(250, [&] { pty.Write(Pattern(60, 100)); });

  ASSERT_TRUE(WaitForResult());
  EXPECT_TRUE(result->ok);
  EXPECT_EQ(result->data, Pattern(100));
  EXPECT_GE(readEnd - lastByte, port.ReadInterval()) << "the read ended before the pause was over";

  ASSERT_TRUE(RunUntil([&] { return rxChar.size() > firstEvents; }, 2000));
  EXPECT_EQ(rxChar.back(), 60);
  StartRead(4106);
  ASSERT_TRUE(WaitForResult());
  EXPECT_EQ(result->data, Pattern(60, 100));
}

TEST_F(ComPortTest, PausesShorterThanReadIntervalKeepOneRead) {
  port.SetReadInterval(150ms);
  port.Open();
  StartRead(4106);
  // Three bursts 60 ms apart: each pause is well inside the read interval.
  pty.Write(Pattern(10));
  QTimer::singleShot(60, [&] { pty.Write(Pattern(10, 10)); });
  QTimer::singleShot(120, [&] { pty.Write(Pattern(10, 20)); });
  ASSERT_TRUE(WaitForResult());
  EXPECT_EQ(result->data, Pattern(30));
}

TEST_F(ComPortTest, FullCountEndsReadAndBytesStillWaitingRaiseRxCharAtOnce) {
  port.Open();
  pty.Write(Pattern(50));
  ASSERT_TRUE(RunUntil([&] { return !rxChar.empty(); }, 2000));
  ASSERT_EQ(rxChar.back(), 50);
  rxChar.clear();

  StartRead(30);
  ASSERT_TRUE(WaitForResult());
  EXPECT_TRUE(result->ok);
  EXPECT_EQ(result->data, Pattern(30));
  ASSERT_TRUE(RunUntil([&] { return !rxChar.empty(); }, 2000));
  EXPECT_EQ(rxChar, std::vector<int>{20});

  StartRead(30);
  ASSERT_TRUE(WaitForResult());
  EXPECT_EQ(result->data, Pattern(20, 30));
}

TEST_F(ComPortTest, FullCountArrivingDuringReadLeavesRestWaiting) {
  port.Open();
  StartRead(4106);
  pty.Write(Pattern(4200));
  ASSERT_TRUE(WaitForResult());
  EXPECT_EQ(result->data.size(), 4106u);
  ASSERT_TRUE(RunUntil([&] { return !rxChar.empty(); }, 2000));
  // The rest arrives as it is read from the device: at least part of it is
  // announced, and one more read takes all of it.
  StartRead(4106);
  ASSERT_TRUE(WaitForResult());
  EXPECT_EQ(result->data, Pattern(94, 4106));
}

TEST_F(ComPortTest, NoTimeLimitBeforeTheFirstByte) {
  port.SetReadInterval(30ms);
  port.Open();
  StartRead(10);
  RunFor(300);
  EXPECT_FALSE(result.has_value());
  EXPECT_TRUE(port.ReadPending());
  pty.Write(Pattern(4));
  ASSERT_TRUE(WaitForResult());
  EXPECT_TRUE(result->ok);
  EXPECT_EQ(result->data, Pattern(4));
}

TEST_F(ComPortTest, ReadRefusedWhilePendingAndOnClosedPort) {
  EXPECT_THROW(port.Read(10, [](const ReadResult&) {}), EComPort);
  try {
    port.Open();
  } catch (const EComPort& e) {
    FAIL() << "open failed: " << e.what();
  }
  StartRead(10);
  EXPECT_THROW(port.Read(10, [](const ReadResult&) {}), EComPort);
  EXPECT_TRUE(port.ReadPending());
}

TEST_F(ComPortTest, CloseEndsPendingReadAsFailedBeforeReturning) {
  port.Open();
  StartRead(100);
  pty.Write(Pattern(5));
  RunFor(20);
  port.Close();
  ASSERT_TRUE(result.has_value()) << "the completion must run inside Close";
  EXPECT_FALSE(result->ok);
  // Cut short by the program itself: ECANCELED.
  EXPECT_EQ(result->error, "ReadFile function failed (win error code: 125)");
  EXPECT_EQ(result->data, Pattern(5)) << "the bytes it had read";
  EXPECT_FALSE(port.Connected());
  EXPECT_FALSE(port.ReadPending());

  // The program goes on: nothing more arrives from the closed read, and the
  // port opens again without the bytes that were waiting.
  RunFor(150);
  EXPECT_EQ(completions, 1);
  port.Open();
  EXPECT_TRUE(port.Connected());
  rxChar.clear();
  pty.Write(Pattern(3, 200));
  ASSERT_TRUE(RunUntil([&] { return !rxChar.empty(); }, 2000));
  StartRead(100);
  ASSERT_TRUE(WaitForResult());
  EXPECT_EQ(result->data, Pattern(3, 200));
}

TEST_F(ComPortTest, CloseDiscardsWaitingBytesAndCancelsQueuedEvent) {
  port.Open();
  pty.Write(Pattern(40));
  RunFor(50);
  port.Close();
  rxChar.clear();
  port.Open();
  RunFor(100);
  EXPECT_TRUE(rxChar.empty());
}

TEST_F(ComPortTest, DeviceGoingAwayEndsReadClosesPortWithoutSpinning) {
  port.Open();
  StartRead(100);
  pty.Write(Pattern(5));
  RunFor(20);
  pty.CloseMaster();

  ASSERT_TRUE(WaitForResult());
  EXPECT_FALSE(result->ok);
  // A hung-up terminal answers EIO.
  EXPECT_EQ(result->error, "ReadFile function failed (win error code: 5)");
  EXPECT_FALSE(port.Connected());

  // The event loop keeps running, and it does not spin on the dead device.
  int ticks = 0;
  QTimer tick;
  tick.setInterval(10);
  QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
  tick.start();
  const double cpu0 = CpuSeconds();
  const auto wall0 = Clock::now();
  RunFor(400);
  const double cpu = CpuSeconds() - cpu0;
  const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  EXPECT_GE(ticks, 10);
  EXPECT_LT(cpu, 0.5 * wall) << "the event loop spins on the dead device";
  EXPECT_EQ(completions, 1);

  // The device is gone: opening it again reports the system's error.
  QFile::remove(link);
  EXPECT_THROW(port.Open(), EComPort);
  EXPECT_FALSE(port.Connected());
}

TEST_F(ComPortTest, DeviceGoingAwayWithoutReadClosesPort) {
  port.Open();
  pty.CloseMaster();
  ASSERT_TRUE(RunUntil([&] { return !port.Connected(); }, 2000));
  const double cpu0 = CpuSeconds();
  RunFor(200);
  EXPECT_LT(CpuSeconds() - cpu0, 0.1);
  EXPECT_TRUE(rxChar.empty());
}

TEST_F(ComPortTest, SetPortOnOpenPortSwitchesDevice) {
  PtyPair other;
  port.MapPort("COM2", LinkTo(other, QStringLiteral("other-tty")));
  port.Open();
  port.SetPort("COM2");
  EXPECT_EQ(port.Port(), "COM2");
  EXPECT_TRUE(port.Connected());

  pty.Write(Pattern(8));  // the old device is no longer listened to
  other.Write(Pattern(6, 50));
  ASSERT_TRUE(RunUntil([&] { return !rxChar.empty(); }, 2000));
  StartRead(100);
  ASSERT_TRUE(WaitForResult());
  EXPECT_EQ(result->data, Pattern(6, 50));
}

TEST_F(ComPortTest, SetPortSameNameLeavesPendingReadAlone) {
  port.Open();
  StartRead(10);
  port.SetPort("COM1");
  EXPECT_TRUE(port.ReadPending());
  EXPECT_TRUE(port.Connected());
}

TEST_F(ComPortTest, SetPortOnClosedPortOnlyTakesName) {
  port.MapPort("COM3", "/dev/kelvo-no-such-device");
  port.SetPort("COM3");  // closed: no attempt to open
  EXPECT_EQ(port.Port(), "COM3");
  EXPECT_FALSE(port.Connected());
}

TEST_F(ComPortTest, SetPortToMissingDeviceOnOpenPortRaisesAndLeavesPortClosed) {
  port.MapPort("COM3", "/dev/kelvo-no-such-device");
  port.Open();
  StartRead(10);
  EXPECT_THROW(port.SetPort("COM3"), EComPort);
  EXPECT_EQ(port.Port(), "COM3");
  EXPECT_FALSE(port.Connected());
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->ok);
}

TEST_F(ComPortTest, LinkAndItsTargetAreOneDeviceOpenedOnce) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString link = dir.filePath(QStringLiteral("panel-link"));
  ASSERT_TRUE(QFile::link(pty.SlavePath(), link));
  for (const bool linkFirst : {true, false}) {
    SCOPED_TRACE(linkFirst ? "link first" : "device first");
    TComPort first;
    TComPort second;
    first.MapPort("COM1", linkFirst ? link : pty.SlavePath());
    second.MapPort("COM1", linkFirst ? pty.SlavePath() : link);
    ASSERT_NO_THROW(first.Open());
    try {
      second.Open();
      FAIL() << "the same device was opened twice";
    } catch (const EComPort& e) {
      EXPECT_EQ(e.Code(), EBUSY) << e.what();
    }
    EXPECT_FALSE(second.Connected());
    EXPECT_TRUE(first.Connected());
    // Once the first lets go, the other name opens the device.
    first.Close();
    EXPECT_NO_THROW(second.Open());
  }
}

}  // namespace
