#pragma once
// What the archive's files share (archive_open.cpp, archive_store.cpp, ...):
// the connection with its engine, its transactions, the ends of the panels'
// histories an open batch keeps, and the guards that turn the engine's
// failures into ArchiveError. Private to src/archive.

#include <soci/soci.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_sql.h"
#include "archive/statements.h"
#include "archive/stored_state.h"
#include "common/version.h"
#include "insight/running_state.h"

namespace kelvo::archive {

using ll = long long;

// libpq's and SQLite's messages run over several lines (SOCI puts its own
// first); shown as one line, without the statement SOCI quotes.
std::string OneLine(const std::string& message);
// What a failure of the engine means, said for a technician's log.
std::string Cause(const std::exception& error);
// The computer's name, for the log of changes.
std::string HostName();

class Archive::Impl {
 public:
  Impl(std::unique_ptr<Statements> engine, std::string where)
      : engine_(std::move(engine)), sql_(engine_->Session()), where_(std::move(where)) {}

  // Declared first, so that they outlive an open batch.
  std::unique_ptr<Statements> engine_;
  soci::session& sql_;  // the engine's connection, for the statements alike on both
  std::string where_;
  // Where a transaction run again is said (OpenOptions::onWait).
  std::function<void(const std::string&)> onWait_;

  // A write transaction (see Statements::Begin). Inside a batch it is a
  // savepoint, a failed step undone alone; or, for the stores of a bulk
  // import, nothing (a savepoint per capture copies every page it touches),
  // and a failed step spoils the batch, which is then undone whole.
  enum class Nested { Savepoint, Spoils };
  class Tx {
   public:
    explicit Tx(Impl& db, Nested nested = Nested::Savepoint)
        : db_(db), nested_(db.depth_ > 0), savepoint_(nested == Nested::Savepoint) {
      if (!nested_) {
        db_.engine_->Begin();
      } else if (savepoint_) {
        // Undoing the savepoint forgets the panel ends: the states brought
        // forward before it are written first.
        db_.FlushStates();
        db_.sql_ << sql::tx::kSavepoint;
      }
      ++db_.depth_;
    }
    ~Tx() {
      --db_.depth_;
      if (done_) return;
      db_.ends_.clear();
      if (nested_ && !savepoint_) {
        db_.spoiled_ = true;
        return;
      }
      try {
        if (nested_) {
          db_.sql_ << sql::tx::kRollbackToSavepoint;
          db_.sql_ << sql::tx::kReleaseSavepoint;
        } else {
          db_.sql_ << sql::tx::kRollback;
        }
      } catch (...) {
      }
    }
    void Commit() {
      if (!nested_) {
        db_.ends_.clear();
        if (db_.spoiled_) throw ArchiveError("a capture of this batch could not be stored");
        db_.engine_->AnnounceChange();
        db_.sql_ << sql::tx::kCommit;
      } else if (savepoint_) {
        db_.sql_ << sql::tx::kReleaseSavepoint;
      }
      done_ = true;
    }

   private:
    Impl& db_;
    bool nested_;
    bool savepoint_;
    bool done_ = false;
  };

  std::string identity_;

  // The archive's UUID; one is made when there is none and the archive is
  // opened for writing (by a role allowed to add it).
  std::string ReadIdentity(bool write);

  bool spoiled_ = false;  // a step of the open batch failed
  bool batches_ = false;  // a batch was begun
  std::unique_ptr<Tx> batch_;
  int depth_ = 0;

  int Version();

  // Brings the schema to `target` in one transaction: an archive is either
  // migrated whole or left as it was. Histories are built from the readings
  // when the archive had none (version 1). `version` is the archive's
  // version as just read.
  void Migrate(int target, int version);

  // Whether the archive has panel_states (an archive of an earlier version
  // opened with OpenOptions::targetVersion has none).
  bool keepsStates_ = false;
  std::size_t searchReadAhead_ = 0;  // OpenOptions::searchReadAhead

  // Computes again, in a transaction of their own, the states kept with
  // another version of the role table (or none): when the program's table
  // changed. Left to the replay of state --all when the role may not write
  // them.
  void RefreshStates();

  // The receive time of a reading as the timeline holds it.
  static insight::TimelineReading TimelineReadingOf(ll id, const std::string& received);

  void SaveState(ll panel, const StoredState& stored, ll events, ll readings);

  // The panel's kept state computed from its whole history.
  void RecomputeState(ll panel);

  // The end of a panel's history: its last reading and last events.
  struct PanelEnd {
    bool any = false;  // a reading is stitched in
    std::string lastReceived, lastSha;
    ll lastNewest = 0, lastPosition = 0;
    std::vector<RecordKey> keys;  // the last events, oldest first
    ll lastSeq = 0;
    // The kept state at this end, once read; not yet written when dirty.
    std::optional<StoredState> state;
    bool stateDirty = false;
    bool lastRecordDirty = false;  // keys.back() not yet written as last_record
  };
  // A panel's ring holds 512 events: a reading overlaps at most that many.
  static constexpr std::size_t kKeptKeys = 512;

  // Brings the panel's kept state forward over what stitching a reading
  // appended (the history had `lastSeq` events and `position` readings):
  // from the kept state when it is that of the history before, else from
  // the whole history.
  //
  // Within a batch the state stays with the panel's end (see Stitch) and is
  // written once the batch commits (FlushStates), not at every store.
  void AdvanceState(ll panel, PanelEnd& end, bool kept, const ReadingRow& reading, ll lastSeq,
                    ll position, const StitchStep& step, std::span<const HistoryEvent> added);

  // Writes the states and last records brought forward in the open batch.
  void FlushStates();

  template <typename F>
  void ForEachRow(const char* query, F&& f) {
    soci::rowset<soci::row> rows = (sql_.prepare << query);
    for (soci::row& r : rows) f(r);
  }

  // Integer column of a row, whatever width the engine gives it.
  static ll Int(soci::row& r, std::size_t i) {
    if (r.get_indicator(i) == soci::i_null) return 0;
    switch (r.get_properties(i).get_data_type()) {
      case soci::dt_integer:
        return r.get<int>(i);
      case soci::dt_long_long:
        return r.get<ll>(i);
      case soci::dt_unsigned_long_long:
        return static_cast<ll>(r.get<unsigned long long>(i));
      case soci::dt_double:
        return static_cast<ll>(r.get<double>(i));
      case soci::dt_string:
        return std::stoll(r.get<std::string>(i));
      default:
        return 0;
    }
  }
  static std::string Text(soci::row& r, std::size_t i) {
    if (r.get_indicator(i) == soci::i_null) return {};
    return r.get<std::string>(i);
  }

  static std::string NowUtc() {
    return FormatUtc(std::chrono::time_point_cast<std::chrono::milliseconds>(Clock::now()));
  }

  // A new reading, in `panel` from the start when given (see SetPanel).
  // The row as stitching reads it, when inserted.
  std::optional<ReadingRow> InsertReading(const Capture& capture, const std::string& sha,
                                          Verdict verdict, const std::vector<RecordKey>& eventKeys,
                                          std::optional<ll> panel);

  PanelRow PanelForAssignment(const std::string& name, int model);

  // Refusal text when a reading may not go into a panel, else empty.
  static std::string AssignmentRefusal(const ReadingRow& reading, const PanelRow& panel);

  // Who the changes of this connection are recorded as made by.
  std::string host_ = HostName();
  std::string program_ = std::string(program_invocation_short_name) + " " KELVO_VERSION;

  // The device and program a change is made by: a capture's, else the
  // connection's author (no device).
  struct Author {
    std::string device;
    std::string program;
  };
  Author Own() const { return {std::string(), program_}; }

  // Moves a reading to a panel from the panel it was in (nullopt: none) and
  // notes the move, in the log of assignments and the log of changes; a
  // reading inserted in its panel already (`inserted`) has only the move
  // noted.
  void SetPanel(ll reading, std::optional<ll> from, const PanelRow& into, const Author& by,
                bool inserted = false);

  ChangeNote Note(std::string_view action, const std::string& at, const Author& by) const;

  // The readings of a panel, by id.
  std::vector<ll> ReadingsOf(ll panel);

  // Moves readings to a panel, each move noted in the log of assignments,
  // and lists them with the change that moved them.
  void MoveReadings(const std::vector<ll>& readings, ll panel, ll change, const std::string& at);

  // Two panels locked in the order of their ids (two merges of the same
  // panels at once wait for each other rather than deadlock).
  void LockPanels(ll a, ll b);

  // Stitches a complete reading, just assigned to the panel, into its history:
  // appended when it is the latest by receive time, else the panel's history
  // is built again from all its readings.
  StitchStep Stitch(const ReadingRow& reading, ll panel, std::span<const RecordKey> events);

  void ReadEnd(ll panel, PanelEnd& end);

  // Panel ends read during the open batch (see Stitch); forgotten whenever a
  // transaction or savepoint is undone and when the batch ends.
  std::map<ll, PanelEnd> ends_;

  StitchStep StepOf(ll reading);

  void AfterPanelsChanged(const std::vector<ll>& panels);

  // Removes a panel's history (a reading's place in it among them).
  void ForgetHistory(ll panel);

  void RebuildHistory(ll panel);

  // Assigns inside an open transaction, as made by `by`; returns the
  // refusal, if any.
  std::string AssignIn(const ReadingRow& reading, const std::string& name, StoreResult& result,
                       std::span<const RecordKey> events, const Author& by);

  std::vector<SearchHit> RunSearch(const SearchQuery& query, int variant, ll from, ll to, ll limit);
  void MergeSearch(const SearchQuery& query, const std::function<bool(const SearchHit&)>& each);

  // What turns a history event's seq into its place in its reading, by
  // reading: a reading's events in the history are the run of seqs after
  // those of the readings stitched before it, and follow the `overlap` of
  // its first events that the history had already.
  std::map<ll, ll> SlotOffsets(ll panel);
};

template <typename F>
auto Guarded(const std::string& where, F&& f, const Statements* engine = nullptr) -> decltype(f()) {
  try {
    return f();
  } catch (const ArchiveError&) {
    throw;
  } catch (const std::exception& error) {
    if (const char* conflict = engine != nullptr ? engine->ConflictOf(error) : nullptr) {
      // The server's first line only: its details name locks and who
      // "blocked" whom, which is no lock held on the archive.
      std::string first = OneLine(
          std::string(error.what()).substr(0, std::string(error.what()).find_first_of("\r\n")));
      throw ServerConflict("archive " + where + ": " + conflict + " (" + first + ")");
    }
    throw ArchiveError("archive " + where + ": " + Cause(error));
  }
}

// Guarded, with the engine watching each statement against the deadline of
// its kind: a statement the server leaves unanswered (a server stopped, not
// gone) closes the connection and fails with that said.
template <typename F>
auto Watched(Archive::Impl& db, Deadline kind, F&& f) -> decltype(f()) {
  const auto watch = db.engine_->Watch(kind);
  try {
    return Guarded(db.where_, f, db.engine_.get());
  } catch (const ArchiveError&) {
    const std::string expired = db.engine_->Expired();
    if (expired.empty()) throw;
    throw ArchiveError("archive " + db.where_ + ": " + expired);
  }
}

// How many times a transaction the server ended for a conflict with another
// program's is run in all before the failure is given up to the caller.
inline constexpr int kConflictTries = 5;

// After the conflict of try `tries`: says that the transaction is run again
// and waits a moment (longer each time, and unlike the other program's, so
// that the two do not meet again at once); throws the conflict, with how
// many tries it had, when that was the last.
void AfterConflict(Archive::Impl& db, const ServerConflict& conflict, int tries);

// Watched, and run again from its start when the server ends it for a
// conflict with another program's transaction (see ServerConflict): for the
// functions that write in a transaction of their own. Inside an open batch
// the conflict ends the batch, which its caller runs again (StoreBatch).
template <typename F>
auto Retried(Archive::Impl& db, Deadline kind, F&& f) -> decltype(f()) {
  for (int tries = 1;; ++tries) {
    try {
      return Watched(db, kind, f);
    } catch (const ServerConflict& conflict) {
      if (db.depth_ > 0 || db.batch_) throw;
      AfterConflict(db, conflict, tries);
    }
  }
}

// The panels with their counts: every one, or only those listed to the
// technician. A panel no reading belongs to any more (a name mistyped and
// then corrected), or one of no model (made by imports that named none),
// is kept but listed nowhere.
std::vector<PanelInfo> PanelRows(Archive::Impl& impl, bool listedOnly);

}  // namespace kelvo::archive
