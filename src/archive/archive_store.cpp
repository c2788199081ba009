// Storing readings, written once for both engines over the engine's
// statements (statements.h): a capture stored and assigned, stitched into
// its panel's history (appended, or the history built again), batches of
// many, and the panels a reading would continue (Suggest).

#include "archive/archive_impl.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <utility>

#include "archive/sha256.h"

namespace kelvo::archive {

// Gives no row when the engine inserted none, which Store takes as the same capture stored by
// another program. Otherwise the row is made from the values just written, without reading them
// back.
std::optional<ReadingRow> Archive::Impl::InsertReading(const Capture& capture,
                                                       const std::string& sha, Verdict verdict,
                                                       const std::vector<RecordKey>& eventKeys,
                                                       std::optional<ll> panel) {
  NewReading reading;
  reading.sha256 = sha;
  reading.model = ModelNumber(capture.model);
  reading.raw = capture.raw;
  reading.verdict = VerdictName(verdict);
  reading.events = static_cast<int>(eventKeys.size());
  // Orders readings received at the same moment (dump files copied in one
  // go): the one whose newest event is later comes later.
  reading.newestEvent = eventKeys.empty() ? 0 : EventTimeOf(eventKeys.back()).value_or(0);
  // Stitch compares this text and kCompleteReadings sorts by it, so its format must sort as time
  // does.
  reading.receivedUtc = FormatUtc(capture.receivedUtc);
  reading.device = capture.device;
  reading.programVersion = capture.programVersion;
  reading.archivedUtc = NowUtc();
  reading.panel = panel;
  const std::optional<ll> id = engine_->InsertReading(reading);
  if (!id) return std::nullopt;
  return ReadingRow{*id, reading.model, verdict, panel, reading.receivedUtc, reading.newestEvent,
                    sha};
}

// Finds the panel or makes it. A panel found may be of another model than the one asked for, so
// callers compare the models themselves before using it.
PanelRow Archive::Impl::PanelForAssignment(const std::string& name, int model) {
  if (std::string problem = NameProblem(name); !problem.empty()) throw Refusal(problem);
  if (auto row = engine_->PanelByName(name)) return *row;
  // Another program may make the same panel at the same time: its row
  // then counts (the insert waits for that program's transaction).
  if (const auto id = engine_->CreatePanel(name, model, NowUtc())) {
    // Within a batch its end is known: nothing stitched, nothing kept.
    if (batch_) {
      PanelEnd& end = ends_[*id];
      if (keepsStates_) end.state = StoredState{insight::RunningState(model), {}};
    }
    return PanelRow{*id, model, name};
  }
  if (auto row = engine_->PanelByName(name)) return *row;
  throw ArchiveError("panel \"" + name + "\" could not be made");
}

// Returns an empty string when the reading may join. Model 0 is refused first, because a reading
// and a panel that both have model 0 would pass the comparison below.
std::string Archive::Impl::AssignmentRefusal(const ReadingRow& reading, const PanelRow& panel) {
  if (reading.model == 0)
    return "reading " + std::to_string(reading.id) +
           " was received with no panel model chosen and cannot belong to a panel";
  if (reading.model != panel.model)
    return "reading " + std::to_string(reading.id) + " is of model " +
           std::to_string(reading.model) + ", panel \"" + panel.name + "\" is a KELVO " +
           std::to_string(panel.model);
  return {};
}

// Moves the reading and records the move, with one time for the assignment and the log. It leaves
// both histories alone: the caller rebuilds the old one and stitches into the new one. With
// inserted set, the reading's row already carries the panel and only the records are written.
void Archive::Impl::SetPanel(ll reading, std::optional<ll> from, const PanelRow& into,
                             const Author& by, bool inserted) {
  const std::string at = NowUtc();
  if (!inserted) engine_->SetPanel(reading, into.id);
  engine_->NoteAssignment(reading, into.id, at);
  ChangeNote note = Note("assign", at, by);
  note.reading = reading;
  if (from) {
    note.fromPanel = from;
    // The log keeps names beside ids, so an entry still shows what a panel was called then after
    // it is renamed.
    if (const auto row = engine_->PanelById(*from)) note.fromName = row->name;
  }
  note.intoPanel = into.id;
  note.intoName = into.name;
  engine_->AddChange(note);
}

ChangeNote Archive::Impl::Note(std::string_view action, const std::string& at,
                               const Author& by) const {
  ChangeNote note;
  note.atUtc = at;
  note.action = action;
  note.host = host_;
  note.device = by.device;
  note.programVersion = by.program;
  return note;
}

// Adds a complete reading to the panel's history: appended when it comes last in stitching order,
// otherwise by building the whole history again. The reading must already be assigned to the
// panel, since the rebuild finds its readings by panel id.
StitchStep Archive::Impl::Stitch(const ReadingRow& reading, ll panel,
                                 std::span<const RecordKey> events) {
  engine_->LockPanel(panel);
  // Within a batch the panel's end is read once and then kept: the batch's
  // transaction holds the write lock (SQLite) or the panel's row lock
  // (PostgreSQL) until it ends, so nobody else changes that end meanwhile.
  PanelEnd fresh;
  PanelEnd* end = &fresh;
  const bool kept = batch_ != nullptr;
  if (auto it = ends_.find(panel); kept && it != ends_.end()) {
    end = &it->second;
  } else {
    ReadEnd(panel, fresh);
    if (kept) end = &ends_.insert_or_assign(panel, std::move(fresh)).first->second;
  }
  // The same order as kCompleteReadings: receive time, then newest event, then hash. If the last
  // stitched reading came at 10:00 and this one at 09:00, it belongs earlier in the history and
  // could change every overlap after it, so appending would give another history than a rebuild. A
  // panel with nothing stitched skips the test.
  if (end->any && std::tie(reading.received, reading.newest, reading.sha) <
                      std::tie(end->lastReceived, end->lastNewest, end->lastSha)) {
    ends_.erase(panel);
    RebuildHistory(panel);
    // The rebuild has stitched this reading along with the rest, so its step is read back from the
    // tables.
    return StepOf(reading.id);
  }
  // The keys held may be too few to find the full overlap. With 500 keys held of a history of
  // 2000, a reading of 800 events needs the last 800; with all 300 keys of a history of 300 held,
  // there is nothing more to fetch.
  if (end->keys.size() < events.size() && static_cast<ll>(end->keys.size()) < end->lastSeq)
    end->keys = engine_->Tail(panel, events.size()).keys;
  const std::size_t take = std::min(end->keys.size(), events.size());
  // The last take keys: with 5 held and 3 events, those from index 2 on.
  const std::span<const RecordKey> tail(end->keys.data() + (end->keys.size() - take), take);
  const ll lastSeq = end->lastSeq;
  const StitchStep step = PlanStitch(tail, events);
  // Filed under the seq before the new events: with lastSeq 10, the gap lies between events 10 and
  // 11.
  if (step.gap) engine_->InsertGap(panel, lastSeq, step.gapKind, reading.id);
  std::vector<HistoryEvent> added;
  // The min keeps the unsigned subtraction from wrapping around.
  added.reserve(events.size() - std::min(step.overlap, events.size()));
  for (std::size_t i = step.overlap; i < events.size(); ++i)
    added.push_back({events[i], reading.id});
  engine_->InsertEvents(panel, lastSeq + 1, added);
  engine_->InsertStitched(reading.id, panel, end->lastPosition + 1, step);
  // Within a batch the panel's last record is written with its state.
  if (!added.empty() && !kept) engine_->SetLastRecord(panel, added.back().key);
  if (!added.empty() && kept) end->lastRecordDirty = true;
  // After the inserts, because it may replay the history from the tables, and before the end moves
  // on below, because it needs the seq and position from before this reading.
  AdvanceState(panel, *end, kept, reading, lastSeq, end->lastPosition, step, added);
  if (kept) {
    for (const HistoryEvent& event : added) end->keys.push_back(event.key);
    // Only the newest keys stay, so a long batch does not hold whole histories in memory; the last
    // one remains the panel's last record for FlushStates.
    if (end->keys.size() > kKeptKeys)
      end->keys.erase(end->keys.begin(), end->keys.end() - static_cast<std::ptrdiff_t>(kKeptKeys));
    end->lastSeq += static_cast<ll>(added.size());
    end->any = true;
    end->lastReceived = reading.received;
    end->lastNewest = reading.newest;
    end->lastSha = reading.sha;
    ++end->lastPosition;
  }
  return step;
}

// Expects a new PanelEnd: for a panel with nothing stitched, the fields of the last reading are
// left as they were.
void Archive::Impl::ReadEnd(ll panel, PanelEnd& end) {
  if (const auto last = engine_->LastStitched(panel)) {
    end.any = true;
    end.lastReceived = last->received;
    end.lastNewest = last->newest;
    end.lastSha = last->sha;
    end.lastPosition = last->position;
  }
  HistoryTail tail = engine_->Tail(panel, kKeptKeys);
  end.keys = std::move(tail.keys);
  end.lastSeq = tail.lastSeq;
}

// Reads back the step an earlier stitching stored. A reading that was never stitched, such as an
// incomplete one, has no row and gives zero overlap, zero new events and no gap.
StitchStep Archive::Impl::StepOf(ll reading) {
  StitchStep step;
  ll overlap = 0, added = 0;
  sql_ << sql::store::kStitchedStep, soci::use(reading), soci::into(overlap), soci::into(added);
  step.overlap = static_cast<std::size_t>(overlap);
  step.newEvents = static_cast<std::size_t>(added);
  std::string kind;
  soci::indicator ind = soci::i_null;
  sql_ << sql::store::kGapOfReading, soci::use(reading), soci::into(kind, ind);
  if (sql_.got_data() && ind == soci::i_ok) {
    step.gap = true;
    step.gapKind = GapKindFromName(kind);
  }
  return step;
}

// Removes only what can be derived again; the readings and their raw bytes stay. The panel's last
// record and kept state still describe the old history until RebuildHistory replaces them.
void Archive::Impl::ForgetHistory(ll panel) {
  engine_->LockPanel(panel);
  ends_.erase(panel);
  sql_ << sql::store::kForgetEvents, soci::use(panel);
  sql_ << sql::store::kForgetGaps, soci::use(panel);
  sql_ << sql::store::kForgetStitched, soci::use(panel);
}

// Decodes the raw bytes of the panel's complete readings again and stitches them in memory in
// kCompleteReadings' order, then writes the events and gaps together.
void Archive::Impl::RebuildHistory(ll panel) {
  ForgetHistory(panel);
  std::vector<std::pair<ll, int>> readings;
  {
    soci::rowset<soci::row> rows =
        (sql_.prepare << sql::store::kCompleteReadings, soci::use(panel));
    for (soci::row& r : rows) readings.emplace_back(Int(r, 0), static_cast<int>(Int(r, 1)));
  }
  StitchedHistory history;
  ll position = 0;
  for (const auto& [id, model] : readings) {
    const DecodedCapture decoded = DecodeCapture(engine_->RawBytes(id), model);
    const StitchStep step = history.Append(id, decoded.events);
    // Positions run from 1, so after three readings the next one Stitch appends gets 4.
    engine_->InsertStitched(id, panel, ++position, step);
  }
  engine_->InsertEvents(panel, 1, history.events);
  for (const HistoryGap& gap : history.gaps)
    engine_->InsertGap(panel, static_cast<ll>(gap.afterSeq), gap.kind, gap.reading);
  // An empty history clears the last record, which also takes the panel out of kPanelEnds and so
  // out of Suggest.
  engine_->SetLastRecord(
      panel, history.events.empty() ? std::nullopt : std::optional(history.events.back().key));
  // Last, since it reads back the events, gaps and readings written above.
  RecomputeState(panel);
}

// Returns the reason for a refusal, or an empty string once the reading is in the panel. The
// reasons are checked before the reading moves, so a refused one stays where it was.
std::string Archive::Impl::AssignIn(const ReadingRow& reading, const std::string& name,
                                    StoreResult& result, std::span<const RecordKey> events,
                                    const Author& by) {
  if (std::string problem = NameProblem(name); !problem.empty()) return problem;
  const PanelRow panel = PanelForAssignment(name, reading.model);
  if (std::string refusal = AssignmentRefusal(reading, panel); !refusal.empty()) return refusal;
  // Already in this panel: nothing is written or logged, and the result repeats what its stitching
  // once added.
  if (reading.panel && *reading.panel == panel.id) {
    result.panel = panel.name;
    const StitchStep step = StepOf(reading.id);
    result.newEvents = step.newEvents;
    if (step.gap) result.gap = step.gapKind;
    return {};
  }
  // Both panels locked before the reading moves, in one order.
  if (reading.panel)
    LockPanels(*reading.panel, panel.id);
  else
    engine_->LockPanel(panel.id);
  SetPanel(reading.id, reading.panel, panel, by);
  // After the move, or the rebuild would still find the reading in its old panel. Before the
  // stitching, so that its old history_readings row is gone when the new one is added.
  if (reading.panel) RebuildHistory(*reading.panel);
  result.panel = panel.name;
  // An incomplete reading belongs to its panel but adds nothing to the history.
  if (reading.verdict == Verdict::Complete) {
    const StitchStep step = Stitch(reading, panel.id, events);
    result.newEvents = step.newEvents;
    if (step.gap) result.gap = step.gapKind;
  }
  return {};
}

// Hashes and decodes once, outside the part that may be retried. A capture counts as archived
// already when both hash and model match, so the same bytes under another model are another
// reading.
StoreResult Archive::Store(const Capture& capture) {
  if (capture.raw.empty() || capture.raw.size() > kMaxCaptureBytes)
    throw std::invalid_argument("a capture of " + std::to_string(capture.raw.size()) +
                                " bytes is no serial read");
  const std::string sha = Sha256Hex(capture.raw);
  const DecodedCapture decoded = DecodeCapture(capture.raw, ModelNumber(capture.model));
  return Retried(*impl_, Deadline::Bulk, [&] {
    Impl& db = *impl_;
    Impl::Tx tx(db, Impl::Nested::Spoils);
    StoreResult result;
    result.verdict = decoded.verdict;
    result.events = decoded.events.size();
    const int model = ModelNumber(capture.model);
    std::optional<std::int64_t> existing = db.engine_->ReadingByHash(sha, model);
    std::optional<ReadingRow> row;
    if (!existing) {
      // A new reading for a panel it may join goes in with its panel (a
      // reading's row, raw bytes and all, is not written twice); any other
      // is assigned below, or refused, as an archived one would be.
      std::optional<PanelRow> panel;
      if (capture.panel && NameProblem(*capture.panel).empty() && model != 0) {
        panel = db.PanelForAssignment(*capture.panel, model);
        if (panel->model != model)
          panel.reset();
        else  // before the reading: one lock first, as every writer takes it
          db.engine_->LockPanel(panel->id);
      }
      row = db.InsertReading(capture, sha, decoded.verdict, decoded.events,
                             panel ? std::optional(panel->id) : std::nullopt);
      if (row) {
        result.isNew = true;
        result.readingId = row->id;
        if (panel) {
          db.SetPanel(row->id, std::nullopt, *panel, {capture.device, capture.programVersion},
                      true);
          result.panel = panel->name;
          if (row->verdict == Verdict::Complete) {
            const StitchStep step = db.Stitch(*row, panel->id, decoded.events);
            result.newEvents = step.newEvents;
            if (step.gap) result.gap = step.gapKind;
          }
          tx.Commit();
          return result;
        }
      } else {
        // Another program stored the same capture meanwhile: it counts.
        existing = db.engine_->ReadingByHash(sha, model);
        if (!existing) throw ArchiveError("a reading stored meanwhile could not be found");
      }
    }
    if (existing) {
      // The archived verdict replaces the one decoded just now. A reading found in no panel goes
      // on to the assignment below, as a new one would.
      row = db.engine_->ReadingById(*existing);
      result.readingId = *existing;
      result.verdict = row->verdict;
      if (row->panel) {
        const auto panel = db.engine_->PanelById(*row->panel);
        result.panel = panel->name;
        if (capture.panel && *capture.panel != panel->name)
          result.refusal = "reading " + std::to_string(*existing) +
                           " is already archived in panel \"" + panel->name +
                           "\"; move it with assign";
        tx.Commit();
        return result;
      }
    }
    // A refusal here is reported in the result and the transaction still commits, so the capture
    // is archived even when it cannot join the panel.
    if (capture.panel)
      result.refusal = db.AssignIn(*row, *capture.panel, result, decoded.events,
                                   {capture.device, capture.programVersion});
    tx.Commit();
    return result;
  });
}

// Stores all the captures in one batch, or none when an exception leaves it. After a conflict it
// starts over from the first capture, so each is called again for indexes it has already had;
// restart tells the caller to drop those results.
void Archive::StoreBatch(std::span<const Capture> captures,
                         const std::function<void(std::size_t, const StoreResult&)>& each,
                         const std::function<void()>& restart,
                         std::span<const std::string> digests) {
  // The digests serve only when there is one for each capture, and only for asking ahead: Store
  // computes its own hash.
  const bool hinted = digests.size() == captures.size();
  bool ahead = impl_->engine_->AsksAhead();
  for (int conflicts = 0;;) {
    try {
      BeginBatch();
      if (ahead) {
        std::vector<ExpectedReading> expected;
        expected.reserve(captures.size());
        for (std::size_t i = 0; i < captures.size(); ++i) {
          const Capture& capture = captures[i];
          // A capture of a wrong size is left out here; Store then throws on it, and that abandons
          // the whole batch.
          if (!capture.raw.empty() && capture.raw.size() <= kMaxCaptureBytes)
            expected.push_back({hinted ? digests[i] : Sha256Hex(capture.raw),
                                ModelNumber(capture.model), capture.panel});
        }
        Watched(*impl_, Deadline::Bulk, [&] {
          impl_->engine_->Expect(expected);
          return 0;
        });
      }
      for (std::size_t i = 0; i < captures.size(); ++i) {
        const StoreResult result = Store(captures[i]);
        if (each) each(i, result);
      }
      CommitBatch();
      return;
    } catch (const StoredMeanwhile&) {
      AbandonBatch();
      // Asking ahead is given up after the first such failure. Without it the exception goes to
      // the caller, so this path repeats the batch once at most.
      if (!ahead) throw;
      ahead = false;
      if (restart) restart();
    } catch (const ServerConflict& conflict) {
      // Ended by the server for another program's transaction: run again
      // from the start, a few times.
      AbandonBatch();
      AfterConflict(*impl_, conflict, ++conflicts);
      if (restart) restart();
    } catch (...) {
      AbandonBatch();
      throw;
    }
  }
}

// Unlike Store, it throws on a refusal, before the commit. The events are decoded again from the
// raw bytes because stitching needs all of the reading's events, not just those it added.
StoreResult Archive::Assign(std::int64_t readingId, const std::string& panel) {
  return Retried(*impl_, Deadline::Bulk, [&] {
    Impl& db = *impl_;
    Impl::Tx tx(db);
    const auto row = db.engine_->ReadingById(readingId);
    if (!row) throw Refusal("there is no reading " + std::to_string(readingId));
    const std::vector<std::uint8_t> raw = db.engine_->RawBytes(readingId);
    const DecodedCapture decoded = DecodeCapture(raw, row->model);
    StoreResult result;
    result.readingId = readingId;
    result.verdict = row->verdict;
    result.events = decoded.events.size();
    const std::string refusal = db.AssignIn(*row, panel, result, decoded.events, db.Own());
    if (!refusal.empty()) throw Refusal(refusal);
    tx.Commit();
    return result;
  });
}

// Returns the panels whose histories end with the longest run of the reading's first events, by
// name when several tie. An unknown, incomplete or empty reading gets no suggestions.
std::vector<Suggestion> Archive::Suggest(std::int64_t readingId) {
  return Watched(*impl_, Deadline::Lookup, [&] {
    Impl& db = *impl_;
    db.FlushStates();  // the last records of the open batch
    std::vector<Suggestion> best;
    const auto row = db.engine_->ReadingById(readingId);
    if (!row || row->verdict != Verdict::Complete) return best;
    const DecodedCapture decoded = DecodeCapture(db.engine_->RawBytes(readingId), row->model);
    if (decoded.events.empty()) return best;
    // A history that ends with a run of the reading's first events ends
    // with one of the reading's events.
    std::set<ll> candidates;
    {
      // Comparing last records spares reading the tail of every panel. For a reading of events C,
      // D, E, a history ending in D is a candidate and one ending in X is not.
      const std::set<RecordKey> keys(decoded.events.begin(), decoded.events.end());
      const int model = row->model;
      soci::rowset<soci::row> rows = (db.sql_.prepare << sql::store::kPanelEnds, soci::use(model));
      for (soci::row& r : rows)
        if (keys.count(FromColumn(Impl::Int(r, 1))) > 0) candidates.insert(Impl::Int(r, 0));
    }
    for (ll panel : candidates) {
      if (row->panel && *row->panel == panel) continue;
      // The overlap cannot be longer than the reading, so a longer tail would tell nothing more.
      const HistoryTail tail = db.engine_->Tail(panel, decoded.events.size());
      const std::size_t overlap = Overlap(tail.keys, decoded.events);
      if (overlap == 0) continue;
      // Only the largest overlap is kept: with 3, 5 and 5 in turn, the first 5 clears the 3 and
      // the second joins it.
      if (!best.empty() && overlap < best.front().overlap) continue;
      if (!best.empty() && overlap > best.front().overlap) best.clear();
      best.push_back(
          {db.engine_->PanelById(panel)->name, overlap, decoded.events.size() - overlap});
    }
    std::sort(best.begin(), best.end(),
              [](const Suggestion& a, const Suggestion& b) { return a.panel < b.panel; });
    return best;
  });
}

}  // namespace kelvo::archive
