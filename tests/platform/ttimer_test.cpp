// The reception timer: what restarts a countdown and what leaves it alone,
// and that it never fires before its interval.

#include "platform/ttimer.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "event_loop.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

constexpr int kInterval = 200;  // ms
constexpr int kActAt = 150;     // ms after the countdown started

struct TimerCase {
  std::string name;
  std::function<void(TTimer&)> act;  // done kActAt ms into a running countdown
  // The first firing, in ms after the countdown started: a countdown left
  // alone fires at kInterval, a restarted one not before kActAt + interval.
  int firesNotBefore;
  int firesBefore;  // 0: no upper bound checked
};

void PrintTo(const TimerCase& c, std::ostream* os) {
  *os << c.name;
}

class TimerTable : public ::testing::TestWithParam<TimerCase> {};

TEST_P(TimerTable, CountdownKeptOrRestarted) {
  const TimerCase& c = GetParam();
  TTimer timer;
  timer.SetEnabled(false);
  timer.SetInterval(kInterval);
  std::vector<Clock::time_point> fired;
  QObject::connect(&timer, &TTimer::Timer, [&] {
    fired.push_back(Clock::now());
    timer.SetEnabled(false);
  });
  const auto start = Clock::now();
  timer.SetEnabled(true);
  QTimer::singleShot(kActAt, Qt::PreciseTimer, [&] { c.act(timer); });
  ASSERT_TRUE(RunUntil([&] { return !fired.empty(); }, 3000));
  const auto at = std::chrono::duration_cast<Ms>(fired.front() - start).count();
  EXPECT_GE(at, c.firesNotBefore);
  if (c.firesBefore != 0) {
    EXPECT_LT(at, c.firesBefore) << "the countdown was restarted";
  }
}

INSTANTIATE_TEST_SUITE_P(
    TTimer, TimerTable,
    ::testing::Values(
        TimerCase{"EnablingAgainKeepsCountdown", [](TTimer& t) { t.SetEnabled(true); }, kInterval,
                  kActAt + kInterval},
        TimerCase{"SameIntervalKeepsCountdown", [](TTimer& t) { t.SetInterval(kInterval); },
                  kInterval, kActAt + kInterval},
        TimerCase{"OtherIntervalRestartsCountdown",
                  [](TTimer& t) { t.SetInterval(kInterval + 20); }, kActAt + kInterval + 20, 0},
        TimerCase{"DisableAndEnableRestartsCountdown",
                  [](TTimer& t) {
                    t.SetEnabled(false);
                    t.SetEnabled(true);
                  },
                  kActAt + kInterval, 0}),
    [](const ::testing::TestParamInfo<TimerCase>& info) { return info.param.name; });

TEST(TTimerTest, DisabledTimerDoesNotCount) {
  TTimer timer;
  timer.SetEnabled(false);
  timer.SetInterval(30);
  int fired = 0;
  QObject::connect(&timer, &TTimer::Timer, [&] { ++fired; });
  RunFor(150);
  EXPECT_EQ(fired, 0);
  EXPECT_FALSE(timer.Enabled());
  EXPECT_EQ(timer.Interval(), 30);
}

TEST(TTimerTest, IntervalChangeOnDisabledTimerDoesNotStartIt) {
  TTimer timer;
  timer.SetEnabled(false);
  int fired = 0;
  QObject::connect(&timer, &TTimer::Timer, [&] { ++fired; });
  timer.SetInterval(20);
  RunFor(100);
  EXPECT_EQ(fired, 0);
}

TEST(TTimerTest, ZeroIntervalDoesNotFire) {
  TTimer timer;
  timer.SetEnabled(false);
  timer.SetInterval(0);
  int fired = 0;
  QObject::connect(&timer, &TTimer::Timer, [&] { ++fired; });
  timer.SetEnabled(true);
  RunFor(100);
  EXPECT_EQ(fired, 0);
}

// Each firing k comes no earlier than k intervals after the countdown
// started, measured with a steady clock: the timer never fires early.
TEST(TTimerTest, KeepsFiringWhileEnabledAndNeverEarly) {
  constexpr int kMs = 37;
  constexpr int kFirings = 12;
  TTimer timer;
  timer.SetEnabled(false);
  timer.SetInterval(kMs);
  std::vector<Clock::time_point> fired;
  QObject::connect(&timer, &TTimer::Timer, [&] {
    fired.push_back(Clock::now());
    if (fired.size() == kFirings) timer.SetEnabled(false);
  });
  const auto start = Clock::now();
  timer.SetEnabled(true);
  ASSERT_TRUE(RunUntil([&] { return fired.size() == kFirings; }, 5000));
  for (std::size_t k = 0; k < fired.size(); ++k) {
    EXPECT_GE(fired[k] - start, Ms(kMs) * static_cast<int>(k + 1)) << "firing " << k + 1;
  }
  RunFor(2 * kMs);
  EXPECT_EQ(fired.size(), static_cast<std::size_t>(kFirings)) << "fired after being disabled";
}

}  // namespace
