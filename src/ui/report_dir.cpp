/*
 * Decides which folder the report files go to and makes it the working directory. ChooseReportDir
 * only computes a path from its inputs, in the order option, saved folder, working directory,
 * documents folder; EnterReportDir then creates, checks and enters it. NoticeWithFolder puts a
 * folder into a message.
 */
#include "ui/report_dir.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace kelvo {

namespace {

namespace fs = std::filesystem;

// Absolute and lexically normal, without a trailing separator.
std::string Normal(const std::string& path, const std::string& base) {
  if (path.empty()) return path;
  fs::path p(path);
  if (p.is_relative() && !base.empty()) p = fs::path(base) / p;
  // Works on the text alone: "/srv/./a/../r/" becomes "/srv/r", and links are not followed.
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

ChosenReportDir ChooseReportDir(const ReportDirInputs& in) {
  if (!in.option.empty()) {
    return {Normal(in.option, in.workingDir), ReportDirSource::CommandLine};
  }
  if (!in.saved.empty()) return {Normal(in.saved, in.workingDir), ReportDirSource::Saved};
  const std::string working = Normal(in.workingDir, "");
  if (in.workingDirWritable && !working.empty() && working != Normal(in.home, "")) {
    return {working, ReportDirSource::WorkingDir};
  }
  const std::string documents =
      in.documents.empty() ? Normal(in.home, "") + "/Documents" : Normal(in.documents, in.home);
  return {Normal(documents + "/KELVO", ""), ReportDirSource::Documents};
}

bool DirWritable(const std::string& dir) {
  return ::access(dir.c_str(), W_OK | X_OK) == 0;
}

std::optional<std::string> EnterReportDir(const std::string& dir) {
  auto failure = [&dir](int code) {
    return "Folder raportów " + dir + " jest niedostępny: " + std::strerror(code);
  };
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return failure(ec.value());
  if (!fs::is_directory(dir, ec)) return failure(ENOTDIR);
  if (!DirWritable(dir)) return failure(errno);
  // Comes last, so a failure at any step leaves the working directory unchanged.
  if (::chdir(dir.c_str()) != 0) return failure(errno);
  return std::nullopt;
}

std::string NoticeWithFolder(std::string_view notice, std::string_view dir) {
  // The file name is taken to be what follows the last space: "Saved kv7100zd.txt" with "/srv/r"
  // gives "Saved /srv/r/kv7100zd.txt". Without a space the whole notice is the name.
  const std::size_t space = notice.rfind(' ');
  const std::size_t nameAt = space == std::string_view::npos ? 0 : space + 1;
  std::string out(notice.substr(0, nameAt));
  out += dir;
  if (!dir.empty() && dir.back() != '/') out += '/';
  out += notice.substr(nameAt);
  return out;
}

}  // namespace kelvo
