// Decoding speed: a full, wrapped 512-record ring to report text in memory,
// and the whole report file production.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "acquisition/frame_check.h"
#include "dumpgen/dump_builder.h"
#include "report/listing.h"
#include "report/report_files.h"
#include "report/report_lines.h"

namespace {

using namespace kelvo;

TRecordStore FullWrappedRing() {
  TDumpOptions o;
  o.events = 512;
  o.wrapAt = 200;
  o.firstCode = 1;
  o.lastCode = 255;
  o.trailer = TTrailer::GoodChecksum;
  TReceiveBuffer buffer;
  TRecordStore store;
  CaptureBytes(BuildDump(o), buffer, store, 2);
  return store;
}

// BuildListing + AppendReportText for model code state.range(0).
void BM_RingToReportText(benchmark::State& state) {
  const int model = static_cast<int>(state.range(0));
  const TRecordStore received = FullWrappedRing();
  TRecordStore store;
  TScratchTable scratch;
  TEventListing listing;
  std::size_t bytes = 0;
  for (auto _ : state) {
    store = received;  // the listing puts the ring in order in place
    BuildListing(store, scratch, listing);
    std::string text;
    AppendReportText(text, model, listing);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["report_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RingToReportText)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

// ProduceReport: work file written, read back, copied to the model report
// file, deleted; in a temporary directory.
void BM_ProduceReport(benchmark::State& state) {
  const int model = static_cast<int>(state.range(0));
  std::string tmpl = (std::filesystem::temp_directory_path() / "kelvo-bench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) {
    state.SkipWithError("cannot create a temporary directory");
    return;
  }
  const std::filesystem::path dir = tmpl;
  const TRecordStore received = FullWrappedRing();
  TRecordStore store;
  TScratchTable scratch;
  TEventListing listing;
  for (auto _ : state) {
    store = received;
    const TReportResult r = ProduceReport(store, scratch, listing, model, dir);
    if (!r.completed) {
      state.SkipWithError(r.failureText.c_str());
      break;
    }
    benchmark::DoNotOptimize(r.listLines.data());
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ProduceReport)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
