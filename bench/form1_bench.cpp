// The main window's side of a reading: from the reception timeout firing to
// the list filled and drawn, for a full 512-event ring; and building the
// window.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>

#include <memory>

#include "dumpgen/dump_builder.h"
#include "offscreen_main.h"
#include "platform/com_port.h"
#include "platform/list_view.h"
#include "ui/Unit1.h"
#include "ui/radio_group.h"
#include "ui_test_support.h"

namespace {

void BM_TimeoutToListFilled(benchmark::State& state) {
  kelvo::test::WorkingDirectory cwd;
  // Declared before the form, so the pseudo-terminal is destroyed after the window that has its
  // slave end configured as COM1.
  PtyPair line;
  TForm1::Options options;
  options.ports[QStringLiteral("COM1")] = line.SlavePath();
  options.receptionMs = 3600 * 1000;  // the benchmark calls the timeout itself
  TForm1 form(options);
  form.show();
  form.RadioGroup1->SetItemIndex(2);
  kelvo::DumpOptions dumpOptions;
  dumpOptions.wrapAt = 200;
  dumpOptions.lastCode = 121;
  dumpOptions.trailer = kelvo::TrailerKind::GoodChecksum;
  const auto dump = kelvo::BuildDump(dumpOptions);

  for (auto _ : state) {
    state.PauseTiming();
    // Without this, the 4104 left by the previous pass would satisfy the wait below before the new
    // dump had arrived.
    form.Label17->clear();
    line.Write(dump);
    const bool captured = RunUntil(
        [&] { return form.Label17->text() == "4104" && !form.ComPort1->ReadPending(); }, 5000);
    if (!captured) {
      state.SkipWithError("no capture");
      break;
    }
    state.ResumeTiming();
    form.Timer1Timer();
    // repaint() draws at once, so drawing falls inside the timed part; update() would only queue
    // it.
    form.RichEdit1->viewport()->repaint();
  }
  // 515 lines are 2 before the events, 512 events and 1 after them. Only the list left by the last
  // pass is checked.
  if (form.RichEdit1->Count() != 515) state.SkipWithError("list not filled");
}
BENCHMARK(BM_TimeoutToListFilled)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_BuildMainWindow(benchmark::State& state) {
  PtyPair line;
  TForm1::Options options;
  options.ports[QStringLiteral("COM1")] = line.SlavePath();
  for (auto _ : state) {
    // The form is destroyed at the end of each pass, so the time covers tearing the window down as
    // well as building it.
    auto form = std::make_unique<TForm1>(options);
    form->show();
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(form.get());
  }
}
BENCHMARK(BM_BuildMainWindow)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

// Widgets need a QApplication, which BENCHMARK_MAIN() would not create.
int main(int argc, char** argv) {
  return kelvo::bench::RunOffscreenBenchmarks(argc, argv);
}
