// The panels' kept states (panel_states, see stored_state.h): brought
// forward as readings are stitched in, computed again from a whole history,
// refreshed when the program's role table changed, and listed.

#include "archive/archive_impl.h"

#include <map>

#include "archive/panel_insight.h"

namespace kelvo::archive {

// Replays in a single transaction, committed after the last panel, the panels that kStale finds
// without a state or with one of another role table. An exception from a replay or from the commit
// ends the refresh quietly: PanelStates compares the versions too, so it still reports those
// panels as not fresh. A failure of the query itself reaches the caller.
void Archive::Impl::RefreshStates() {
  if (!keepsStates_) return;
  std::vector<ll> panels;
  const int current = insight::kRoleTableVersion;
  {
    // The ids are collected and the rowset closed by its block before the replays run other
    // statements on this connection and write the table this query reads.
    soci::rowset<soci::row> rows = (sql_.prepare << sql::states::kStale, soci::use(current));
    for (soci::row& r : rows) panels.push_back(Int(r, 0));
  }
  if (panels.empty()) return;
  try {
    Tx tx(*this);
    for (ll panel : panels) {
      engine_->LockPanel(panel);
      RecomputeState(panel);
    }
    tx.Commit();
  } catch (const std::exception&) {
    // A role that may only read: state --all replays those panels.
  }
}

// A receive time that does not parse becomes the default TimePoint instead of stopping the replay.
insight::TimelineReading Archive::Impl::TimelineReadingOf(ll id, const std::string& received) {
  const auto utc =
      std::chrono::floor<std::chrono::seconds>(ParseUtc(received).value_or(TimePoint{}));
  return {id, utc, LocalOf(utc)};
}

// The counts are the state's stamp: kPanelStates compares them with the history's highest seq and
// its number of stitched readings, so they must describe exactly the history the state has seen.
void Archive::Impl::SaveState(ll panel, const StoredState& stored, ll events, ll readings) {
  KeptStateRow row;
  row.roleVersion = stored.running.roleTableVersion;
  row.events = events;
  row.readings = readings;
  row.kinds = KindsOpen(stored.running);
  row.state = EncodeState(stored);
  engine_->SaveState(panel, row);
}

// Builds the state from nothing out of the stored events, gaps and stitched readings. The caller
// holds the panel's lock, so the three reads show one history.
void Archive::Impl::RecomputeState(ll panel) {
  if (!keepsStates_) return;
  const auto row = engine_->PanelById(panel);
  if (!row) return;
  insight::PanelTimeline timeline;
  timeline.model = row->model;
  const std::vector<HistoryEntry> events = engine_->HistoryEvents(panel);
  const std::map<ll, ll> offsets = SlotOffsets(panel);
  std::vector<std::int64_t> slots;
  slots.reserve(events.size());
  timeline.events.reserve(events.size());
  for (const HistoryEntry& e : events) {
    timeline.events.push_back({e.seq, RecordOf(e.key), e.reading});
    const auto it = offsets.find(e.reading);
    // The slot is the event's place in its own reading, counted from 1, as AdvanceState gives it:
    // after seq 10 with an overlap of 3, the first new event is seq 11 in slot 4, an offset of -7.
    // An event whose reading has no offset gets slot 0.
    slots.push_back(it != offsets.end() ? e.seq + it->second : 0);
  }
  {
    soci::rowset<soci::row> rows = (sql_.prepare << sql::states::kGaps, soci::use(panel));
    for (soci::row& r : rows)
      timeline.gaps.push_back({Int(r, 0), insight::GapKind::Discontinuity, Int(r, 1)});
  }
  std::string lastReceived;
  {
    soci::rowset<soci::row> rows =
        (sql_.prepare << sql::states::kStitchedReadings, soci::use(panel));
    for (soci::row& r : rows) {
      lastReceived = Text(r, 1);
      timeline.readings.push_back(TimelineReadingOf(Int(r, 0), lastReceived));
    }
  }
  StoredState stored{insight::RunningStateOf(timeline, slots), lastReceived};
  SaveState(panel, stored, static_cast<ll>(events.size()),
            static_cast<ll>(timeline.readings.size()));
}

// Brings the state forward by one reading instead of replaying the history. lastSeq and position
// are the values before this reading, though its rows are already written.
void Archive::Impl::AdvanceState(ll panel, PanelEnd& end, bool kept, const ReadingRow& reading,
                                 ll lastSeq, ll position, const StitchStep& step,
                                 std::span<const HistoryEvent> added) {
  if (!keepsStates_) return;
  if (!end.state) {
    // The kept row serves only if it stands exactly where this reading begins: with lastSeq 10 and
    // position 2 it must count 10 events and 2 readings. Otherwise the whole history is replayed,
    // this reading included.
    if (const auto row = engine_->LoadState(panel);
        row && row->roleVersion == insight::kRoleTableVersion && row->events == lastSeq &&
        row->readings == position)
      end.state = DecodeState(row->state);
    else if (lastSeq == 0 && position == 0)
      end.state = StoredState{insight::RunningState(reading.model), {}};  // a new history
    if (!end.state || end.state->running.roleTableVersion != insight::kRoleTableVersion) {
      end.state.reset();
      RecomputeState(panel);
      return;
    }
  }
  std::optional<StoredState>& stored = end.state;
  insight::RunningState& state = stored->running;
  if (step.gap) state.Gap();
  for (std::size_t i = 0; i < added.size(); ++i)
    state.Event({lastSeq + 1 + static_cast<ll>(i), RecordOf(added[i].key), reading.id},
                static_cast<ll>(step.overlap + 1 + i));
  state.Reading(TimelineReadingOf(reading.id, reading.received));
  stored->readingReceived = reading.received;
  if (kept)
    end.stateDirty = true;
  else
    SaveState(panel, *stored, lastSeq + static_cast<ll>(added.size()), position + 1);
}

// Writes what Stitch put off during a batch, once per panel however many readings it got. Clearing
// the flags makes a second call write nothing new.
void Archive::Impl::FlushStates() {
  for (auto& [panel, end] : ends_) {
    if (end.lastRecordDirty && !end.keys.empty()) {
      engine_->SetLastRecord(panel, end.keys.back());
      end.lastRecordDirty = false;
    }
    if (end.stateDirty && end.state) {
      SaveState(panel, *end.state, end.lastSeq, end.lastPosition);
      end.stateDirty = false;
    }
  }
}

std::vector<PanelStateEntry> Archive::PanelStates(unsigned kinds) {
  return Watched(*impl_, Deadline::Lookup, [&] {
    Impl& db = *impl_;
    std::vector<PanelStateEntry> entries;
    if (!db.keepsStates_) {
      for (const PanelInfo& panel : PanelRows(db, true)) {
        PanelStateEntry entry;
        entry.panel = panel.name;
        entry.model = panel.model;
        entries.push_back(std::move(entry));
      }
      return entries;
    }
    // The panels Panels lists, in its order; a kept state is the history's
    // when it was made from as many events and readings as it has now, with
    // the program's role table.
    const int current = insight::kRoleTableVersion;
    soci::rowset<soci::row> rows =
        (db.sql_.prepare << sql::states::kPanelStates, soci::use(current));
    for (soci::row& r : rows) {
      PanelStateEntry entry;
      entry.panel = Impl::Text(r, 0);
      entry.model = static_cast<int>(Impl::Int(r, 1));
      // A panel with no kept state gives 0 here, as comparing with NULL is never true, so its NULL
      // kinds and state are not read.
      entry.fresh = Impl::Int(r, 3) == 1;
      if (entry.fresh) {
        entry.kinds = static_cast<unsigned>(Impl::Int(r, 2));
        // Only states with one of the asked kinds are decoded; the other fresh panels return their
        // kinds alone.
        if ((entry.kinds & kinds) != 0) {
          entry.kept = DecodeState(Impl::Text(r, 4));
          if (!entry.kept || entry.kept->running.roleTableVersion != current) entry.fresh = false;
        }
      }
      entries.push_back(std::move(entry));
    }
    return entries;
  });
}

void Archive::RecomputeState(const std::string& panel) {
  Retried(*impl_, Deadline::Bulk, [&] {
    Impl& db = *impl_;
    Impl::Tx tx(db);
    const auto row = db.engine_->PanelByName(panel);
    if (!row) throw Refusal("there is no panel \"" + panel + "\"");
    db.engine_->LockPanel(row->id);
    db.ends_.erase(row->id);
    db.RecomputeState(row->id);
    tx.Commit();
    return 0;
  });
}

}  // namespace kelvo::archive
