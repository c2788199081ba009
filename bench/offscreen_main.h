#pragma once
// The main function of the benchmarks that build windows: a Qt application on
// the offscreen platform (no display needed), then the benchmarks asked for.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QtGlobal>

namespace kelvo::bench {

inline int RunOffscreenBenchmarks(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace kelvo::bench
