// Events over time: the period a range is counted in, the bars' days, and the
// bars' counts against the filtered list they are drawn from.

#include "report/event_chart.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "report/event_filter.h"

namespace kelvo {
namespace {

using namespace std::chrono;

// Checks how a list of dated events and an optional range of days become bars of a day, a week or
// a month, with a count per category. The choice of period is tried by itself first, then the days
// the bars cover, on short lists or none. The last test takes the whole path: a long made-up
// history goes through an EventFilter, what passes goes to BuildEventChart with the filter's own
// range, and every bar is compared with a plain recount. Bar ends are sys_days and both inclusive;
// events and ranges come as year_month_day.
sys_days Day(int y, unsigned m, unsigned d) {
  return sys_days{year(y) / month(m) / day(d)};
}

// Keeps the fields as given, without a check: Ymd(2024, 2, 30) is a value that is not ok(), which
// the test of undated events needs. Day would turn the same fields into 1 March, so it takes real
// dates only.
year_month_day Ymd(int y, unsigned m, unsigned d) {
  return year(y) / month(m) / day(d);
}

struct PeriodCase {
  const char* name;
  // Length of the range with both ends counted; 1 means that the first and the last day are the
  // same.
  int days;
  ChartPeriod period;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PeriodCase; without it a failure would print the bytes of the struct instead of the case's name.
void PrintTo(const PeriodCase& c, std::ostream* os) {
  *os << c.name;
}

class ChartPeriodTest : public testing::TestWithParam<PeriodCase> {};

TEST_P(ChartPeriodTest, LongerRangesCountLongerPeriods) {
  const sys_days first = Day(2024, 1, 1);
  // One less than the length, as the first day counts too: 62 days from 1 January 2024 end on 2
  // March (31 + 29 + 2).
  EXPECT_EQ(ChartPeriodFor(first, first + std::chrono::days(GetParam().days - 1)),
            GetParam().period);
}

// Both limits are tried from either side. Up to 62 days are counted per day, 63 days already per
// week; 62 weeks are 62 * 7 = 434 days and still weekly, 435 days go by month.
INSTANTIATE_TEST_SUITE_P(Cases, ChartPeriodTest,
                         testing::Values(PeriodCase{"OneDay", 1, ChartPeriod::Day},
                                         PeriodCase{"SixtyTwoDays", 62, ChartPeriod::Day},
                                         PeriodCase{"SixtyThreeDays", 63, ChartPeriod::Week},
                                         PeriodCase{"SixtyTwoWeeks", 434, ChartPeriod::Week},
                                         PeriodCase{"OneDayMore", 435, ChartPeriod::Month},
                                         PeriodCase{"TenYears", 3653, ChartPeriod::Month}),
                         [](const testing::TestParamInfo<PeriodCase>& info) {
                           // Becomes the end of the test's name, so the names must differ from
                           // each other and hold no spaces or punctuation.
                           return std::string(info.param.name);
                         });

TEST(EventChart, DailyBarsCoverEveryDayOfTheRange) {
  const std::vector<ChartEvent> events = {{Ymd(2024, 6, 15), EventCategory::Alarm},
                                          {Ymd(2024, 6, 15), EventCategory::Fault},
                                          {Ymd(2024, 6, 17), EventCategory::Alarm}};
  // Without a range the earliest and the latest event date bound the chart.
  const EventChart chart = BuildEventChart(events);
  EXPECT_EQ(chart.period, ChartPeriod::Day);
  ASSERT_EQ(chart.bars.size(), 3u);  // 15, 16 (empty), 17
  EXPECT_EQ(chart.bars[0].first, Day(2024, 6, 15));
  EXPECT_EQ(chart.bars[0].last, Day(2024, 6, 15));
  EXPECT_EQ(chart.bars[0].Count(EventCategory::Alarm), 1);
  EXPECT_EQ(chart.bars[0].Count(EventCategory::Fault), 1);
  // A day without events keeps its bar, so the time axis has no gaps.
  EXPECT_EQ(chart.bars[1].Total(), 0);
  EXPECT_EQ(chart.bars[2].first, Day(2024, 6, 17));
  EXPECT_EQ(chart.bars[2].Count(EventCategory::Alarm), 1);
}

TEST(EventChart, WeeksRunMondayToSundayInsideTheRange) {
  // Saturday 2024-06-01 to Monday 2024-09-30: 122 days, counted per week.
  const EventChart chart = BuildEventChart({}, Ymd(2024, 6, 1), Ymd(2024, 9, 30));
  EXPECT_EQ(chart.period, ChartPeriod::Week);
  // The range starts on a Saturday, so the first bar holds only two days. The Mondays from 3 June
  // to 30 September then open 18 more bars, the last of them cut to a single day by the end of the
  // range.
  ASSERT_EQ(chart.bars.size(), 19u);
  EXPECT_EQ(chart.bars[0].first, Day(2024, 6, 1));
  EXPECT_EQ(chart.bars[0].last, Day(2024, 6, 2));   // Sunday
  EXPECT_EQ(chart.bars[1].first, Day(2024, 6, 3));  // Monday
  EXPECT_EQ(chart.bars[1].last, Day(2024, 6, 9));
  EXPECT_EQ(chart.bars.back().first, Day(2024, 9, 30));
  EXPECT_EQ(chart.bars.back().last, Day(2024, 9, 30));
  // Neighbouring bars must touch: a gap would lose events and an overlap would count them twice.
  for (std::size_t i = 1; i < chart.bars.size(); ++i) {
    EXPECT_EQ(chart.bars[i].first, chart.bars[i - 1].last + days(1)) << i;
  }
}

TEST(EventChart, MonthsFollowTheCalendar) {
  const EventChart chart = BuildEventChart({}, Ymd(2023, 1, 15), Ymd(2024, 6, 10));
  EXPECT_EQ(chart.period, ChartPeriod::Month);
  // 12 months of 2023 and 6 of 2024. The range has 513 days, more than the 434 that weeks are used
  // for. Index 0 is January 2023, so 11 is December and 13 is February 2024.
  ASSERT_EQ(chart.bars.size(), 18u);
  EXPECT_EQ(chart.bars[0].first, Day(2023, 1, 15));
  EXPECT_EQ(chart.bars[0].last, Day(2023, 1, 31));
  EXPECT_EQ(chart.bars[1].last, Day(2023, 2, 28));
  EXPECT_EQ(chart.bars[13].first, Day(2024, 2, 1));
  EXPECT_EQ(chart.bars[13].last, Day(2024, 2, 29));  // leap year
  EXPECT_EQ(chart.bars[11].last, Day(2023, 12, 31));
  EXPECT_EQ(chart.bars.back().first, Day(2024, 6, 1));
  EXPECT_EQ(chart.bars.back().last, Day(2024, 6, 10));
}

TEST(EventChart, UndatedAndOutsideEventsAreCountedNotDrawn) {
  const std::vector<ChartEvent> events = {{std::nullopt, EventCategory::Alarm},
                                          {Ymd(2024, 2, 30), EventCategory::Alarm},  // no real date
                                          {Ymd(2024, 6, 14), EventCategory::Alarm},
                                          {Ymd(2024, 6, 15), EventCategory::Test},
                                          {Ymd(2024, 6, 16), EventCategory::Test},
                                          {Ymd(2024, 6, 17), EventCategory::Alarm}};
  const EventChart chart = BuildEventChart(events, Ymd(2024, 6, 15), Ymd(2024, 6, 16));
  // 30 February counts as undated, like an event with no date at all, and not as an event outside
  // the range.
  EXPECT_EQ(chart.undated, 2);
  // 14 and 17 June, the days right before and right after the range. Both are alarms while the
  // events inside are tests, so a wrongly drawn one would show in the totals.
  EXPECT_EQ(chart.outside, 2);
  ASSERT_EQ(chart.bars.size(), 2u);
  EXPECT_EQ(chart.bars[0].Count(EventCategory::Test) + chart.bars[1].Count(EventCategory::Test), 2);
  EXPECT_EQ(chart.bars[0].Total() + chart.bars[1].Total(), 2);
}

TEST(EventChart, NoDatesNoRangeNoBars) {
  const std::vector<ChartEvent> events = {{std::nullopt, EventCategory::Alarm}};
  EXPECT_TRUE(BuildEventChart(events).bars.empty());
  EXPECT_TRUE(BuildEventChart({}).bars.empty());
  // A range whose end lies before its start gives no bars and no error; the undated event is still
  // counted.
  const EventChart reversed = BuildEventChart(events, Ymd(2024, 6, 16), Ymd(2024, 6, 15));
  EXPECT_TRUE(reversed.bars.empty());
  EXPECT_EQ(reversed.undated, 1);
}

TEST(EventChart, OneOpenEndTakesTheEventsDates) {
  const std::vector<ChartEvent> events = {{Ymd(2024, 6, 10), EventCategory::Alarm},
                                          {Ymd(2024, 6, 20), EventCategory::Alarm}};
  // The open end comes from the latest event, 20 June, while the given start leaves out the event
  // of 10 June.
  const EventChart from = BuildEventChart(events, Ymd(2024, 6, 15), std::nullopt);
  ASSERT_EQ(from.bars.size(), 6u);  // 15..20
  EXPECT_EQ(from.outside, 1);
  const EventChart to = BuildEventChart(events, std::nullopt, Ymd(2024, 6, 12));
  ASSERT_EQ(to.bars.size(), 3u);  // 10..12
  EXPECT_EQ(to.bars[0].Count(EventCategory::Alarm), 1);
}

// A KELVO 7400 history over `days` days, every code in turn.
std::vector<std::pair<int, std::optional<year_month_day>>> History(int count, int days) {
  std::vector<std::pair<int, std::optional<year_month_day>>> events;
  const sys_days first = Day(2023, 3, 1);
  // The day offset i * days / count is rounded down, so dates never go backwards and stay below
  // `days`: with 10000 events over 900 days the last offset is 9999 * 900 / 10000 = 899. One event
  // in 23 gets no date. The parameter `days` hides the chrono type of that name, hence the full
  // std::chrono::days.
  for (int i = 0; i < count; ++i) {
    std::optional<year_month_day> date;
    if (i % 23 != 5) date = year_month_day{first + std::chrono::days(i * days / count)};
    events.push_back({1 + i % 255, date});
  }
  return events;
}

struct FilteredCase {
  const char* name;
  int days;
  std::optional<year_month_day> from, to;
  std::vector<EventCategory> categories;
  const char* words;
};

void PrintTo(const FilteredCase& c, std::ostream* os) {
  *os << c.name;
}

class ChartOfFilteredList : public testing::TestWithParam<FilteredCase> {};

// Every bar counts exactly the filtered list's events of its days, by
// category.
TEST_P(ChartOfFilteredList, BarsCountTheListsEvents) {
  const FilteredCase& c = GetParam();
  EventFilter filter;
  filter.from = c.from;
  filter.to = c.to;
  filter.categories = c.categories;
  filter.words = SearchWords(c.words);
  std::vector<ChartEvent> list;
  for (const auto& [code, date] : History(10000, c.days)) {
    // Category and text come from the catalogue by code, so the filter sees the same event as the
    // chart's category does.
    if (filter.MatchesCatalogueEvent(4, code, date)) list.push_back({date, CategoryOf(4, code)});
  }
  // A filter that lets nothing through would make the comparisons below pass without testing
  // anything.
  ASSERT_FALSE(list.empty());
  const EventChart chart = BuildEventChart(list, filter.from, filter.to);
  ASSERT_FALSE(chart.bars.empty());
  // 434 days that do not start on a Monday touch 63 calendar weeks, one more than the 62 full
  // ones.
  EXPECT_LE(chart.bars.size(), 62u + 1u);
  // The filter has already dropped the dates outside its range, and with an open range the chart
  // takes its ends from the list itself.
  EXPECT_EQ(chart.outside, 0);
  int drawn = 0;
  for (const ChartBar& bar : chart.bars) {
    std::map<EventCategory, int> expected;
    for (const ChartEvent& e : list) {
      // Dates are compared with both ends of the bar included; undated events belong to no bar.
      if (e.date && sys_days{*e.date} >= bar.first && sys_days{*e.date} <= bar.last) {
        ++expected[e.category];
      }
    }
    // Goes through every category, not only those found: operator[] gives 0 for a missing one, so
    // a count too many in the bar shows as well.
    for (EventCategory category : kAllEventCategories) {
      EXPECT_EQ(bar.Count(category), expected[category])
          << CategoryKey(category) << " in the bar from " << bar.first.time_since_epoch().count();
    }
    drawn += bar.Total();
  }
  // Nothing may get lost between the bars: each event of the list is either drawn once or counted
  // as undated.
  EXPECT_EQ(drawn + chart.undated, static_cast<int>(list.size()));
}

// The lengths are chosen to reach each period: 40 days are daily, 300 weekly and 900 monthly. A
// date range overrides the length of the history: 7 June to 2 October 2023 is 118 days, so weekly,
// and the range of AllTogether has 489 days, so monthly. An empty category list or empty words set
// no condition.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChartOfFilteredList,
    testing::Values(FilteredCase{"NoFilterDaily", 40, std::nullopt, std::nullopt, {}, ""},
                    FilteredCase{"NoFilterWeekly", 300, std::nullopt, std::nullopt, {}, ""},
                    FilteredCase{"NoFilterMonthly", 900, std::nullopt, std::nullopt, {}, ""},
                    FilteredCase{"DateRangeWeekly", 900, Ymd(2023, 6, 7), Ymd(2023, 10, 2), {}, ""},
                    FilteredCase{"CategoriesMonthly",
                                 900,
                                 std::nullopt,
                                 std::nullopt,
                                 {EventCategory::Fault, EventCategory::FaultCleared,
                                  EventCategory::Disablement},
                                 ""},
                    FilteredCase{"WordsDaily", 30, std::nullopt, std::nullopt, {}, "strefy 1"},
                    FilteredCase{"AllTogether",
                                 700,
                                 Ymd(2023, 5, 1),
                                 Ymd(2024, 8, 31),
                                 {EventCategory::Alarm, EventCategory::Test},
                                 "strefy"}),
    [](const testing::TestParamInfo<FilteredCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvo
