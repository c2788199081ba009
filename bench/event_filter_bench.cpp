// Filtering a panel's history and exporting events: a 10,000-event history
// through the filters and into the chart's bars, and 100,000 events to CSV
// and JSON.

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "report/catalogue.h"
#include "report/event_category.h"
#include "report/event_chart.h"
#include "report/event_export.h"
#include "report/event_filter.h"

namespace {

using namespace kelvo;
using std::chrono::year_month_day;

struct THistoryEvent {
  int model;
  int code;
  std::optional<year_month_day> date;
};

// A KELVO 7400 history over about two years: every code in turn, about 14
// events a day, one in twenty without a valid time.
std::vector<THistoryEvent> History(int count) {
  std::vector<THistoryEvent> events;
  events.reserve(static_cast<std::size_t>(count));
  const std::chrono::sys_days first = std::chrono::year(2023) / 1 / 1;
  for (int i = 0; i < count; ++i) {
    std::optional<year_month_day> date;
    if (i % 20 != 7) date = year_month_day(first + std::chrono::days(i / 14));
    events.push_back({4, 1 + i % 255, date});
  }
  return events;
}

EventFilter FilterOfCase(int which) {
  EventFilter f;
  if (which == 1 || which == 4) {
    f.from = std::chrono::year(2023) / 6 / 1;
    f.to = std::chrono::year(2023) / 8 / 31;
  }
  if (which == 2 || which == 4) f.categories = {EventCategory::kFault, EventCategory::kAlarm};
  if (which == 3) f.words = SearchWords("usunięcie strefy 1");
  if (which == 4) f.words = SearchWords("strefy 1");
  return f;
}

// The whole history through one filter: 0 none, 1 a date range, 2 two
// categories, 3 search words, 4 all three.
void BM_FilterHistory10000(benchmark::State& state) {
  const std::vector<THistoryEvent> history = History(10000);
  const EventFilter filter = FilterOfCase(static_cast<int>(state.range(0)));
  std::size_t kept = 0;
  for (auto _ : state) {
    kept = 0;
    for (const THistoryEvent& e : history) {
      if (filter.MatchesCatalogueEvent(e.model, e.code, e.date)) ++kept;
    }
    benchmark::DoNotOptimize(kept);
  }
  state.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_FilterHistory10000)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

// The whole history through one filter (as above) and the chart of what
// passes: the work of one change of the window's filters.
void BM_FilterAndChart10000(benchmark::State& state) {
  const std::vector<THistoryEvent> history = History(10000);
  const EventFilter filter = FilterOfCase(static_cast<int>(state.range(0)));
  std::vector<ChartEvent> kept;
  kept.reserve(history.size());
  std::size_t bars = 0;
  for (auto _ : state) {
    kept.clear();
    for (const THistoryEvent& e : history) {
      if (filter.MatchesCatalogueEvent(e.model, e.code, e.date)) {
        kept.push_back({e.date, CategoryOf(e.model, e.code)});
      }
    }
    const EventChart chart = BuildEventChart(kept, filter.from, filter.to);
    bars = chart.bars.size();
    benchmark::DoNotOptimize(chart.bars.data());
  }
  state.counters["kept"] = static_cast<double>(kept.size());
  state.counters["bars"] = static_cast<double>(bars);
}
BENCHMARK(BM_FilterAndChart10000)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

std::vector<ExportRow> Rows(int count) {
  const std::vector<THistoryEvent> history = History(count);
  std::vector<ExportRow> rows;
  rows.reserve(history.size());
  int number = count;
  for (const THistoryEvent& e : history) {
    ExportRow row;
    row.number = number--;
    row.stamp = "23.06.15/12:30:45";
    if (e.date) row.time = IsoDateTime(2023, 6, 15, 12, 30, 45);
    row.code = e.code;
    row.category = CategoryOf(e.model, e.code);
    row.text = ExportText(TEventCatalogue::ForModel(e.model).Text(e.code));
    rows.push_back(std::move(row));
  }
  return rows;
}

// 100,000 events from catalogue texts to export rows (code-page conversion
// included) and the CSV text.
void BM_CsvExport100000(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::vector<ExportRow> rows = Rows(100000);
    std::string csv;
    AppendCsv(csv, rows);
    bytes = csv.size();
    benchmark::DoNotOptimize(csv.data());
  }
  state.counters["csv_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CsvExport100000)->Unit(benchmark::kMillisecond);

// The same rows as JSON.
void BM_JsonExport100000(benchmark::State& state) {
  const std::vector<ExportRow> rows = Rows(100000);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string json = ToJson(7400, rows);
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_JsonExport100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
