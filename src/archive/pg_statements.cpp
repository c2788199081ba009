// The archive on a PostgreSQL server, through SOCI. Raw bytes travel as
// hexadecimal text, and a list of values (a reading's events, the codes
// searched for) as one array literal: one statement whatever its length.

#include <libpq-fe.h>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "archive/pg_module.h"
#include "archive/statements.h"
#include "common/hex.h"

namespace kelvo::archive {

namespace {

// The integers SOCI exchanges.
using ll = long long;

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

// Watches a connection's statements from a thread of its own. TCP keeps a
// connection to a stopped (not gone) server alive, as the server's system
// still acknowledges; the server answers nothing and libpq would wait for
// ever. So every statement run while a watch is held must be answered
// within the deadline of its kind, counted from its start: else the
// connection's socket is shut down, which ends libpq's wait at once with a
// failure, and the connection is given up.
class Watchdog {
 public:
  Watchdog() : thread_([this] { Run(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void SetSocket(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    fd_ = fd;
  }

  // From now until the token goes: statements within `limit` each.
  std::shared_ptr<void> Watch(std::chrono::milliseconds limit) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (depth_++ == 0 || limit > limit_) limit_ = limit;
      deadline_ = Clock::now() + limit_;
    }
    wake_.notify_all();
    return std::shared_ptr<void>(nullptr, [this](void*) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (--depth_ == 0) limit_ = {};
    });
  }

  // A statement starts: its own deadline.
  void Started() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (depth_ > 0) deadline_ = Clock::now() + limit_;
  }

  // The limit that was passed, when the watch closed the connection.
  std::optional<std::chrono::milliseconds> Expired() {
    std::lock_guard<std::mutex> lock(mutex_);
    return expired_;
  }

 private:
  using Clock = std::chrono::steady_clock;

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      if (depth_ == 0 || expired_) {
        wake_.wait(lock);
      } else if (Clock::now() >= deadline_) {
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        expired_ = limit_;
      } else {
        wake_.wait_until(lock, deadline_);
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  int fd_ = -1;
  int depth_ = 0;
  std::chrono::milliseconds limit_{};
  Clock::time_point deadline_{};
  std::optional<std::chrono::milliseconds> expired_;
  bool stop_ = false;
  std::thread thread_;  // last: starts when everything above is ready
};

// A cursor of the server's, declared in the open transaction and read a
// chunk of rows at a time: a client holds a chunk per cursor, however many
// rows the query gives.
class PgCursor final : public Cursor {
 public:
  PgCursor(soci::session& sql, std::string name, const char* query,
           std::span<const std::int64_t> values)
      : sql_(sql), name_(std::move(name)), fetch_("FETCH FORWARD 256 FROM " + name_) {
    std::vector<ll> bound(values.begin(), values.end());
    soci::statement st = (sql_.prepare << "DECLARE " + name_ + " NO SCROLL CURSOR FOR " + query);
    for (ll& value : bound) st.exchange(soci::use(value));
    st.define_and_bind();
    st.execute(true);
  }
  ~PgCursor() override {
    try {
      sql_ << "CLOSE " + name_;
    } catch (...) {
    }
  }

  bool Next(CursorRow& row) override {
    if (at_ == values_[0].size()) {
      if (ended_) return false;
      for (std::size_t c = 0; c < kColumns; ++c) {
        values_[c].resize(kChunk);
        nulls_[c].resize(kChunk);
      }
      sql_ << fetch_, soci::into(values_[0], nulls_[0]), soci::into(values_[1], nulls_[1]),
          soci::into(values_[2], nulls_[2]), soci::into(values_[3], nulls_[3]);
      // SOCI empties the vectors when no row came.
      if (!sql_.got_data()) values_[0].clear();
      ended_ = values_[0].size() < kChunk;
      at_ = 0;
      if (values_[0].empty()) return false;
    }
    for (std::size_t c = 0; c < kColumns; ++c) {
      row.null[c] = nulls_[c][at_] == soci::i_null;
      row.value[c] = row.null[c] ? 0 : values_[c][at_];
    }
    ++at_;
    return true;
  }

 private:
  static constexpr std::size_t kColumns = 4;
  static constexpr std::size_t kChunk = 256;  // as in fetch_
  soci::session& sql_;
  std::string name_;
  std::string fetch_;
  std::array<std::vector<ll>, kColumns> values_;
  std::array<std::vector<soci::indicator>, kColumns> nulls_;
  std::size_t at_ = 0;
  bool ended_ = false;
};

class PgStatements final : public Statements {
 public:
  PgStatements(const Location& location, const OpenOptions& options) {
    // A server that goes away mid-run (its network gone) must fail a
    // request in seconds, not after the system's TCP retries (minutes): TCP
    // keepalives probe an idle connection, and data the server does not
    // acknowledge within tcp_user_timeout breaks it. Options the URI gives
    // itself are kept.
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
    add("tcp_user_timeout", std::to_string(options.connectTimeoutSeconds * 2000));
    sql_.open(soci::postgresql, uri);
    lookup_ = options.lookupDeadline;
    bulk_ = options.bulkDeadline;
    watchdog_.SetSocket(
        PQsocket(static_cast<soci::postgresql_session_backend*>(sql_.get_backend())->conn_));
    // Every statement SOCI prepares passes here first.
    sql_.set_query_transformation([this](const std::string& query) {
      watchdog_.Started();
      return query;
    });
    sql_ << "SET client_min_messages = WARNING";
  }

  std::shared_ptr<void> Watch(Deadline kind) override {
    return watchdog_.Watch(kind == Deadline::Lookup ? lookup_ : bulk_);
  }

  std::string Expired() override {
    const auto limit = watchdog_.Expired();
    if (!limit) return {};
    return "the server did not answer within " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(*limit).count()) +
           " s (stopped or overloaded); the connection was closed, nothing of the unfinished "
           "work was kept: try again once the server answers";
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
    if (PQconsumeInput(conn) == 0) throw std::runtime_error(PQerrorMessage(conn));
    while (PGnotify* note = PQnotifies(conn)) {
      ++notified_;
      PQfreemem(note);
    }
    return notified_;
  }
  std::optional<std::uint64_t> WalPosition() override {
    long long position = 0;
    sql_ << "SELECT (COALESCE(CASE WHEN pg_is_in_recovery() THEN pg_last_wal_replay_lsn()"
            " ELSE pg_current_wal_lsn() END, '0/0') - '0/0'::pg_lsn)::bigint",
        soci::into(position);
    return static_cast<std::uint64_t>(position);
  }
  void BeginRead() override { sql_ << "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY"; }

  // Cursor names are made here, never from outside input.
  std::unique_ptr<Cursor> OpenCursor(const char* query,
                                     std::span<const std::int64_t> values) override {
    return std::make_unique<PgCursor>(sql_, "kelvo_cursor_" + std::to_string(++cursors_), query,
                                      values);
  }

  // Two programs storing the same capture at once: the second waits for the
  // first one's transaction and then stores nothing.
  std::optional<std::int64_t> InsertReading(const NewReading& reading) override {
    const std::string hex = HexOf(reading.raw);
    const std::string verdict(reading.verdict);
    const int size = static_cast<int>(reading.raw.size());
    const ll newest = reading.newestEvent;
    Nullable panel(reading.panel);
    ll id = 0;
    soci::indicator made = soci::i_null;
    sql_ << "INSERT INTO readings (sha256, model, raw, size, verdict, event_count, "
            "newest_event, received_utc, device, program_version, archived_utc, panel_id) "
            "VALUES (:sha, :model, decode(:raw, 'hex'), :size, :verdict, :events, :newest, "
            ":received, :device, :program, :archived, :panel) ON CONFLICT (sha256, model) DO "
            "NOTHING RETURNING id",
        soci::use(reading.sha256), soci::use(reading.model), soci::use(hex), soci::use(size),
        soci::use(verdict), soci::use(reading.events), soci::use(newest),
        soci::use(reading.receivedUtc), soci::use(reading.device),
        soci::use(reading.programVersion), soci::use(reading.archivedUtc),
        soci::use(panel.value, panel.indicator), soci::into(id, made);
    if (!sql_.got_data() || made != soci::i_ok) return std::nullopt;
    return id;
  }

  std::optional<std::int64_t> ReadingByHash(const std::string& sha256, int model) override {
    ll id = 0;
    soci::indicator ind = soci::i_null;
    sql_ << "SELECT id FROM readings WHERE sha256 = :sha AND model = :model", soci::use(sha256),
        soci::use(model), soci::into(id, ind);
    if (!sql_.got_data() || ind != soci::i_ok) return std::nullopt;
    return id;
  }

  std::optional<ReadingRow> ReadingById(std::int64_t id) override {
    const ll key = id;
    ReadingRow row;
    std::string verdict;
    ll panel = 0, newest = 0;
    soci::indicator panelInd = soci::i_null, ind = soci::i_null;
    sql_ << "SELECT model, verdict, panel_id, received_utc, newest_event, sha256 FROM readings "
            "WHERE id = :id",
        soci::use(key), soci::into(row.model, ind), soci::into(verdict),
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
    sql_ << "SELECT encode(raw, 'hex') FROM readings WHERE id = :id", soci::use(key),
        soci::into(hex);
    std::optional<std::vector<std::uint8_t>> bytes = BytesOfHex(hex);
    if (!bytes) throw ArchiveError("the archive holds damaged raw bytes");
    return std::move(*bytes);
  }

  void SetPanel(std::int64_t reading, std::optional<std::int64_t> panel) override {
    const ll id = reading;
    Nullable value(panel);
    sql_ << "UPDATE readings SET panel_id = :panel WHERE id = :id",
        soci::use(value.value, value.indicator), soci::use(id);
  }

  void NoteAssignment(std::int64_t reading, std::optional<std::int64_t> panel,
                      const std::string& atUtc) override {
    const ll id = reading;
    Nullable value(panel);
    sql_ << "INSERT INTO assignments (reading_id, panel_id, assigned_utc) VALUES (:r, :p, :at)",
        soci::use(id), soci::use(value.value, value.indicator), soci::use(atUtc);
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
    sql_ << "INSERT INTO change_log (at_utc, action, reading_id, from_panel, from_name, "
            "into_panel, into_name, host, device, program_version, undoes) VALUES (:at, :action, "
            ":reading, :from_panel, :from_name, :into_panel, :into_name, :host, :device, "
            ":program, :undoes) RETURNING id",
        soci::use(change.atUtc), soci::use(action), soci::use(reading.value, reading.indicator),
        soci::use(from.value, from.indicator), soci::use(fromName, fromNamed),
        soci::use(into.value, into.indicator), soci::use(intoName, intoNamed),
        soci::use(change.host), soci::use(change.device), soci::use(change.programVersion),
        soci::use(undoes.value, undoes.indicator), soci::into(id);
    return id;
  }

  std::optional<PanelRow> PanelByName(const std::string& name) override {
    ll id = 0;
    int model = 0;
    soci::indicator ind = soci::i_null;
    sql_ << "SELECT id, model FROM panels WHERE name = :name", soci::use(name), soci::into(id, ind),
        soci::into(model);
    if (!sql_.got_data() || ind == soci::i_null) return std::nullopt;
    return PanelRow{id, model, name};
  }

  std::optional<PanelRow> PanelById(std::int64_t id) override {
    const ll key = id;
    PanelRow row;
    soci::indicator ind = soci::i_null;
    sql_ << "SELECT name, model FROM panels WHERE id = :id", soci::use(key),
        soci::into(row.name, ind), soci::into(row.model);
    if (!sql_.got_data() || ind == soci::i_null) return std::nullopt;
    row.id = id;
    return row;
  }

  // The panel's row stays locked until the transaction ends: another
  // program stitching into the same history waits for it.
  void LockPanel(std::int64_t panel) override {
    const ll id = panel;
    sql_ << "SELECT id FROM panels WHERE id = :id FOR UPDATE", soci::use(id);
  }

  void SetLastRecord(std::int64_t panel, std::optional<RecordKey> key) override {
    const ll id = panel;
    Nullable value(key ? std::optional<std::int64_t>(ToColumn(*key)) : std::nullopt);
    sql_ << "UPDATE panels SET last_record = :r WHERE id = :p",
        soci::use(value.value, value.indicator), soci::use(id);
  }

  HistoryTail Tail(std::int64_t panel, std::size_t count) override {
    const ll id = panel;
    const ll n = static_cast<ll>(std::max<std::size_t>(count, 1));
    std::vector<ll> seqs(static_cast<std::size_t>(n)), records(static_cast<std::size_t>(n));
    sql_ << "SELECT seq, record FROM history_events WHERE panel_id = :p ORDER BY seq DESC "
            "LIMIT :n",
        soci::use(id), soci::use(n), soci::into(seqs), soci::into(records);
    HistoryTail tail;
    tail.keys.reserve(count);
    if (!seqs.empty()) tail.lastSeq = seqs.front();
    for (std::size_t i = 0; i < records.size() && tail.keys.size() < count; ++i)
      tail.keys.push_back(FromColumn(records[i]));
    std::reverse(tail.keys.begin(), tail.keys.end());
    return tail;
  }

  std::optional<KeptStateRow> LoadState(std::int64_t panel) override {
    const ll id = panel;
    KeptStateRow row;
    ll events = 0, readings = 0, kinds = 0;
    sql_ << "SELECT role_version, events, readings, kinds, state FROM panel_states WHERE "
            "panel_id = :p",
        soci::use(id), soci::into(row.roleVersion), soci::into(events), soci::into(readings),
        soci::into(kinds), soci::into(row.state);
    if (!sql_.got_data()) return std::nullopt;
    row.events = events;
    row.readings = readings;
    row.kinds = static_cast<unsigned>(kinds);
    return row;
  }

  void SaveState(std::int64_t panel, const KeptStateRow& row) override {
    const ll id = panel, events = row.events, readings = row.readings, kinds = row.kinds;
    const int version = row.roleVersion;
    sql_ << kSaveState, soci::use(id), soci::use(version), soci::use(events), soci::use(readings),
        soci::use(kinds), soci::use(row.state);
  }

  std::optional<StitchedReading> LastStitched(std::int64_t panel) override {
    const ll id = panel;
    StitchedReading last;
    ll newest = 0, position = 0;
    soci::indicator ind = soci::i_null;
    sql_ << "SELECT r.received_utc, r.newest_event, r.sha256, h.position FROM "
            "history_readings h JOIN readings r ON r.id = h.reading_id WHERE h.panel_id = :p "
            "ORDER BY h.position DESC LIMIT 1",
        soci::use(id), soci::into(last.received, ind), soci::into(newest), soci::into(last.sha),
        soci::into(position);
    if (!sql_.got_data() || ind != soci::i_ok) return std::nullopt;
    last.newest = newest;
    last.position = position;
    return last;
  }

  void InsertEvents(std::int64_t panel, std::int64_t firstSeq,
                    std::span<const HistoryEvent> events) override {
    if (events.empty()) return;
    const ll id = panel;
    std::vector<std::optional<ll>> seqs, records, codes, times, readings;
    for (std::size_t i = 0; i < events.size(); ++i) {
      seqs.push_back(firstSeq + static_cast<ll>(i));
      records.push_back(ToColumn(events[i].key));
      codes.push_back(CodeOf(events[i].key));
      times.push_back(EventTimeOf(events[i].key));
      readings.push_back(events[i].reading);
    }
    const std::string a = ArrayLiteral(seqs), b = ArrayLiteral(records), c = ArrayLiteral(codes),
                      d = ArrayLiteral(times), e = ArrayLiteral(readings);
    sql_ << "INSERT INTO history_events (panel_id, seq, record, code, event_time, "
            "reading_id) SELECT :p, u.s, u.r, u.c, u.t, u.rd FROM unnest(CAST(:a AS bigint[]), "
            "CAST(:b AS bigint[]), CAST(:c AS integer[]), CAST(:d AS bigint[]), "
            "CAST(:e AS bigint[])) AS u(s, r, c, t, rd)",
        soci::use(id), soci::use(a), soci::use(b), soci::use(c), soci::use(d), soci::use(e);
  }

  void InsertGap(std::int64_t panel, std::int64_t afterSeq, GapKind kind,
                 std::int64_t reading) override {
    const ll id = panel, after = afterSeq, by = reading;
    const std::string name(GapKindName(kind));
    sql_ << "INSERT INTO history_gaps (panel_id, after_seq, kind, reading_id) VALUES (:p, :a, "
            ":k, :r)",
        soci::use(id), soci::use(after), soci::use(name), soci::use(by);
  }

  void InsertStitched(std::int64_t reading, std::int64_t panel, std::int64_t position,
                      const StitchStep& step) override {
    const ll id = reading, in = panel, at = position;
    const ll overlap = static_cast<ll>(step.overlap), added = static_cast<ll>(step.newEvents);
    sql_ << "INSERT INTO history_readings (reading_id, panel_id, position, overlap, new_events) "
            "VALUES (:r, :p, :pos, :o, :n)",
        soci::use(id), soci::use(in), soci::use(at), soci::use(overlap), soci::use(added);
  }

  // Fetched a few thousand rows at a time.
  std::vector<HistoryEntry> HistoryEvents(std::int64_t panel) override {
    constexpr std::size_t kRows = 4096;
    const ll id = panel;
    std::vector<HistoryEntry> events;
    std::vector<ll> seqs(kRows), records(kRows), readings(kRows);
    soci::statement st =
        (sql_.prepare << "SELECT seq, record, reading_id FROM history_events WHERE "
                         "panel_id = :p ORDER BY seq",
         soci::use(id), soci::into(seqs), soci::into(records), soci::into(readings));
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

  // Without statistics the planner would take the temporary table for a
  // large one.
  void SetSearchCodes(std::span<const CatalogueCode> codes) override {
    sql_ << kCreateSearchCodes;
    sql_ << "DELETE FROM search_codes";
    if (!codes.empty()) {
      std::vector<std::optional<ll>> models, numbers;
      for (const CatalogueCode& code : codes) {
        models.push_back(code.model);
        numbers.push_back(code.code);
      }
      const std::string a = ArrayLiteral(models), b = ArrayLiteral(numbers);
      sql_ << "INSERT INTO search_codes (model, code) SELECT DISTINCT u.m, u.c FROM "
              "unnest(CAST(:a AS integer[]), CAST(:b AS integer[])) AS u(m, c)",
          soci::use(a), soci::use(b);
    }
    sql_ << "ANALYZE search_codes";
  }

 private:
  std::chrono::milliseconds lookup_{}, bulk_{};
  std::uint64_t cursors_ = 0;
  Watchdog watchdog_;  // before the connection: it outlives it
  static constexpr const char* kChannel = "kelvo_archive";
  bool listening_ = false;
  std::uint64_t notified_ = 0;
  soci::session sql_;
};

}  // namespace

std::unique_ptr<Statements> MakePgStatements(const Location& location, const OpenOptions& options) {
  return std::make_unique<PgStatements>(location, options);
}

}  // namespace kelvo::archive
