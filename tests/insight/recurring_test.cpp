// Recurring conditions: openings per subject and kind over a period, the time
// they were open in all, the first and the last, the order, and chattering.

#include "insight/recurring.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "timeline_builder.h"

namespace kelvo::insight {
namespace {

using namespace std::chrono_literals;
using test::Build;
using test::E;
using test::G;
using test::R;

std::chrono::year_month_day Day(int y, unsigned m, unsigned d) {
  return std::chrono::year{y} / m / d;
}

// KELVO 7300: line 1 fails three times (the last still open), the mains
// twice, line 2 is blocked once; a gap lies between the second and third
// failure of line 1.
PanelTimeline Example() {
  return Build(7300, {R("2024-03-03 00:00:00"), E(8, "24.03.01 10:00:00"),  // 1 line 1 fails
                      E(38, "24.03.01 10:30:00"),                           // 2 mains fail
                      E(72, "24.03.01 11:00:00"),                           // 3 line 1 back: 1 h
                      E(102, "24.03.01 12:30:00"),                          // 4 mains back: 2 h
                      E(8, "24.03.02 08:00:00"),                            // 5 line 1 fails again
                      R("2024-03-10 00:00:00"), G(GapKind::Overflow),
                      E(83, "24.03.09 10:00:00"),    // 6 line 2 blocked
                      E(38, "24.03.09 10:30:00"),    // 7 mains fail
                      E(102, "24.03.09 11:30:00"),   // 8 mains back: 1 h
                      E(8, "24.03.09 12:00:00"),     // 9 line 1 fails: the one before is lost
                      E(36, "24.03.09 14:00:00")});  // 10 the last event
}

TEST(Recurring, CountsTotalsFirstLastAndOrder) {
  const std::vector<RecurringCondition> r = Recurring(Example());
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(SubjectName(r[0].subject), "linia 1");
  EXPECT_EQ(r[0].kind, ConditionKind::Fault);
  EXPECT_EQ(r[0].openings, 3);
  // 1 h, then from 03-02 08:00 up to the last event before the gap (08:00:
  // nothing is known after it), then 2 h to the last event.
  EXPECT_EQ(r[0].totalOpen, 1h + 2h);
  EXPECT_EQ(r[0].first.seq, 1);
  EXPECT_EQ(r[0].last.seq, 9);
  EXPECT_TRUE(r[0].stillOpen);
  EXPECT_EQ(SubjectName(r[1].subject), "zasilanie sieciowe");
  EXPECT_EQ(r[1].openings, 2);
  EXPECT_EQ(r[1].totalOpen, 3h);
  EXPECT_FALSE(r[1].stillOpen);
  EXPECT_EQ(SubjectName(r[2].subject), "linia 2");
  EXPECT_EQ(r[2].kind, ConditionKind::Disablement);
  EXPECT_EQ(r[2].openings, 1);
  EXPECT_EQ(r[2].totalOpen, 4h);
}

TEST(Recurring, PeriodTakesTheOpeningsWithinItsDays) {
  const auto r = Recurring(Example(), {Day(2024, 3, 2), Day(2024, 3, 9)});
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(SubjectName(r[0].subject), "linia 1");
  EXPECT_EQ(r[0].openings, 2);
  EXPECT_EQ(r[0].first.seq, 5);
  EXPECT_EQ(r[1].openings, 1);  // line 2 blocked, 4 h
  EXPECT_EQ(SubjectName(r[1].subject), "linia 2");
  EXPECT_EQ(r[2].openings, 1);  // the mains once, 1 h
  EXPECT_TRUE(Recurring(Example(), {Day(2024, 3, 3), Day(2024, 3, 8)}).empty());
  EXPECT_EQ(Recurring(Example(), {std::nullopt, Day(2024, 3, 1)}).size(), 2u);
}

TEST(Recurring, UpToAnEarlierEvent) {
  const auto r = Recurring(Example(), {}, 5);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].openings, 2);  // line 1, open again at the fifth event
  EXPECT_TRUE(r[0].stillOpen);
  EXPECT_EQ(r[0].totalOpen, 1h);
}

struct ChatterCase {
  const char* name;
  std::vector<const char*> openings;  // times of line 1 failing, each cleared a minute later
  int most;
  bool chatters;
};

TEST(Recurring, Chattering) {
  const ChatterCase cases[] = {
      {"ThreeWithinAnHour",
       {"24.03.01 10:00:00", "24.03.01 10:30:00", "24.03.01 11:00:00"},
       3,
       true},
      {"ThreeSpreadOverMoreThanAnHour",
       {"24.03.01 10:00:00", "24.03.01 10:30:00", "24.03.01 11:00:01"},
       2,
       false},
      {"BusiestHourLater",
       {"24.03.01 08:00:00", "24.03.01 10:00:00", "24.03.01 10:10:00", "24.03.01 10:20:00",
        "24.03.01 10:30:00"},
       4,
       true},
      {"Once", {"24.03.01 10:00:00"}, 1, false},
  };
  for (const ChatterCase& c : cases) {
    PanelTimeline t = Build(7300, {});
    for (const char* time : c.openings) {
      for (int code : {8, 72}) {
        TimelineEvent e;
        e.seq = static_cast<std::int64_t>(t.events.size()) + 1;
        e.record = test::RecordAt(code, time);
        e.record[kMinuteByte] = static_cast<Byte>(e.record[kMinuteByte] + (code == 72 ? 1 : 0));
        t.events.push_back(e);
      }
    }
    const auto r = Recurring(t);
    ASSERT_EQ(r.size(), 1u) << c.name;
    EXPECT_EQ(r[0].mostInWindow, c.most) << c.name;
    EXPECT_EQ(r[0].Chatters(), c.chatters) << c.name;
  }
}

TEST(Recurring, ChatteringWindowStartsAtItsFirstOpening) {
  const auto r = Recurring(Build(
      7400, {E(56, "24.03.01 08:00:00"), E(184, "24.03.01 08:01:00"), E(56, "24.03.01 10:00:00"),
             E(184, "24.03.01 10:01:00"), E(56, "24.03.01 10:20:00"), E(183, "24.03.01 10:21:00"),
             E(56, "24.03.01 10:40:00")}));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].mostInWindow, 3);
  EXPECT_EQ(r[0].windowStart.seq, 3);
}

TEST(Recurring, EmptyHistory) {
  EXPECT_TRUE(Recurring(Build(7300, {})).empty());
}

}  // namespace
}  // namespace kelvo::insight
