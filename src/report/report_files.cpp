#include "report/report_files.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "acquisition/panel_model.h"
#include "common/safe_file.h"
#include "report/line_reader.h"
#include "report/report_lines.h"

namespace kelvo {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

constexpr const char* kWorkFileWriteFailure = " W RS nie mozna otworzyc zbioru kvzd.txt";
constexpr const char* kWorkFileReadFailure = " Nie mozna otworzyc zbioru do odczyt kvzd";

// The work file that could not be written. When the folder is to blame (a
// full disk, a read-only one) the text names the model's report file, the
// one the technician knows and looks for; when something stands in the
// work file's own place, the work file.
std::string WorkFileWriteFailure(const FileStatus& status, int modelCode) {
  const bool folder = status.error == ENOSPC || status.error == EDQUOT || status.error == EROFS;
  if (!folder || modelCode == 0) return kWorkFileWriteFailure;
  return std::string(" W RS nie mozna otworzyc zbioru ") + ModelReportFileName(modelCode);
}

std::filesystem::path InDir(const std::filesystem::path& dir, const std::string& name) {
  return dir.empty() ? std::filesystem::path(name) : dir / name;
}

std::string ModelFileFailure(int modelCode) {
  return " Nie mozna otworzyc zbioru " + ModelReportFileName(modelCode) + " do zapisu ";
}

ReportResult Stopped(std::string failureText) {
  ReportResult result;
  result.failureText = std::move(failureText);
  return result;
}

}  // namespace

std::string ModelReportFileName(int modelCode) {
  const std::optional<PanelModel> model = PanelModelFromCode(modelCode);
  return model ? std::string(Traits(*model).reportFileName) : std::string();
}

ReportResult ProduceReport(TRecordStore& store, ScratchTable& scratch, TEventListing& listing,
                           int modelCode, const std::filesystem::path& dir) {
  if (modelCode < 0 || modelCode > 4) throw std::invalid_argument("model code must be 0..4");
  const std::filesystem::path workPath = InDir(dir, kWorkFileName);

  // The whole report goes to the work file first.
  BuildListing(store, scratch, listing);
  std::string text;
  AppendReportText(text, modelCode, listing);
  if (const FileStatus status = WriteFileAtomically(workPath, text); !status.Ok())
    return Stopped(WorkFileWriteFailure(status, modelCode));

  // Then it is read back and copied line by line into the model's report file
  // and the list.
  ReportResult result;
  std::string workText;
  if (!ReadOwnFile(workPath, kMaxReportFileBytes, workText).Ok()) {
    return Stopped(kWorkFileReadFailure);
  }
  if (modelCode != 0) {
    const std::string modelText = CopyReportLines(workText, result.listLines);
    if (!WriteFileAtomically(InDir(dir, ModelReportFileName(modelCode)), modelText).Ok()) {
      return Stopped(ModelFileFailure(modelCode));
    }
    result.savedFiles.push_back(ModelReportFileName(modelCode));
  }

  std::error_code ignored;
  std::filesystem::remove(workPath, ignored);
  result.completed = true;
  return result;
}

ReportResult SaveReport(const Reading& reading, const std::filesystem::path& dir) {
  const std::filesystem::path workPath = InDir(dir, kWorkFileName);
  const int modelCode = ModelCode(reading.model);

  // The whole report goes to the work file first, then the same text is
  // copied line by line into the model's report file and the list.
  const std::string workText = ReportText(reading);
  if (const FileStatus status = WriteFileAtomically(workPath, workText); !status.Ok())
    return Stopped(WorkFileWriteFailure(status, modelCode));
  ReportResult result;
  if (modelCode != 0) {
    const std::string modelText = CopyReportLines(workText, result.listLines);
    const std::string name = ModelReportFileName(modelCode);
    if (!WriteFileAtomically(InDir(dir, name), modelText).Ok()) {
      return Stopped(ModelFileFailure(modelCode));
    }
    result.savedFiles.push_back(name);
  }

  std::error_code ignored;
  std::filesystem::remove(workPath, ignored);
  result.completed = true;
  return result;
}

std::string CopyReportLines(std::string_view workText, std::vector<std::string>& listLines) {
  std::string modelText;
  modelText.reserve(workText.size() + kLineEnd.size());
  LineReader reader(workText);
  while (!reader.Eof()) {
    std::string line = reader.ReadLine();
    modelText.append(line);
    modelText.append(kLineEnd);
    listLines.push_back(std::move(line));
  }
  return modelText;
}

SavedReport LoadModelReport(int modelCode, const std::filesystem::path& dir) {
  SavedReport saved;
  const std::string name = ModelReportFileName(modelCode);
  if (name.empty()) return saved;
  std::string bytes;
  const FileStatus status = ReadOwnFile(InDir(dir, name), kMaxReportFileBytes, bytes);
  switch (status.step) {
    case FileStep::None:
      break;
    case FileStep::TooLarge:
      saved.failureText = " Zbior " + name + " za duzy: " + std::to_string(status.size) +
                          " bajtow (max " + std::to_string(kMaxReportFileBytes) + ")";
      return saved;
    case FileStep::Open:
      // A symbolic link in place of the report is no report of ours.
      if (status.error != ELOOP) return saved;
      [[fallthrough]];
    case FileStep::NotRegular:
      saved.failureText = " Zbior " + name + " nie jest zwyklym plikiem - nie wczytano";
      return saved;
    default:
      return saved;
  }
  saved.opened = true;
  saved.lines = ReadAllLines(bytes);
  return saved;
}

}  // namespace kelvo
