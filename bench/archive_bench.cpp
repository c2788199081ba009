// The archive at scale: archiving one reading with its stitching, a panel's
// whole history as text, and searches over every history (a text, a date
// range, both), on an archive of many panels read many times.
//
// The archive is built first (that takes a while): KELVO_BENCH_PANELS panels
// (default 100) x KELVO_BENCH_READINGS readings (default 40), full rings, 20
// to 300 new events between readings, now and then an overflow. By default an
// SQLite file in a temporary folder; KELVO_BENCH_ARCHIVE=postgresql:///db runs
// on a server (an empty database).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "common/codepage.h"
#include "panelring/panel_ring.h"
#include "presentation/history_format.h"
#include "report/catalogue.h"

namespace {

using namespace kelvo;
using namespace kelvo::archive;

int EnvInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::atoi(value) : fallback;
}

struct Site {
  std::string name;
  PanelModel model;
  std::unique_ptr<PanelRing> ring;
  std::int64_t minutes = 0;
};

class Fixture {
 public:
  static Fixture& Get() {
    static Fixture fixture;
    return fixture;
  }

  Archive& archive() { return *archive_; }
  std::vector<Site>& sites() { return sites_; }
  std::mt19937& random() { return random_; }

  Capture Next(Site& site) {
    site.ring->AddEvents(random_() % 20 == 0 ? 600 : 20 + static_cast<int>(random_() % 281));
    site.minutes += 60 * 24 * (20 + static_cast<int>(random_() % 40));
    Capture c;
    c.raw = site.ring->Dump(site.model == PanelModel::Kelvo7300);
    c.model = site.model;
    c.receivedUtc = TimePoint(std::chrono::minutes(26000000 + site.minutes));
    c.device = "/dev/ttyUSB0";
    c.programVersion = "archive_bench";
    c.panel = site.name;
    return c;
  }

 private:
  Fixture() {
    const int panels = EnvInt("KELVO_BENCH_PANELS", 100);
    const int readings = EnvInt("KELVO_BENCH_READINGS", 40);
    Location location;
    if (const char* where = std::getenv("KELVO_BENCH_ARCHIVE")) {
      location = ParseLocation(where);
    } else {
      folder_ =
          std::filesystem::temp_directory_path() / ("kelvo-bench-" + std::to_string(::getpid()));
      std::filesystem::create_directories(folder_);
      location = {Engine::Sqlite, (folder_ / "archive.sqlite").string()};
    }
    archive_ = Archive::Open(location);
    const int lastCodes[] = {52, 117, 121, 256};
    for (int p = 0; p < panels; ++p) {
      const int m = static_cast<int>(random_() % 4);
      Site site{"Obiekt " + std::to_string(p), kAllPanelModels[static_cast<std::size_t>(m)],
                std::make_unique<PanelRing>(lastCodes[m], static_cast<std::uint32_t>(p + 1)), 0};
      site.ring->AddEvents(512 + static_cast<int>(random_() % 400));
      sites_.push_back(std::move(site));
    }
    for (int r = 0; r < readings; ++r) {
      archive_->BeginBatch();
      for (Site& site : sites_) archive_->Store(Next(site));
      archive_->CommitBatch();
    }
    std::fprintf(stderr, "archive: %d panels x %d readings at %s\n", panels, readings,
                 location.Display().c_str());
  }
  ~Fixture() {
    archive_.reset();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  std::filesystem::path folder_;
  std::unique_ptr<Archive> archive_;
  std::vector<Site> sites_;
  std::mt19937 random_{42};
};

// One more reading of a random panel: stored, identified, stitched.
void BM_StoreReading(benchmark::State& state) {
  Fixture& f = Fixture::Get();
  for (auto _ : state) {
    state.PauseTiming();
    Site& site = f.sites()[f.random()() % f.sites().size()];
    const Capture capture = f.Next(site);
    state.ResumeTiming();
    benchmark::DoNotOptimize(f.archive().Store(capture));
  }
}
BENCHMARK(BM_StoreReading)->Unit(benchmark::kMillisecond)->Iterations(200);

// A panel's whole history, read and written out as text.
void BM_HistoryText(benchmark::State& state) {
  Fixture& f = Fixture::Get();
  std::size_t events = 0;
  for (auto _ : state) {
    const Site& site = f.sites()[f.random()() % f.sites().size()];
    const auto history = f.archive().History(site.name);
    events = history->events.size();
    benchmark::DoNotOptimize(presentation::FormatHistory(*history, presentation::Format::Text));
  }
  state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_HistoryText)->Unit(benchmark::kMillisecond);

// The codes of every model whose text holds `word` (upper case, as in the
// catalogues).
std::vector<CatalogueCode> CodesWith(const std::string& word) {
  std::vector<CatalogueCode> codes;
  for (PanelModel model : kAllPanelModels) {
    const TEventCatalogue& catalogue = TEventCatalogue::ForModel(Traits(model).code);
    for (int code = 1; code <= catalogue.LastCode(); ++code)
      if (Cp1250ToUtf8(catalogue.Text(code)).find(word) != std::string::npos)
        codes.push_back({Traits(model).number, code});
  }
  return codes;
}

// A search as kelvo-archive prints it: with a limit, the newest ones and
// the count of every match.
void Search(benchmark::State& state, SearchQuery query) {
  Fixture& f = Fixture::Get();
  query.limit = static_cast<std::size_t>(state.range(0));
  std::size_t hits = 0;
  std::int64_t matches = 0;
  for (auto _ : state) {
    const auto found = f.archive().Search(query);
    hits = found.size();
    benchmark::DoNotOptimize(presentation::FormatSearch(found, presentation::Format::Text));
    if (query.limit > 0) matches = f.archive().SearchCount(query);
  }
  state.counters["hits"] = static_cast<double>(hits);
  if (query.limit > 0) state.counters["matches"] = static_cast<double>(matches);
}

void BM_SearchText(benchmark::State& state) {
  SearchQuery query;
  query.codes = CodesWith("ZASILANIA");
  Search(state, query);
}
BENCHMARK(BM_SearchText)->Unit(benchmark::kMillisecond)->Arg(100)->Arg(0);  // newest 100; all

void BM_SearchDateRange(benchmark::State& state) {
  SearchQuery query;
  query.from = 20240301000000;
  query.to = 20240307235959;
  Search(state, query);
}
BENCHMARK(BM_SearchDateRange)->Unit(benchmark::kMillisecond)->Arg(100)->Arg(0);  // newest 100; all

void BM_SearchTextAndDateRange(benchmark::State& state) {
  SearchQuery query;
  query.codes = CodesWith("ZASILANIA");
  query.from = 20240301000000;
  query.to = 20240331235959;
  Search(state, query);
}
BENCHMARK(BM_SearchTextAndDateRange)
    ->Unit(benchmark::kMillisecond)
    ->Arg(100)
    ->Arg(0);  // newest 100; all

// A common word over the whole archive, newest 1,000 as the window lists them.
void BM_SearchCommonText(benchmark::State& state) {
  SearchQuery query;
  query.codes = CodesWith("ALARM");
  Search(state, query);
}
BENCHMARK(BM_SearchCommonText)->Unit(benchmark::kMillisecond)->Arg(1000);

// Everything, newest first: the newest 100 and the count.
void BM_SearchEverything(benchmark::State& state) {
  Search(state, SearchQuery{});
}
BENCHMARK(BM_SearchEverything)->Unit(benchmark::kMillisecond)->Arg(100);

// Every event as `search --all --format csv` writes it: the panels' ordered
// events merged into one order (0), and for comparison each panel's events
// in its own order, panel after panel, with no order across panels (1).
void BM_SearchEverythingAll(benchmark::State& state) {
  Fixture& f = Fixture::Get();
  std::vector<std::string> panels;
  for (const PanelInfo& panel : f.archive().Panels()) panels.push_back(panel.name);
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    presentation::SearchWriter writer(presentation::Format::Csv, [&bytes](std::string_view out) {
      bytes += out.size();
      return true;
    });
    const auto write = [&writer](const SearchHit& hit) { return writer.Add(hit); };
    if (state.range(0) == 0) {
      f.archive().SearchEach({}, write);
    } else {
      for (const std::string& panel : panels) {
        SearchQuery one;
        one.panel = panel;
        f.archive().SearchEach(one, write);
      }
    }
    writer.Finish();
  }
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_SearchEverythingAll)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
