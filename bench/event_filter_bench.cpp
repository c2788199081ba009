// Filtering a panel's history and exporting events: a 10,000-event history
// through the filters and into the chart's bars, and 100,000 events to CSV
// and JSON.

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/reading.h"
#include "report/catalogue.h"
#include "report/event_category.h"
#include "report/event_chart.h"
#include "report/event_export.h"
#include "report/event_filter.h"

namespace {

using namespace kelvo;
using std::chrono::year_month_day;

struct BenchEvent {
  int model;
  int code;
  std::optional<year_month_day> date;
};

// A KELVO 7400 history over about two years: every code in turn, about 14
// events a day, one in twenty without a valid time.
std::vector<BenchEvent> History(int count) {
  std::vector<BenchEvent> events;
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
  if (which == 2 || which == 4) f.categories = {EventCategory::Fault, EventCategory::Alarm};
  if (which == 3) f.words = SearchWords("usunięcie strefy 1");
  if (which == 4) f.words = SearchWords("strefy 1");
  return f;
}

// The whole history through one filter: 0 none, 1 a date range, 2 two
// categories, 3 search words, 4 all three.
void BM_FilterHistory10000(benchmark::State& state) {
  const std::vector<BenchEvent> history = History(10000);
  const EventFilter filter = FilterOfCase(static_cast<int>(state.range(0)));
  std::size_t kept = 0;
  for (auto _ : state) {
    kept = 0;
    for (const BenchEvent& e : history) {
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
  const std::vector<BenchEvent> history = History(10000);
  const EventFilter filter = FilterOfCase(static_cast<int>(state.range(0)));
  std::vector<ChartEvent> kept;
  kept.reserve(history.size());
  std::size_t bars = 0;
  for (auto _ : state) {
    kept.clear();
    for (const BenchEvent& e : history) {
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

// `count` events of a KELVO 7400 as a reading holds them, oldest first: every
// code in turn, one minute apart, one in twenty with a time that is no valid
// date.
std::vector<Event> Events(int count) {
  std::vector<Event> events(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    Event& e = events[static_cast<std::size_t>(i)];
    e.number = i + 1;
    const int minutes = i;
    auto bcd = [](int v) { return static_cast<Byte>((v / 10) << 4 | (v % 10)); };
    e.record = {static_cast<Byte>(1 + i % 255),
                0x00,
                bcd(minutes % 60),
                bcd(minutes / 60 % 24),
                bcd(1 + minutes / 1440 % 28),
                static_cast<Byte>(i % 20 == 7 ? 0x13 : bcd(1 + minutes / 40320 % 12)),
                0x23,
                1};
    e.time = DecodeTime(e.record);
  }
  return events;
}

std::vector<ExportRow> Rows(const std::vector<Event>& events) {
  std::vector<ExportRow> rows;
  rows.reserve(events.size());
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    rows.push_back(MakeExportRow(*it, PanelModel::Kelvo7400));
  }
  return rows;
}

// 100,000 events to export rows (time stamps, ISO times, categories, texts
// converted to UTF-8) and the CSV text.
void BM_CsvExport100000(benchmark::State& state) {
  const std::vector<Event> events = Events(100000);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::vector<ExportRow> rows = Rows(events);
    std::string csv;
    AppendCsv(csv, rows);
    bytes = csv.size();
    benchmark::DoNotOptimize(csv.data());
  }
  state.counters["csv_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CsvExport100000)->Unit(benchmark::kMillisecond);

// The same rows as the CSV for spreadsheets: BOM, ';', formulas guarded.
void BM_SpreadsheetCsvExport100000(benchmark::State& state) {
  const std::vector<ExportRow> rows = Rows(Events(100000));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string csv;
    AppendCsv(csv, rows, kSpreadsheetCsv);
    bytes = csv.size();
    benchmark::DoNotOptimize(csv.data());
  }
  state.counters["csv_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SpreadsheetCsvExport100000)->Unit(benchmark::kMillisecond);

// The same rows as JSON.
void BM_JsonExport100000(benchmark::State& state) {
  const std::vector<ExportRow> rows = Rows(Events(100000));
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
