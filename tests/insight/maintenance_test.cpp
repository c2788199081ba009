// The service checks: the last test of every zone or line and whether it
// lies within the last quarter, conditions open too long, chattering
// subjects, when to read the panel again and the readings that lost events.

#include "insight/maintenance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "timeline_builder.h"

namespace kelvo::insight {
namespace {

using namespace std::chrono;
using test::Build;
using test::E;
using test::G;
using test::R;

const SubjectTest& TestOf(const MaintenanceReport& report, const std::string& subject) {
  for (const SubjectTest& t : report.tests)
    if (SubjectName(t.subject) == subject) return t;
  throw std::out_of_range("no test of " + subject);
}

TEST(Maintenance, LastTestPerLineAndTheQuarter) {
  // The last event on 2024-06-15 at 12:00: the quarter reaches back to
  // 2024-03-15 12:00.
  const MaintenanceReport report = MaintenanceOf(Build(
      7300, {R("2024-06-16 00:00:00"), E(16, "24.01.10 10:00:00"), E(80, "24.01.10 11:00:00"),
             E(16, "24.03.15 11:00:00"),  // line 1 in test again, and still at the end
             E(17, "24.03.15 11:00:00"), E(81, "24.03.15 12:00:00"),  // line 2: exactly a quarter
             E(16, "24.06.15 11:00:00"), E(36, "24.06.15 12:00:00")}));
  ASSERT_EQ(report.tests.size(), 3u);
  const SubjectTest& line1 = TestOf(report, "linia 1");
  ASSERT_TRUE(line1.lastEnd.has_value());
  EXPECT_EQ(line1.lastStart->seq, 1);
  EXPECT_EQ(line1.lastEnd->seq, 2);
  EXPECT_FALSE(line1.withinQuarter);
  EXPECT_TRUE(line1.testingNow);
  const SubjectTest& line2 = TestOf(report, "linia 2");
  ASSERT_TRUE(line2.lastEnd.has_value());
  EXPECT_EQ(line2.lastEnd->seq, 5);
  EXPECT_TRUE(line2.withinQuarter);
  EXPECT_FALSE(line2.testingNow);
  const SubjectTest& buttons = TestOf(report, "przyciski START, STOP");
  EXPECT_FALSE(buttons.lastEnd.has_value());
  EXPECT_FALSE(buttons.withinQuarter);
  // The test of line 1 opened on 03-15 and again on 06-15 is one test, on
  // for three months: stale.
  ASSERT_EQ(report.stale.size(), 1u);
  EXPECT_EQ(SubjectName(report.stale[0].subject), "linia 1");
  EXPECT_EQ(report.stale[0].since.seq, 3);
}

// Three months before the last day of May is the last day of February.
TEST(Maintenance, QuarterFromAMonthsEnd) {
  for (const auto& [end, within] :
       {std::pair{"24.02.29 12:00:00", true}, std::pair{"24.02.29 11:59:59", false}}) {
    const MaintenanceReport report = MaintenanceOf(
        Build(7400, {E(80, "24.01.01 00:00:00"), E(208, end), E(36, "24.05.31 12:00:00")}));
    EXPECT_EQ(TestOf(report, "strefa 1").withinQuarter, within) << end;
    EXPECT_FALSE(TestOf(report, "strefa 2").lastEnd.has_value());
    EXPECT_EQ(report.tests.size(), 24u);
  }
}

TEST(Maintenance, ChatteringSubjects) {
  const MaintenanceReport report = MaintenanceOf(Build(
      7200, {E(8, "24.03.01 10:00:00"), E(72, "24.03.01 10:01:00"), E(8, "24.03.01 10:20:00"),
             E(72, "24.03.01 10:21:00"), E(8, "24.03.01 10:40:00"), E(72, "24.03.01 10:41:00"),
             E(38, "24.03.01 11:00:00"), E(102, "24.03.01 11:01:00")}));
  ASSERT_EQ(report.chattering.size(), 1u);
  EXPECT_EQ(SubjectName(report.chattering[0].subject), "strefa 1");
  EXPECT_EQ(report.chattering[0].mostInWindow, 3);
  EXPECT_TRUE(report.stale.empty());
}

// Six readings ten days apart, each bringing 50 events: 5 a day, so the
// memory of 512 holds 102 days; the readings before the last six do not
// count.
TEST(Maintenance, ReadAgainFromTheLastReadings) {
  PanelTimeline t;
  t.model = 7300;
  const local_days first = local_days(year{2024} / 1 / 1);
  for (int r = 0; r < 8; ++r) {
    const local_seconds received = first + days{10 * r} + hours{12};
    t.readings.push_back({r + 1, sys_seconds(received.time_since_epoch()), received});
    const int events = r < 2 ? 500 : 50;
    for (int i = 0; i < events; ++i) {
      TimelineEvent e;
      e.seq = static_cast<std::int64_t>(t.events.size()) + 1;
      e.record = test::RecordAt(36, "24.01.01 00:00:00");
      e.reading = r + 1;
      t.events.push_back(e);
    }
  }
  t.gaps.push_back({500, GapKind::Overflow, 2});
  const ReadAgain again = MaintenanceOf(t).readAgain;
  EXPECT_EQ(again.basis, ReadAgain::Basis::Readings);
  ASSERT_TRUE(again.eventsPerDay.has_value());
  EXPECT_DOUBLE_EQ(*again.eventsPerDay, 5.0);
  EXPECT_EQ(again.days, 102);
  EXPECT_EQ(again.by, first + days{70 + 102});
  EXPECT_EQ(again.readingsWithLoss, 1);
}

TEST(Maintenance, ReadAgainFromThePanelsClockWithOneReading) {
  const MaintenanceReport report = MaintenanceOf(
      Build(7300, {R("2024-03-20 10:00:00"), E(36, "24.03.01 00:00:00"), E(36, "24.03.03 00:00:00"),
                   E(36, "24.03.05 00:00:00"), E(36, "24.03.04 00:00:00"),  // set back a day
                   E(36, "24.03.06 00:00:00")}));
  const ReadAgain& again = report.readAgain;
  EXPECT_EQ(again.basis, ReadAgain::Basis::PanelClock);
  // 4 events after the first over 6 days of the panel's running time.
  ASSERT_TRUE(again.eventsPerDay.has_value());
  EXPECT_NEAR(*again.eventsPerDay, 4.0 / 6.0, 1e-9);
  EXPECT_EQ(again.days, 768);
  EXPECT_EQ(again.by, local_days(year{2024} / 3 / 20) + days{768});
}

TEST(Maintenance, ReadAgainWhenNothingTells) {
  // Readings that brought nothing new: no events come, no date to keep.
  const ReadAgain quiet =
      MaintenanceOf(Build(7300, {R("2024-03-01 10:00:00"), E(36, "24.03.01 09:00:00"),
                                 R("2024-04-01 10:00:00")}))
          .readAgain;
  EXPECT_EQ(quiet.basis, ReadAgain::Basis::Readings);
  EXPECT_EQ(quiet.eventsPerDay, 0.0);
  EXPECT_FALSE(quiet.days.has_value());
  const ReadAgain none = MaintenanceOf(Build(7300, {R("2024-03-01 10:00:00")})).readAgain;
  EXPECT_EQ(none.basis, ReadAgain::Basis::None);
  EXPECT_FALSE(none.eventsPerDay.has_value());
  EXPECT_FALSE(none.by.has_value());
}

TEST(Maintenance, ReadingsThatLostEvents) {
  const MaintenanceReport report = MaintenanceOf(
      Build(7300, {R("2024-03-01 10:00:00"), E(36, "24.03.01 09:00:00"), R("2024-04-01 10:00:00"),
                   G(GapKind::Overflow), E(36, "24.04.01 09:00:00"), R("2024-05-01 10:00:00"),
                   G(GapKind::Discontinuity), E(36, "24.05.01 09:00:00"), R("2024-06-01 10:00:00"),
                   G(GapKind::Overflow), E(36, "24.06.01 09:00:00")}));
  EXPECT_EQ(report.readAgain.readingsWithLoss, 2);
  const PanelTimeline twice =
      Build(7300, {R("2024-03-01 10:00:00"), E(36, "24.03.01 09:00:00"), R("2024-04-01 10:00:00"),
                   G(GapKind::Overflow), E(36, "24.04.01 09:00:00"), R("2024-05-01 10:00:00"),
                   G(GapKind::Overflow), E(36, "24.05.01 09:00:00")});
  EXPECT_EQ(MaintenanceOf(twice).readAgain.readingsWithLoss, 2);
  StateOptions at;
  at.atSeq = 2;  // the second gap lies beyond
  EXPECT_EQ(MaintenanceOf(twice, at).readAgain.readingsWithLoss, 1);
}

}  // namespace
}  // namespace kelvo::insight
