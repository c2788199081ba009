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

class Fixture {
 public:
  static Fixture& Get() {
    static Fixture fixture;
    return fixture;
  }
  Archive& archive() { return *archive_; }
  const PanelFacts& facts() const { return *facts_; }

 private:
  Fixture() {
    folder_ = std::filesystem::temp_directory_path() /
              ("kelvo-insight-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    archive_ = Archive::Open({Engine::Sqlite, (folder_ / "archive.sqlite").string()});
    TPanelRing ring(121, 7);
    archive_->BeginBatch();
    for (int r = 0; r < kReadings; ++r) {
      ring.AddEvents(kEventsPerReading);
      Capture c;
      c.raw = ring.Dump(true);
      c.model = PanelModel::Kelvo7300;
      // Received an hour after the newest event: the panel's ring starts on
      // 2024-01-01, its events about 90 minutes apart.
      c.receivedUtc =
          TimePoint(std::chrono::sys_days(std::chrono::year{2024} / 1 / 1).time_since_epoch() +
                    std::chrono::minutes(91 * kEventsPerReading * (r + 1)));
      c.device = "/dev/ttyUSB0";
      c.programVersion = "insight_bench";
      c.panel = kPanel;
      archive_->Store(c);
    }
    archive_->CommitBatch();
    facts_ = LoadPanel(*archive_, kPanel);
    std::fprintf(stderr, "history: %zu events, %zu readings, %zu gaps\n",
                 facts_->timeline.events.size(), facts_->timeline.readings.size(),
                 facts_->timeline.gaps.size());
  }
  ~Fixture() {
    archive_.reset();
    std::filesystem::remove_all(folder_);
  }

  std::filesystem::path folder_;
  std::unique_ptr<Archive> archive_;
  std::optional<PanelFacts> facts_;
};

void BM_State(benchmark::State& state) {
  const insight::PanelTimeline& timeline = Fixture::Get().facts().timeline;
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
  const insight::PanelTimeline& timeline = Fixture::Get().facts().timeline;
  for (auto _ : state) benchmark::DoNotOptimize(insight::MaintenanceOf(timeline));
}
BENCHMARK(BM_ServiceChecks)->Unit(benchmark::kMillisecond);

void BM_Recurring(benchmark::State& state) {
  const insight::PanelTimeline& timeline = Fixture::Get().facts().timeline;
  for (auto _ : state) benchmark::DoNotOptimize(insight::Recurring(timeline));
}
BENCHMARK(BM_Recurring)->Unit(benchmark::kMillisecond);

// kelvo-archive state PANEL --format json, in the process.
void BM_StateCommandJson(benchmark::State& state) {
  Fixture& f = Fixture::Get();
  for (auto _ : state) {
    const std::optional<PanelFacts> facts = LoadPanel(f.archive(), kPanel);
    StateView view = MakeStateView(f.archive(), *facts, insight::StateOf(facts->timeline), {});
    view.checks = insight::MaintenanceOf(facts->timeline);
    benchmark::DoNotOptimize(FormatState(view, Format::Json));
  }
}
BENCHMARK(BM_StateCommandJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
