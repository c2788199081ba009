// kelvo-archive's changes to the panels, each recorded in the log of
// changes: a reading assigned to a panel, a panel renamed, two panels merged
// and a merge undone.

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "capture/panel_edits.h"
#include "command.h"
#include "common/messages.h"
#include "common/text_escape.h"

namespace kelvo::archive::tool {
namespace {

// Carries out the four commands that change panels, each with one call on the archive. The
// constructors bind the options to members, which hold the user's values only after parsing, so
// Run is the first to use them. Each command's Needs asks for write access, and with it Session
// opens the archive without the read-only fallback. A refused assignment arrives as an exception;
// rename, merge and unmerge get an EditResult whose outcome picks the message and exit status,
// with SayRefused for their failures and SayMoved for a merge or its undoing.
class AssignCommand : public Command {
 public:
  explicit AssignCommand(CLI::App& command) {
    command.description(N_("Move a reading to a panel"));
    command.add_option("READING", id_, N_("Reading id"))->required();
    command.add_option("--panel", panel_, N_("Panel name (created when new)"))->required();
  }

  Access Needs() const override { return {.write = true}; }

  int Run(Archive& archive) override {
    try {
      // Only a Refusal is handled here, as exit status kExitRefused; an ArchiveError goes on to
      // Main, which ends with kExitError.
      const StoreResult r = archive.Assign(id_, panel_);
      // The gap is optional and named only when set. The parentheses around the choice are needed,
      // since << binds tighter than ?:.
      std::cout << "reading " << r.readingId << ": " << PanelText(r.panel) << ", " << r.newEvents
                << " new events" << (r.gap ? ", gap: " + std::string(GapKindName(*r.gap)) : "")
                << '\n';
      return kExitOk;
    } catch (const Refusal& error) {
      Fail(error.what());
      return kExitRefused;
    }
  }

 private:
  std::int64_t id_ = 0;
  std::string panel_;
};

// A change to the panels that was refused, in the archive's words, or that
// the archive failed.
int SayRefused(const EditResult& result) {
  // Only Unavailable carries its text in error. Any other outcome is taken for a refusal and read
  // from refusal, so callers must have dealt with Done first.
  if (result.outcome == EditOutcome::Unavailable) {
    Fail(result.error);
    return kExitError;
  }
  Fail(result.refusal);
  return kExitRefused;
}

class RenameCommand : public Command {
 public:
  explicit RenameCommand(CLI::App& command) {
    command.description(N_("Give a panel another name (its readings and history stay with it)"));
    command.add_option("OLD", old_, N_("The panel's name now"))->required();
    command.add_option("NEW", new_, N_("Its new name (no panel may have it yet)"))->required();
    command.footer(
        N_("Onto the name of a panel of the same model: merge the two with 'merge OLD NEW'."));
  }

  Access Needs() const override { return {.write = true}; }

  int Run(Archive& archive) override {
    const EditResult renamed = RenamePanel(archive, old_, new_);
    switch (renamed.outcome) {
      case EditOutcome::Done:
        // The names shown are the two arguments as typed, not names taken from the result.
        std::cout << kelvo::Tr(N_("panel \"{1}\" is now \"{2}\""),
                               {kelvo::EscapeControls(old_), kelvo::EscapeControls(new_)})
                  << '\n';
        return kExitOk;
      // Still a refusal: no merge is made here, the user gets the command that would make it.
      // Quoting keeps a name such as Hall A one argument in the shell.
      case EditOutcome::MergeOffered:
        // Written as is: the command is to be copied (Fail would escape its quotes).
        std::cerr << kProgram << ": " << kelvo::EscapeControls(renamed.refusal) << ": " << kProgram
                  << " merge " << ShellQuoted(renamed.from) << " " << ShellQuoted(renamed.into)
                  << '\n';
        return kExitRefused;
      // Takes both plain refusals and an archive that failed; SayRefused tells them apart.
      default:
        return SayRefused(renamed);
    }
  }

 private:
  std::string old_, new_;
};

// What a merge, or its undoing, moved; the merge's line says how to undo it.
int SayMoved(const EditResult& merged, bool merge) {
  // The order fixes the placeholders: values[0] is {1}, values[4] is {5}. Changing it means
  // changing all four wordings below and their translations.
  const std::vector<std::string> values{
      std::to_string(merged.readings), kelvo::EscapeControls(merged.from),
      kelvo::EscapeControls(merged.into), std::to_string(merged.change), kProgram};
  // Only a count of exactly 1 takes the singular, so 0 gives "0 readings moved". A merge of 3
  // readings recorded as change 7 ends in "(change 7; undo with: ... unmerge 7)"; undoing it names
  // only its change.
  const char* said =
      merge ? (merged.readings == 1
                   ? N_("{1} reading moved from panel \"{2}\" to panel \"{3}\" (change "
                        "{4}; undo with: {5} unmerge {4})")
                   : N_("{1} readings moved from panel \"{2}\" to panel \"{3}\" (change "
                        "{4}; undo with: {5} unmerge {4})"))
            : (merged.readings == 1
                   ? N_("{1} reading moved from panel \"{2}\" to panel \"{3}\" (change "
                        "{4})")
                   : N_("{1} readings moved from panel \"{2}\" to panel \"{3}\" (change "
                        "{4})"));
  std::cout << kelvo::FillIn(kelvo::Tr(said),
                             {values[0], values[1], values[2], values[3], values[4]})
            << '\n';
  return kExitOk;
}

class MergeCommand : public Command {
 public:
  explicit MergeCommand(CLI::App& command) {
    command.description(
        N_("Move every reading of panel FROM to panel INTO (of the same model) and build INTO's\n"
           "history again from all its readings; FROM is kept, empty (and so no longer listed)"));
    command.add_option("FROM", from_, N_("The panel whose readings move"))->required();
    command.add_option("INTO", into_, N_("The panel they move to"))->required();
    command.footer(N_("Recorded in the log of changes; 'unmerge ID' undoes it."));
  }

  Access Needs() const override { return {.write = true}; }

  // FROM is emptied and INTO receives, so swapping the two arguments would move the wrong panel's
  // readings.
  int Run(Archive& archive) override {
    const EditResult merged = MergePanels(archive, from_, into_);
    return merged.Done() ? SayMoved(merged, true) : SayRefused(merged);
  }

 private:
  std::string from_, into_;
};

class UnmergeCommand : public Command {
 public:
  explicit UnmergeCommand(CLI::App& command) {
    command.description(
        N_("Undo a merge: the readings it moved go back to their panel, both histories are built\n"
           "again (refused when one of them has been moved again since)"));
    // This is the number a merge prints as its change, and which the log of changes lists.
    command.add_option("ID", id_, N_("The merge's id in the log of changes"))->required();
  }

  Access Needs() const override { return {.write = true}; }

  int Run(Archive& archive) override {
    // The id alone says what to undo; the panels and the count for the message come back in the
    // result.
    const EditResult undone = UnmergePanel(archive, id_);
    return undone.Done() ? SayMoved(undone, false) : SayRefused(undone);
  }

 private:
  std::int64_t id_ = 0;
};

}  // namespace

// The parser keeps references to the command's members, so the object must stay at one address
// until parsing is over. Main holds it through the unique_ptr, and its list can grow without
// moving the command itself.
std::unique_ptr<Command> AddAssign(CLI::App& command) {
  return std::make_unique<AssignCommand>(command);
}

std::unique_ptr<Command> AddRename(CLI::App& command) {
  return std::make_unique<RenameCommand>(command);
}

std::unique_ptr<Command> AddMerge(CLI::App& command) {
  return std::make_unique<MergeCommand>(command);
}

std::unique_ptr<Command> AddUnmerge(CLI::App& command) {
  return std::make_unique<UnmergeCommand>(command);
}

}  // namespace kelvo::archive::tool
