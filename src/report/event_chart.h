#pragma once
// Events over time for a chart: the number of events per day, week or month,
// by category, over a date range.

#include <array>
#include <chrono>
#include <optional>
#include <span>
#include <vector>

#include "report/event_category.h"

namespace kelvo {

enum class ChartPeriod { Day, Week, Month };

// The most bars a chart has before it counts in longer periods: a range of up
// to 62 days is counted per day, up to 62 weeks per week (weeks start on
// Monday), anything longer per month.
inline constexpr int kMostBarsPerPeriod = 62;

// The events of one period. The first and the last bar of a chart may cover
// only part of their period: the part inside the chart's range.
struct ChartBar {
  std::chrono::sys_days first;                           // the first day counted
  std::chrono::sys_days last;                            // the last day counted (inclusive)
  std::array<int, kAllEventCategories.size()> counts{};  // by kAllEventCategories order

  int Count(EventCategory category) const;
  int Total() const;
};

struct EventChart {
  ChartPeriod period = ChartPeriod::Day;
  // One bar per period from the range's first to its last day, empty
  // periods included; none when the range is empty.
  std::vector<ChartBar> bars;
  // Events without a valid date: counted, never drawn.
  int undated = 0;
  // Events with a date outside the range: counted, never drawn.
  int outside = 0;
};

struct ChartEvent {
  std::optional<std::chrono::year_month_day> date;
  EventCategory category;
};

// The period a chart over first..last (inclusive) counts in.
ChartPeriod ChartPeriodFor(std::chrono::sys_days first, std::chrono::sys_days last);

// The chart of `events` over from..to (inclusive). A missing end is the
// earliest or latest date among the events; with no dated event and no range
// the chart has no bars.
EventChart BuildEventChart(std::span<const ChartEvent> events,
                           std::optional<std::chrono::year_month_day> from = std::nullopt,
                           std::optional<std::chrono::year_month_day> to = std::nullopt);

}  // namespace kelvo
