#pragma once
// A technician's changes to the panels as commands with outcomes: renaming a
// panel, merging two, undoing a merge. The one place where the window and
// the command line change panels; each says what came of it in its own
// words (presentation/archive_texts.h, kelvo-archive's messages). Assigning
// a reading to a panel is NameReading (naming.h).

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/archive.h"

namespace kelvo::archive {

enum class EditOutcome {
  Done,            // renamed, merged, or the merge undone
  BadName,         // the new name is empty, only blanks, or no UTF-8 text
  NoSuchPanel,     // no panel `missing` (`from`, or merging, `into`)
  MergeOffered,    // renaming onto a panel of the same model: merge instead
  OtherModel,      // `into` is of another model (`fromModel`, `intoModel`)
  SamePanel,       // a panel merged into itself
  NothingToMerge,  // `from` has no readings
  NoSuchChange,    // no change `change` in the log
  NotAMerge,       // change `change` is an `action`, not a merge
  UndoneAlready,   // merge `change` was undone by change `undoneBy`
  MovedSince,      // `movedSince` readings merge `change` moved into `into` moved since
  Refused,         // the archive refused it for another reason: `refusal`
  Unavailable,     // the archive failed or could not be reached: `error`
};

struct EditResult {
  EditOutcome outcome = EditOutcome::Unavailable;
  std::string from;     // the panel changed; unmerge: the panel the readings leave
  std::string into;     // its new name, the panel merged into; unmerge: where they go back
  std::string missing;  // NoSuchPanel
  int fromModel = 0;    // OtherModel, MergeOffered: the panels' models
  int intoModel = 0;
  // Done (merge, unmerge): the readings moved; MergeOffered: those of `from`.
  std::size_t readings = 0;
  // Done (merge, unmerge): the change that records it; unmerge's refusals:
  // the change asked for.
  std::int64_t change = 0;
  std::string action;  // NotAMerge: what the change is ("assign", "rename", ...)
  std::int64_t undoneBy = 0;
  std::size_t movedSince = 0;
  // A refusal in the archive's own words (English, for the command line).
  std::string refusal;
  std::string error;  // Unavailable: the archive's message
  bool Done() const { return outcome == EditOutcome::Done; }
};

// Gives panel `from` the name `to` (the same name again: Done, nothing
// changes). Onto a panel of the same model: MergeOffered, with the readings
// of `from` (MergePanels joins them). An archive's failure comes back as
// Unavailable, never thrown.
EditResult RenamePanel(Archive& archive, const std::string& from, const std::string& to);

// Moves every reading of `from` to `into` (Archive::MergePanels), both
// histories built again. Failures come back as Unavailable.
EditResult MergePanels(Archive& archive, const std::string& from, const std::string& into);

// Undoes merge `change` (Archive::Unmerge). Failures come back as Unavailable.
EditResult UnmergePanel(Archive& archive, std::int64_t change);

}  // namespace kelvo::archive
