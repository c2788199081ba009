/*
 * Counts events into chart bars, one per day, week or month, with a counter per category in each.
 * BuildEventChart settles the date range, picks the period from its length, lays out contiguous
 * bars over it, and only then sorts the events into them by binary search. Events that no bar can
 * hold go to the undated or outside totals.
 */
#include "report/event_chart.h"

#include <algorithm>
#include <numeric>

namespace kelvo {
namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

// The position in kAllEventCategories is also the index into a bar's counts. A category absent
// from that list would give an index one past the end, so a new enumerator has to be listed there
// too.
std::size_t IndexOf(EventCategory category) {
  const auto it = std::find(kAllEventCategories.begin(), kAllEventCategories.end(), category);
  return static_cast<std::size_t>(it - kAllEventCategories.begin());
}

// The first day of the period that holds `day`.
sys_days PeriodStart(ChartPeriod period, sys_days day) {
  switch (period) {
    case ChartPeriod::Day:
      return day;
    case ChartPeriod::Week: {
      // c_encoding numbers Sunday 0, so Sunday steps back (0 + 6) % 7 = 6 days and Monday (1 + 6)
      // % 7 = 0.
      const std::chrono::weekday wd{day};
      // Days since Monday: Monday 0 .. Sunday 6.
      return day - days((wd.c_encoding() + 6) % 7);
    }
    case ChartPeriod::Month: {
      const year_month_day ymd{day};
      return sys_days{ymd.year() / ymd.month() / 1};
    }
  }
  return day;
}

sys_days NextPeriodStart(ChartPeriod period, sys_days start) {
  switch (period) {
    case ChartPeriod::Day:
      return start + days(1);
    case ChartPeriod::Week:
      return start + days(7);
    case ChartPeriod::Month: {
      const year_month_day ymd{start};
      // Adding the month to a year/month pair carries the year: 2024/12 becomes 2025/1.
      return sys_days{(ymd.year() / ymd.month() + std::chrono::months(1)) / 1};
    }
  }
  return start + days(1);
}

}  // namespace

int ChartBar::Count(EventCategory category) const {
  return counts[IndexOf(category)];
}

int ChartBar::Total() const {
  return std::accumulate(counts.begin(), counts.end(), 0);
}

ChartPeriod ChartPeriodFor(sys_days first, sys_days last) {
  // Both ends count, so a single day has span 1; 62 days still give days, 63 to 434 weeks, 435 or
  // more months.
  const auto span = (last - first).count() + 1;
  if (span <= kMostBarsPerPeriod) return ChartPeriod::Day;
  if (span <= 7 * kMostBarsPerPeriod) return ChartPeriod::Week;
  return ChartPeriod::Month;
}

EventChart BuildEventChart(std::span<const ChartEvent> events, std::optional<year_month_day> from,
                           std::optional<year_month_day> to) {
  EventChart chart;
  std::optional<sys_days> first, last;
  if (from) first = sys_days{*from};
  if (to) last = sys_days{*to};
  // Only a missing end is taken from the events. A given `from` later than every event therefore
  // leaves first after last, and the chart gets no bars.
  if (!from || !to) {
    for (const ChartEvent& e : events) {
      if (!e.date || !e.date->ok()) continue;
      const sys_days day{*e.date};
      if (!from && (!first || day < *first)) first = day;
      if (!to && (!last || day > *last)) last = day;
    }
  }
  const bool hasRange = first && last && *first <= *last;
  if (hasRange) {
    chart.period = ChartPeriodFor(*first, *last);
    for (sys_days start = PeriodStart(chart.period, *first); start <= *last;
         start = NextPeriodStart(chart.period, start)) {
      // The first and the last bar cover only the range's days.
      ChartBar bar;
      // PeriodStart may lie before the range: with weekly bars from Wednesday 2024-01-03, the loop
      // starts at Monday 01-01 but the first bar covers 01-03 to 01-07.
      bar.first = std::max(start, *first);
      bar.last = std::min(NextPeriodStart(chart.period, start) - days(1), *last);
      chart.bars.push_back(bar);
    }
  }
  for (const ChartEvent& e : events) {
    if (!e.date || !e.date->ok()) {
      ++chart.undated;
      continue;
    }
    const sys_days day{*e.date};
    if (!hasRange || day < *first || day > *last) {
      ++chart.outside;
      continue;
    }
    // Bars are in order and contiguous: find the one whose last day is not
    // before the event's day.
    const auto bar = std::lower_bound(chart.bars.begin(), chart.bars.end(), day,
                                      [](const ChartBar& b, sys_days d) { return b.last < d; });
    // The search cannot reach the end here, because the last bar ends on *last and later days were
    // turned away above.
    ++bar->counts[IndexOf(e.category)];
  }
  return chart;
}

}  // namespace kelvo
