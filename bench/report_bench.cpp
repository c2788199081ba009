// Decoding speed: a full, wrapped 512-record ring to report text in memory
// (from the dump as a Reading, and from the filled store through the listing),
// the whole report file production, and loading a saved report file up to
// the largest size accepted (time, and the heap the loaded lines take).

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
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
  DumpOptions o;
  o.events = 512;
  o.wrapAt = 200;
  o.firstCode = 1;
  o.lastCode = 255;
  o.trailer = TrailerKind::GoodChecksum;
  return BuildDump(o);
}

TRecordStore FullWrappedRing() {
  ReceiveBuffer buffer;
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
  ScratchTable scratch;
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
  ScratchTable scratch;
  TEventListing listing;
  for (auto _ : state) {
    store = received;
    const ReportResult r = ProduceReport(store, scratch, listing, model, dir);
    if (!r.completed) {
      state.SkipWithError(r.failureText.c_str());
      break;
    }
    benchmark::DoNotOptimize(r.listLines.data());
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ProduceReport)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);

// SaveReport: the same files from a reading (work file written, the model
// report file written from the same text in memory, work file deleted).
void BM_SaveReport(benchmark::State& state) {
  const std::optional<PanelModel> model = PanelModelFromCode(static_cast<int>(state.range(0)));
  std::string tmpl = (std::filesystem::temp_directory_path() / "kelvo-bench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) {
    state.SkipWithError("cannot create a temporary directory");
    return;
  }
  const std::filesystem::path dir = tmpl;
  const Reading reading = DecodeDump(FullWrappedDump(), model);
  for (auto _ : state) {
    const ReportResult r = SaveReport(reading, dir);
    if (!r.completed) {
      state.SkipWithError(r.failureText.c_str());
      break;
    }
    benchmark::DoNotOptimize(r.listLines.data());
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SaveReport)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);

// LoadModelReport of a file of kind state.range(0): 0 a saved full ring
// (about 46 KB), 1 the largest file accepted of blank lines (one line per two
// bytes), 2 of 16-character lines (the shortest that take heap of their own),
// 3 of 99-character lines. Counters: the file's size, the lines, and the heap
// in use while the loaded report is held, in bytes and per byte of the file.
void BM_LoadModelReport(benchmark::State& state) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kelvo-bench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) {
    state.SkipWithError("cannot create a temporary directory");
    return;
  }
  const std::filesystem::path dir = tmpl;
  std::string bytes;
  const auto fill = [&](const std::string& line) {
    while (bytes.size() + line.size() <= kMaxReportFileBytes) bytes += line;
  };
  switch (state.range(0)) {
    case 0: {
      TRecordStore store = FullWrappedRing();
      ScratchTable scratch;
      TEventListing listing;
      ProduceReport(store, scratch, listing, 3, dir);
      break;
    }
    case 1:
      fill("\n");
      break;
    case 2:
      fill(std::string(16, 'x') + "\r\n");
      break;
    default:
      fill(std::string(99, 'x') + "\r\n");
      break;
  }
  if (state.range(0) != 0) {
    std::ofstream(dir / ModelReportFileName(3), std::ios::binary) << bytes;
  }
  const auto fileBytes = std::filesystem::file_size(dir / ModelReportFileName(3));
  double heap = 0;
  double lines = 0;
  for (auto _ : state) {
    const struct mallinfo2 m0 = mallinfo2();
    const std::size_t before = m0.uordblks + m0.hblkhd;
    const SavedReport saved = LoadModelReport(3, dir);
    const struct mallinfo2 m1 = mallinfo2();
    heap = static_cast<double>(m1.uordblks + m1.hblkhd - before);
    lines = static_cast<double>(saved.lines.size());
    if (!saved.opened) {
      state.SkipWithError("the report was not loaded");
      break;
    }
    benchmark::DoNotOptimize(saved.lines.data());
  }
  state.counters["file_bytes"] = static_cast<double>(fileBytes);
  state.counters["lines"] = lines;
  state.counters["heap_bytes"] = heap;
  state.counters["heap_per_file_byte"] = heap / static_cast<double>(fileBytes);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LoadModelReport)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
