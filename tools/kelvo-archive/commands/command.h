#pragma once
// kelvo-archive's commands: each adds its options to its part of the command
// line and then runs on the opened archive; main.cpp holds the table of them
// (in the order the help lists them). Here also what they share: the exit
// statuses, messages on standard error, output on standard output.

#include <CLI/CLI.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "archive/archive.h"
#include "capture/spool.h"
#include "presentation/history_format.h"

namespace kelvo::archive::tool {

// The history formats the commands print with.
using presentation::FormatChanges;
using presentation::FormatHistory;
using presentation::FormatSearch;
using presentation::ReportFileBytes;
using presentation::SearchQueryOf;
using presentation::SearchWriter;
using Format = presentation::Format;

inline constexpr const char* kProgram = "kelvo-archive";
inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1;
inline constexpr int kExitError = 2;

// How a command opens the archive: only a command that stores (`import`)
// makes a missing archive; one that does not write reads a copy it may not
// write as it is.
struct Access {
  bool create = false;
  bool write = false;
};

class Command {
 public:
  virtual ~Command() = default;
  virtual Access Needs() const { return {}; }
  // What the command line cannot check by itself, checked before the archive
  // is opened: the exit status after its message, or none to go on.
  virtual std::optional<int> Refused() const { return std::nullopt; }
  // The command on the opened archive: its exit status (an ArchiveError is
  // said by the caller).
  virtual int Run(Archive& archive) = 0;
};

// Adds a command's description and options to its part of the command line
// (they are filled in as it is parsed) and makes the command.
using AddCommand = std::unique_ptr<Command> (*)(CLI::App& command);

// commands/import.cpp
std::unique_ptr<Command> AddImport(CLI::App& command);
// commands/reading.cpp
std::unique_ptr<Command> AddHistory(CLI::App& command);
std::unique_ptr<Command> AddSearch(CLI::App& command);
std::unique_ptr<Command> AddReadings(CLI::App& command);
std::unique_ptr<Command> AddPanels(CLI::App& command);
std::unique_ptr<Command> AddShow(CLI::App& command);
std::unique_ptr<Command> AddLog(CLI::App& command);
// commands/state.cpp
std::unique_ptr<Command> AddState(CLI::App& command);
std::unique_ptr<Command> AddRecurring(CLI::App& command);
// commands/panel_changes.cpp
std::unique_ptr<Command> AddAssign(CLI::App& command);
std::unique_ptr<Command> AddRename(CLI::App& command);
std::unique_ptr<Command> AddMerge(CLI::App& command);
std::unique_ptr<Command> AddUnmerge(CLI::App& command);
// commands/whole_archive.cpp
std::unique_ptr<Command> AddPush(CLI::App& command);
std::unique_ptr<Command> AddCheck(CLI::App& command);

// A message's line on standard error.
std::string FailLine(const std::string& message);
void Fail(const std::string& message);

// All of `bytes` to the file descriptor; false (errno set) when it failed.
bool WriteAll(int fd, std::string_view bytes);
// All of `bytes` to standard output: kExitOk, or kExitError after a message.
int Output(std::string_view bytes);

// The value of --format.
Format FormatOf(const std::string& name);

// A name as a shell takes it as one word: in single quotes when it needs any
// (a name with control characters shown escaped, as every message shows it).
std::string ShellQuoted(const std::string& given);

// `panel "NAME"`, or `unassigned`.
std::string PanelText(const std::optional<std::string>& panel);

// Another program writing an SQLite archive (an import's batch takes
// seconds) is waited for up to two minutes, with a note after a few seconds.
OpenOptions Patient();

// What taking in the spool did.
void SaySpool(const SpoolImport& spool, const std::filesystem::path& folder);

// The panel a reading command names: the name as it is spelled, else the
// one listed panel whose name reads the same in another letter case or
// without its Polish letters ("hala polnoc" for "Hala Północ"). Several
// such panels: none is meant more than another, the name stays as given.
std::string PanelNamed(Archive& archive, const std::string& name);

}  // namespace kelvo::archive::tool
