#include "report/report_files.h"

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "acquisition/panel_model.h"
#include "report/line_reader.h"
#include "report/report_lines.h"

namespace kelvo {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

constexpr const char* kWorkFileWriteFailure = " W RS nie mozna otworzyc zbioru kvzd.txt";
constexpr const char* kWorkFileReadFailure = " Nie mozna otworzyc zbioru do odczyt kvzd";

// An open C file that is closed when it goes out of scope.
class TFile {
 public:
  TFile(const std::filesystem::path& path, const char* mode)
      : file_(std::fopen(path.c_str(), mode)) {}
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;
  ~TFile() {
    if (file_ != nullptr) std::fclose(file_);
  }

  bool IsOpen() const { return file_ != nullptr; }

  // Writes all of `bytes`, then flushes and closes the file; false when any of
  // these fails (a full disk, an I/O error).
  bool WriteAllAndClose(std::string_view bytes) {
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
    ok = std::fflush(file_) == 0 && ok;
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    return ok;
  }

  // Reads the file to its end into `bytes`; false on a read error.
  bool ReadAll(std::string& bytes) {
    char chunk[8192];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0) bytes.append(chunk, n);
    return std::ferror(file_) == 0;
  }

 private:
  std::FILE* file_;
};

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
  {
    TFile work(workPath, "wb");
    if (!work.IsOpen()) return Stopped(kWorkFileWriteFailure);
    BuildListing(store, scratch, listing);
    std::string text;
    AppendReportText(text, modelCode, listing);
    if (!work.WriteAllAndClose(text)) return Stopped(kWorkFileWriteFailure);
  }

  // Then it is read back and copied line by line into the model's report file
  // and the list.
  TReportResult result;
  {
    TFile work(workPath, "rb");
    if (!work.IsOpen()) return Stopped(kWorkFileReadFailure);
    std::string workText;
    if (!work.ReadAll(workText)) return Stopped(kWorkFileReadFailure);

    if (modelCode != 0) {
      TFile model(InDir(dir, ModelReportFileName(modelCode)), "wb");
      if (!model.IsOpen()) return Stopped(ModelFileFailure(modelCode));
      const std::string modelText = CopyReportLines(workText, result.listLines);
      if (!model.WriteAllAndClose(modelText)) return Stopped(ModelFileFailure(modelCode));
    }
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
  TFile file(InDir(dir, name), "rb");
  if (!file.IsOpen()) return saved;
  std::string bytes;
  if (!file.ReadAll(bytes)) return saved;
  saved.opened = true;
  saved.lines = ReadAllLines(bytes);
  return saved;
}

}  // namespace kelvo
