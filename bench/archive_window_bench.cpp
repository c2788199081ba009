// The archive window with a long history, headless: one change of the filter
// bar (filtering 10,000 events, the list filled again, the chart's bars set
// and the chart drawn) and "Eksport CSV…" of 100,000 events (rows, the
// spreadsheet CSV and the file written safely).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPixmap>
#include <QTreeWidget>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "archive/archive.h"
#include "archive/stitch.h"
#include "offscreen_main.h"
#include "test_files.h"
#include "ui/archive_window.h"
#include "ui/event_chart_view.h"

namespace {

using namespace kelvo;
using namespace kelvo::archive;

// A KELVO 7300 history of `count` events over about two years (14 a day,
// every code in turn, one in twenty without a valid time), with a gap every
// 2,000 events.
PanelHistory History(int count) {
  PanelHistory history;
  history.panel = "Szpital Miejski, budynek B";
  history.model = 7300;
  const std::chrono::sys_days first = std::chrono::year(2023) / 1 / 1;
  auto bcd = [](int v) { return static_cast<Byte>((v / 10) << 4 | (v % 10)); };
  for (int i = 0; i < count; ++i) {
    const std::chrono::year_month_day day{first + std::chrono::days(i / 14)};
    const int minutes = (i % 14) * 100;
    TEventRecord r = {
        static_cast<Byte>(1 + i % 121),
        0x00,
        bcd(minutes % 60),
        bcd(minutes / 60),
        bcd(static_cast<int>(static_cast<unsigned>(day.day()))),
        static_cast<Byte>(i % 20 == 7 ? 0x13
                                      : bcd(static_cast<int>(static_cast<unsigned>(day.month())))),
        bcd(static_cast<int>(day.year()) % 100),
        1};
    history.events.push_back({i + 1, KeyOf(r), 1});
    if (i > 0 && i % 2000 == 0)
      history.gaps.push_back({static_cast<std::size_t>(i), GapKind::Overflow, 1});
  }
  return history;
}

struct BenchWindow {
  kelvo::test::TempDir dir;
  std::unique_ptr<Archive> archive;
  std::unique_ptr<ArchiveWindow> window;

  explicit BenchWindow(int events) {
    archive = Archive::Open({Engine::Sqlite, (dir.Path() / "archive.sqlite").string()});
    window = std::make_unique<ArchiveWindow>(*archive);
    window->Settle();  // the (empty) archive's panels listed before the history is shown
    window->resize(1200, 860);
    window->show();
    window->ShowHistory(History(events));
    QApplication::processEvents();
  }
};

// Sets the filter bar: 0 nothing, 1 a date range of three months, 2 two
// categories, 3 search words, 4 all three.
void SetFilter(ArchiveWindow& w, int which) {
  w.ClearFilters();
  if (which == 1 || which == 4) {
    w.FromCheck->setChecked(true);
    w.FromDate->setDate(QDate(2023, 6, 1));
    w.ToCheck->setChecked(true);
    w.ToDate->setDate(QDate(2023, 8, 31));
  }
  if (which == 2 || which == 4)
    for (std::size_t c = 0; c < w.CategoryBoxes.size(); ++c)
      w.CategoryBoxes[c]->setChecked(kAllEventCategories[c] == EventCategory::Alarm ||
                                     kAllEventCategories[c] == EventCategory::Fault);
  if (which == 3) w.TextFilter->setText(QStringLiteral("uszkodzenie linii"));
  if (which == 4) w.TextFilter->setText(QStringLiteral("linii"));
}

// One change of the filters as the window makes it: filtering, the list, the
// category counts and the chart's bars, then the chart drawn.
void BM_WindowFilterAndChart10000(benchmark::State& state) {
  BenchWindow w(10000);
  SetFilter(*w.window, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    w.window->ApplyFilters();
    const QPixmap chart = w.window->Chart->grab();
    benchmark::DoNotOptimize(chart.cacheKey());
  }
  state.counters["rows"] = w.window->History->topLevelItemCount();
  state.counters["bars"] = static_cast<double>(w.window->Chart->Shown().bars.size());
}
BENCHMARK(BM_WindowFilterAndChart10000)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// "Eksport CSV…" of a 100,000-event history: the rows, the spreadsheet CSV,
// the file written, flushed and renamed into place.
void BM_WindowCsvExport100000(benchmark::State& state) {
  BenchWindow w(100000);
  const std::string path = (w.dir.Path() / "zdarzenia.csv").string();
  w.window->SetAskSaveFile([&](QWidget*, const QString&, const QString&, const QString&) {
    return std::optional<QString>(QString::fromStdString(path));
  });
  for (auto _ : state) {
    if (!w.window->ExportCsv()) state.SkipWithError("export failed");
  }
  state.counters["csv_bytes"] = static_cast<double>(std::filesystem::file_size(path));
}
BENCHMARK(BM_WindowCsvExport100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return kelvo::bench::RunOffscreenBenchmarks(argc, argv);
}
