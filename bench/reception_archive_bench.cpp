// A whole reception cycle in the main window, from the panel's memory sent
// on a pseudo-terminal to the list shown, with the archive beside the window:
// none, an SQLite file, a PostgreSQL server (of the benchmark's own, on a Unix
// socket), that server stopped (every capture goes to the spool) and a
// server that never answers (a port that accepts nothing: each connection
// attempt waits for its 5 s timeout). The reception timeout is cut to 500 ms
// (a read ends after a 100 ms pause), so the times are 500 ms plus the work;
// the archive's share should be nothing, as it runs on its own thread.
// Counters: the longest stand-still of the window's event loop during the
// cycle (stall_ms) and how long after the list the archive had answered
// (archived_after_ms).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>

#include "archive/archive.h"
#include "offscreen_main.h"
#include "panelring/panel_ring.h"
#include "pg_server.h"
#include "platform/list_view.h"
#include "platform/ttimer.h"
#include "silent_port.h"
#include "ui/Unit1.h"
#include "ui/archive_link.h"
#include "ui/program.h"
#include "ui/radio_group.h"
#include "ui_test_support.h"

namespace {

constexpr int kReceptionMs = 500;

enum Kind { kNone, kSqlite, kPostgresql, kPostgresqlStopped, kSilentServer };

kelvo::test::OwnPgServer& Server() {
  static kelvo::test::OwnPgServer server;
  return server;
}

void BM_ReceptionCycle(benchmark::State& state) {
  const auto kind = static_cast<Kind>(state.range(0));
  kelvo::test::WorkingDirectory cwd;
  setenv("XDG_STATE_HOME", (cwd.Path() / "state").c_str(), 1);
  setenv("XDG_DATA_HOME", (cwd.Path() / "data").c_str(), 1);
  std::string where;
  if (kind == kSqlite) where = (cwd.Path() / "archive.sqlite").string();
  std::optional<kelvo::test::SilentPort> silent;
  if (kind == kSilentServer) {
    try {
      silent.emplace();
    } catch (const std::runtime_error&) {
      state.SkipWithError("no listening socket");
      return;
    }
    where = "postgresql://kelvo@127.0.0.1:" + std::to_string(silent->Port()) + "/archive";
  }
  if (kind == kPostgresql || kind == kPostgresqlStopped) {
    if (!Server().Problem().empty() || (!Server().Running() && !Server().Start())) {
      state.SkipWithError("no PostgreSQL server of the benchmark's own");
      return;
    }
    static int databases = 0;
    where = Server().CreateDatabase("kelvo_bench_" + std::to_string(databases++));
  }

  PtyPair line;
  TForm1::Options options;
  options.ports[QStringLiteral("COM1")] = line.SlavePath();
  options.receptionMs = kReceptionMs;
  options.readInterval = std::chrono::milliseconds(100);
  TForm1 form(options);
  form.show();
  form.RadioGroup1->SetItemIndex(2);
  RunFor(20);
  std::optional<ArchiveAttachment> attached;
  std::optional<bool> stored;
  if (!where.empty()) {
    attached.emplace(AttachArchive(form, QString::fromStdString(where)));
    QObject::connect(attached->link.get(), &ArchiveLink::Stored, [&](bool a) { stored = a; });
    if (kind != kSilentServer) attached->link->Settle();
  }
  if (kind == kPostgresqlStopped) Server().Stop();

  kelvo::PanelRing ring(121, 7);
  ring.AddEvents(300);
  QTimer tick;
  tick.setInterval(5);
  tick.setTimerType(Qt::PreciseTimer);
  QElapsedTimer sinceTick;
  qint64 stall = 0;
  QObject::connect(&tick, &QTimer::timeout, [&] { stall = std::max(stall, sinceTick.restart()); });
  double worstStall = 0, archivedAfter = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ring.AddEvents(1);  // a new reading each time
    const auto dump = ring.Dump(true);
    const std::size_t lines = 2 + static_cast<std::size_t>(ring.Held()) + 1;
    stored.reset();
    sinceTick.start();
    stall = 0;
    tick.start();
    state.ResumeTiming();
    line.Write(dump);
    const bool shown = RunUntil(
        [&] {
          return !form.Timer1->Enabled() && form.RichEdit1->Count() == static_cast<int>(lines);
        },
        10000);
    state.PauseTiming();
    tick.stop();
    worstStall = std::max(worstStall, static_cast<double>(stall));
    if (!shown) {
      state.SkipWithError(("the list was not shown: " + std::to_string(form.RichEdit1->Count()) +
                           " lines, not " + std::to_string(lines))
                              .c_str());
      break;
    }
    if (!where.empty()) {
      QElapsedTimer after;
      after.start();
      RunUntil([&] { return stored.has_value(); }, 30000);
      archivedAfter = std::max(archivedAfter, static_cast<double>(after.elapsed()));
      const bool wanted = kind != kPostgresqlStopped && kind != kSilentServer;
      if (stored != wanted) {
        state.SkipWithError("the capture was not archived (or spooled) as expected");
        break;
      }
    }
    state.ResumeTiming();
  }
  state.counters["stall_ms"] = worstStall;
  state.counters["archived_after_ms"] = archivedAfter;
  attached.reset();
  if (kind == kPostgresqlStopped) Server().Start();
  unsetenv("XDG_STATE_HOME");
  unsetenv("XDG_DATA_HOME");
}
BENCHMARK(BM_ReceptionCycle)
    ->ArgName("archive")
    ->Arg(kNone)
    ->Arg(kSqlite)
    ->Arg(kPostgresql)
    ->Arg(kPostgresqlStopped)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime();
BENCHMARK(BM_ReceptionCycle)
    ->ArgName("archive")
    ->Arg(kSilentServer)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return kelvo::bench::RunOffscreenBenchmarks(argc, argv);
}
