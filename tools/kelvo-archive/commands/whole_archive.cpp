// kelvo-archive's commands on the archive as a whole: its readings pushed
// into another archive, and its check for damage.

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "archive/location/location.h"
#include "command.h"
#include "common/messages.h"
#include "common/text_escape.h"

namespace kelvo::archive::tool {
namespace {

// Copies the archive's readings into a second archive, or tests the archive for damage. Main opens
// only the source, so push opens the target itself and imports the spool into it before sending
// what it lacks. Both commands print each problem as a message of its own, and any problem changes
// the exit status: kExitRefused for push, kExitError for check.
class PushCommand : public Command {
 public:
  explicit PushCommand(CLI::App& command) {
    command.description(
        N_("Copy every reading the target archive lacks (in batches of up "
           "to 1000 readings, a transaction each)"));
    command.add_option("--to", to_, N_("Target archive (PATH|URI)"))->required();
  }

  int Run(Archive& archive) override {
    // Declared outside the try, which covers only the opening; an ArchiveError during the copying
    // goes to Main's handler.
    std::unique_ptr<Archive> target;
    try {
      target = Archive::Open(ParseLocation(to_), Patient());
    } catch (const ArchiveError& error) {
      Fail(error.what());
      return kExitError;
    }
    // The spool's captures meant for the target go in as well.
    SaySpool(ImportSpool(*target, DefaultSpoolDir(), false), DefaultSpoolDir());
    // Runs after the spool import, so a reading the spool has just brought in is already there.
    const PushProgress progress = archive.PushTo(*target);
    std::cout << kelvo::Tr(N_("{1} readings copied, {2} already there"),
                           {std::to_string(progress.copied), std::to_string(progress.present)})
              << '\n';
    // The counts are printed before the refusals, since other readings may have been copied all
    // the same.
    for (const std::string& refusal : progress.refusals) Fail(refusal);
    return progress.refusals.empty() ? kExitOk : kExitRefused;
  }

 private:
  std::string to_;
};

class CheckCommand : public Command {
 public:
  explicit CheckCommand(CLI::App& command) {
    command.description(
        N_("Check the archive for damage: the whole SQLite file, and every reading's bytes\n"
           "against their SHA-256 (exit status 2 and how to recover when damaged)"));
  }

  int Run(Archive& archive) override {
    // An empty list is the only sign of success.
    const std::vector<std::string> problems = archive.Check();
    if (problems.empty()) {
      std::cout << kelvo::Tr(N_("archive {1}: no damage found"),
                             {kelvo::EscapeControls(archive.Where().Display())})
                << '\n';
      return kExitOk;
    }
    // Damage is an error and not a refusal, which gives the exit status 2 promised in the help.
    for (const std::string& problem : problems) Fail(problem);
    return kExitError;
  }
};

}  // namespace

std::unique_ptr<Command> AddPush(CLI::App& command) {
  return std::make_unique<PushCommand>(command);
}

std::unique_ptr<Command> AddCheck(CLI::App& command) {
  return std::make_unique<CheckCommand>(command);
}

}  // namespace kelvo::archive::tool
