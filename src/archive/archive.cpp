// The archive written once for both engines: storing, assigning, stitching,
// suggesting, searching and migrating, over the engine's statements
// (statements.h) and, where both engines take the same SQL, over their
// connection. Archive::Open is the one place that picks the engine.

#include "archive/archive.h"

#include <soci/soci.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <utility>

#include "archive/panel_insight.h"
#include "archive/schema.h"
#include "archive/sha256.h"
#include "archive/statements.h"
#include "archive/stored_state.h"
#include "common/codepage.h"
#include "common/text_escape.h"
#include "common/version.h"
#include "insight/running_state.h"

namespace kelvo::archive {

namespace {

using ll = long long;

std::string Lowered(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// libpq's and SQLite's messages run over several lines (SOCI puts its own
// first); shown as one line, without the statement SOCI quotes.
std::string OneLine(const std::string& message) {
  std::string line;
  for (char c : message.substr(0, message.find(" while preparing \""))) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    if (c == ' ' && (line.empty() || line.back() == ' ')) continue;
    line.push_back(c);
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::string Cause(const std::exception& error) {
  const std::string message = OneLine(error.what());
  const std::string lower = Lowered(message);
  if (lower.find("readonly") != std::string::npos || lower.find("read-only") != std::string::npos)
    return "the archive is read-only (" + message + ")";
  if (lower.find("disk is full") != std::string::npos ||
      lower.find("no space") != std::string::npos)
    return "the disk is full (" + message + ")";
  // TCP keepalives unanswered: the network, not a server that answers.
  if (lower.find("connection timed out") != std::string::npos)
    return "the server is unreachable: the network to it went away (" + message + ")";
  // A server's deadlock says "blocked by process": not a lock held on.
  if (lower.find("deadlock") != std::string::npos)
    return "a deadlock with another program writing the archive (" + message + ")";
  if (lower.find("locked") != std::string::npos || lower.find("busy") != std::string::npos)
    return "the archive is locked by another program (" + message + ")";
  if (lower.find("not a database") != std::string::npos ||
      lower.find("malformed") != std::string::npos || lower.find("corrupt") != std::string::npos)
    return "the archive file is damaged or not an archive (" + message + ")";
  return message;
}

// The computer's name, for the log of changes.
std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "unknown";
  return name;
}

// "Szkoła \"A\"": a panel's name as messages quote it.
std::string Quoted(const std::string& name) {
  return "\"" + name + "\"";
}

}  // namespace

std::string EventId(std::int64_t reading, std::int64_t slot) {
  return std::to_string(reading) + ":" + std::to_string(slot);
}

std::string NameProblem(const std::string& name) {
  if (name.find_first_not_of(" \t\n\r\v\f") == std::string::npos)
    return "a panel needs a name: it is empty or only blanks";
  if (!kelvo::IsUtf8(name))
    return "a panel name must be UTF-8 text (a name typed in another encoding?): \"" +
           kelvo::EscapeControls(name) + "\"";
  return {};
}

Capture CaptureOfReading(const kelvo::Reading& reading, TimePoint receivedUtc, std::string device,
                         std::string programVersion) {
  Capture capture;
  capture.raw = reading.raw;
  capture.model = reading.model;
  capture.receivedUtc = receivedUtc;
  capture.device = std::move(device);
  capture.programVersion = std::move(programVersion);
  return capture;
}

std::optional<TimePoint> ParseUtc(std::string_view text) {
  int y, mo, d, h, mi, s, ms;
  char z = 0;
  const std::string copy(text);
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c", &y, &mo, &d, &h, &mi, &s, &ms,
                  &z) != 8 ||
      z != 'Z' || copy.size() != 24)
    return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{y},
                                         std::chrono::month{static_cast<unsigned>(mo)},
                                         std::chrono::day{static_cast<unsigned>(d)}};
  if (!date.ok()) return std::nullopt;
  return TimePoint(std::chrono::sys_days(date).time_since_epoch() + std::chrono::hours(h) +
                   std::chrono::minutes(mi) + std::chrono::seconds(s) +
                   std::chrono::milliseconds(ms));
}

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
        db_.sql_ << "SAVEPOINT step";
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
          db_.sql_ << "ROLLBACK TO SAVEPOINT step";
          db_.sql_ << "RELEASE SAVEPOINT step";
        } else {
          db_.sql_ << "ROLLBACK";
        }
      } catch (...) {
      }
    }
    void Commit() {
      if (!nested_) {
        db_.ends_.clear();
        if (db_.spoiled_) throw ArchiveError("a capture of this batch could not be stored");
        db_.engine_->AnnounceChange();
        db_.sql_ << "COMMIT";
      } else if (savepoint_) {
        db_.sql_ << "RELEASE SAVEPOINT step";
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
  std::string ReadIdentity(bool write) {
    const auto read = [&] {
      std::string id;
      soci::indicator ind = soci::i_null;
      sql_ << "SELECT value FROM archive_meta WHERE name = 'archive_id'", soci::into(id, ind);
      return sql_.got_data() && ind == soci::i_ok ? id : std::string();
    };
    std::string id = read();
    if (!id.empty() || !write) return id;
    std::string fresh;
    std::ifstream("/proc/sys/kernel/random/uuid") >> fresh;
    if (fresh.size() != 36) return {};
    try {
      sql_ << "INSERT INTO archive_meta (name, value) VALUES ('archive_id', :id) ON CONFLICT "
              "(name) DO NOTHING",
          soci::use(fresh);
    } catch (const std::exception&) {
      return {};  // a role that may only read it
    }
    return read();
  }

  bool spoiled_ = false;  // a step of the open batch failed
  bool batches_ = false;  // a batch was begun
  std::unique_ptr<Tx> batch_;
  int depth_ = 0;

  int Version() {
    const EngineSchema& schema = engine_->Schema();
    ll tables = 0;
    sql_ << schema.countArchiveTables, soci::into(tables);
    if (tables == 0) {
      ll others = 0;
      sql_ << schema.countTables, soci::into(others);
      // Another program may have made the archive between the two
      // questions (several imports on a new database at once).
      if (others > 0) sql_ << schema.countArchiveTables, soci::into(tables);
      if (tables == 0) {
        if (others > 0) throw ArchiveError("archive " + where_ + " is another program's database");
        return 0;
      }
    }
    std::string value;
    sql_ << "SELECT value FROM archive_meta WHERE name = 'schema_version'", soci::into(value);
    int version = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), version);
    if (error != std::errc() || end != value.data() + value.size() || version < 1)
      throw ArchiveError("archive " + where_ + " has no valid schema version (\"" +
                         value.substr(0, 20) + "\"): it is damaged or not an archive");
    return version;
  }

  // Brings the schema to `target` in one transaction: an archive is either
  // migrated whole or left as it was. Histories are built from the readings
  // when the archive had none (version 1). `version` is the archive's
  // version as just read.
  void Migrate(int target, int version) {
    if (version > kSchemaVersion)
      throw ArchiveError("archive " + where_ + " has schema version " + std::to_string(version) +
                         ", newer than this program's " + std::to_string(kSchemaVersion));
    keepsStates_ = version >= kStoredStateVersion;
    if (version >= target) return;
    if (const std::string why = engine_->ReadOnlyReason(); !why.empty())
      throw ArchiveError("archive " + where_ + " has schema version " + std::to_string(version) +
                         " and must be brought up to version " + std::to_string(target) +
                         " first, which cannot be done read-only (" + why +
                         "): open it once where it can be written");
    const EngineSchema& schema = engine_->Schema();
    Tx tx(*this);
    if (schema.migrationLock != nullptr) sql_ << schema.migrationLock;
    version = Version();  // another program may have migrated meanwhile
    const bool withoutHistories = version < 2;
    const bool withoutStates = version < kStoredStateVersion;
    while (version < target) {
      for (const std::string& statement : schema.steps[static_cast<std::size_t>(version)])
        sql_ << statement;
      ++version;
      const std::string value = std::to_string(version);
      if (version == 1)
        sql_ << "INSERT INTO archive_meta (name, value) VALUES ('schema_version', :v)",
            soci::use(value);
      else
        sql_ << "UPDATE archive_meta SET value = :v WHERE name = 'schema_version'",
            soci::use(value);
    }
    keepsStates_ = version >= kStoredStateVersion;
    if (version == kSchemaVersion && (withoutHistories || withoutStates)) {
      std::vector<ll> panels;
      ForEachRow("SELECT id FROM panels ORDER BY id",
                 [&](soci::row& r) { panels.push_back(Int(r, 0)); });
      // Building a history again computes its state too.
      for (ll panel : panels)
        if (withoutHistories)
          RebuildHistory(panel);
        else
          RecomputeState(panel);
    }
    tx.Commit();
  }

  // Whether the archive has panel_states (an archive of an earlier version
  // opened with OpenOptions::targetVersion has none).
  bool keepsStates_ = false;
  std::size_t searchReadAhead_ = 0;  // OpenOptions::searchReadAhead

  // Computes again, in a transaction of their own, the states kept with
  // another version of the role table (or none): when the program's table
  // changed. Left to the replay of state --all when the role may not write
  // them.
  void RefreshStates() {
    if (!keepsStates_) return;
    std::vector<ll> panels;
    const int current = insight::kRoleTableVersion;
    {
      soci::rowset<soci::row> rows =
          (sql_.prepare << "SELECT p.id FROM panels p LEFT JOIN panel_states s ON s.panel_id = "
                           "p.id WHERE s.panel_id IS NULL OR s.role_version <> :v ORDER BY p.id",
           soci::use(current));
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

  // The receive time of a reading as the timeline holds it.
  static insight::TimelineReading TimelineReadingOf(ll id, const std::string& received) {
    const auto utc =
        std::chrono::floor<std::chrono::seconds>(ParseUtc(received).value_or(TimePoint{}));
    return {id, utc, LocalOf(utc)};
  }

  void SaveState(ll panel, const StoredState& stored, ll events, ll readings) {
    KeptStateRow row;
    row.roleVersion = stored.running.roleTableVersion;
    row.events = events;
    row.readings = readings;
    row.kinds = KindsOpen(stored.running);
    row.state = EncodeState(stored);
    engine_->SaveState(panel, row);
  }

  // The panel's kept state computed from its whole history.
  void RecomputeState(ll panel) {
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
      slots.push_back(it != offsets.end() ? e.seq + it->second : 0);
    }
    {
      soci::rowset<soci::row> rows =
          (sql_.prepare << "SELECT after_seq, reading_id FROM history_gaps WHERE panel_id = :p "
                           "ORDER BY after_seq",
           soci::use(panel));
      for (soci::row& r : rows)
        timeline.gaps.push_back({Int(r, 0), insight::GapKind::kDiscontinuity, Int(r, 1)});
    }
    std::string lastReceived;
    {
      soci::rowset<soci::row> rows =
          (sql_.prepare << "SELECT r.id, r.received_utc FROM history_readings h JOIN readings r "
                           "ON r.id = h.reading_id WHERE h.panel_id = :p ORDER BY h.position",
           soci::use(panel));
      for (soci::row& r : rows) {
        lastReceived = Text(r, 1);
        timeline.readings.push_back(TimelineReadingOf(Int(r, 0), lastReceived));
      }
    }
    StoredState stored{insight::RunningStateOf(timeline, slots), lastReceived};
    SaveState(panel, stored, static_cast<ll>(events.size()),
              static_cast<ll>(timeline.readings.size()));
  }

  // Brings the panel's kept state forward over what stitching a reading
  // appended (the history had `lastSeq` events and `position` readings):
  // from the kept state when it is that of the history before, else from
  // the whole history.
  //
  // Within a batch the state stays with the panel's end (see Stitch) and is
  // written once the batch commits (FlushStates), not at every store.
  template <typename End>
  void AdvanceState(ll panel, End& end, bool kept, const ReadingRow& reading, ll lastSeq,
                    ll position, const StitchStep& step, std::span<const HistoryEvent> added) {
    if (!keepsStates_) return;
    if (!end.state) {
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

  // Writes the states and last records brought forward in the open batch.
  void FlushStates() {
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

  PanelRow PanelForAssignment(const std::string& name, int model) {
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

  // Refusal text when a reading may not go into a panel, else empty.
  static std::string AssignmentRefusal(const ReadingRow& reading, const PanelRow& panel) {
    if (reading.model == 0)
      return "reading " + std::to_string(reading.id) +
             " was received with no panel model chosen and cannot belong to a panel";
    if (reading.model != panel.model)
      return "reading " + std::to_string(reading.id) + " is of model " +
             std::to_string(reading.model) + ", panel \"" + panel.name + "\" is a KELVO " +
             std::to_string(panel.model);
    return {};
  }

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
                bool inserted = false) {
    const std::string at = NowUtc();
    if (!inserted) engine_->SetPanel(reading, into.id);
    engine_->NoteAssignment(reading, into.id, at);
    ChangeNote note = Note("assign", at, by);
    note.reading = reading;
    if (from) {
      note.fromPanel = from;
      if (const auto row = engine_->PanelById(*from)) note.fromName = row->name;
    }
    note.intoPanel = into.id;
    note.intoName = into.name;
    engine_->AddChange(note);
  }

  ChangeNote Note(std::string_view action, const std::string& at, const Author& by) const {
    ChangeNote note;
    note.atUtc = at;
    note.action = action;
    note.host = host_;
    note.device = by.device;
    note.programVersion = by.program;
    return note;
  }

  // The readings of a panel, by id.
  std::vector<ll> ReadingsOf(ll panel) {
    std::vector<ll> ids;
    soci::rowset<soci::row> rows =
        (sql_.prepare << "SELECT id FROM readings WHERE panel_id = :p ORDER BY id",
         soci::use(panel));
    for (soci::row& r : rows) ids.push_back(Int(r, 0));
    return ids;
  }

  // Moves readings to a panel, each move noted in the log of assignments,
  // and lists them with the change that moved them.
  void MoveReadings(const std::vector<ll>& readings, ll panel, ll change, const std::string& at) {
    for (ll reading : readings) {
      engine_->SetPanel(reading, panel);
      engine_->NoteAssignment(reading, panel, at);
      sql_ << "INSERT INTO change_log_readings (change_id, reading_id) VALUES (:c, :r)",
          soci::use(change), soci::use(reading);
    }
  }

  // Two panels locked in the order of their ids (two merges of the same
  // panels at once wait for each other rather than deadlock).
  void LockPanels(ll a, ll b) {
    engine_->LockPanel(std::min(a, b));
    engine_->LockPanel(std::max(a, b));
  }

  // Stitches a complete reading, just assigned to the panel, into its history:
  // appended when it is the latest by receive time, else the panel's history
  // is built again from all its readings.
  StitchStep Stitch(const ReadingRow& reading, ll panel, std::span<const RecordKey> events) {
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
    if (end->any && std::tie(reading.received, reading.newest, reading.sha) <
                        std::tie(end->lastReceived, end->lastNewest, end->lastSha)) {
      ends_.erase(panel);
      RebuildHistory(panel);
      return StepOf(reading.id);
    }
    if (end->keys.size() < events.size() && static_cast<ll>(end->keys.size()) < end->lastSeq)
      end->keys = engine_->Tail(panel, events.size()).keys;
    const std::size_t take = std::min(end->keys.size(), events.size());
    const std::span<const RecordKey> tail(end->keys.data() + (end->keys.size() - take), take);
    const ll lastSeq = end->lastSeq;
    const StitchStep step = PlanStitch(tail, events);
    if (step.gap) engine_->InsertGap(panel, lastSeq, step.gapKind, reading.id);
    std::vector<HistoryEvent> added;
    added.reserve(events.size() - std::min(step.overlap, events.size()));
    for (std::size_t i = step.overlap; i < events.size(); ++i)
      added.push_back({events[i], reading.id});
    engine_->InsertEvents(panel, lastSeq + 1, added);
    engine_->InsertStitched(reading.id, panel, end->lastPosition + 1, step);
    // Within a batch the panel's last record is written with its state.
    if (!added.empty() && !kept) engine_->SetLastRecord(panel, added.back().key);
    if (!added.empty() && kept) end->lastRecordDirty = true;
    AdvanceState(panel, *end, kept, reading, lastSeq, end->lastPosition, step, added);
    if (kept) {
      for (const HistoryEvent& event : added) end->keys.push_back(event.key);
      if (end->keys.size() > kKeptKeys)
        end->keys.erase(end->keys.begin(),
                        end->keys.end() - static_cast<std::ptrdiff_t>(kKeptKeys));
      end->lastSeq += static_cast<ll>(added.size());
      end->any = true;
      end->lastReceived = reading.received;
      end->lastNewest = reading.newest;
      end->lastSha = reading.sha;
      ++end->lastPosition;
    }
    return step;
  }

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

  void ReadEnd(ll panel, PanelEnd& end) {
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

  // Panel ends read during the open batch (see Stitch); forgotten whenever a
  // transaction or savepoint is undone and when the batch ends.
  std::map<ll, PanelEnd> ends_;

  StitchStep StepOf(ll reading) {
    StitchStep step;
    ll overlap = 0, added = 0;
    sql_ << "SELECT overlap, new_events FROM history_readings WHERE reading_id = :r",
        soci::use(reading), soci::into(overlap), soci::into(added);
    step.overlap = static_cast<std::size_t>(overlap);
    step.newEvents = static_cast<std::size_t>(added);
    std::string kind;
    soci::indicator ind = soci::i_null;
    sql_ << "SELECT kind FROM history_gaps WHERE reading_id = :r", soci::use(reading),
        soci::into(kind, ind);
    if (sql_.got_data() && ind == soci::i_ok) {
      step.gap = true;
      step.gapKind = GapKindFromName(kind);
    }
    return step;
  }

  void AfterPanelsChanged(const std::vector<ll>& panels) {
    for (ll panel : panels) ForgetHistory(panel);
    for (ll panel : panels) RebuildHistory(panel);
  }

  // Removes a panel's history (a reading's place in it among them).
  void ForgetHistory(ll panel) {
    engine_->LockPanel(panel);
    ends_.erase(panel);
    sql_ << "DELETE FROM history_events WHERE panel_id = :p", soci::use(panel);
    sql_ << "DELETE FROM history_gaps WHERE panel_id = :p", soci::use(panel);
    sql_ << "DELETE FROM history_readings WHERE panel_id = :p", soci::use(panel);
  }

  void RebuildHistory(ll panel) {
    ForgetHistory(panel);
    std::vector<std::pair<ll, int>> readings;
    {
      soci::rowset<soci::row> rows =
          (sql_.prepare << "SELECT id, model FROM readings WHERE panel_id = :p AND verdict = "
                           "'complete' ORDER BY received_utc, newest_event, sha256",
           soci::use(panel));
      for (soci::row& r : rows) readings.emplace_back(Int(r, 0), static_cast<int>(Int(r, 1)));
    }
    StitchedHistory history;
    ll position = 0;
    for (const auto& [id, model] : readings) {
      const DecodedCapture decoded = DecodeCapture(engine_->RawBytes(id), model);
      const StitchStep step = history.Append(id, decoded.events);
      engine_->InsertStitched(id, panel, ++position, step);
    }
    engine_->InsertEvents(panel, 1, history.events);
    for (const HistoryGap& gap : history.gaps)
      engine_->InsertGap(panel, static_cast<ll>(gap.afterSeq), gap.kind, gap.reading);
    engine_->SetLastRecord(
        panel, history.events.empty() ? std::nullopt : std::optional(history.events.back().key));
    RecomputeState(panel);
  }

  // Assigns inside an open transaction, as made by `by`; returns the
  // refusal, if any.
  std::string AssignIn(const ReadingRow& reading, const std::string& name, StoreResult& result,
                       std::span<const RecordKey> events, const Author& by) {
    if (std::string problem = NameProblem(name); !problem.empty()) return problem;
    const PanelRow panel = PanelForAssignment(name, reading.model);
    if (std::string refusal = AssignmentRefusal(reading, panel); !refusal.empty()) return refusal;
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
    if (reading.panel) RebuildHistory(*reading.panel);
    result.panel = panel.name;
    if (reading.verdict == Verdict::Complete) {
      const StitchStep step = Stitch(reading, panel.id, events);
      result.newEvents = step.newEvents;
      if (step.gap) result.gap = step.gapKind;
    }
    return {};
  }

  std::vector<SearchHit> RunSearch(const SearchQuery& query, int variant, ll from, ll to, ll limit);
  void MergeSearch(const SearchQuery& query, const std::function<bool(const SearchHit&)>& each);

  // What turns a history event's seq into its place in its reading, by
  // reading: a reading's events in the history are the run of seqs after
  // those of the readings stitched before it, and follow the `overlap` of
  // its first events that the history had already.
  std::map<ll, ll> SlotOffsets(ll panel) {
    std::map<ll, ll> offsets;
    ll first = 1;
    soci::rowset<soci::row> rows =
        (sql_.prepare << "SELECT reading_id, overlap, new_events FROM history_readings WHERE "
                         "panel_id = :p ORDER BY position",
         soci::use(panel));
    for (soci::row& r : rows) {
      offsets[Int(r, 0)] = Int(r, 1) + 1 - first;
      first += Int(r, 2);
    }
    return offsets;
  }
};

namespace {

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
constexpr int kConflictTries = 5;

// After the conflict of try `tries`: says that the transaction is run again
// and waits a moment (longer each time, and unlike the other program's, so
// that the two do not meet again at once); throws the conflict, with how
// many tries it had, when that was the last.
void AfterConflict(Archive::Impl& db, const ServerConflict& conflict, int tries) {
  if (tries >= kConflictTries)
    throw ServerConflict(std::string(conflict.what()) + "; tried " + std::to_string(tries) +
                         " times, nothing of it was kept: run it again");
  if (db.onWait_)
    db.onWait_(std::string(conflict.what()) + "; undone, trying again (" +
               std::to_string(tries + 1) + " of " + std::to_string(kConflictTries) + ")");
  thread_local std::minstd_rand spread(
      static_cast<unsigned>(::getpid()) ^
      static_cast<unsigned>(Clock::now().time_since_epoch().count()));
  std::this_thread::sleep_for(
      std::chrono::milliseconds((100 + static_cast<int>(spread() % 300)) * tries));
}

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

}  // namespace

Archive::Archive(Location location, std::unique_ptr<Impl> impl)
    : location_(std::move(location)), impl_(std::move(impl)) {}

Archive::~Archive() = default;
Archive& Archive::operator=(Archive&& other) noexcept = default;

// The factory: the engine's statements, then the schema brought up to date.
std::unique_ptr<Archive> Archive::Open(const Location& location, const OpenOptions& options) {
  const bool sqlite = location.engine == Engine::Sqlite;
  // Only what stores may make an archive: anything else on a mistyped path
  // (or an empty database) says so instead of leaving an empty archive.
  const auto missing = [&] { return ArchiveError("no archive at " + location.Display()); };
  std::error_code ec;
  if (sqlite && !options.create && !std::filesystem::exists(location.target, ec)) throw missing();
  try {
    auto impl = Guarded(location.Display(), [&] {
      return std::make_unique<Impl>(
          sqlite ? OpenSqliteStatements(location, options) : OpenPgStatements(location, options),
          location.Display());
    });
    Watched(*impl, Deadline::Bulk, [&] {
      const int version = impl->Version();
      if (!options.create && version == 0) throw missing();
      impl->Migrate(options.targetVersion == 0 ? kSchemaVersion : options.targetVersion, version);
      impl->identity_ = impl->ReadIdentity(options.write);
      impl->searchReadAhead_ = options.searchReadAhead;
      impl->onWait_ = options.onWait;
      if (options.write) impl->RefreshStates();
      return 0;
    });
    return std::unique_ptr<Archive>(new Archive(location, std::move(impl)));
  } catch (const ArchiveError& error) {
    // libpq's text may quote the address it was given.
    if (!sqlite) throw ArchiveError(MaskSecrets(error.what(), location.target));
    const std::string problem = SqliteFolderProblem(location.target);
    if (problem.empty()) throw;
    const std::string prefix = "archive " + location.Display() + ": ";
    std::string cause = error.what();
    if (cause.rfind(prefix, 0) == 0) cause.erase(0, prefix.size());
    throw ArchiveError(prefix + problem + " (" + cause + ")");
  }
}

void Archive::BeginBatch() {
  Watched(*impl_, Deadline::Bulk, [&] {
    if (!impl_->batch_) {
      if (!impl_->batches_) impl_->engine_->BeforeFirstBatch();
      impl_->batches_ = true;
      impl_->spoiled_ = false;
      impl_->batch_ = std::make_unique<Impl::Tx>(*impl_);
    }
    return 0;
  });
}

void Archive::CommitBatch() {
  Watched(*impl_, Deadline::Bulk, [&] {
    // Undone (when it cannot be committed) as it goes out of scope.
    if (const std::unique_ptr<Impl::Tx> batch = std::move(impl_->batch_)) {
      impl_->FlushStates();
      batch->Commit();
    }
    return 0;
  });
}

void Archive::AbandonBatch() {
  // Undone under the watch too: a server gone does not hold it up.
  const auto watch = impl_->engine_->Watch(Deadline::Lookup);
  impl_->batch_.reset();
}

const std::string& Archive::Identity() const {
  return impl_->identity_;
}

std::string Archive::ReadOnlyReason() const {
  return impl_->engine_->ReadOnlyReason();
}

int Archive::SchemaVersion() {
  return Watched(*impl_, Deadline::Lookup, [&] { return impl_->Version(); });
}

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
    if (capture.panel)
      result.refusal = db.AssignIn(*row, *capture.panel, result, decoded.events,
                                   {capture.device, capture.programVersion});
    tx.Commit();
    return result;
  });
}

void Archive::StoreBatch(std::span<const Capture> captures,
                         const std::function<void(std::size_t, const StoreResult&)>& each,
                         const std::function<void()>& restart,
                         std::span<const std::string> digests) {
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
      const std::set<RecordKey> keys(decoded.events.begin(), decoded.events.end());
      const int model = row->model;
      soci::rowset<soci::row> rows =
          (db.sql_.prepare << "SELECT id, last_record FROM panels WHERE model = :m AND "
                              "last_record IS NOT NULL",
           soci::use(model));
      for (soci::row& r : rows)
        if (keys.count(FromColumn(Impl::Int(r, 1))) > 0) candidates.insert(Impl::Int(r, 0));
    }
    for (ll panel : candidates) {
      if (row->panel && *row->panel == panel) continue;
      const HistoryTail tail = db.engine_->Tail(panel, decoded.events.size());
      const std::size_t overlap = Overlap(tail.keys, decoded.events);
      if (overlap == 0) continue;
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

namespace {

// The panels with their counts: every one, or only those listed to the
// technician. A panel no reading belongs to any more (a name mistyped and
// then corrected), or one of no model (made by imports that named none),
// is kept but listed nowhere.
std::vector<PanelInfo> PanelRows(Archive::Impl& impl, bool listedOnly) {
  std::vector<PanelInfo> panels;
  const std::string query =
      std::string(
          "SELECT p.id, p.name, p.model, "
          "(SELECT count(*) FROM readings r WHERE r.panel_id = p.id), "
          "(SELECT COALESCE(max(e.seq), 0) FROM history_events e WHERE e.panel_id = p.id), "
          "(SELECT max(r.received_utc) FROM readings r WHERE r.panel_id = p.id) "
          "FROM panels p ") +
      (listedOnly ? "WHERE p.model <> 0 AND "
                    "EXISTS (SELECT 1 FROM readings r WHERE r.panel_id = p.id) "
                  : "") +
      "ORDER BY p.name";  // seq numbers a history densely from 1
  impl.ForEachRow(query.c_str(), [&](soci::row& r) {
    PanelInfo info;
    info.id = Archive::Impl::Int(r, 0);
    info.name = Archive::Impl::Text(r, 1);
    info.model = static_cast<int>(Archive::Impl::Int(r, 2));
    info.readings = Archive::Impl::Int(r, 3);
    info.events = Archive::Impl::Int(r, 4);
    if (r.get_indicator(5) == soci::i_ok) info.lastReading = ParseUtc(Archive::Impl::Text(r, 5));
    panels.push_back(std::move(info));
  });
  return panels;
}

}  // namespace

std::vector<PanelInfo> Archive::Panels() {
  return Watched(*impl_, Deadline::Lookup, [&] { return PanelRows(*impl_, true); });
}

std::uint64_t Archive::ChangeCount() {
  return Watched(*impl_, Deadline::Lookup, [&] { return impl_->engine_->ChangeCount(); });
}

std::optional<std::uint64_t> Archive::WalPosition() {
  return Watched(*impl_, Deadline::Lookup, [&] { return impl_->engine_->WalPosition(); });
}

std::optional<PanelInfo> Archive::FindPanel(const std::string& name) {
  return Watched(*impl_, Deadline::Lookup, [&]() -> std::optional<PanelInfo> {
    for (PanelInfo& info : PanelRows(*impl_, false))
      if (info.name == name) return std::move(info);
    return std::nullopt;
  });
}

namespace {

#define KELVO_READINGS_HEAD                                                                  \
  "SELECT r.id, r.sha256, r.model, r.verdict, r.size, r.received_utc, r.device, "            \
  "r.program_version, p.name, h.new_events, r.event_count FROM readings r LEFT JOIN panels " \
  "p ON p.id = r.panel_id LEFT JOIN history_readings h ON h.reading_id = r.id "

ReadingInfo ReadingOfRow(soci::row& r) {
  ReadingInfo info;
  info.id = Archive::Impl::Int(r, 0);
  info.sha256 = Archive::Impl::Text(r, 1);
  info.model = static_cast<int>(Archive::Impl::Int(r, 2));
  info.verdict = VerdictFromName(Archive::Impl::Text(r, 3)).value_or(Verdict::WrongLength);
  info.size = static_cast<std::size_t>(Archive::Impl::Int(r, 4));
  info.receivedUtc = ParseUtc(Archive::Impl::Text(r, 5)).value_or(TimePoint{});
  info.device = Archive::Impl::Text(r, 6);
  info.programVersion = Archive::Impl::Text(r, 7);
  if (r.get_indicator(8) == soci::i_ok) info.panel = Archive::Impl::Text(r, 8);
  info.newEvents = static_cast<std::size_t>(Archive::Impl::Int(r, 9));
  info.events = static_cast<std::size_t>(Archive::Impl::Int(r, 10));
  return info;
}

}  // namespace

std::vector<ReadingInfo> Archive::Readings(std::optional<std::string> panel) {
  return Watched(*impl_, Deadline::Lookup, [&] {
    std::vector<ReadingInfo> readings;
    if (panel) {
      soci::rowset<soci::row> rows =
          (impl_->sql_.prepare << KELVO_READINGS_HEAD
               "WHERE p.name = :name ORDER BY r.received_utc, r.newest_event, r.sha256",
           soci::use(*panel));
      for (soci::row& r : rows) readings.push_back(ReadingOfRow(r));
    } else {
      impl_->ForEachRow(KELVO_READINGS_HEAD "ORDER BY r.received_utc, r.newest_event, r.sha256",
                        [&](soci::row& r) { readings.push_back(ReadingOfRow(r)); });
    }
    return readings;
  });
}

std::vector<ReadingInfo> Archive::UnassignedReadings() {
  return Watched(*impl_, Deadline::Lookup, [&] {
    std::vector<ReadingInfo> readings;
    impl_->ForEachRow(KELVO_READINGS_HEAD
                      // Readings of a panel of no model (made by imports
                      // that named none) are waiting for a panel too.
                      "WHERE r.panel_id IS NULL OR r.panel_id IN "
                      "(SELECT id FROM panels WHERE model = 0) ORDER BY r.received_utc, "
                      "r.sha256",
                      [&](soci::row& r) { readings.push_back(ReadingOfRow(r)); });
    return readings;
  });
}

std::optional<ReadingInfo> Archive::FindReading(std::int64_t id) {
  return Watched(*impl_, Deadline::Lookup, [&]() -> std::optional<ReadingInfo> {
    const ll key = id;
    soci::rowset<soci::row> rows =
        (impl_->sql_.prepare << KELVO_READINGS_HEAD "WHERE r.id = :id", soci::use(key));
    for (soci::row& r : rows) return ReadingOfRow(r);
    return std::nullopt;
  });
}

std::optional<std::vector<std::uint8_t>> Archive::Raw(std::int64_t id) {
  return Watched(*impl_, Deadline::Lookup, [&]() -> std::optional<std::vector<std::uint8_t>> {
    const auto row = impl_->engine_->ReadingById(id);
    if (!row) return std::nullopt;
    std::vector<std::uint8_t> raw = impl_->engine_->RawBytes(id);
    if (Sha256Hex(raw) != row->sha)
      throw DamagedReading("archive " + location_.Display() + ": reading " + std::to_string(id) +
                           " is damaged: its bytes no longer match the SHA-256 stored with them "
                           "(" +
                           row->sha + ")");
    return raw;
  });
}

std::vector<std::string> Archive::Check() {
  return Watched(*impl_, Deadline::Lookup, [&] {
    std::vector<std::string> problems;
    if (std::vector<std::string> file = impl_->engine_->IntegrityProblems(); !file.empty())
      problems.push_back(DamagedArchiveMessage(location_, file));
    std::vector<ll> ids;
    impl_->ForEachRow("SELECT id FROM readings ORDER BY id",
                      [&](soci::row& r) { ids.push_back(Impl::Int(r, 0)); });
    for (ll id : ids) {
      const auto row = impl_->engine_->ReadingById(id);
      if (row && Sha256Hex(impl_->engine_->RawBytes(id)) != row->sha)
        problems.push_back("reading " + std::to_string(id) +
                           ": its bytes no longer match their SHA-256");
    }
    return problems;
  });
}

std::optional<PanelHistory> Archive::History(const std::string& panel) {
  return Watched(*impl_, Deadline::Lookup, [&]() -> std::optional<PanelHistory> {
    Impl& db = *impl_;
    const auto row = db.engine_->PanelByName(panel);
    if (!row) return std::nullopt;
    PanelHistory history;
    history.panel = row->name;
    history.model = row->model;
    history.events = db.engine_->HistoryEvents(row->id);
    const std::map<ll, ll> offsets = db.SlotOffsets(row->id);
    for (HistoryEntry& e : history.events)
      if (const auto it = offsets.find(e.reading); it != offsets.end()) e.slot = e.seq + it->second;
    const ll id = row->id;
    soci::rowset<soci::row> rows =
        (db.sql_.prepare << "SELECT after_seq, kind, reading_id FROM history_gaps WHERE "
                            "panel_id = :p ORDER BY after_seq",
         soci::use(id));
    for (soci::row& r : rows)
      history.gaps.push_back({static_cast<std::size_t>(Impl::Int(r, 0)),
                              GapKindFromName(Impl::Text(r, 1)), Impl::Int(r, 2)});
    return history;
  });
}

namespace {

// Search statements, one constant text per combination of filters; every
// value is a bound parameter. Bit 0: panel, bit 1: date range, bit 2: codes
// (the codes searched for are in search_codes). Panel by panel (SQLite keeps
// the order a CROSS JOIN gives; PostgreSQL plans it as any join), each
// panel's events read through the index of its codes or of its times.
#define KELVO_SEARCH_COLUMNS "SELECT p.name, p.model, e.seq, e.record, e.reading_id, p.id "
#define KELVO_SEARCH_ALL "FROM panels p CROSS JOIN history_events e WHERE e.panel_id = p.id"
#define KELVO_SEARCH_BY_CODE                                                             \
  "FROM panels p CROSS JOIN search_codes s CROSS JOIN history_events e WHERE s.model = " \
  "p.model AND e.panel_id = p.id AND e.code = s.code"
#define KELVO_SEARCH_PANEL " AND p.name = :panel"
#define KELVO_SEARCH_DATES " AND e.event_time >= :from_time AND e.event_time <= :to_time"
#define KELVO_SEARCH_TAIL \
  " ORDER BY e.event_time DESC NULLS LAST, p.name, e.seq DESC LIMIT :limit_rows"

constexpr const char* kSearch[8] = {
    KELVO_SEARCH_COLUMNS KELVO_SEARCH_ALL KELVO_SEARCH_TAIL,
    KELVO_SEARCH_COLUMNS KELVO_SEARCH_ALL KELVO_SEARCH_PANEL KELVO_SEARCH_TAIL,
    KELVO_SEARCH_COLUMNS KELVO_SEARCH_ALL KELVO_SEARCH_DATES KELVO_SEARCH_TAIL,
    KELVO_SEARCH_COLUMNS KELVO_SEARCH_ALL KELVO_SEARCH_PANEL KELVO_SEARCH_DATES KELVO_SEARCH_TAIL,
    KELVO_SEARCH_COLUMNS KELVO_SEARCH_BY_CODE KELVO_SEARCH_TAIL,
    KELVO_SEARCH_COLUMNS KELVO_SEARCH_BY_CODE KELVO_SEARCH_PANEL KELVO_SEARCH_TAIL,
    KELVO_SEARCH_COLUMNS KELVO_SEARCH_BY_CODE KELVO_SEARCH_DATES KELVO_SEARCH_TAIL,
    KELVO_SEARCH_COLUMNS KELVO_SEARCH_BY_CODE KELVO_SEARCH_PANEL KELVO_SEARCH_DATES
        KELVO_SEARCH_TAIL,
};

// The same filters, counting.
constexpr const char* kCount[8] = {
    // Every event of every history: a history numbers its events densely from 1.
    "SELECT COALESCE(sum(m), 0) FROM (SELECT (SELECT max(e.seq) FROM history_events e WHERE "
    "e.panel_id = p.id) AS m FROM panels p) AS t",
    "SELECT count(*) " KELVO_SEARCH_ALL KELVO_SEARCH_PANEL,
    "SELECT count(*) " KELVO_SEARCH_ALL KELVO_SEARCH_DATES,
    "SELECT count(*) " KELVO_SEARCH_ALL KELVO_SEARCH_PANEL KELVO_SEARCH_DATES,
    "SELECT count(*) " KELVO_SEARCH_BY_CODE,
    "SELECT count(*) " KELVO_SEARCH_BY_CODE KELVO_SEARCH_PANEL,
    "SELECT count(*) " KELVO_SEARCH_BY_CODE KELVO_SEARCH_DATES,
    "SELECT count(*) " KELVO_SEARCH_BY_CODE KELVO_SEARCH_PANEL KELVO_SEARCH_DATES,
};

// The time of the n-th newest match in a date range (`:skip` = n - 1), read
// from the indexes alone.
#define KELVO_NTH_TIME " ORDER BY e.event_time DESC LIMIT 1 OFFSET :skip"
constexpr const char* kNthTime[8] = {
    nullptr,
    nullptr,
    "SELECT e.event_time " KELVO_SEARCH_ALL KELVO_SEARCH_DATES KELVO_NTH_TIME,
    "SELECT e.event_time " KELVO_SEARCH_ALL KELVO_SEARCH_PANEL KELVO_SEARCH_DATES KELVO_NTH_TIME,
    nullptr,
    nullptr,
    "SELECT e.event_time " KELVO_SEARCH_BY_CODE KELVO_SEARCH_DATES KELVO_NTH_TIME,
    "SELECT e.event_time " KELVO_SEARCH_BY_CODE KELVO_SEARCH_PANEL KELVO_SEARCH_DATES
        KELVO_NTH_TIME,
};

// The newest calendar time of any event, panel by panel.
constexpr const char* kNewestTime =
    "SELECT max(m) FROM (SELECT (SELECT max(e.event_time) FROM history_events e WHERE "
    "e.panel_id = p.id) AS m FROM panels p) AS t";

// The filters of a query as bits: 1 panel, 2 date range, 4 codes.
int VariantOf(const SearchQuery& query) {
  return (query.panel ? 1 : 0) | (query.from || query.to ? 2 : 0) | (query.codes ? 4 : 0);
}

constexpr ll kLatestTime = 99991231235959LL;

// A calendar time YYYYMMDDhhmmss moved back by whole days; 0 before year 1.
ll DaysBefore(ll time, ll days) {
  const ll clock = time % 1000000;
  ll date = time / 1000000;
  const std::chrono::year_month_day ymd{std::chrono::year{static_cast<int>(date / 10000)},
                                        std::chrono::month{static_cast<unsigned>(date / 100 % 100)},
                                        std::chrono::day{static_cast<unsigned>(date % 100)}};
  if (!ymd.ok()) return 0;
  const std::chrono::year_month_day back{std::chrono::sys_days(ymd) - std::chrono::days(days)};
  if (int(back.year()) < 1) return 0;
  date = (ll{int(back.year())} * 100 + unsigned(back.month())) * 100 + unsigned(back.day());
  return date * 1000000 + clock;
}

}  // namespace

std::vector<SearchHit> Archive::Impl::RunSearch(const SearchQuery& query, int variant, ll from,
                                                ll to, ll limit) {
  std::vector<SearchHit> hits;
  const std::string panel = query.panel.value_or(std::string());
  soci::statement st = (sql_.prepare << kSearch[variant]);
  if (variant & 1) st.exchange(soci::use(panel));
  if (variant & 2) {
    st.exchange(soci::use(from));
    st.exchange(soci::use(to));
  }
  st.exchange(soci::use(limit));
  soci::row r;
  st.exchange(soci::into(r));
  st.define_and_bind();
  st.execute();
  std::vector<ll> panels;
  while (st.fetch()) {
    hits.push_back(
        {Text(r, 0), static_cast<int>(Int(r, 1)), Int(r, 2), FromColumn(Int(r, 3)), Int(r, 4)});
    panels.push_back(Int(r, 5));
  }
  std::map<ll, std::map<ll, ll>> offsets;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    auto it = offsets.find(panels[i]);
    if (it == offsets.end()) it = offsets.emplace(panels[i], SlotOffsets(panels[i])).first;
    if (const auto at = it->second.find(hits[i].reading); at != it->second.end())
      hits[i].slot = hits[i].seq + at->second;
  }
  return hits;
}

namespace {

// One panel's matching events in the order of a search: those with a
// calendar time newest first (the same time: seq newest first), read
// through the panel's time index, then those without one, seq newest first.
// [0] every event, [1] the codes in search_codes; the date range bounds the
// first, and leaves out the second.
#define KELVO_PANEL_COLUMNS "SELECT e.seq, e.record, e.reading_id, e.event_time "
#define KELVO_PANEL_ALL "FROM history_events e WHERE e.panel_id = :panel"
#define KELVO_PANEL_BY_CODE                                                     \
  "FROM search_codes s CROSS JOIN history_events e WHERE s.model = :model AND " \
  "e.panel_id = :panel AND e.code = s.code"
#define KELVO_PANEL_TIMED                                                                     \
  " AND e.event_time >= :from_time AND e.event_time <= :to_time ORDER BY e.event_time DESC, " \
  "e.seq DESC"
#define KELVO_PANEL_UNTIMED " AND e.event_time IS NULL ORDER BY e.seq DESC"
constexpr const char* kPanelTimed[2] = {
    KELVO_PANEL_COLUMNS KELVO_PANEL_ALL KELVO_PANEL_TIMED,
    KELVO_PANEL_COLUMNS KELVO_PANEL_BY_CODE KELVO_PANEL_TIMED,
};

// The same without a calendar time, with the engine's index choice after
// "history_events e" (see EngineSchema::untimedIndex).
std::string PanelUntimed(bool codes, const char* index) {
  std::string query = std::string(KELVO_PANEL_COLUMNS) +
                      (codes ? KELVO_PANEL_BY_CODE : KELVO_PANEL_ALL) + KELVO_PANEL_UNTIMED;
  const std::string::size_type at = query.find("history_events e") + 16;
  return query.insert(at, index);
}

}  // namespace

// Each panel's events come in the search's order from a cursor of their
// own; the panels' next events wait in a heap, ordered as the search orders
// them (time newest first, events without one last, then the panels in the
// order the engine sorts their names, which is the order of ORDER BY name).
// So only one chunk of each panel's events is held, never the whole result.
void Archive::Impl::MergeSearch(const SearchQuery& query,
                                const std::function<bool(const SearchHit&)>& each) {
  if (query.codes) engine_->SetSearchCodes(*query.codes);
  const bool codes = query.codes.has_value();
  const bool dated = query.from || query.to;
  const ll from = query.from.value_or(std::numeric_limits<ll>::min());
  const ll to = query.to.value_or(std::numeric_limits<ll>::max());

  struct Stream {
    ll panel = 0;
    int model = 0;
    std::string name;
    std::unique_ptr<Cursor> cursor;
    bool untimed = false;  // reading the events without a calendar time
    CursorRow head;        // seq, record, reading, time
    // The chunk read ahead: each panel's events are read a run at a time, so
    // that its pages are read once while they are in the page cache (taken
    // a row at a time across thousands of panels, every row would be read
    // from a page evicted since).
    std::vector<CursorRow> ahead;
    std::size_t next = 0;
    std::optional<std::map<ll, ll>> offsets;
    ll offsetReading = -1;  // the reading of the last slot offset looked up
    std::optional<ll> offset;
  };
  // The indexes the engine is told to read them by are there from version 3.
  const std::string untimed =
      PanelUntimed(codes, keepsStates_ ? engine_->Schema().untimedIndex[codes] : "");
  // A read transaction: every cursor sees the same archive.
  const bool own = depth_ == 0;
  if (own) engine_->BeginRead();
  try {
    std::vector<Stream> streams;
    const auto addPanel = [&](soci::row& r) {
      Stream s;
      s.panel = Int(r, 0);
      s.model = static_cast<int>(Int(r, 1));
      s.name = Text(r, 2);
      streams.push_back(std::move(s));
    };
    if (query.panel) {
      soci::rowset<soci::row> rows =
          (sql_.prepare << "SELECT id, model, name FROM panels WHERE name = :name",
           soci::use(*query.panel));
      for (soci::row& r : rows) addPanel(r);
    } else {
      ForEachRow("SELECT id, model, name FROM panels ORDER BY name", addPanel);
    }
    engine_->CacheForCursors(streams.size());
    struct CacheBack {
      Statements& engine;
      ~CacheBack() {
        try {
          engine.CacheForCursors(0);
        } catch (...) {
          // A cache left smaller is slower, nothing worse.
        }
      }
    } cacheBack{*engine_};
    // About 16 MB read ahead in all, 64 to 1024 events a panel.
    const std::size_t chunk =
        searchReadAhead_ != 0
            ? searchReadAhead_
            : std::clamp<std::size_t>((std::size_t{16} << 20) / sizeof(CursorRow) /
                                          std::max<std::size_t>(streams.size(), 1),
                                      64, 1024);
    // The next event of the stream, reading the next run when the one read
    // ahead is used up, and opening its events without a time once those
    // with one are read; false when it has none left.
    const auto advance = [&](Stream& s) {
      for (;;) {
        if (s.next < s.ahead.size()) {
          s.head = s.ahead[s.next++];
          return true;
        }
        if (s.cursor) {
          s.ahead.clear();
          s.next = 0;
          CursorRow row;
          while (s.ahead.size() < chunk && s.cursor->Next(row)) s.ahead.push_back(row);
          if (!s.ahead.empty()) continue;
        }
        if (s.cursor && (s.untimed || dated)) {
          s.cursor.reset();
          return false;
        }
        if (s.cursor) s.untimed = true;
        std::vector<std::int64_t> values;
        if (codes) values.push_back(s.model);
        values.push_back(s.panel);
        if (!s.untimed) {
          values.push_back(from);
          values.push_back(to);
        }
        s.cursor.reset();
        s.cursor = engine_->OpenCursor(s.untimed ? untimed.c_str() : kPanelTimed[codes], values);
      }
    };
    // The heap holds each stream's next event's place in the order (and
    // nothing else, so that ordering it reads no stream), its top the first.
    struct Next {
      bool untimed = false;
      ll time = 0;
      std::size_t stream = 0;
    };
    const auto nextOf = [&](std::size_t i) {
      return Next{streams[i].untimed, streams[i].head.value[3], i};
    };
    // True when x comes after y.
    const auto after = [](const Next& x, const Next& y) {
      if (x.untimed != y.untimed) return x.untimed;
      if (!x.untimed && x.time != y.time) return x.time < y.time;
      return x.stream > y.stream;
    };
    std::vector<Next> heap;
    for (std::size_t i = 0; i < streams.size(); ++i)
      if (advance(streams[i])) heap.push_back(nextOf(i));
    std::make_heap(heap.begin(), heap.end(), after);
    // The top replaced: moved down to its place (one pass, where pop and
    // push would take two).
    const auto settleTop = [&] {
      const std::size_t n = heap.size();
      const Next moving = heap[0];
      std::size_t at = 0;
      for (;;) {
        std::size_t child = 2 * at + 1;
        if (child >= n) break;
        if (child + 1 < n && after(heap[child], heap[child + 1])) ++child;
        if (!after(moving, heap[child])) break;
        heap[at] = heap[child];
        at = child;
      }
      heap[at] = moving;
    };
    SearchHit hit;
    while (!heap.empty()) {
      const std::size_t index = heap.front().stream;
      Stream& s = streams[index];
      if (!s.offsets) s.offsets = SlotOffsets(s.panel);
      hit.panel = s.name;
      hit.model = s.model;
      hit.seq = s.head.value[0];
      hit.key = FromColumn(s.head.value[1]);
      hit.reading = s.head.value[2];
      if (hit.reading != s.offsetReading) {
        const auto at = s.offsets->find(hit.reading);
        s.offsetReading = hit.reading;
        s.offset = at != s.offsets->end() ? std::optional<ll>(at->second) : std::nullopt;
      }
      hit.slot = s.offset ? hit.seq + *s.offset : 0;
      // The stream's next event was read ahead long ago and has left the
      // processor's cache since (thousands of panels' events came between):
      // fetched while the hit is written.
      if (s.next < s.ahead.size()) __builtin_prefetch(s.ahead.data() + s.next);
      if (!each(hit)) break;
      if (advance(s)) {
        heap.front() = nextOf(index);
      } else {
        heap.front() = heap.back();
        heap.pop_back();
      }
      if (!heap.empty()) settleTop();
    }
  } catch (...) {
    if (own) {
      try {
        sql_ << "ROLLBACK";
      } catch (...) {
      }
    }
    throw;
  }
  if (own) sql_ << "COMMIT";
}

void Archive::SearchEach(const SearchQuery& query,
                         const std::function<bool(const SearchHit&)>& each) {
  Watched(*impl_, Deadline::Lookup, [&] {
    impl_->MergeSearch(query, each);
    return 0;
  });
}

std::vector<SearchHit> Archive::Search(const SearchQuery& query) {
  return Watched(*impl_, Deadline::Lookup, [&] {
    Impl& db = *impl_;
    if (query.limit == 0) {
      std::vector<SearchHit> hits;
      db.MergeSearch(query, [&](const SearchHit& hit) {
        hits.push_back(hit);
        return true;
      });
      return hits;
    }
    if (query.codes) db.engine_->SetSearchCodes(*query.codes);
    const ll from = query.from.value_or(0);
    ll to = query.to.value_or(kLatestTime);
    const int variant = VariantOf(query);
    const ll limit = static_cast<ll>(query.limit);
    // Over every panel the time of the last one of the newest few is looked
    // for in the last day before the newest event (or the range's end), else
    // in four times as many days, and so on, in the indexes alone; then only
    // the events from that time on are read and put in order. The whole
    // range (with the events that have no calendar time) only when no
    // shorter stretch holds enough.
    if (!query.panel) {
      if (!query.to) {
        soci::indicator ind = soci::i_null;
        db.sql_ << kNewestTime, soci::into(to, ind);
        if (ind != soci::i_ok) to = kLatestTime;
      }
      const std::string panel = query.panel.value_or(std::string());
      const ll skip = limit - 1;
      for (ll days = 1; days <= 4096; days *= 4) {
        const ll start = DaysBefore(to, days);
        if (start <= from) break;
        ll nth = 0;
        soci::indicator ind = soci::i_null;
        soci::statement st = (db.sql_.prepare << kNthTime[variant | 2]);
        if (variant & 1) st.exchange(soci::use(panel));
        st.exchange(soci::use(start));
        st.exchange(soci::use(to));
        st.exchange(soci::use(skip));
        st.exchange(soci::into(nth, ind));
        st.define_and_bind();
        if (st.execute(true) && ind == soci::i_ok)
          return db.RunSearch(query, variant | 2, nth, to, limit);
      }
      to = query.to.value_or(kLatestTime);
    }
    return db.RunSearch(query, variant, from, to, limit);
  });
}

std::int64_t Archive::SearchCount(const SearchQuery& query) {
  return Watched(*impl_, Deadline::Lookup, [&] {
    Impl& db = *impl_;
    const int variant = VariantOf(query);
    if (query.codes) db.engine_->SetSearchCodes(*query.codes);
    const std::string panel = query.panel.value_or(std::string());
    const ll from = query.from.value_or(0);
    const ll to = query.to.value_or(kLatestTime);
    ll count = 0;
    soci::statement st = (db.sql_.prepare << kCount[variant]);
    if (variant & 1) st.exchange(soci::use(panel));
    if (variant & 2) {
      st.exchange(soci::use(from));
      st.exchange(soci::use(to));
    }
    st.exchange(soci::into(count));
    st.define_and_bind();
    st.execute(true);
    return static_cast<std::int64_t>(count);
  });
}

// Batches as import's: a panel's history end is read once per batch. The
// first batches are small, so that a push that fails early has kept what
// came before it.
PushProgress Archive::PushTo(Archive& target,
                             const std::function<void(const PushProgress&)>& afterEach) {
  constexpr std::size_t kLargestBatch = 1000;
  PushProgress progress;
  std::set<std::pair<std::string, int>> present;
  Watched(*target.impl_, Deadline::Lookup, [&] {
    target.impl_->ForEachRow("SELECT sha256, model FROM readings", [&](soci::row& r) {
      present.emplace(Impl::Text(r, 0), static_cast<int>(Impl::Int(r, 1)));
    });
    return 0;
  });
  // Panel by panel, each panel's readings in the order they were received:
  // a batch then continues few histories, each end read once. The panels
  // by name and the readings of none by SHA-256, as import stores them:
  // every writer takes their locks in one order.
  std::vector<ReadingInfo> readings = Readings();
  std::stable_sort(readings.begin(), readings.end(),
                   [](const ReadingInfo& a, const ReadingInfo& b) {
                     if (a.panel != b.panel) return a.panel < b.panel;
                     return !a.panel && a.sha256 < b.sha256;
                   });
  // The next batch's readings, from `from` on, read from this archive
  // while the target stores the batch before (nothing else uses this
  // archive meanwhile).
  struct Gathered {
    std::vector<Capture> captures;
    std::vector<std::string> digests;
    PushProgress skipped;  // the target has them, or they are damaged here
    std::size_t next = 0;
  };
  const auto gather = [this, &readings, &present](std::size_t from, std::size_t size) {
    Gathered g;
    std::size_t i = from;
    for (; i < readings.size() && g.captures.size() < size; ++i) {
      const ReadingInfo& info = readings[i];
      if (present.count({info.sha256, info.model}) > 0) {
        ++g.skipped.present;
        continue;
      }
      Capture capture;
      try {
        capture.raw = *Raw(info.id);
      } catch (const DamagedReading& error) {
        // A damaged reading stays behind, said; the others go on.
        g.skipped.refusals.push_back(std::string(error.what()) + "; not copied");
        continue;
      }
      capture.model = ModelOfNumber(info.model);
      capture.receivedUtc = info.receivedUtc;
      capture.device = info.device;
      capture.programVersion = info.programVersion;
      capture.panel = info.panel;
      g.captures.push_back(std::move(capture));
      g.digests.push_back(info.sha256);  // Raw checked the bytes against it
    }
    g.next = i;
    return g;
  };
  std::size_t done = 0;
  std::future<Gathered> next = std::async(std::launch::async, gather, 0, std::size_t{1});
  while (true) {
    Gathered g = next.get();
    progress.present += g.skipped.present;
    progress.refusals.insert(progress.refusals.end(), g.skipped.refusals.begin(),
                             g.skipped.refusals.end());
    const bool last = g.next >= readings.size();
    const std::size_t following = std::min(kLargestBatch, done + g.captures.size());
    if (!last) next = std::async(std::launch::async, gather, g.next, following);
    if (!g.captures.empty()) {
      PushProgress batch;  // what the batch did
      target.StoreBatch(
          g.captures,
          [&](std::size_t, const StoreResult& result) {
            if (result.isNew)
              ++batch.copied;
            else
              ++batch.present;
            if (!result.refusal.empty()) batch.refusals.push_back(result.refusal);
          },
          [&] { batch = {}; }, g.digests);
      progress.copied += batch.copied;
      progress.present += batch.present;
      progress.refusals.insert(progress.refusals.end(), batch.refusals.begin(),
                               batch.refusals.end());
      done += g.captures.size();
      if (afterEach) afterEach(progress);
    }
    if (last) break;
  }
  return progress;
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
        (db.sql_.prepare
             << "SELECT p.name, p.model, s.kinds, CASE WHEN s.role_version = :v AND s.events = "
                "(SELECT COALESCE(max(e.seq), 0) FROM history_events e WHERE e.panel_id = p.id) "
                "AND s.readings = (SELECT count(*) FROM history_readings h WHERE h.panel_id = "
                "p.id) THEN 1 ELSE 0 END, s.state FROM panels p LEFT JOIN panel_states s ON "
                "s.panel_id = p.id WHERE p.model <> 0 AND EXISTS (SELECT 1 FROM readings r "
                "WHERE r.panel_id = p.id) ORDER BY p.name",
         soci::use(current));
    for (soci::row& r : rows) {
      PanelStateEntry entry;
      entry.panel = Impl::Text(r, 0);
      entry.model = static_cast<int>(Impl::Int(r, 1));
      entry.fresh = Impl::Int(r, 3) == 1;
      if (entry.fresh) {
        entry.kinds = static_cast<unsigned>(Impl::Int(r, 2));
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

void Archive::RenamePanel(const std::string& oldName, const std::string& newName) {
  if (std::string problem = NameProblem(newName); !problem.empty())
    throw Refusal(problem + " (the new name)");
  Retried(*impl_, Deadline::Bulk, [&] {
    Impl& db = *impl_;
    Impl::Tx tx(db);
    const auto panel = db.engine_->PanelByName(oldName);
    if (!panel) throw Refusal("there is no panel " + Quoted(oldName));
    if (newName != oldName) {
      if (const auto taken = db.engine_->PanelByName(newName)) {
        if (taken->model == panel->model && panel->model != 0)
          throw MergeOffered("a panel " + Quoted(newName) +
                                 " exists already; merge the two panels to move every reading "
                                 "of " +
                                 Quoted(oldName) + " into it",
                             oldName, newName);
        throw Refusal("a panel " + Quoted(newName) + " exists already, of another model (KELVO " +
                      std::to_string(taken->model) + ")");
      }
      const ll id = panel->id;
      db.sql_ << "UPDATE panels SET name = :name WHERE id = :id", soci::use(newName), soci::use(id);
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

MergeResult Archive::MergePanels(const std::string& from, const std::string& into) {
  return Retried(*impl_, Deadline::Bulk, [&] {
    Impl& db = *impl_;
    Impl::Tx tx(db);
    const auto source = db.engine_->PanelByName(from);
    if (!source) throw Refusal("there is no panel " + Quoted(from));
    const auto target = db.engine_->PanelByName(into);
    if (!target) throw Refusal("there is no panel " + Quoted(into));
    if (source->id == target->id) throw Refusal("a panel cannot be merged into itself");
    if (source->model != target->model || source->model == 0)
      throw Refusal("panel " + Quoted(from) + " is a KELVO " + std::to_string(source->model) +
                    " and panel " + Quoted(into) + " a KELVO " + std::to_string(target->model) +
                    ": only panels of one model can be merged");
    db.LockPanels(source->id, target->id);
    const std::vector<ll> moved = db.ReadingsOf(source->id);
    if (moved.empty())
      throw Refusal("panel " + Quoted(from) + " has no readings: there is nothing to merge");
    const std::string at = Impl::NowUtc();
    ChangeNote note = db.Note("merge", at, db.Own());
    note.fromPanel = source->id;
    note.fromName = source->name;
    note.intoPanel = target->id;
    note.intoName = target->name;
    const ll change = db.engine_->NoteChange(note);
    db.MoveReadings(moved, target->id, change, at);
    db.AfterPanelsChanged({target->id, source->id});
    tx.Commit();
    return MergeResult{change, source->name, target->name, moved.size()};
  });
}

MergeResult Archive::Unmerge(std::int64_t change) {
  return Retried(*impl_, Deadline::Bulk, [&] {
    Impl& db = *impl_;
    Impl::Tx tx(db);
    const ll id = change;
    std::string action;
    ll fromPanel = 0, intoPanel = 0, undoneBy = 0;
    soci::indicator fromInd = soci::i_null, intoInd = soci::i_null, undoneInd = soci::i_null;
    db.sql_ << "SELECT action, from_panel, into_panel, undone_by FROM change_log WHERE id = :id",
        soci::use(id), soci::into(action), soci::into(fromPanel, fromInd),
        soci::into(intoPanel, intoInd), soci::into(undoneBy, undoneInd);
    const std::string name = "change " + std::to_string(id);
    if (!db.sql_.got_data()) throw Refusal("there is no " + name + " in the log");
    if (action != "merge")
      throw Refusal(name + " is " + (action == "assign" ? "an " : "a ") + action +
                    ", not a merge: only a merge can be undone");
    if (undoneInd == soci::i_ok)
      throw Refusal("merge " + std::to_string(id) + " was undone already (change " +
                    std::to_string(undoneBy) + ")");
    const auto source = db.engine_->PanelById(fromPanel);
    const auto target = db.engine_->PanelById(intoPanel);
    if (fromInd != soci::i_ok || intoInd != soci::i_ok || !source || !target)
      throw ArchiveError("merge " + std::to_string(id) + " names a panel the archive lacks");
    db.LockPanels(source->id, target->id);
    std::vector<ll> moved;
    std::string since;
    std::size_t movedSince = 0;
    {
      soci::rowset<soci::row> rows =
          (db.sql_.prepare << "SELECT c.reading_id, r.panel_id, p.name FROM change_log_readings c "
                              "JOIN readings r ON r.id = c.reading_id LEFT JOIN panels p ON p.id = "
                              "r.panel_id WHERE c.change_id = :id ORDER BY c.reading_id",
           soci::use(id));
      for (soci::row& r : rows) {
        const ll reading = Impl::Int(r, 0);
        moved.push_back(reading);
        if (r.get_indicator(1) == soci::i_ok && Impl::Int(r, 1) == target->id) continue;
        if (++movedSince > 3) continue;
        since += std::string(since.empty() ? "" : "; ") + "reading " + std::to_string(reading) +
                 (r.get_indicator(1) == soci::i_ok ? " is in panel " + Quoted(Impl::Text(r, 2))
                                                   : std::string(" is in no panel"));
      }
    }
    if (movedSince > 0)
      throw Refusal("merge " + std::to_string(id) +
                    " cannot be undone: " + std::to_string(movedSince) +
                    " of the readings it moved to panel " + Quoted(target->name) +
                    " have been moved again since (" + since + (movedSince > 3 ? "; …" : "") +
                    "); assign them back to " + Quoted(target->name) + " first");
    const std::string at = Impl::NowUtc();
    ChangeNote note = db.Note("unmerge", at, db.Own());
    note.fromPanel = target->id;
    note.fromName = target->name;
    note.intoPanel = source->id;
    note.intoName = source->name;
    note.undoes = id;
    const ll undo = db.engine_->NoteChange(note);
    db.sql_ << "UPDATE change_log SET undone_by = :u WHERE id = :id", soci::use(undo),
        soci::use(id);
    db.MoveReadings(moved, source->id, undo, at);
    db.AfterPanelsChanged({source->id, target->id});
    tx.Commit();
    return MergeResult{undo, target->name, source->name, moved.size()};
  });
}

std::vector<ChangeRecord> Archive::Changes() {
  return Watched(*impl_, Deadline::Lookup, [&] {
    std::vector<ChangeRecord> changes;
    impl_->ForEachRow(
        "SELECT l.id, l.at_utc, l.action, l.reading_id, l.from_name, l.into_name, l.host, "
        "l.device, l.program_version, l.undoes, l.undone_by, (SELECT count(*) FROM "
        "change_log_readings c WHERE c.change_id = l.id) FROM change_log l ORDER BY l.id DESC",
        [&](soci::row& r) {
          const auto given = [&](std::size_t i) { return r.get_indicator(i) == soci::i_ok; };
          ChangeRecord change;
          change.id = Impl::Int(r, 0);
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

void Archive::SetAuthor(std::string host, std::string programVersion) {
  impl_->host_ = std::move(host);
  impl_->program_ = std::move(programVersion);
}

}  // namespace kelvo::archive
