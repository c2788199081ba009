// kelvo-archive: the archive of every reading and each panel's history, from
// the command line. Here the command line as a whole, the table of its
// commands and the archive they run on; each command is in commands/.

#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "capture/archiver.h"
#include "archive/location/location.h"
#include "capture/spool.h"
#include "cli/help_language.h"
#include "commands/command.h"
#include "common/messages.h"
#include "common/text_escape.h"
#include "common/version.h"

namespace kelvo::archive::tool {
namespace {

// Every command, in the order the help lists them.
constexpr std::pair<const char*, AddCommand> kCommands[] = {
    {"import", AddImport}, {"history", AddHistory},     {"search", AddSearch},
    {"state", AddState},   {"recurring", AddRecurring}, {"readings", AddReadings},
    {"panels", AddPanels}, {"show", AddShow},           {"assign", AddAssign},
    {"rename", AddRename}, {"merge", AddMerge},         {"unmerge", AddUnmerge},
    {"log", AddLog},       {"push", AddPush},           {"check", AddCheck},
};

class Session {
 public:
  explicit Session(const std::string& where) : where_(where) {}

  // The archive, opened (and the spool imported); nullptr after a message.
  // Only a command that stores (`create`) makes a missing archive.
  Archive* Open(bool create, bool write) {
    // --archive, else the window's setting, else the default file.
    const ArchiveChoice choice = ChooseArchive(where_);
    try {
      OpenOptions options = Patient();
      options.create = create;
      options.write = write;
      // A copy on a read-only medium, or one without write permission, is
      // read as it is.
      options.readOnlyIfUnwritable = !write;
      archiver_ =
          std::make_unique<Archiver>(ParseLocation(choice.where), DefaultSpoolDir(), options);
      // Spool files of the time before they named their archive belong to
      // the configured one, not to one named for this command.
      archiver_->TakeUnaddressedSpool(choice.source != "--archive");
    } catch (const ArchiveError& error) {
      const bool fromSettings = choice.source != "--archive" && choice.source != "default";
      Fail(fromSettings
               ? kelvo::Tr(N_("the archive setting in {1}: {2}"), {choice.source, error.what()})
               : error.what());
      return nullptr;
    }
    if (const std::string why = archiver_->Open(); !why.empty()) {
      Fail(why);
      return nullptr;
    }
    SaySpool(archiver_->LastSpoolImport(), archiver_->SpoolFolder());
    if (const std::string why = archiver_->Opened()->ReadOnlyReason(); !why.empty())
      std::cerr << kProgram << ": "
                << kelvo::Tr(N_("archive {1} opened read-only: {2}"),
                             {kelvo::EscapeControls(archiver_->Opened()->Where().Display()), why})
                << '\n';
    return archiver_->Opened();
  }

 private:
  std::string where_;
  std::unique_ptr<Archiver> archiver_;
};

int Main(int argc, char** argv) {
  kelvo::InitMessages();
  CLI::App app{
      N_("The archive of every reading of KELVO panels and each panel's history.\n\n"
         "Every reading is kept with its raw bytes; a panel's history is its readings'\n"
         "events stitched into one numbered list, with gaps where events may be missing.")};
  app.set_version_flag("--version", std::string(kProgram) + " " + KELVO_VERSION,
                       N_("Print the version and exit"));
  app.require_subcommand(1);
  app.fallthrough();
  std::string where;
  app.add_option("--archive", where,
                 N_("The archive: an SQLite file, or a PostgreSQL server as\n"
                    "postgresql://[user@]host[:port]/database (password in ~/.pgpass or\n"
                    "PGPASSWORD). Default: the \"archive\" setting of the program's settings\n"
                    "file ~/.config/KELVO/kelvo-reader.conf (as kelvo-reader uses it), else\n"
                    "$XDG_DATA_HOME/kelvo/archive.sqlite. Always one plain file (\":memory:\" and\n"
                    "file: URIs are refused); only import makes one that is not there"))
      ->type_name("PATH|URI");
  app.footer(
      N_("Exit status: 0 done; 1 a dump, an assignment or a renaming was refused, or no\n"
         "such panel or reading; 2 a file or the archive could not be read or written,\n"
         "no archive at the place named (only import makes one), or bad usage."));

  // Each command's part of the command line, and the command it fills in.
  std::vector<std::pair<CLI::App*, std::unique_ptr<Command>>> made;
  for (const auto& [name, add] : kCommands) {
    CLI::App* line = app.add_subcommand(name);
    made.emplace_back(line, add(*line));
  }

  kelvo::cli::TranslateHelp(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // Every command with its options (the man page is made from this); a
    // command's --help shows that command.
    std::cout << app.help("", CLI::AppFormatMode::All);
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    // A mistyped command ("histroy") is named as one, with the commands.
    if (app.get_subcommands().empty()) {
      const std::vector<std::string> rest = app.remaining();
      if (!rest.empty() && !rest.front().empty() && rest.front().front() != '-') {
        std::string commands;
        for (const CLI::App* command : app.get_subcommands({}))
          commands += (commands.empty() ? "" : ", ") + command->get_name();
        Fail(kelvo::Tr(N_("unknown command '{1}'; the commands are {2}"),
                       {kelvo::EscapeControls(rest.front()), commands}));
        std::cerr << kelvo::Tr(N_("Run '{1} --help' for more."), {kProgram}) << '\n';
        return kExitError;
      }
    }
    Fail(e.what());
    std::cerr << kelvo::Tr(N_("Run '{1} --help' for more."), {kProgram}) << '\n';
    return kExitError;
  }

  // The one command given (the command line takes exactly one).
  Command* command = nullptr;
  for (const auto& [line, each] : made)
    if (line->parsed()) command = each.get();
  if (command == nullptr) return kExitOk;
  if (const std::optional<int> status = command->Refused()) return *status;

  Session session(where);
  const Access access = command->Needs();
  Archive* archive = session.Open(access.create, access.write);
  if (archive == nullptr) return kExitError;
  try {
    return command->Run(*archive);
  } catch (const ArchiveError& error) {
    Fail(error.what());
    return kExitError;
  }
}

}  // namespace
}  // namespace kelvo::archive::tool

int main(int argc, char** argv) {
  return kelvo::archive::tool::Main(argc, argv);
}
