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
std::string WorkFileWriteFailure(const TFileStatus& status, int modelCode) {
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

TReportResult Stopped(std::string failureText) {
  TReportResult result;
  result.failureText = std::move(failureText);
  return result;
}

}  // namespace

std::string ModelReportFileName(int modelCode) {
  const std::optional<PanelModel> model = PanelModelFromCode(modelCode);
  return model ? std::string(Traits(*model).reportFileName) : std::string();
}

TReportResult ProduceReport(TRecordStore& store, TScratchTable& scratch, TEventListing& listing,
                            int modelCode, const std::filesystem::path& dir) {
  if (modelCode < 0 || modelCode > 4) throw std::invalid_argument("model code must be 0..4");
  const std::filesystem::path workPath = InDir(dir, kWorkFileName);

  // The whole report goes to the work file first.
  BuildListing(store, scratch, listing);
  std::string text;
  AppendReportText(text, modelCode, listing);
  if (const TFileStatus status = WriteFileAtomically(workPath, text); !status.Ok())
    return Stopped(WorkFileWriteFailure(status, modelCode));

  // Then it is read back and copied line by line into the model's report file
  // and the list.
  TReportResult result;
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

TReportResult SaveReport(const Reading& reading, const std::filesystem::path& dir) {
  const std::filesystem::path workPath = InDir(dir, kWorkFileName);
  const int modelCode = ModelCode(reading.model);

  // The whole report goes to the work file first, then the same text is
  // copied line by line into the model's report file and the list.
  const std::string workText = ReportText(reading);
  if (const TFileStatus status = WriteFileAtomically(workPath, workText); !status.Ok())
    return Stopped(WorkFileWriteFailure(status, modelCode));
  TReportResult result;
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
  TLineReader reader(workText);
  while (!reader.Eof()) {
    std::string line = reader.ReadLine();
    modelText.append(line);
    modelText.append(kLineEnd);
    listLines.push_back(std::move(line));
  }
  return modelText;
}

TSavedReport LoadModelReport(int modelCode, const std::filesystem::path& dir) {
  TSavedReport saved;
  const std::string name = ModelReportFileName(modelCode);
  if (name.empty()) return saved;
  std::string bytes;
  const TFileStatus status = ReadOwnFile(InDir(dir, name), kMaxReportFileBytes, bytes);
  switch (status.step) {
    case TFileStep::kNone:
      break;
    case TFileStep::kTooLarge:
      saved.failureText = " Zbior " + name + " za duzy: " + std::to_string(status.size) +
                          " bajtow (max " + std::to_string(kMaxReportFileBytes) + ")";
      return saved;
    case TFileStep::kOpen:
      // A symbolic link in place of the report is no report of ours.
      if (status.error != ELOOP) return saved;
      [[fallthrough]];
    case TFileStep::kNotRegular:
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
