#pragma once
// The folder the report files are written to and read from.
//
// The first that applies: --report-dir, the folder saved in the settings, the
// working directory when it is writable and not the home directory (a program
// started from the desktop menu starts in the home directory), else the
// folder KELVO in the documents folder, created when missing. The files keep
// their names; the program works in that folder.

#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

struct ReportDirInputs {
  std::string option;      // --report-dir; empty when not given
  std::string saved;       // the saved setting; empty when none
  std::string workingDir;  // absolute
  bool workingDirWritable = false;
  std::string home;       // $HOME
  std::string documents;  // the documents folder (XDG_DOCUMENTS_DIR)
};

enum class ReportDirSource { CommandLine, Saved, WorkingDir, Documents };

struct ChosenReportDir {
  std::string dir;  // absolute
  ReportDirSource source = ReportDirSource::WorkingDir;
};

ChosenReportDir ChooseReportDir(const ReportDirInputs& in);

// Creates the folder when missing (with its parents), checks that it can be
// written, and makes it the working directory. Returns an error text (Polish,
// naming the folder and the system's reason) when it cannot.
std::optional<std::string> EnterReportDir(const std::string& dir);

// Whether the folder can be written to by this process.
bool DirWritable(const std::string& dir);

// A saved-file notice naming the full path: the notice's last word (the file
// name) is prefixed by the folder. "... w zbiorze kv7100zd.txt" with
// "/home/jan/KELVO" gives "... w zbiorze /home/jan/KELVO/kv7100zd.txt".
std::string NoticeWithFolder(std::string_view notice, std::string_view dir);

}  // namespace kelvo
