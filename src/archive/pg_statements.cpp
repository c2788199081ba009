// The archive on a PostgreSQL server, through SOCI and, for what storing a
// reading sends, libpq's pipeline of prepared statements: writes that give
// nothing back go without waiting for their answers, and the rows of the
// history and log tables are held back and written by COPY, a table at a
// time. The codes searched for travel as one array literal.
//
// Beside it: the pipeline (pg_pipeline.h), the rows held back for it and
// for COPY (pg_copy.h), the watch over the connection (pg_watchdog.h), the
// server's cursors (pg_cursor.h) and the statements' text (pg_sql.h).

#include <libpq-fe.h>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "archive/pg_copy.h"
#include "archive/pg_cursor.h"
#include "archive/pg_module.h"
#include "archive/pg_pipeline.h"
#include "archive/pg_sql.h"
#include "archive/pg_watchdog.h"
#include "archive/statements.h"
#include "common/hex.h"

namespace kelvo::archive {

namespace pg {
namespace {

// A PostgreSQL array literal of numbers, bound as one text parameter.
template <typename T>
std::string ArrayLiteral(const std::vector<std::optional<T>>& values) {
  std::string text = "{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text.push_back(',');
    text += values[i] ? std::to_string(*values[i]) : std::string("NULL");
  }
  text.push_back('}');
  return text;
}

// A value that may be NULL, as SOCI binds it.
struct Nullable {
  explicit Nullable(std::optional<std::int64_t> v)
      : value(v.value_or(0)), indicator(v ? soci::i_ok : soci::i_null) {}
  ll value;
  soci::indicator indicator;
};

class PgStatements final : public Statements {
 public:
  PgStatements(const Location& location, const OpenOptions& options) {
    // A server that goes away mid-run (its network gone) must fail a
    // request in seconds, not after the system's TCP retries (minutes): TCP
    // keepalives probe an idle connection, and the watch (see Watchdog)
    // looks at a server that leaves a statement unanswered for a few
    // seconds. No tcp_user_timeout: the system would end a connection
    // whose server, waiting for another program's lock, takes none of the
    // data sent meanwhile (its window closed), though it answers. Options
    // the URI gives itself are kept.
    std::string uri = location.target;
    const auto add = [&uri](const std::string& key, const std::string& value) {
      if (uri.find(key + "=") != std::string::npos) return;
      uri += (uri.find('?') == std::string::npos ? "?" : "&") + key + "=" + value;
    };
    add("connect_timeout", std::to_string(options.connectTimeoutSeconds));
    add("keepalives", "1");
    add("keepalives_idle", "5");
    add("keepalives_interval", "2");
    add("keepalives_count", "3");
    sql_.open(soci::postgresql, uri);
    lookup_ = options.lookupDeadline;
    bulk_ = options.bulkDeadline;
    uri_ = uri;
    lookTimeout_ = std::chrono::seconds(std::max(options.connectTimeoutSeconds, 1));
    backend_ = PQbackendPID(Connection());
    Watchdog::Note note;
    if (options.onWait) {
      note = [onWait = options.onWait](const std::string& how) {
        onWait("waiting for a lock another program holds on the archive's server (" + how +
               "); the server answers, so the wait goes on");
      };
    }
    watchdog_.SetConnection(
        PQsocket(Connection()), [this] { return LookAtServer(); },
        std::chrono::seconds(std::max(options.connectTimeoutSeconds, 1)), std::move(note));
    pipe_.SetConnection(static_cast<soci::postgresql_session_backend*>(sql_.get_backend())->conn_);
    // Every statement SOCI prepares passes here first: the events held
    // back are written and the answers of the statements queued in the pipe
    // read before it runs. A ROLLBACK runs whatever they say.
    sql_.set_query_transformation([this](const std::string& query) {
      const bool rollback = query.rfind("ROLLBACK", 0) == 0;
      const bool ends = rollback || query == "COMMIT";  // a transaction or savepoint
      const bool endsTransaction =
          (rollback && query.find("SAVEPOINT") == std::string::npos) || query == "COMMIT";
      if (rollback) {
        DropHeld();  // written after the savepoint (or transaction) undone
        try {
          pipe_.Drain();
        } catch (const StoredMeanwhile&) {
          lostMeanwhile_ = !endsTransaction;  // an undone savepoint leaves the batch
        } catch (...) {
        }
        ForgetExpected();
      } else {
        if (lostMeanwhile_ && query == "COMMIT") throw StoredMeanwhile(kOvertaken);
        WriteHeld();
        if (endsTransaction) ForgetExpected();
      }
      if (endsTransaction) lostMeanwhile_ = false;
      // Locks end with the transaction, and with a savepoint undone; this
      // connection's own statements may rename panels.
      if (ends) locked_.clear();
      lockedNames_.clear();
      expectedPanels_.clear();
      watchdog_.Started();
      return query;
    });
    sql_ << kQuietNotices;
    // The archive's tables are in the schema public, unless the address
    // (options=-csearch_path=...), the role or the database sets a search
    // path of its own: the server's default one ("$user", public) would
    // find them, and make them, in a schema named after the role (as the
    // web's role kelvo_web has one).
    ll pinned = 0;
    sql_ << kPinSearchPath, soci::into(pinned);
  }

  std::shared_ptr<void> Watch(Deadline kind) override {
    return watchdog_.Watch(kind == Deadline::Lookup ? lookup_ : bulk_);
  }

  std::string Expired() override {
    const auto expiry = watchdog_.Expired();
    if (!expiry) return {};
    const std::string within =
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(expiry->waited).count()) +
        " s";
    std::string what;
    switch (expiry->seen) {
      case ServerLook::Seen::Unreachable:
        what = "the server did not answer within " + within +
               ", nor a new connection to it: the server is unreachable (stopped, or the network "
               "to it is down)";
        break;
      case ServerLook::Seen::Gone:
        what = "the server did not answer within " + within +
               " and no longer has this connection (ended on the server)";
        break;
      case ServerLook::Seen::NotAnswering:
      case ServerLook::Seen::WaitingLock:
        what = "the server did not answer within " + within +
               " on this connection, though it takes new ones (its process serving this "
               "connection is stopped or overloaded)";
        break;
    }
    return what +
           "; the connection was closed, nothing of the unfinished work was kept: try again once "
           "the server answers";
  }

  // A deadlock (40P01) or a serialization failure (40001), from the pipe or
  // from SOCI.
  const char* ConflictOf(const std::exception& error) const override {
    std::string state;
    if (const auto* server = dynamic_cast<const ServerError*>(&error))
      state = server->SqlState();
    else if (const auto* soci = dynamic_cast<const soci::postgresql_soci_error*>(&error))
      state = soci->sqlstate();
    if (state == "40P01")
      return "the server ended the transaction for a deadlock with another program writing the "
             "archive (each waited for the other's lock)";
    if (state == "40001")
      return "the server ended the transaction for a conflict with another program writing the "
             "archive (a serialization failure)";
    return nullptr;
  }

  soci::session& Session() override { return sql_; }
  const EngineSchema& Schema() const override { return PostgresqlSchema(); }

  void Begin() override { sql_ << "BEGIN"; }
  void BeforeFirstBatch() override {}

  // One notification per committed write transaction: the server folds
  // equal notifications of one transaction into one.
  void AnnounceChange() override { sql_ << "NOTIFY " << kChannel; }
  std::uint64_t ChangeCount() override {
    PGconn* conn = static_cast<soci::postgresql_session_backend*>(sql_.get_backend())->conn_;
    if (!listening_) {
      sql_ << "LISTEN " << kChannel;
      listening_ = true;
    }
    // Reads what the server has sent meanwhile without waiting for more.
    pipe_.Drain();
    if (PQconsumeInput(conn) == 0) throw std::runtime_error(PQerrorMessage(conn));
    while (PGnotify* note = PQnotifies(conn)) {
      ++notified_;
      PQfreemem(note);
    }
    return notified_;
  }
  std::optional<std::uint64_t> WalPosition() override {
    long long position = 0;
    sql_ << kWalPosition, soci::into(position);
    return static_cast<std::uint64_t>(position);
  }
  void BeginRead() override { sql_ << kBeginRead; }

  // Cursor names are made here, never from outside input.
  std::unique_ptr<Cursor> OpenCursor(const char* query,
                                     std::span<const std::int64_t> values) override {
    return std::make_unique<PgCursor>(sql_, "kelvo_cursor_" + std::to_string(++cursors_), query,
                                      values);
  }

  // Two programs storing the same capture at once: the second waits for the
  // first one's transaction and then stores nothing.
  std::optional<std::int64_t> InsertReading(const NewReading& reading) override {
    const auto expected = expected_.find({reading.sha256, reading.model});
    if (expected != expected_.end() && !expected->second && next_ < reserved_.size()) {
      // Taken for new as the batch began: held, and inserted some at a
      // time; if another program stored it since, that is learnt at the
      // next wait (the insert gives back fewer rows).
      const std::int64_t id = reserved_[next_++];
      ReadingColumns(readings_.Int(id), reading).EndRow();
      if (readings_.Rows() >= kHeldReadings) readings_.Queue(pipe_, /*counted=*/true);
      expected->second = id;
      return id;
    }
    Pipe::Params params;
    const Pipe::Result r = pipe_.Now(kInsertReading, ReadingColumns(params, reading));
    if (PQntuples(r.get()) == 0) {
      if (expected != expected_.end()) expected_.erase(expected);
      return std::nullopt;
    }
    const std::int64_t id = IntAt(r.get(), 0, 0);
    if (expected != expected_.end()) expected->second = id;
    return id;
  }

  // One question for the panels by name (and one for ids for those not
  // there), one for every reading, and one for ids for those not archived.
  bool AsksAhead() const override { return true; }
  void Expect(std::span<const ExpectedReading> readings) override {
    ForgetExpected();
    if (readings.empty()) return;
    // The checks are planned again for the tables as they are now.
    pipe_.Later(kDiscardPlans, Pipe::Params());
    std::vector<std::string> digests;
    digests.reserve(readings.size());
    for (const ExpectedReading& reading : readings) {
      digests.push_back(reading.sha256);
      expected_.try_emplace({reading.sha256, reading.model});
    }
    std::set<std::string> names;
    for (const ExpectedReading& reading : readings)
      if (reading.panel) names.insert(*reading.panel);
    if (!names.empty()) {
      const Pipe::Result panels = pipe_.Now(
          kPanelsByName,
          Pipe::Params().Binary(TextArray(std::vector<std::string>(names.begin(), names.end()))));
      for (int i = 0; i < PQntuples(panels.get()); ++i) {
        const PanelRow row{IntAt(panels.get(), i, 0), static_cast<int>(IntAt(panels.get(), i, 1)),
                           TextAt(panels.get(), i, 2)};
        expectedPanels_.insert_or_assign(row.name, row);
      }
      // Ids for the panels to be made, taken now: making one then waits
      // for nothing.
      std::vector<std::string> absentNames;
      for (const std::string& name : names)
        if (expectedPanels_.count(name) == 0) absentNames.push_back(name);
      if (!absentNames.empty()) {
        const Pipe::Result ids = pipe_.Now(
            kReservePanelIds, Pipe::Params().Int(static_cast<std::int64_t>(absentNames.size())));
        for (int i = 0; i < PQntuples(ids.get()) && i < static_cast<int>(absentNames.size()); ++i)
          panelIds_.insert_or_assign(absentNames[static_cast<std::size_t>(i)],
                                     IntAt(ids.get(), i, 0));
      }
    }
    const Pipe::Result found =
        pipe_.Now(kReadingsByHash, Pipe::Params().Binary(TextArray(digests)));
    for (int i = 0; i < PQntuples(found.get()); ++i) {
      const auto it =
          expected_.find({TextAt(found.get(), i, 0), static_cast<int>(IntAt(found.get(), i, 1))});
      if (it != expected_.end()) it->second = IntAt(found.get(), i, 2);
    }
    const auto absent = std::count_if(expected_.begin(), expected_.end(),
                                      [](const auto& entry) { return !entry.second; });
    if (absent == 0) return;
    const Pipe::Result ids = pipe_.Now(kReserveReadingIds, Pipe::Params().Int(absent));
    for (int i = 0; i < PQntuples(ids.get()); ++i) reserved_.push_back(IntAt(ids.get(), i, 0));
  }

  std::optional<std::int64_t> ReadingByHash(const std::string& sha256, int model) override {
    if (const auto it = expected_.find({sha256, model}); it != expected_.end()) return it->second;
    const Pipe::Result r = pipe_.Now(kReadingByHash, Pipe::Params().Text(sha256).Int(model));
    if (PQntuples(r.get()) == 0) return std::nullopt;
    return IntAt(r.get(), 0, 0);
  }

  std::optional<ReadingRow> ReadingById(std::int64_t id) override {
    const ll key = id;
    ReadingRow row;
    std::string verdict;
    ll panel = 0, newest = 0;
    soci::indicator panelInd = soci::i_null, ind = soci::i_null;
    sql_ << kReadingById, soci::use(key), soci::into(row.model, ind), soci::into(verdict),
        soci::into(panel, panelInd), soci::into(row.received), soci::into(newest),
        soci::into(row.sha);
    if (!sql_.got_data() || ind == soci::i_null) return std::nullopt;
    row.id = id;
    row.verdict = VerdictFromName(verdict).value_or(Verdict::WrongLength);
    if (panelInd == soci::i_ok) row.panel = panel;
    row.newest = newest;
    return row;
  }

  std::vector<std::uint8_t> RawBytes(std::int64_t id) override {
    const ll key = id;
    std::string hex;
    sql_ << kRawBytes, soci::use(key), soci::into(hex);
    std::optional<std::vector<std::uint8_t>> bytes = BytesOfHex(hex);
    if (!bytes) throw ArchiveError("the archive holds damaged raw bytes");
    return std::move(*bytes);
  }

  void SetPanel(std::int64_t reading, std::optional<std::int64_t> panel) override {
    pipe_.Later(kSetPanel, Pipe::Params().Maybe(panel).Int(reading));
  }

  void NoteAssignment(std::int64_t reading, std::optional<std::int64_t> panel,
                      const std::string& atUtc) override {
    assignments_.Int(reading).Maybe(panel).Text(atUtc).EndRow();
  }

  std::int64_t NoteChange(const ChangeNote& change) override {
    Nullable reading(change.reading), from(change.fromPanel), into(change.intoPanel),
        undoes(change.undoes);
    const std::string action(change.action);
    const std::string fromName = change.fromName.value_or(std::string());
    const std::string intoName = change.intoName.value_or(std::string());
    soci::indicator fromNamed = change.fromName ? soci::i_ok : soci::i_null;
    soci::indicator intoNamed = change.intoName ? soci::i_ok : soci::i_null;
    ll id = 0;
    sql_ << kNoteChange, soci::use(change.atUtc), soci::use(action),
        soci::use(reading.value, reading.indicator), soci::use(from.value, from.indicator),
        soci::use(fromName, fromNamed), soci::use(into.value, into.indicator),
        soci::use(intoName, intoNamed), soci::use(change.host), soci::use(change.device),
        soci::use(change.programVersion), soci::use(undoes.value, undoes.indicator), soci::into(id);
    return id;
  }

  void AddChange(const ChangeNote& change) override {
    changes_.Text(change.atUtc)
        .Text(change.action)
        .Maybe(change.reading)
        .Maybe(change.fromPanel)
        .MaybeText(change.fromName)
        .Maybe(change.intoPanel)
        .MaybeText(change.intoName)
        .Text(change.host)
        .Text(change.device)
        .Text(change.programVersion)
        .Maybe(change.undoes)
        .EndRow();
  }

  // A panel this transaction holds locked keeps its name and model until
  // the transaction ends (a rename by another program waits for the lock):
  // its row is asked for once.
  std::optional<PanelRow> PanelByName(const std::string& name) override {
    // A row is kept only when read after its lock was taken (every answer
    // waited for follows the statements queued before it).
    if (const auto it = lockedNames_.find(name);
        it != lockedNames_.end() && locked_.count(it->second.id) > 0)
      return it->second;
    // Found as the batch began: its lock checks the name (see LockPanel).
    if (const auto it = expectedPanels_.find(name); it != expectedPanels_.end()) {
      unchecked_.insert_or_assign(it->second.id, name);
      return it->second;
    }
    // Not there as the batch began: made with the id taken then (a panel
    // another program makes meanwhile is learnt when it is made).
    if (panelIds_.count(name) > 0) return std::nullopt;
    const Pipe::Result r = pipe_.Now(kPanelByName, Pipe::Params().Text(name));
    if (PQntuples(r.get()) == 0) return std::nullopt;
    const PanelRow row{IntAt(r.get(), 0, 0), static_cast<int>(IntAt(r.get(), 0, 1)), name};
    if (locked_.count(row.id) > 0) lockedNames_.insert_or_assign(name, row);
    return row;
  }

  // Through the pipe: what is held back stays held (a new panel's row
  // reads no history).
  std::optional<std::int64_t> CreatePanel(const std::string& name, int model,
                                          const std::string& createdUtc) override {
    if (const auto it = panelIds_.find(name); it != panelIds_.end()) {
      // Not there as the batch began: made with the id taken then; another
      // program's panel of that name made since is learnt at the next wait.
      const PanelRow row{it->second, model, name};
      panelIds_.erase(it);
      pipe_.LaterRows(kCreatePanelWithId,
                      Pipe::Params().Int(row.id).Text(name).Int(model).Text(createdUtc));
      locked_.insert(row.id);
      lockedNames_.insert_or_assign(name, row);
      return row.id;
    }
    const Pipe::Result r =
        pipe_.Now(kCreatePanel, Pipe::Params().Text(name).Int(model).Text(createdUtc));
    if (PQntuples(r.get()) == 0) return std::nullopt;
    // Nobody else sees it before this transaction ends: as good as locked.
    const PanelRow row{IntAt(r.get(), 0, 0), model, name};
    locked_.insert(row.id);
    lockedNames_.insert_or_assign(name, row);
    return row.id;
  }

  std::optional<PanelRow> PanelById(std::int64_t id) override {
    const ll key = id;
    PanelRow row;
    soci::indicator ind = soci::i_null;
    sql_ << kPanelById, soci::use(key), soci::into(row.name, ind), soci::into(row.model);
    if (!sql_.got_data() || ind == soci::i_null) return std::nullopt;
    row.id = id;
    return row;
  }

  // The panel's row stays locked until the transaction ends: another
  // program stitching into the same history waits for it. The lock is
  // taken before any later statement of this connection runs.
  void LockPanel(std::int64_t panel) override {
    if (!locked_.insert(panel).second) return;
    if (const auto it = unchecked_.find(panel); it != unchecked_.end()) {
      pipe_.LaterRows(kLockNamedPanel, Pipe::Params().Int(panel).Text(it->second));
      unchecked_.erase(it);
      return;
    }
    pipe_.Later(kLockPanel, Pipe::Params().Int(panel));
  }

  void SetLastRecord(std::int64_t panel, std::optional<RecordKey> key) override {
    pipe_.Later(kSetLastRecord,
                Pipe::Params()
                    .Maybe(key ? std::optional<std::int64_t>(ToColumn(*key)) : std::nullopt)
                    .Int(panel));
  }

  HistoryTail Tail(std::int64_t panel, std::size_t count) override {
    if (heldPanels_.count(panel) > 0) WriteHeld(/*wait=*/false);
    const auto n = static_cast<std::int64_t>(std::max<std::size_t>(count, 1));
    const Pipe::Result r = pipe_.Now(kTail, Pipe::Params().Int(panel).Int(n));
    HistoryTail tail;
    const int rows = PQntuples(r.get());
    if (rows > 0) tail.lastSeq = IntAt(r.get(), 0, 0);
    tail.keys.reserve(count);
    for (int i = 0; i < rows && tail.keys.size() < count; ++i)
      tail.keys.push_back(FromColumn(IntAt(r.get(), i, 1)));
    std::reverse(tail.keys.begin(), tail.keys.end());
    return tail;
  }

  std::optional<KeptStateRow> LoadState(std::int64_t panel) override {
    const Pipe::Result r = pipe_.Now(kLoadState, Pipe::Params().Int(panel));
    if (PQntuples(r.get()) == 0) return std::nullopt;
    KeptStateRow row;
    row.roleVersion = static_cast<int>(IntAt(r.get(), 0, 0));
    row.events = IntAt(r.get(), 0, 1);
    row.readings = IntAt(r.get(), 0, 2);
    row.kinds = static_cast<unsigned>(IntAt(r.get(), 0, 3));
    row.state = TextAt(r.get(), 0, 4);
    return row;
  }

  void SaveState(std::int64_t panel, const KeptStateRow& row) override {
    pipe_.Later(kSaveStateNow, Pipe::Params()
                                   .Int(panel)
                                   .Int(row.roleVersion)
                                   .Int(row.events)
                                   .Int(row.readings)
                                   .Int(row.kinds)
                                   .Text(row.state));
  }

  std::optional<StitchedReading> LastStitched(std::int64_t panel) override {
    if (heldPanels_.count(panel) > 0) WriteHeld(/*wait=*/false);
    const Pipe::Result r = pipe_.Now(kLastStitched, Pipe::Params().Int(panel));
    if (PQntuples(r.get()) == 0) return std::nullopt;
    StitchedReading last;
    last.received = TextAt(r.get(), 0, 0);
    last.newest = IntAt(r.get(), 0, 1);
    last.sha = TextAt(r.get(), 0, 2);
    last.position = IntAt(r.get(), 0, 3);
    return last;
  }

  // Held back with the rows of the log tables: one COPY for a batch's
  // events (up to the size held), not a statement per reading.
  void InsertEvents(std::int64_t panel, std::int64_t firstSeq,
                    std::span<const HistoryEvent> events) override {
    pipe_.Pump();  // a COPY that runs gets more of its rows
    for (std::size_t i = 0; i < events.size(); ++i) {
      const RecordKey key = events[i].key;
      events_.Int(panel)
          .Int(firstSeq + static_cast<ll>(i))
          .Int(ToColumn(key))
          .Int(CodeOf(key))
          .Maybe(EventTimeOf(key))
          .Int(events[i].reading)
          .EndRow();
    }
    heldPanels_.insert(panel);
    if (events_.Size() >= kHeldBytes) WriteHeld(/*wait=*/false);
  }

  void InsertGap(std::int64_t panel, std::int64_t afterSeq, GapKind kind,
                 std::int64_t reading) override {
    heldPanels_.insert(panel);
    gaps_.Int(panel).Int(afterSeq).Text(GapKindName(kind)).Int(reading).EndRow();
  }

  void InsertStitched(std::int64_t reading, std::int64_t panel, std::int64_t position,
                      const StitchStep& step) override {
    heldPanels_.insert(panel);
    stitched_.Int(reading)
        .Int(panel)
        .Int(position)
        .Int(static_cast<std::int64_t>(step.overlap))
        .Int(static_cast<std::int64_t>(step.newEvents))
        .EndRow();
  }

  // Fetched a few thousand rows at a time.
  std::vector<HistoryEntry> HistoryEvents(std::int64_t panel) override {
    constexpr std::size_t kRows = 4096;
    const ll id = panel;
    std::vector<HistoryEntry> events;
    std::vector<ll> seqs(kRows), records(kRows), readings(kRows);
    soci::statement st = (sql_.prepare << kHistoryEvents, soci::use(id), soci::into(seqs),
                          soci::into(records), soci::into(readings));
    st.execute();
    while (st.fetch()) {
      for (std::size_t i = 0; i < seqs.size(); ++i)
        events.push_back({seqs[i], FromColumn(records[i]), readings[i]});
      seqs.resize(kRows);
      records.resize(kRows);
      readings.resize(kRows);
    }
    return events;
  }

  std::vector<std::string> IntegrityProblems() override { return {}; }

  // Writes what is held back, after the statements queued before it: the
  // small tables' rows through the pipe, then the events by COPY; with
  // `wait`, until the server has stored them all (else the COPY's answer is
  // read at the next wait, the program going on meanwhile).
  void WriteHeld(bool wait = true) {
    heldPanels_.clear();
    // The readings first: the other tables' rows name them.
    readings_.Queue(pipe_, /*counted=*/true);
    for (HeldRows* rows : {&stitched_, &gaps_, &assignments_, &changes_}) rows->Queue(pipe_);
    if (events_.Size() > 0) pipe_.Copy(events_.Copy(), events_.Take());
    if (wait) pipe_.Drain();
  }

  // Forgets what is held back: undone with the savepoint or transaction.
  void DropHeld() {
    events_.Clear();
    readings_.Clear();
    for (HeldRows* rows : {&stitched_, &gaps_, &assignments_, &changes_}) rows->Clear();
    heldPanels_.clear();
  }

  void ForgetExpected() {
    expectedPanels_.clear();
    panelIds_.clear();
    unchecked_.clear();
    expected_.clear();
    reserved_.clear();
    next_ = 0;
  }

  PGconn* Connection() {
    return static_cast<soci::postgresql_session_backend*>(sql_.get_backend())->conn_;
  }

  // The watch's look at the server (see LookAtServer).
  ServerLook LookAtServer() const { return pg::LookAtServer(uri_, lookTimeout_, backend_); }

  // Without statistics the planner would take the temporary table for a
  // large one.
  void SetSearchCodes(std::span<const CatalogueCode> codes) override {
    sql_ << kCreateSearchCodes;
    sql_ << kClearSearchCodes;
    if (!codes.empty()) {
      std::vector<std::optional<ll>> models, numbers;
      for (const CatalogueCode& code : codes) {
        models.push_back(code.model);
        numbers.push_back(code.code);
      }
      const std::string a = ArrayLiteral(models), b = ArrayLiteral(numbers);
      sql_ << kFillSearchCodes, soci::use(a), soci::use(b);
    }
    sql_ << kAnalyzeSearchCodes;
  }

 private:
  std::chrono::milliseconds lookup_{}, bulk_{};
  // For the watch's look at the server: where it is, how long a look may
  // take, and the server's process serving this connection.
  std::string uri_;
  std::chrono::seconds lookTimeout_{5};
  int backend_ = 0;
  std::uint64_t cursors_ = 0;
  Watchdog watchdog_;  // before the connection: it outlives it
  Pipe pipe_{[this] { watchdog_.Started(); }};
  // Rows written by COPY before any other statement reads or undoes them;
  // the history events as soon as this many bytes are held.
  CopyRows events_{kCopyEvents, "lilill"};
  // New readings whose ids were taken as the batch began (see Expect).
  HeldRows readings_{kInsertReadings, "itibitiitttti"};
  // One at a time: held longer, they reach the server later, which then
  // waits for them between its COPYs (measured: a push of 80,000 readings
  // 2 s slower at 64 a statement, though the server's work was less).
  static constexpr std::size_t kHeldReadings = 1;
  // A COPY of about 50,000 events (some 250 readings' worth) goes while the
  // program prepares the next ones.
  static constexpr std::size_t kHeldBytes = 2 << 20;
  HeldRows stitched_{kInsertStitched, "iiiii"};
  HeldRows gaps_{kInsertGaps, "iiti"};
  HeldRows assignments_{kInsertAssignments, "iit"};
  HeldRows changes_{kInsertChanges, "ttiititttti"};
  // The panels whose history has rows held back.
  std::set<std::int64_t> heldPanels_;
  // What Expect learnt: each reading's id, or none when it was not
  // archived (and a reserved id, from next_ on, for each of those).
  std::map<std::pair<std::string, int>, std::optional<std::int64_t>> expected_;
  std::vector<std::int64_t> reserved_;
  std::size_t next_ = 0;
  // The panels Expect found by name, not yet locked; those of them given
  // out by PanelByName, by id, with the name their lock must find.
  std::map<std::string, PanelRow> expectedPanels_;
  std::map<std::int64_t, std::string> unchecked_;
  // Ids taken for the panels Expect did not find, by name.
  std::map<std::string, std::int64_t> panelIds_;
  // A reading taken for new that another program had stored, learnt while
  // a savepoint was undone: the batch cannot be committed.
  bool lostMeanwhile_ = false;
  // The panels locked in the open transaction, and the rows of those
  // asked for by name.
  std::set<std::int64_t> locked_;
  std::map<std::string, PanelRow> lockedNames_;
  static constexpr const char* kChannel = "kelvo_archive";
  bool listening_ = false;
  std::uint64_t notified_ = 0;
  soci::session sql_;
};

}  // namespace
}  // namespace pg

std::unique_ptr<Statements> MakePgStatements(const Location& location, const OpenOptions& options) {
  return std::make_unique<pg::PgStatements>(location, options);
}

}  // namespace kelvo::archive
