// Changing panels: rename, merge and the undoing of a merge, and the log of
// changes that records them.

#include "archive/archive_impl.h"

#include <algorithm>
#include <functional>

namespace kelvo::archive {

namespace {

// "Szkoła \"A\"": a panel's name as messages quote it.
std::string Quoted(const std::string& name) {
  return "\"" + name + "\"";
}

// A refusal of a change to `from` (and `into`), its facts filled in by `fill`.
[[noreturn]] void Refuse(const std::string& message, PanelRefusalKind kind, const std::string& from,
                         const std::string& into,
                         const std::function<void(PanelRefusal&)>& fill = {}) {
  // The names are set before fill runs, so fill may replace them: Unmerge, which learns the
  // panels' names late, passes empty ones and sets them there.
  PanelRefusal refusal(message, kind);
  refusal.from = from;
  refusal.into = into;
  if (fill) fill(refusal);
  throw refusal;
}

}  // namespace

// The ids are copied out in full before anything is moved, since moving a reading changes which
// rows this query finds.
std::vector<ll> Archive::Impl::ReadingsOf(ll panel) {
  std::vector<ll> ids;
  soci::rowset<soci::row> rows = (sql_.prepare << sql::panels::kReadingsOf, soci::use(panel));
  for (soci::row& r : rows) ids.push_back(Int(r, 0));
  return ids;
}

// Each reading gets its new panel, a note of the assignment and a link to the change. Unmerge
// finds the readings to take back by that link, so the change has to be in the log before this is
// called.
void Archive::Impl::MoveReadings(const std::vector<ll>& readings, ll panel, ll change,
                                 const std::string& at) {
  for (ll reading : readings) {
    engine_->SetPanel(reading, panel);
    engine_->NoteAssignment(reading, panel, at);
    sql_ << sql::panels::kNoteMoved, soci::use(change), soci::use(reading);
  }
}

// The lower id is locked first whichever way round the panels are given: merging 7 into 3 and 3
// into 7 at once both start with 3, so neither holds what the other waits for.
void Archive::Impl::LockPanels(ll a, ll b) {
  engine_->LockPanel(std::min(a, b));
  engine_->LockPanel(std::max(a, b));
}

// Two passes on purpose: every old history is gone before the first new one is built, so none is
// rebuilt beside a stale one of the other panel. Call it after the readings have moved, inside the
// same transaction.
void Archive::Impl::AfterPanelsChanged(const std::vector<ll>& panels) {
  for (ll panel : panels) ForgetHistory(panel);
  for (ll panel : panels) RebuildHistory(panel);
}

void Archive::RenamePanel(const std::string& oldName, const std::string& newName) {
  // Checked before the transaction starts, as it needs nothing from the archive.
  if (std::string problem = NameProblem(newName); !problem.empty())
    Refuse(problem + " (the new name)", PanelRefusalKind::BadName, oldName, newName);
  // A conflict with another writer runs the body again from the start, so the panels are looked up
  // inside it and nothing found in an earlier try is carried over.
  Retried(*impl_, Deadline::Bulk, [&] {
    Impl& db = *impl_;
    Impl::Tx tx(db);
    const auto panel = db.engine_->PanelByName(oldName);
    if (!panel)
      Refuse("there is no panel " + Quoted(oldName), PanelRefusalKind::NoSuchPanel, oldName,
             newName, [&](PanelRefusal& r) { r.missing = oldName; });
    // Renaming a panel to its own name succeeds without a write or an entry in the log, but the
    // panel must exist.
    if (newName != oldName) {
      // A taken name is never overwritten. Two panels of the same known model could be one, so a
      // merge is offered; model 0 matches nothing, not even another 0, and ends in the refusal.
      if (const auto taken = db.engine_->PanelByName(newName)) {
        if (taken->model == panel->model && panel->model != 0)
          throw MergeOffered("a panel " + Quoted(newName) +
                                 " exists already; merge the two panels to move every reading "
                                 "of " +
                                 Quoted(oldName) + " into it",
                             oldName, newName);
        Refuse("a panel " + Quoted(newName) + " exists already, of another model (KELVO " +
                   std::to_string(taken->model) + ")",
               PanelRefusalKind::OtherModel, oldName, newName, [&](PanelRefusal& r) {
                 r.fromModel = panel->model;
                 r.intoModel = taken->model;
               });
      }
      const ll id = panel->id;
      db.sql_ << sql::panels::kRename, soci::use(newName), soci::use(id);
      // A rename is logged with the same panel on both sides; only the two names differ. It shares
      // the transaction with the rename, so neither is kept without the other.
      ChangeNote note = db.Note("rename", Impl::NowUtc(), db.Own());
      note.fromPanel = id;
      note.fromName = oldName;
      note.intoPanel = id;
      note.intoName = newName;
      db.engine_->NoteChange(note);
    }
    tx.Commit();
    return 0;
  });
}

// Moves every reading of one panel to the other and logs it as one change. The emptied panel is
// not deleted: Unmerge looks it up by its id to give the readings back.
MergeResult Archive::MergePanels(const std::string& from, const std::string& into) {
  return Retried(*impl_, Deadline::Bulk, [&] {
    Impl& db = *impl_;
    Impl::Tx tx(db);
    const auto source = db.engine_->PanelByName(from);
    if (!source)
      Refuse("there is no panel " + Quoted(from), PanelRefusalKind::NoSuchPanel, from, into,
             [&](PanelRefusal& r) { r.missing = from; });
    const auto target = db.engine_->PanelByName(into);
    if (!target)
      Refuse("there is no panel " + Quoted(into), PanelRefusalKind::NoSuchPanel, from, into,
             [&](PanelRefusal& r) { r.missing = into; });
    // Compared by id, so it holds however the two names were found.
    if (source->id == target->id)
      Refuse("a panel cannot be merged into itself", PanelRefusalKind::SamePanel, from, into);
    // Testing one side for 0 is enough, as the models are equal by then.
    if (source->model != target->model || source->model == 0)
      Refuse("panel " + Quoted(from) + " is a KELVO " + std::to_string(source->model) +
                 " and panel " + Quoted(into) + " a KELVO " + std::to_string(target->model) +
                 ": only panels of one model can be merged",
             PanelRefusalKind::OtherModel, from, into, [&](PanelRefusal& r) {
               r.fromModel = source->model;
               r.intoModel = target->model;
             });
    // Locked before the readings are listed, so that the list is made under the locks.
    db.LockPanels(source->id, target->id);
    const std::vector<ll> moved = db.ReadingsOf(source->id);
    // Refused rather than logged: a merge that moved nothing would leave an entry with nothing to
    // undo.
    if (moved.empty())
      Refuse("panel " + Quoted(from) + " has no readings: there is nothing to merge",
             PanelRefusalKind::NothingToMerge, from, into);
    // One time for the log entry and all the assignments, so that they agree.
    const std::string at = Impl::NowUtc();
    ChangeNote note = db.Note("merge", at, db.Own());
    note.fromPanel = source->id;
    note.fromName = source->name;
    note.intoPanel = target->id;
    note.intoName = target->name;
    // Logged before the readings move, because each of them is linked to the id this returns.
    const ll change = db.engine_->NoteChange(note);
    db.MoveReadings(moved, target->id, change, at);
    // Both histories change: the target gains the readings and the source loses all of its own.
    db.AfterPanelsChanged({target->id, source->id});
    tx.Commit();
    return MergeResult{change, source->name, target->name, moved.size()};
  });
}

// Gives back exactly the readings the merge moved, and only if all of them are still in the
// target. The checks go from the log entry to its panels to the readings, and a refusal at any
// point leaves the archive as it was.
MergeResult Archive::Unmerge(std::int64_t change) {
  return Retried(*impl_, Deadline::Bulk, [&] {
    Impl& db = *impl_;
    Impl::Tx tx(db);
    const ll id = change;
    std::string action;
    ll fromPanel = 0, intoPanel = 0, undoneBy = 0;
    // These columns can be null, as a change need not name panels or have been undone; SOCI throws
    // on a null that has no indicator.
    soci::indicator fromInd = soci::i_null, intoInd = soci::i_null, undoneInd = soci::i_null;
    db.sql_ << sql::panels::kChange, soci::use(id), soci::into(action),
        soci::into(fromPanel, fromInd), soci::into(intoPanel, intoInd),
        soci::into(undoneBy, undoneInd);
    const std::string name = "change " + std::to_string(id);
    // Adds the change's id to each refusal. The panels' names are left empty here, not being known
    // yet.
    const auto refuse = [&](const std::string& message, PanelRefusalKind kind,
                            const std::function<void(PanelRefusal&)>& fill = {}) {
      Refuse(message, kind, {}, {}, [&](PanelRefusal& r) {
        r.change = id;
        if (fill) fill(r);
      });
    };
    // Must come first: without a row the variables above hold only their starting values.
    if (!db.sql_.got_data())
      refuse("there is no " + name + " in the log", PanelRefusalKind::NoSuchChange);
    if (action != "merge")
      refuse(name + " is " + (action == "assign" ? "an " : "a ") + action +
                 ", not a merge: only a merge can be undone",
             PanelRefusalKind::NotAMerge, [&](PanelRefusal& r) { r.action = action; });
    if (undoneInd == soci::i_ok)
      refuse("merge " + std::to_string(id) + " was undone already (change " +
                 std::to_string(undoneBy) + ")",
             PanelRefusalKind::UndoneAlready, [&](PanelRefusal& r) { r.undoneBy = undoneBy; });
    // A null id is looked up as 0 here; the indicators tested next decide, whatever that finds.
    const auto source = db.engine_->PanelById(fromPanel);
    const auto target = db.engine_->PanelById(intoPanel);
    if (fromInd != soci::i_ok || intoInd != soci::i_ok || !source || !target)
      throw ArchiveError("merge " + std::to_string(id) + " names a panel the archive lacks");
    db.LockPanels(source->id, target->id);
    std::vector<ll> moved;
    std::string since;
    std::size_t movedSince = 0;
    {
      // The rows live in a block of their own, so that their statement is finished before the
      // writes below begin.
      soci::rowset<soci::row> rows =
          (db.sql_.prepare << sql::panels::kMovedReadings, soci::use(id));
      for (soci::row& r : rows) {
        const ll reading = Impl::Int(r, 0);
        moved.push_back(reading);
        // Still where the merge put it. A reading in no panel at all has a null here and counts as
        // moved.
        if (r.get_indicator(1) == soci::i_ok && Impl::Int(r, 1) == target->id) continue;
        // All are counted but only three named: with five moved, the message says 5, lists three
        // and ends the list with an ellipsis.
        if (++movedSince > 3) continue;
        since += std::string(since.empty() ? "" : "; ") + "reading " + std::to_string(reading) +
                 (r.get_indicator(1) == soci::i_ok ? " is in panel " + Quoted(Impl::Text(r, 2))
                                                   : std::string(" is in no panel"));
      }
    }
    // One reading moved elsewhere stops the whole undoing, since taking it back would override
    // that later assignment.
    if (movedSince > 0)
      refuse("merge " + std::to_string(id) + " cannot be undone: " + std::to_string(movedSince) +
                 " of the readings it moved to panel " + Quoted(target->name) +
                 " have been moved again since (" + since + (movedSince > 3 ? "; …" : "") +
                 "); assign them back to " + Quoted(target->name) + " first",
             PanelRefusalKind::MovedSince, [&](PanelRefusal& r) {
               r.from = source->name;
               r.into = target->name;
               r.movedSince = movedSince;
             });
    const std::string at = Impl::NowUtc();
    // The entry is the merge turned round, target to source, and undoes ties it to the merge.
    ChangeNote note = db.Note("unmerge", at, db.Own());
    note.fromPanel = target->id;
    note.fromName = target->name;
    note.intoPanel = source->id;
    note.intoName = source->name;
    note.undoes = id;
    const ll undo = db.engine_->NoteChange(note);
    // Marks the merge as undone, so that it is not undone twice.
    db.sql_ << sql::panels::kNoteUndone, soci::use(undo), soci::use(id);
    // Only the merge's own readings go back: if 10 joined a panel that had 40, those 40 stay.
    db.MoveReadings(moved, source->id, undo, at);
    db.AfterPanelsChanged({source->id, target->id});
    tx.Commit();
    return MergeResult{undo, target->name, source->name, moved.size()};
  });
}

std::vector<ChangeRecord> Archive::Changes() {
  return Watched(*impl_, Deadline::Lookup, [&] {
    std::vector<ChangeRecord> changes;
    impl_->ForEachRow(sql::panels::kChanges, [&](soci::row& r) {
      // A null column leaves its optional field unset, so callers can tell "none" from a value.
      const auto given = [&](std::size_t i) { return r.get_indicator(i) == soci::i_ok; };
      ChangeRecord change;
      change.id = Impl::Int(r, 0);
      // A time that cannot be parsed becomes the default time point, so one odd entry does not
      // hide the rest of the log.
      change.atUtc = ParseUtc(Impl::Text(r, 1)).value_or(TimePoint{});
      change.action = Impl::Text(r, 2);
      if (given(3)) change.reading = Impl::Int(r, 3);
      if (given(4)) change.from = Impl::Text(r, 4);
      if (given(5)) change.into = Impl::Text(r, 5);
      change.host = Impl::Text(r, 6);
      change.device = Impl::Text(r, 7);
      change.programVersion = Impl::Text(r, 8);
      if (given(9)) change.undoes = Impl::Int(r, 9);
      if (given(10)) change.undoneBy = Impl::Int(r, 10);
      change.readings = Impl::Int(r, 11);
      changes.push_back(std::move(change));
    });
    return changes;
  });
}

}  // namespace kelvo::archive
