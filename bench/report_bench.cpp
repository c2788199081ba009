// Decoding speed: a full, wrapped 512-record ring to report text in memory
// (from the dump as a Reading, and from the filled store through the listing),
// and the whole report file production.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/frame_check.h"
#include "acquisition/reading.h"
#include "dumpgen/dump_builder.h"
#include "report/listing.h"
#include "report/report_files.h"
#include "report/report_lines.h"

namespace {

using namespace kelvo;

std::vector<Byte> FullWrappedDump() {
  TDumpOptions o;
  o.events = 512;
  o.wrapAt = 200;
  o.firstCode = 1;
  o.lastCode = 255;
  o.trailer = TTrailer::GoodChecksum;
  return BuildDump(o);
}

TRecordStore FullWrappedRing() {
  TReceiveBuffer buffer;
  TRecordStore store;
  CaptureBytes(FullWrappedDump(), buffer, store, SelectorIndex(PanelModel::Kelvo7300));
  return store;
}

// DecodeDump + ReportText for model code state.range(0) (0: no model).
void BM_DumpToReportText(benchmark::State& state) {
  const std::optional<PanelModel> model = PanelModelFromCode(static_cast<int>(state.range(0)));
  const std::vector<Byte> dump = FullWrappedDump();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const Reading reading = DecodeDump(dump, model);
    const std::string text = ReportText(reading);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["report_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DumpToReportText)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

// DecodeDump alone: judging, ordering and decoding the calendar times.
void BM_DecodeDump(benchmark::State& state) {
  const std::vector<Byte> dump = FullWrappedDump();
  for (auto _ : state) {
    const Reading reading = DecodeDump(dump, PanelModel::Kelvo7300);
    benchmark::DoNotOptimize(reading.events.data());
  }
}
BENCHMARK(BM_DecodeDump)->Unit(benchmark::kMicrosecond);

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
