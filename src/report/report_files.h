#pragma once
// Report files: the work file kvzd.txt and the model report files
// kv7100zd.txt .. kv7400zd.txt, Windows-1250 with CR LF line ends.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/reading.h"
#include "acquisition/record_store.h"
#include "report/listing.h"

namespace kelvo {

inline constexpr const char* kWorkFileName = "kvzd.txt";

// A report is about 46 KB at most; a larger report file was not written by
// the program and is not loaded.
inline constexpr std::uint64_t kMaxReportFileBytes = 1 << 20;

// "kv7100zd.txt" .. "kv7400zd.txt" for model codes 1..4; empty otherwise.
std::string ModelReportFileName(int modelCode);

struct ReportResult {
  // True when the report ran to its end.
  bool completed = false;
  // When the report stopped: the failure text for the diagnostic label
  // (Windows-1250), naming the file that failed.
  std::string failureText;
  // The lines for the list view, in order (model codes 1..4; the last is the
  // empty line that the read loop yields at the end of the work file).
  std::vector<std::string> listLines;
  // The report files the run left on disk (the model's report file; none
  // without a model), by name.
  std::vector<std::string> savedFiles;
};

// Saves the report of a reading with its model (Reading::model): the report
// text is written to the work file, then copied line by line into the model's
// report file and into `listLines`, and the work file is deleted; the files,
// their order, their bytes and the failure texts are those of ProduceReport.
// The program saves only complete readings.
ReportResult SaveReport(const Reading& reading, const std::filesystem::path& dir = {});

// Produces the report of a filled store: writes the work file, copies it line
// by line into the model's report file and into `listLines`, and deletes the
// work file. A file that cannot be written completely ends the report at once
// with its failure text. Every file is written whole or not at all (a full
// disk keeps the previous model report file as it was), and a symbolic link
// in place of a file is replaced, never followed. Files live in `dir` (empty:
// the working directory).
ReportResult ProduceReport(TRecordStore& store, ScratchTable& scratch, TEventListing& listing,
                           int modelCode, const std::filesystem::path& dir = {});

// Copies the work file's text line by line as the report does: returns the
// bytes of the model report file (every line read, the final empty one
// included, ended by CR LF) and appends the lines to `listLines`.
std::string CopyReportLines(std::string_view workText, std::vector<std::string>& listLines);

struct SavedReport {
  bool opened = false;             // false when the file could not be opened
  std::vector<std::string> lines;  // the lines the read loop takes from it
  // When the file is there but refused (not a regular file, or larger than
  // kMaxReportFileBytes): the failure text naming the file (and its size) for
  // the diagnostic label, shown in red. Empty for a missing file.
  std::string failureText;
};

// Reads a model's report file back, line by line, as the model selection does.
// A symbolic link, FIFO, device or folder in place of the file is refused at
// once (nothing waits on a FIFO), and so is a file above kMaxReportFileBytes.
SavedReport LoadModelReport(int modelCode, const std::filesystem::path& dir = {});

}  // namespace kelvo
