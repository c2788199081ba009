// What is still open at a panel, over a history of 7,000 events: the state
// alone, with the service checks, the recurring conditions, and the whole
// `kelvo-archive state --format json` in the process on an SQLite archive
// (history and readings read, replayed, since ids, JSON).
//
// The history is one KELVO 7300 panel's: 40 readings of 175 events each,
// random event codes 1 to 180 minutes apart, as the panel writes its ring.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "archive/archive.h"
#include "insight/maintenance.h"
#include "insight/panel_state.h"
#include "insight/recurring.h"
#include "panelring/panel_ring.h"
#include "state_output.h"

namespace {

using namespace kelvo;
using namespace kelvo::archive;

constexpr int kReadings = 40;
constexpr int kEventsPerReading = 175;
const std::string kPanel = "Obiekt 1";

// The archive (a file in a folder of its own, removed at the end) and the
// panel as kelvo-archive state reads it.
struct Bench {
  std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                 ("kelvo-insight-bench-" + std::to_string(::getpid()));
  std::unique_ptr<Archive> archive;
  std::optional<PanelFacts> facts;

  Bench() {
    std::filesystem::create_directories(folder);
    archive = Archive::Open({Engine::Sqlite, (folder / "archive.sqlite").string()});
    PanelRing ring(121, 7);
    const auto start = std::chrono::sys_days(std::chrono::year{2024} / 1 / 1);
    archive->BeginBatch();
    for (int r = 1; r <= kReadings; ++r) {
      ring.AddEvents(kEventsPerReading);
      // About an hour after the newest event (they are about 90 minutes apart).
      const TimePoint received(start.time_since_epoch() +
                               std::chrono::minutes(91 * kEventsPerReading * r));
      archive->Store({ring.Dump(true), PanelModel::Kelvo7300, received, "/dev/ttyUSB0",
                      "insight_bench", kPanel});
    }
    archive->CommitBatch();
    facts = LoadPanel(*archive, kPanel);
    std::fprintf(stderr, "history: %zu events, %zu readings, %zu gaps\n",
                 facts->timeline.events.size(), facts->timeline.readings.size(),
                 facts->timeline.gaps.size());
  }
  ~Bench() {
    archive.reset();
    std::filesystem::remove_all(folder);
  }
};

Bench& Data() {
  static Bench bench;
  return bench;
}

void BM_State(benchmark::State& state) {
  const insight::PanelTimeline& timeline = Data().facts->timeline;
  std::size_t open = 0;
  for (auto _ : state) {
    const insight::PanelState s = insight::StateOf(timeline);
    open = s.open.size();
    benchmark::DoNotOptimize(s);
  }
  state.counters["events"] = static_cast<double>(timeline.events.size());
  state.counters["open"] = static_cast<double>(open);
}
BENCHMARK(BM_State)->Unit(benchmark::kMillisecond);

void BM_ServiceChecks(benchmark::State& state) {
  const insight::PanelTimeline& timeline = Data().facts->timeline;
  for (auto _ : state) benchmark::DoNotOptimize(insight::MaintenanceOf(timeline));
}
BENCHMARK(BM_ServiceChecks)->Unit(benchmark::kMillisecond);

void BM_Recurring(benchmark::State& state) {
  const insight::PanelTimeline& timeline = Data().facts->timeline;
  for (auto _ : state) benchmark::DoNotOptimize(insight::Recurring(timeline));
}
BENCHMARK(BM_Recurring)->Unit(benchmark::kMillisecond);

// kelvo-archive state PANEL --format json, in the process.
void BM_StateCommandJson(benchmark::State& state) {
  Archive& archive = *Data().archive;
  for (auto _ : state) {
    const std::optional<PanelFacts> facts = LoadPanel(archive, kPanel);
    StateView view = MakeStateView(*facts, insight::StateOf(facts->timeline), {});
    view.checks = insight::MaintenanceOf(facts->timeline);
    benchmark::DoNotOptimize(FormatState(view, presentation::Format::Json));
  }
}
BENCHMARK(BM_StateCommandJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
