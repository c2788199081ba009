// The changes to the panels as commands: the archive checks each change
// inside its transaction and refuses it with its facts (PanelRefusal);
// here that becomes the outcome, never an exception.

#include "capture/panel_edits.h"

#include <functional>

namespace kelvo::archive {

namespace {

// The switch has no default; a value outside the listed kinds falls through to Unavailable.
EditOutcome OutcomeOf(PanelRefusalKind kind) {
  switch (kind) {
    case PanelRefusalKind::BadName:
      return EditOutcome::BadName;
    case PanelRefusalKind::NoSuchPanel:
      return EditOutcome::NoSuchPanel;
    case PanelRefusalKind::MergeOffered:
      return EditOutcome::MergeOffered;
    case PanelRefusalKind::OtherModel:
      return EditOutcome::OtherModel;
    case PanelRefusalKind::SamePanel:
      return EditOutcome::SamePanel;
    case PanelRefusalKind::NothingToMerge:
      return EditOutcome::NothingToMerge;
    case PanelRefusalKind::NoSuchChange:
      return EditOutcome::NoSuchChange;
    case PanelRefusalKind::NotAMerge:
      return EditOutcome::NotAMerge;
    case PanelRefusalKind::UndoneAlready:
      return EditOutcome::UndoneAlready;
    case PanelRefusalKind::MovedSince:
      return EditOutcome::MovedSince;
  }
  return EditOutcome::Unavailable;
}

// Runs `change`, turning what the archive refused or failed into the outcome.
EditResult Edit(EditResult result, const std::function<void(EditResult&)>& change) {
  // `result` arrives holding what the caller asked for. `change` fills in the archive's answer
  // only after its call returns, so on a failure the asked names or number still stand. Handlers
  // are tried from the top, so the one carrying the most facts comes first.
  try {
    change(result);
    result.outcome = EditOutcome::Done;
  } catch (const PanelRefusal& refusal) {
    result.outcome = OutcomeOf(refusal.kind);
    // The names are replaced as a pair as soon as the refusal gives either one; when it gives
    // neither, the asked names stay.
    if (!refusal.from.empty() || !refusal.into.empty()) {
      result.from = refusal.from;
      result.into = refusal.into;
    }
    result.missing = refusal.missing;
    result.fromModel = refusal.fromModel;
    result.intoModel = refusal.intoModel;
    // Zero means the refusal names no change. After UnmergePanel with change 7, such a refusal
    // leaves 7 in the result.
    if (refusal.change != 0) result.change = refusal.change;
    result.action = refusal.action;
    result.undoneBy = refusal.undoneBy;
    result.movedSince = refusal.movedSince;
    result.refusal = refusal.what();
  } catch (const Refusal& refusal) {
    // A refusal's text goes into `refusal`, an archive failure's into `error`, so callers can tell
    // them apart.
    result.outcome = EditOutcome::Refused;
    result.refusal = refusal.what();
  } catch (const ArchiveError& error) {
    // The archive failed or went away.
    result.outcome = EditOutcome::Unavailable;
    result.error = error.what();
  }
  return result;
}

}  // namespace

EditResult RenamePanel(Archive& archive, const std::string& from, const std::string& to) {
  EditResult asked;
  asked.from = from;
  asked.into = to;
  EditResult result = Edit(asked, [&](EditResult&) { archive.RenamePanel(from, to); });
  // This lookup runs after Edit has returned, outside its handlers, so it needs its own try.
  if (result.outcome == EditOutcome::MergeOffered) {
    // What the question to merge tells: how many readings would move.
    try {
      // If the panel is gone by now, the offer stands with `readings` as it was.
      if (const auto panel = archive.FindPanel(from)) {
        result.readings = static_cast<std::size_t>(panel->readings);
        // Only the source panel is looked up, and its model is reported for both sides.
        result.fromModel = panel->model;
        result.intoModel = panel->model;
      }
    } catch (const ArchiveError& error) {
      // Without the count the question cannot be put, so the offer turns into Unavailable.
      result.outcome = EditOutcome::Unavailable;
      result.error = error.what();
    }
  }
  return result;
}

EditResult MergePanels(Archive& archive, const std::string& from, const std::string& into) {
  EditResult asked;
  asked.from = from;
  asked.into = into;
  return Edit(asked, [&](EditResult& result) {
    const MergeResult merged = archive.MergePanels(from, into);
    // The names the archive returns replace the ones asked for.
    result.from = merged.from;
    result.into = merged.into;
    result.readings = merged.readings;
    result.change = merged.change;
  });
}

EditResult UnmergePanel(Archive& archive, std::int64_t change) {
  EditResult asked;
  asked.change = change;
  // Starts with only the change number; the panel names come from the archive, on success or with
  // a refusal that gives them.
  return Edit(asked, [&](EditResult& result) {
    const MergeResult undone = archive.Unmerge(change);
    result.from = undone.from;
    result.into = undone.into;
    result.readings = undone.readings;
    result.change = undone.change;
  });
}

}  // namespace kelvo::archive
