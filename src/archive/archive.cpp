#include "archive/archive.h"

#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "archive/sha256.h"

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
  if (lower.find("locked") != std::string::npos || lower.find("busy") != std::string::npos)
    return "the archive is locked by another program (" + message + ")";
  if (lower.find("not a database") != std::string::npos ||
      lower.find("malformed") != std::string::npos || lower.find("corrupt") != std::string::npos)
    return "the archive file is damaged or not an archive (" + message + ")";
  return message;
}

std::string HexOf(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * bytes.size());
  for (std::uint8_t b : bytes) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 0x0F]);
  }
  return hex;
}

std::vector<std::uint8_t> BytesOfHex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw ArchiveError("the archive holds damaged raw bytes");
  };
  std::vector<std::uint8_t> bytes(hex.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  return bytes;
}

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

// Schema, one list of statements per version and engine. Version 1 keeps the
// captures and the panels; version 2 adds the stitched histories, which are
// built from the readings when an archive is migrated.
// The search indexes, each led by the panel: a panel's new events go to the
// ends of its own stretches of them (its events come with rising times), so
// storing a reading touches few pages, however large the archive.
#define KELVO_INDEX_BY_CODE \
  "CREATE INDEX history_events_by_code ON history_events (panel_id, code, event_time)"
#define KELVO_INDEX_BY_TIME \
  "CREATE INDEX history_events_by_time ON history_events (panel_id, event_time)"

#define KELVO_COPY_EVENTS_V3                                                             \
  "INSERT INTO history_events_v3 (panel_id, seq, record, code, event_time, reading_id) " \
  "SELECT panel_id, seq, record, code, event_time, reading_id FROM history_events"

struct SchemaStep {
  std::vector<const char*> sqlite;
  std::vector<const char*> postgresql;
};

const std::vector<SchemaStep>& Schema() {
  static const std::vector<SchemaStep> steps = {
      // Version 1.
      {{"CREATE TABLE archive_meta (name TEXT PRIMARY KEY, value TEXT NOT NULL)",
        "CREATE TABLE panels (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, "
        "model INTEGER NOT NULL, created_utc TEXT NOT NULL)",
        "CREATE TABLE readings (id INTEGER PRIMARY KEY, sha256 TEXT NOT NULL, "
        "model INTEGER NOT NULL, raw BLOB NOT NULL, size INTEGER NOT NULL, "
        "verdict TEXT NOT NULL, event_count INTEGER NOT NULL, newest_event BIGINT NOT NULL, "
        "received_utc TEXT NOT NULL, "
        "device TEXT NOT NULL, program_version TEXT NOT NULL, archived_utc TEXT NOT NULL, "
        "panel_id BIGINT REFERENCES panels(id), UNIQUE (sha256, model))",
        "CREATE INDEX readings_panel ON readings (panel_id, received_utc)",
        "CREATE TABLE assignments (id INTEGER PRIMARY KEY, "
        "reading_id BIGINT NOT NULL REFERENCES readings(id), "
        "panel_id BIGINT REFERENCES panels(id), assigned_utc TEXT NOT NULL)"},
       {"CREATE TABLE archive_meta (name TEXT PRIMARY KEY, value TEXT NOT NULL)",
        "CREATE TABLE panels (id BIGSERIAL PRIMARY KEY, name TEXT NOT NULL UNIQUE, "
        "model INTEGER NOT NULL, created_utc TEXT NOT NULL)",
        "CREATE TABLE readings (id BIGSERIAL PRIMARY KEY, sha256 TEXT NOT NULL, "
        "model INTEGER NOT NULL, raw BYTEA NOT NULL, size INTEGER NOT NULL, "
        "verdict TEXT NOT NULL, event_count INTEGER NOT NULL, newest_event BIGINT NOT NULL, "
        "received_utc TEXT NOT NULL, "
        "device TEXT NOT NULL, program_version TEXT NOT NULL, archived_utc TEXT NOT NULL, "
        "panel_id BIGINT REFERENCES panels(id), UNIQUE (sha256, model))",
        "CREATE INDEX readings_panel ON readings (panel_id, received_utc)",
        "CREATE TABLE assignments (id BIGSERIAL PRIMARY KEY, "
        "reading_id BIGINT NOT NULL REFERENCES readings(id), "
        "panel_id BIGINT REFERENCES panels(id), assigned_utc TEXT NOT NULL)"}},
      // Version 2.
      {{"CREATE TABLE history_events (panel_id BIGINT NOT NULL REFERENCES panels(id), "
        "seq INTEGER NOT NULL, record BIGINT NOT NULL, code INTEGER NOT NULL, "
        "event_time BIGINT, reading_id BIGINT NOT NULL REFERENCES readings(id), "
        "PRIMARY KEY (panel_id, seq)) WITHOUT ROWID",
        "ALTER TABLE panels ADD COLUMN last_record BIGINT",
        "CREATE INDEX history_events_time ON history_events (event_time)",
        "CREATE INDEX history_events_code ON history_events (code, event_time)",
        "CREATE TABLE history_gaps (panel_id BIGINT NOT NULL REFERENCES panels(id), "
        "after_seq INTEGER NOT NULL, kind TEXT NOT NULL, "
        "reading_id BIGINT NOT NULL REFERENCES readings(id), PRIMARY KEY (panel_id, after_seq))",
        "CREATE TABLE history_readings (reading_id BIGINT PRIMARY KEY REFERENCES readings(id), "
        "panel_id BIGINT NOT NULL REFERENCES panels(id), position INTEGER NOT NULL, "
        "overlap INTEGER NOT NULL, new_events INTEGER NOT NULL)",
        "CREATE INDEX history_readings_panel ON history_readings (panel_id, position)"},
       {"CREATE TABLE history_events (panel_id BIGINT NOT NULL REFERENCES panels(id), "
        "seq INTEGER NOT NULL, record BIGINT NOT NULL, code INTEGER NOT NULL, "
        "event_time BIGINT, reading_id BIGINT NOT NULL REFERENCES readings(id), "
        "PRIMARY KEY (panel_id, seq))",
        "ALTER TABLE panels ADD COLUMN last_record BIGINT",
        "CREATE INDEX history_events_time ON history_events (event_time)",
        "CREATE INDEX history_events_code ON history_events (code, event_time)",
        "CREATE TABLE history_gaps (panel_id BIGINT NOT NULL REFERENCES panels(id), "
        "after_seq INTEGER NOT NULL, kind TEXT NOT NULL, "
        "reading_id BIGINT NOT NULL REFERENCES readings(id), PRIMARY KEY (panel_id, after_seq))",
        "CREATE TABLE history_readings (reading_id BIGINT PRIMARY KEY REFERENCES readings(id), "
        "panel_id BIGINT NOT NULL REFERENCES panels(id), position INTEGER NOT NULL, "
        "overlap INTEGER NOT NULL, new_events INTEGER NOT NULL)",
        "CREATE INDEX history_readings_panel ON history_readings (panel_id, position)"}},
      // Version 3: search indexes led by the panel (so a code alone names
      // the text of an event within it): a text search reads, panel by
      // panel, only the events of the codes it matches, and a date range each
      // panel's stretch of it. The history is derived from the readings (and
      // built again from them when needed): its events no longer check their
      // panel and reading on every insert.
      {{"DROP INDEX history_events_time", "DROP INDEX history_events_code",
        "CREATE TABLE history_events_v3 (panel_id BIGINT NOT NULL, seq INTEGER NOT NULL, "
        "record BIGINT NOT NULL, code INTEGER NOT NULL, event_time BIGINT, "
        "reading_id BIGINT NOT NULL, PRIMARY KEY (panel_id, seq)) WITHOUT ROWID",
        KELVO_COPY_EVENTS_V3, "DROP TABLE history_events",
        "ALTER TABLE history_events_v3 RENAME TO history_events", KELVO_INDEX_BY_CODE,
        KELVO_INDEX_BY_TIME},
       {"DROP INDEX history_events_time", "DROP INDEX history_events_code",
        "CREATE TABLE history_events_v3 (panel_id BIGINT NOT NULL, seq INTEGER NOT NULL, "
        "record BIGINT NOT NULL, code INTEGER NOT NULL, event_time BIGINT, "
        "reading_id BIGINT NOT NULL, PRIMARY KEY (panel_id, seq))",
        KELVO_COPY_EVENTS_V3, "DROP TABLE history_events",
        "ALTER TABLE history_events_v3 RENAME TO history_events", KELVO_INDEX_BY_CODE,
        KELVO_INDEX_BY_TIME}},
  };
  return steps;
}

// Rows of one statement inserting events (SQLite takes up to 999 values).
constexpr int kEventRows = 50;

// "INSERT OR FAIL INTO history_events (...) VALUES (?, ...), ..." for `rows` rows.

std::string InsertEventsText(int rows) {
  std::string text =
      "INSERT OR FAIL INTO history_events (panel_id, seq, record, code, event_time, reading_id) "
      "VALUES ";
  for (int row = 0; row < rows; ++row) text += row == 0 ? "(?,?,?,?,?,?)" : ",(?,?,?,?,?,?)";
  return text;
}

// Search statements, one constant text per combination of filters; every
// value is a bound parameter. Bit 0: panel, bit 1: date range, bit 2: codes
// (the codes searched for are in search_codes). Panel by panel (SQLite keeps
// the order a CROSS JOIN gives; PostgreSQL plans it as any join), each
// panel's events read through the index of its codes or of its times.
#define KELVO_SEARCH_COLUMNS "SELECT p.name, p.model, e.seq, e.record, e.reading_id "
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

}  // namespace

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

std::string FormatUtc(TimePoint time) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  const auto millis = (time - seconds).count();
  const std::time_t t = Clock::to_time_t(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(millis));
  return text;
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
  Impl(const Location& location, const OpenOptions& options)
      : engine_(location.engine), where_(location.Display()) {
    if (engine_ == Engine::Sqlite) {
      // The file name travels to the database library inside a quoted
      // db="..." option: a quote in it would end the name there and turn
      // the rest into options (another file opened than the one named).
      if (location.target.find('"') != std::string::npos)
        throw ArchiveError("archive " + where_ +
                           ": a path with a double quote (\") in it cannot be used; rename the "
                           "folder or the file");
      const std::filesystem::path path(location.target);
      std::error_code ec;
      const bool exists = std::filesystem::exists(path, ec);
      if (!exists && !options.create) throw ArchiveError("archive " + where_ + " does not exist");
      if (!exists && path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), ec);
      if (exists && std::filesystem::is_directory(path, ec))
        throw ArchiveError("archive " + where_ + " is a folder, not an archive file");
      sql_.open(soci::sqlite3, "db=\"" + location.target + "\"");
      auto* backend = static_cast<soci::sqlite3_session_backend*>(sql_.get_backend());
      sqlite_api::sqlite3_busy_timeout(backend->conn_,
                                       static_cast<int>(options.busyTimeout.count()));
      sql_ << "PRAGMA foreign_keys = ON";
      std::string mode;
      sql_ << "PRAGMA journal_mode = WAL", soci::into(mode);
      // Every commit reaches the disk before it is reported: a capture the
      // archive has confirmed survives a power cut (one flush per capture
      // from the reception, one per batch of an import).
      sql_ << "PRAGMA synchronous = FULL";
      // Stitching touches the record and time indexes all over: keep up to
      // 64 MiB of pages in memory instead of the default 2 MiB.
      sql_ << "PRAGMA cache_size = -65536";
    } else {
      // A server that goes away mid-run (its network gone) must fail a
      // request in seconds, not after the system's TCP retries (minutes):
      // TCP keepalives probe an idle connection, and data the server does
      // not acknowledge within tcp_user_timeout breaks it. Options the URI
      // gives itself are kept.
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
      sql_ << "SET client_min_messages = WARNING";
    }
    Migrate(options.targetVersion == 0 ? kSchemaVersion : options.targetVersion);
    sql_ << "CREATE TEMP TABLE IF NOT EXISTS search_codes (model INTEGER NOT NULL, code INTEGER "
            "NOT NULL, PRIMARY KEY (model, code))";
  }

  // SQLite statements run often (a history's events, one by one), prepared
  // once and kept: the engine's own interface, on SOCI's connection and
  // within its transactions.
  class Prepared {
   public:
    Prepared(sqlite_api::sqlite3* db, const char* text) : db_(db) {
      if (sqlite_api::sqlite3_prepare_v3(db, text, -1, SQLITE_PREPARE_PERSISTENT, &st_, nullptr) !=
          SQLITE_OK)
        throw std::runtime_error(sqlite_api::sqlite3_errmsg(db));
    }
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;
    ~Prepared() { sqlite_api::sqlite3_finalize(st_); }
    sqlite_api::sqlite3_stmt* get() const { return st_; }
    sqlite_api::sqlite3* db() const { return db_; }

   private:
    sqlite_api::sqlite3* db_;
    sqlite_api::sqlite3_stmt* st_ = nullptr;
  };

  // Values bound as copies: they may be temporaries.
  static sqlite_api::sqlite3_destructor_type Transient() {
    return reinterpret_cast<sqlite_api::sqlite3_destructor_type>(static_cast<std::intptr_t>(-1));
  }

  // One run of a prepared statement: values bound by position from 1, rows
  // stepped through; reset when done, whatever happens.
  class Run {
   public:
    explicit Run(const Prepared& p) : p_(p) {}
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    ~Run() {
      sqlite_api::sqlite3_reset(p_.get());
      sqlite_api::sqlite3_clear_bindings(p_.get());
    }
    Run& Bind(int i, ll value) {
      Check(sqlite_api::sqlite3_bind_int64(p_.get(), i, value));
      return *this;
    }
    Run& Bind(int i, std::optional<ll> value) {
      Check(value ? sqlite_api::sqlite3_bind_int64(p_.get(), i, *value)
                  : sqlite_api::sqlite3_bind_null(p_.get(), i));
      return *this;
    }
    Run& Bind(int i, const std::string& value) {
      Check(sqlite_api::sqlite3_bind_text(p_.get(), i, value.data(), static_cast<int>(value.size()),
                                          Transient()));
      return *this;
    }
    Run& Bind(int i, std::span<const std::uint8_t> bytes) {
      Check(sqlite_api::sqlite3_bind_blob(p_.get(), i, bytes.data(), static_cast<int>(bytes.size()),
                                          Transient()));
      return *this;
    }
    // True while there is a row.
    bool Step() {
      const int rc = sqlite_api::sqlite3_step(p_.get());
      if (rc == SQLITE_ROW) return true;
      if (rc == SQLITE_DONE) return false;
      throw std::runtime_error(sqlite_api::sqlite3_errmsg(p_.db()));
    }
    void Reset() { sqlite_api::sqlite3_reset(p_.get()); }
    sqlite_api::sqlite3* Db() const { return p_.db(); }
    // Runs a statement that returns no rows, again for the next values.
    void Execute() {
      Step();
      sqlite_api::sqlite3_reset(p_.get());
    }
    ll Int(int i) const { return sqlite_api::sqlite3_column_int64(p_.get(), i); }
    bool Null(int i) const { return sqlite_api::sqlite3_column_type(p_.get(), i) == SQLITE_NULL; }
    std::string Text(int i) const {
      const auto* text = sqlite_api::sqlite3_column_text(p_.get(), i);
      if (text == nullptr) return {};
      return std::string(reinterpret_cast<const char*>(text),
                         static_cast<std::size_t>(sqlite_api::sqlite3_column_bytes(p_.get(), i)));
    }

   private:
    void Check(int rc) {
      if (rc != SQLITE_OK) throw std::runtime_error(sqlite_api::sqlite3_errmsg(p_.db()));
    }
    const Prepared& p_;
  };

  const Prepared& Statement(const char* text) {
    auto it = prepared_.find(text);
    if (it == prepared_.end()) {
      auto* backend = static_cast<soci::sqlite3_session_backend*>(sql_.get_backend());
      it = prepared_.emplace(text, std::make_unique<Prepared>(backend->conn_, text)).first;
    }
    return *it->second;
  }

  // A write transaction. On SQLite it takes the write lock at once, so two
  // writers queue on the busy timeout instead of failing half way. Inside a
  // batch it is a savepoint, a failed step undone alone; or, for the stores
  // of a bulk import, nothing (a savepoint per capture copies every page it
  // touches), and a failed step spoils the batch, which is then undone whole.
  enum class Nested { Savepoint, Spoils };
  class Tx {
   public:
    explicit Tx(Impl& db, Nested nested = Nested::Savepoint)
        : db_(db), nested_(db.depth_ > 0), savepoint_(nested == Nested::Savepoint) {
      if (!nested_)
        db_.sql_ << (db_.engine_ == Engine::Sqlite ? "BEGIN IMMEDIATE" : "BEGIN");
      else if (savepoint_)
        db_.sql_ << "SAVEPOINT step";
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

  bool spoiled_ = false;  // a step of the open batch failed
  bool batches_ = false;  // a batch was begun
  std::unique_ptr<Tx> batch_;
  int depth_ = 0;

  int Version() {
    ll tables = 0;
    if (engine_ == Engine::Sqlite)
      sql_ << "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'archive_meta'",
          soci::into(tables);
    else
      sql_ << "SELECT count(*) FROM information_schema.tables WHERE table_schema = "
              "current_schema() AND table_name = 'archive_meta'",
          soci::into(tables);
    if (tables == 0) {
      ll others = 0;
      if (engine_ == Engine::Sqlite)
        sql_ << "SELECT count(*) FROM sqlite_master WHERE type = 'table'", soci::into(others);
      else
        sql_ << "SELECT count(*) FROM information_schema.tables WHERE table_schema = "
                "current_schema()",
            soci::into(others);
      if (others > 0) throw ArchiveError("archive " + where_ + " is another program's database");
      return 0;
    }
    std::string value;
    sql_ << "SELECT value FROM archive_meta WHERE name = 'schema_version'", soci::into(value);
    try {
      return std::stoi(value);
    } catch (const std::exception&) {
      throw ArchiveError("archive " + where_ + " has no valid schema version");
    }
  }

  // Brings the schema to `target` in one transaction: an archive is either
  // migrated whole or left as it was. Histories are built from the readings
  // when the archive had none (version 1).
  void Migrate(int target) {
    int version = Version();
    if (version > kSchemaVersion)
      throw ArchiveError("archive " + where_ + " has schema version " + std::to_string(version) +
                         ", newer than this program's " + std::to_string(kSchemaVersion));
    if (version >= target) return;
    Tx tx(*this);
    if (engine_ == Engine::Postgresql) sql_ << "SELECT pg_advisory_xact_lock(7300731)";
    version = Version();  // another program may have migrated meanwhile
    const bool withoutHistories = version < 2;
    while (version < target) {
      const SchemaStep& step = Schema()[static_cast<std::size_t>(version)];
      for (const char* statement : engine_ == Engine::Sqlite ? step.sqlite : step.postgresql)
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
    if (version == kSchemaVersion && withoutHistories) {
      std::vector<ll> panels;
      ForEachRow("SELECT id FROM panels ORDER BY id",
                 [&](soci::row& r) { panels.push_back(Int(r, 0)); });
      for (ll panel : panels) RebuildHistory(panel);
    }
    tx.Commit();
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
  static std::optional<ll> OptInt(soci::row& r, std::size_t i) {
    if (r.get_indicator(i) == soci::i_null) return std::nullopt;
    return Int(r, i);
  }
  static std::string Text(soci::row& r, std::size_t i) {
    if (r.get_indicator(i) == soci::i_null) return {};
    return r.get<std::string>(i);
  }

  std::vector<std::uint8_t> RawOf(ll id) {
    if (engine_ == Engine::Sqlite) {
      soci::blob blob(sql_);
      soci::indicator ind = soci::i_ok;
      sql_ << "SELECT raw FROM readings WHERE id = :id", soci::use(id), soci::into(blob, ind);
      std::vector<std::uint8_t> bytes(blob.get_len());
      if (!bytes.empty()) blob.read(0, reinterpret_cast<char*>(bytes.data()), bytes.size());
      return bytes;
    }
    std::string hex;
    sql_ << "SELECT encode(raw, 'hex') FROM readings WHERE id = :id", soci::use(id),
        soci::into(hex);
    return BytesOfHex(hex);
  }

  // A new reading, in `panel` from the start when given (see SetPanel).
  ll InsertReading(const Capture& capture, const std::string& sha, Verdict verdict,
                   const std::vector<RecordKey>& eventKeys, std::optional<ll> panel) {
    const std::size_t events = eventKeys.size();
    // Orders readings received at the same moment (dump files copied in one
    // go): the one whose newest event is later comes later.
    const ll newest = events == 0 ? 0 : EventTimeOf(eventKeys.back()).value_or(0);
    const std::string verdictName(VerdictName(verdict));
    const std::string received = FormatUtc(capture.receivedUtc);
    const std::string archived =
        FormatUtc(std::chrono::time_point_cast<std::chrono::milliseconds>(Clock::now()));
    const int model = ModelNumber(capture.model);
    const int size = static_cast<int>(capture.raw.size());
    const int count = static_cast<int>(events);
    ll id = 0;
    if (engine_ == Engine::Sqlite) {
      Run run(Statement(
          "INSERT INTO readings (sha256, model, raw, size, verdict, event_count, newest_event, "
          "received_utc, device, program_version, archived_utc, panel_id) VALUES (?1, ?2, ?3, ?4, "
          "?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)"));
      run.Bind(1, sha)
          .Bind(2, ll{model})
          .Bind(3, std::span<const std::uint8_t>(capture.raw))
          .Bind(4, ll{size})
          .Bind(5, verdictName)
          .Bind(6, ll{count})
          .Bind(7, newest)
          .Bind(8, received)
          .Bind(9, capture.device)
          .Bind(10, capture.programVersion)
          .Bind(11, archived)
          .Bind(12, panel);
      // No RETURNING: SQLite runs it as a trigger, and a statement with one
      // keeps a journal of its own.
      run.Execute();
      id = sqlite_api::sqlite3_last_insert_rowid(run.Db());
    } else {
      const std::string hex = HexOf(capture.raw);
      ll panelId = panel.value_or(0);
      soci::indicator panelInd = panel ? soci::i_ok : soci::i_null;
      sql_ << "INSERT INTO readings (sha256, model, raw, size, verdict, event_count, "
              "newest_event, received_utc, device, program_version, archived_utc, panel_id) "
              "VALUES (:sha, :model, decode(:raw, 'hex'), :size, :verdict, :events, :newest, "
              ":received, :device, :program, :archived, :panel) RETURNING id",
          soci::use(sha), soci::use(model), soci::use(hex), soci::use(size), soci::use(verdictName),
          soci::use(count), soci::use(newest), soci::use(received), soci::use(capture.device),
          soci::use(capture.programVersion), soci::use(archived), soci::use(panelId, panelInd),
          soci::into(id);
    }
    return id;
  }

  struct PanelRow {
    ll id = 0;
    int model = 0;
    std::string name;
  };

  std::optional<PanelRow> PanelByName(const std::string& name) {
    PanelRow row;
    if (engine_ == Engine::Sqlite) {
      Run run(Statement("SELECT id, model FROM panels WHERE name = ?1"));
      run.Bind(1, name);
      if (!run.Step()) return std::nullopt;
      return PanelRow{run.Int(0), static_cast<int>(run.Int(1)), name};
    }
    soci::indicator ind = soci::i_null;
    sql_ << "SELECT id, model FROM panels WHERE name = :name", soci::use(name),
        soci::into(row.id, ind), soci::into(row.model);
    if (!sql_.got_data() || ind == soci::i_null) return std::nullopt;
    row.name = name;
    return row;
  }

  std::optional<PanelRow> PanelById(ll id) {
    PanelRow row;
    if (engine_ == Engine::Sqlite) {
      Run run(Statement("SELECT name, model FROM panels WHERE id = ?1"));
      run.Bind(1, id);
      if (!run.Step()) return std::nullopt;
      return PanelRow{id, static_cast<int>(run.Int(1)), run.Text(0)};
    }
    soci::indicator ind = soci::i_null;
    sql_ << "SELECT name, model FROM panels WHERE id = :id", soci::use(id),
        soci::into(row.name, ind), soci::into(row.model);
    if (!sql_.got_data() || ind == soci::i_null) return std::nullopt;
    row.id = id;
    return row;
  }

  PanelRow PanelForAssignment(const std::string& name, int model) {
    if (name.empty()) throw Refusal("a panel needs a name");
    if (auto row = PanelByName(name)) return *row;
    const std::string created =
        FormatUtc(std::chrono::time_point_cast<std::chrono::milliseconds>(Clock::now()));
    PanelRow row{0, model, name};
    sql_ << "INSERT INTO panels (name, model, created_utc) VALUES (:name, :model, :created) "
            "RETURNING id",
        soci::use(name), soci::use(model), soci::use(created), soci::into(row.id);
    return row;
  }

  struct ReadingRow {
    ll id = 0;
    int model = 0;
    Verdict verdict = Verdict::WrongLength;
    std::optional<ll> panel;
    std::string received;
    ll newest = 0;
    std::string sha;
  };

  std::optional<ReadingRow> ReadingById(ll id) {
    ReadingRow row;
    std::string verdict;
    ll panel = 0;
    if (engine_ == Engine::Sqlite) {
      Run run(
          Statement("SELECT model, verdict, panel_id, received_utc, newest_event, sha256 FROM "
                    "readings WHERE id = ?1"));
      run.Bind(1, id);
      if (!run.Step() || run.Null(0)) return std::nullopt;
      row.id = id;
      row.model = static_cast<int>(run.Int(0));
      row.verdict = VerdictFromName(run.Text(1)).value_or(Verdict::WrongLength);
      if (!run.Null(2)) row.panel = run.Int(2);
      row.received = run.Text(3);
      row.newest = run.Int(4);
      row.sha = run.Text(5);
      return row;
    }
    soci::indicator panelInd = soci::i_null, ind = soci::i_null;
    sql_ << "SELECT model, verdict, panel_id, received_utc, newest_event, sha256 FROM readings "
            "WHERE id = :id",
        soci::use(id), soci::into(row.model, ind), soci::into(verdict), soci::into(panel, panelInd),
        soci::into(row.received), soci::into(row.newest), soci::into(row.sha);
    if (!sql_.got_data() || ind == soci::i_null) return std::nullopt;
    row.id = id;
    row.verdict = VerdictFromName(verdict).value_or(Verdict::WrongLength);
    if (panelInd == soci::i_ok) row.panel = panel;
    return row;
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

  // Moves a reading to a panel (or out of any) and notes the move; a reading
  // inserted in its panel already (`inserted`) has only the move noted.
  void SetPanel(ll reading, std::optional<ll> panel, bool inserted = false) {
    const std::string at =
        FormatUtc(std::chrono::time_point_cast<std::chrono::milliseconds>(Clock::now()));
    if (engine_ == Engine::Sqlite) {
      if (!inserted) {
        Run run(Statement("UPDATE readings SET panel_id = ?1 WHERE id = ?2"));
        run.Bind(1, panel).Bind(2, reading).Execute();
      }
      Run run(Statement(
          "INSERT INTO assignments (reading_id, panel_id, assigned_utc) VALUES (?1, ?2, ?3)"));
      run.Bind(1, reading).Bind(2, panel).Bind(3, at).Execute();
      return;
    }
    ll value = panel.value_or(0);
    soci::indicator ind = panel ? soci::i_ok : soci::i_null;
    if (!inserted)
      sql_ << "UPDATE readings SET panel_id = :panel WHERE id = :id", soci::use(value, ind),
          soci::use(reading);
    sql_ << "INSERT INTO assignments (reading_id, panel_id, assigned_utc) VALUES (:r, :p, :at)",
        soci::use(reading), soci::use(value, ind), soci::use(at);
  }

  void LockPanel(ll panel) {
    if (engine_ == Engine::Postgresql)
      sql_ << "SELECT id FROM panels WHERE id = :id FOR UPDATE", soci::use(panel);
  }

  // The last `count` history keys of a panel, oldest first, and the last seq.
  std::pair<std::vector<RecordKey>, ll> Tail(ll panel, std::size_t count) {
    std::vector<RecordKey> keys;
    keys.reserve(count);
    ll lastSeq = 0;
    const ll n = static_cast<ll>(std::max<std::size_t>(count, 1));
    if (engine_ == Engine::Sqlite) {
      Run run(
          Statement("SELECT seq, record FROM history_events WHERE panel_id = ?1 "
                    "ORDER BY seq DESC LIMIT ?2"));
      run.Bind(1, panel).Bind(2, n);
      while (run.Step()) {
        if (keys.empty() && lastSeq == 0) lastSeq = run.Int(0);
        if (keys.size() < count) keys.push_back(FromColumn(run.Int(1)));
      }
    } else {
      std::vector<ll> seqs(static_cast<std::size_t>(n)), records(static_cast<std::size_t>(n));
      sql_ << "SELECT seq, record FROM history_events WHERE panel_id = :p ORDER BY seq DESC "
              "LIMIT :n",
          soci::use(panel), soci::use(n), soci::into(seqs), soci::into(records);
      if (!seqs.empty()) lastSeq = seqs.front();
      for (std::size_t i = 0; i < records.size() && keys.size() < count; ++i)
        keys.push_back(FromColumn(records[i]));
    }
    std::reverse(keys.begin(), keys.end());
    return {std::move(keys), lastSeq};
  }

  // Appends events to a panel's history, numbered from `firstSeq`.
  void InsertEvents(ll panel, ll firstSeq, std::span<const HistoryEvent> events) {
    if (events.empty()) return;
    if (engine_ == Engine::Sqlite) {
      // Rows of kRows at a time, the rest one by one. OR FAIL: a statement
      // that fails keeps the rows it inserted before (so SQLite keeps no
      // journal of its own to undo itself half way); whatever fails undoes
      // the capture's whole transaction or savepoint anyway.
      static const std::string many = InsertEventsText(kEventRows);
      static const std::string one = InsertEventsText(1);
      std::size_t i = 0;
      const auto bind = [&](Run& run, int row) {
        const HistoryEvent& event = events[i];
        const int at = 6 * row;
        run.Bind(at + 1, panel)
            .Bind(at + 2, firstSeq + static_cast<ll>(i))
            .Bind(at + 3, ToColumn(event.key))
            .Bind(at + 4, ll{CodeOf(event.key)})
            .Bind(at + 5, EventTimeOf(event.key))
            .Bind(at + 6, event.reading);
        ++i;
      };
      if (events.size() >= std::size_t{kEventRows}) {
        Run run(Statement(many.c_str()));
        while (events.size() - i >= std::size_t{kEventRows}) {
          for (int row = 0; row < kEventRows; ++row) bind(run, row);
          run.Execute();
        }
      }
      Run run(Statement(one.c_str()));
      while (i < events.size()) {
        bind(run, 0);
        run.Execute();
      }
      return;
    }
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
        soci::use(panel), soci::use(a), soci::use(b), soci::use(c), soci::use(d), soci::use(e);
  }

  void InsertGap(ll panel, ll afterSeq, GapKind kind, ll reading) {
    const std::string name(GapKindName(kind));
    if (engine_ == Engine::Sqlite) {
      Run run(Statement(
          "INSERT INTO history_gaps (panel_id, after_seq, kind, reading_id) VALUES (?1, ?2, ?3, "
          "?4)"));
      run.Bind(1, panel).Bind(2, afterSeq).Bind(3, name).Bind(4, reading).Execute();
      return;
    }
    sql_ << "INSERT INTO history_gaps (panel_id, after_seq, kind, reading_id) VALUES (:p, :a, "
            ":k, :r)",
        soci::use(panel), soci::use(afterSeq), soci::use(name), soci::use(reading);
  }

  void InsertStitched(ll reading, ll panel, ll position, const StitchStep& step) {
    const ll overlap = static_cast<ll>(step.overlap), added = static_cast<ll>(step.newEvents);
    if (engine_ == Engine::Sqlite) {
      Run run(Statement(
          "INSERT INTO history_readings (reading_id, panel_id, position, overlap, new_events) "
          "VALUES (?1, ?2, ?3, ?4, ?5)"));
      run.Bind(1, reading).Bind(2, panel).Bind(3, position).Bind(4, overlap).Bind(5, added);
      run.Execute();
      return;
    }
    sql_ << "INSERT INTO history_readings (reading_id, panel_id, position, overlap, new_events) "
            "VALUES (:r, :p, :pos, :o, :n)",
        soci::use(reading), soci::use(panel), soci::use(position), soci::use(overlap),
        soci::use(added);
  }

  // Stitches a complete reading, just assigned to the panel, into its history:
  // appended when it is the latest by receive time, else the panel's history
  // is built again from all its readings.
  StitchStep Stitch(const ReadingRow& reading, ll panel, std::span<const RecordKey> events) {
    LockPanel(panel);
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
      end->keys = Tail(panel, events.size()).first;
    const std::size_t take = std::min(end->keys.size(), events.size());
    const std::span<const RecordKey> tail(end->keys.data() + (end->keys.size() - take), take);
    const ll lastSeq = end->lastSeq;
    const StitchStep step = PlanStitch(tail, events);
    if (step.gap) InsertGap(panel, lastSeq, step.gapKind, reading.id);
    std::vector<HistoryEvent> added;
    added.reserve(events.size() - std::min(step.overlap, events.size()));
    for (std::size_t i = step.overlap; i < events.size(); ++i)
      added.push_back({events[i], reading.id});
    InsertEvents(panel, lastSeq + 1, added);
    InsertStitched(reading.id, panel, end->lastPosition + 1, step);
    if (!added.empty()) SetLastRecord(panel, added.back().key);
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
  };
  // A panel's ring holds 512 events: a reading overlaps at most that many.
  static constexpr std::size_t kKeptKeys = 512;

  void ReadEnd(ll panel, PanelEnd& end) {
    if (engine_ == Engine::Sqlite) {
      Run run(Statement(
          "SELECT r.received_utc, r.newest_event, r.sha256, h.position FROM history_readings h "
          "JOIN readings r ON r.id = h.reading_id WHERE h.panel_id = ?1 ORDER BY h.position "
          "DESC LIMIT 1"));
      run.Bind(1, panel);
      if (run.Step() && !run.Null(0)) {
        end.any = true;
        end.lastReceived = run.Text(0);
        end.lastNewest = run.Int(1);
        end.lastSha = run.Text(2);
        end.lastPosition = run.Int(3);
      }
    } else {
      soci::indicator ind = soci::i_null;
      sql_ << "SELECT r.received_utc, r.newest_event, r.sha256, h.position FROM "
              "history_readings h JOIN readings r ON r.id = h.reading_id WHERE h.panel_id = :p "
              "ORDER BY h.position DESC LIMIT 1",
          soci::use(panel), soci::into(end.lastReceived, ind), soci::into(end.lastNewest),
          soci::into(end.lastSha), soci::into(end.lastPosition);
      end.any = sql_.got_data() && ind == soci::i_ok;
      if (!end.any) end = PanelEnd{};
    }
    std::tie(end.keys, end.lastSeq) = Tail(panel, kKeptKeys);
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
      step.gapKind = kind == "overflow" ? GapKind::Overflow : GapKind::Discontinuity;
    }
    return step;
  }

  // Each panel keeps its history's last event: a reading can continue only
  // the panels whose last event it holds.
  void SetLastRecord(ll panel, std::optional<RecordKey> key) {
    ll value = key ? ToColumn(*key) : 0;
    if (engine_ == Engine::Sqlite) {
      Run run(Statement("UPDATE panels SET last_record = ?1 WHERE id = ?2"));
      run.Bind(1, key ? std::optional<ll>(value) : std::nullopt).Bind(2, panel).Execute();
      return;
    }
    soci::indicator ind = key ? soci::i_ok : soci::i_null;
    sql_ << "UPDATE panels SET last_record = :r WHERE id = :p", soci::use(value, ind),
        soci::use(panel);
  }

  void RebuildHistory(ll panel) {
    LockPanel(panel);
    ends_.erase(panel);
    sql_ << "DELETE FROM history_events WHERE panel_id = :p", soci::use(panel);
    sql_ << "DELETE FROM history_gaps WHERE panel_id = :p", soci::use(panel);
    sql_ << "DELETE FROM history_readings WHERE panel_id = :p", soci::use(panel);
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
      const DecodedCapture decoded = DecodeCapture(RawOf(id), model);
      const StitchStep step = history.Append(id, decoded.events);
      InsertStitched(id, panel, ++position, step);
    }
    InsertEvents(panel, 1, history.events);
    for (const HistoryGap& gap : history.gaps)
      InsertGap(panel, static_cast<ll>(gap.afterSeq), gap.kind, gap.reading);
    SetLastRecord(panel,
                  history.events.empty() ? std::nullopt : std::optional(history.events.back().key));
  }

  // Assigns inside an open transaction; returns the refusal, if any.
  std::string AssignIn(const ReadingRow& reading, const std::string& name, StoreResult& result,
                       std::span<const RecordKey> events) {
    if (name.empty()) return "a panel needs a name";
    const PanelRow panel = PanelForAssignment(name, reading.model);
    if (std::string refusal = AssignmentRefusal(reading, panel); !refusal.empty()) return refusal;
    if (reading.panel && *reading.panel == panel.id) {
      result.panel = panel.name;
      const StitchStep step = StepOf(reading.id);
      result.newEvents = step.newEvents;
      if (step.gap) result.gap = step.gapKind;
      return {};
    }
    SetPanel(reading.id, panel.id);
    if (reading.panel) RebuildHistory(*reading.panel);
    result.panel = panel.name;
    if (reading.verdict == Verdict::Complete) {
      const StitchStep step = Stitch(reading, panel.id, events);
      result.newEvents = step.newEvents;
      if (step.gap) result.gap = step.gapKind;
    }
    return {};
  }

  void FillSearchCodes(const SearchQuery& query);
  std::vector<SearchHit> RunSearch(const SearchQuery& query, int variant, ll from, ll to, ll limit);

  Engine engine_;
  std::string where_;
  soci::session sql_;
  // Finalized before the connection closes.
  std::map<const char*, std::unique_ptr<Prepared>> prepared_;
};

namespace {

template <typename F>
auto Guarded(const std::string& where, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const ArchiveError&) {
    throw;
  } catch (const std::exception& error) {
    throw ArchiveError("archive " + where + ": " + Cause(error));
  }
}

}  // namespace

Archive::Archive(Location location, std::unique_ptr<Impl> impl)
    : location_(std::move(location)), impl_(std::move(impl)) {}

Archive::~Archive() = default;
Archive& Archive::operator=(Archive&& other) noexcept = default;

namespace {

// Why an SQLite file cannot be opened for writing, when the file system says.
std::string SqliteFolderProblem(const std::filesystem::path& file) {
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0)
    return "the archive is on a read-only file system";
  if (::access(folder.c_str(), W_OK) != 0) return "the archive's folder is read-only";
  if (::access(file.c_str(), F_OK) == 0 && ::access(file.c_str(), W_OK) != 0)
    return "the archive file is read-only";
  return {};
}

}  // namespace

std::unique_ptr<Archive> Archive::Open(const Location& location, const OpenOptions& options) {
  try {
    return Guarded(location.Display(), [&] {
      auto impl = std::make_unique<Impl>(location, options);
      return std::unique_ptr<Archive>(new Archive(location, std::move(impl)));
    });
  } catch (const ArchiveError& error) {
    if (location.engine != Engine::Sqlite) throw;
    const std::string problem = SqliteFolderProblem(location.target);
    if (problem.empty()) throw;
    const std::string prefix = "archive " + location.Display() + ": ";
    std::string cause = error.what();
    if (cause.rfind(prefix, 0) == 0) cause.erase(0, prefix.size());
    throw ArchiveError(prefix + problem + " (" + cause + ")");
  }
}

void Archive::BeginBatch() {
  Guarded(location_.Display(), [&] {
    if (!impl_->batch_) {
      // Batches write many pages: the write-ahead log is copied into the
      // file after every 64 MiB of it instead of every 4 MiB, so a page
      // written by several batches is copied once.
      if (impl_->engine_ == Engine::Sqlite && !impl_->batches_)
        impl_->sql_ << "PRAGMA wal_autocheckpoint = 16384";
      impl_->batches_ = true;
      impl_->spoiled_ = false;
      impl_->batch_ = std::make_unique<Impl::Tx>(*impl_);
    }
    return 0;
  });
}

void Archive::CommitBatch() {
  Guarded(location_.Display(), [&] {
    // Undone (when it cannot be committed) as it goes out of scope.
    if (const std::unique_ptr<Impl::Tx> batch = std::move(impl_->batch_)) batch->Commit();
    return 0;
  });
}

void Archive::AbandonBatch() {
  impl_->batch_.reset();
}

int Archive::SchemaVersion() {
  return Guarded(location_.Display(), [&] { return impl_->Version(); });
}

StoreResult Archive::Store(const Capture& capture) {
  if (capture.raw.empty() || capture.raw.size() > kMaxCaptureBytes)
    throw std::invalid_argument("a capture of " + std::to_string(capture.raw.size()) +
                                " bytes is no serial read");
  const std::string sha = Sha256Hex(capture.raw);
  const DecodedCapture decoded = DecodeCapture(capture.raw, ModelNumber(capture.model));
  return Guarded(location_.Display(), [&] {
    Impl& db = *impl_;
    Impl::Tx tx(db, Impl::Nested::Spoils);
    StoreResult result;
    result.verdict = decoded.verdict;
    result.events = decoded.events.size();
    ll existing = 0;
    soci::indicator ind = soci::i_null;
    const int model = ModelNumber(capture.model);
    bool found = false;
    if (db.engine_ == Engine::Sqlite) {
      Impl::Run run(db.Statement("SELECT id FROM readings WHERE sha256 = ?1 AND model = ?2"));
      run.Bind(1, sha).Bind(2, ll{model});
      if (run.Step()) {
        found = true;
        existing = run.Int(0);
      }
    } else {
      db.sql_ << "SELECT id FROM readings WHERE sha256 = :sha AND model = :model", soci::use(sha),
          soci::use(model), soci::into(existing, ind);
      found = db.sql_.got_data() && ind == soci::i_ok;
    }
    std::optional<Impl::ReadingRow> row;
    if (found) {
      row = db.ReadingById(existing);
      result.readingId = existing;
      result.verdict = row->verdict;
      if (row->panel) {
        const auto panel = db.PanelById(*row->panel);
        result.panel = panel->name;
        if (capture.panel && *capture.panel != panel->name)
          result.refusal = "reading " + std::to_string(existing) +
                           " is already archived in panel \"" + panel->name +
                           "\"; move it with assign";
        tx.Commit();
        return result;
      }
    } else {
      result.isNew = true;
      // A new reading for a panel it may join goes in with its panel (a
      // reading's row, raw bytes and all, is not written twice); any other
      // is assigned below, or refused, as an archived one would be.
      std::optional<Impl::PanelRow> panel;
      if (capture.panel && !capture.panel->empty() && model != 0) {
        panel = db.PanelForAssignment(*capture.panel, model);
        if (panel->model != model) panel.reset();
      }
      result.readingId = db.InsertReading(capture, sha, decoded.verdict, decoded.events,
                                          panel ? std::optional(panel->id) : std::nullopt);
      row = db.ReadingById(result.readingId);
      if (panel) {
        db.SetPanel(row->id, panel->id, true);
        result.panel = panel->name;
        if (row->verdict == Verdict::Complete) {
          const StitchStep step = db.Stitch(*row, panel->id, decoded.events);
          result.newEvents = step.newEvents;
          if (step.gap) result.gap = step.gapKind;
        }
        tx.Commit();
        return result;
      }
    }
    if (capture.panel) result.refusal = db.AssignIn(*row, *capture.panel, result, decoded.events);
    tx.Commit();
    return result;
  });
}

StoreResult Archive::Assign(std::int64_t readingId, const std::string& panel) {
  return Guarded(location_.Display(), [&] {
    Impl& db = *impl_;
    Impl::Tx tx(db);
    const auto row = db.ReadingById(readingId);
    if (!row) throw Refusal("there is no reading " + std::to_string(readingId));
    const std::vector<std::uint8_t> raw = db.RawOf(readingId);
    const DecodedCapture decoded = DecodeCapture(raw, row->model);
    StoreResult result;
    result.readingId = readingId;
    result.verdict = row->verdict;
    result.events = decoded.events.size();
    const std::string refusal = db.AssignIn(*row, panel, result, decoded.events);
    if (!refusal.empty()) throw Refusal(refusal);
    tx.Commit();
    return result;
  });
}

std::vector<Suggestion> Archive::Suggest(std::int64_t readingId) {
  return Guarded(location_.Display(), [&] {
    Impl& db = *impl_;
    std::vector<Suggestion> best;
    const auto row = db.ReadingById(readingId);
    if (!row || row->verdict != Verdict::Complete) return best;
    const DecodedCapture decoded = DecodeCapture(db.RawOf(readingId), row->model);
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
      const auto [tail, lastSeq] = db.Tail(panel, decoded.events.size());
      const std::size_t overlap = Overlap(tail, decoded.events);
      if (overlap == 0) continue;
      if (!best.empty() && overlap < best.front().overlap) continue;
      if (!best.empty() && overlap > best.front().overlap) best.clear();
      best.push_back({db.PanelById(panel)->name, overlap, decoded.events.size() - overlap});
    }
    std::sort(best.begin(), best.end(),
              [](const Suggestion& a, const Suggestion& b) { return a.panel < b.panel; });
    return best;
  });
}

std::vector<PanelInfo> Archive::Panels() {
  return Guarded(location_.Display(), [&] {
    std::vector<PanelInfo> panels;
    impl_->ForEachRow(
        "SELECT p.id, p.name, p.model, "
        "(SELECT count(*) FROM readings r WHERE r.panel_id = p.id), "
        "(SELECT COALESCE(max(e.seq), 0) FROM history_events e WHERE e.panel_id = p.id), "
        "(SELECT max(r.received_utc) FROM readings r WHERE r.panel_id = p.id) "
        "FROM panels p ORDER BY p.name",  // seq numbers a history densely from 1
        [&](soci::row& r) {
          PanelInfo info;
          info.id = Impl::Int(r, 0);
          info.name = Impl::Text(r, 1);
          info.model = static_cast<int>(Impl::Int(r, 2));
          info.readings = Impl::Int(r, 3);
          info.events = Impl::Int(r, 4);
          if (r.get_indicator(5) == soci::i_ok) info.lastReading = ParseUtc(Impl::Text(r, 5));
          panels.push_back(std::move(info));
        });
    return panels;
  });
}

std::optional<PanelInfo> Archive::FindPanel(const std::string& name) {
  for (PanelInfo& info : Panels())
    if (info.name == name) return std::move(info);
  return std::nullopt;
}

namespace {

#define KELVO_READINGS_HEAD                                                               \
  "SELECT r.id, r.sha256, r.model, r.verdict, r.size, r.received_utc, r.device, "         \
  "r.program_version, p.name, h.new_events FROM readings r LEFT JOIN panels p ON p.id = " \
  "r.panel_id LEFT JOIN history_readings h ON h.reading_id = r.id "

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
  return info;
}

}  // namespace

std::vector<ReadingInfo> Archive::Readings(std::optional<std::string> panel) {
  return Guarded(location_.Display(), [&] {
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
  return Guarded(location_.Display(), [&] {
    std::vector<ReadingInfo> readings;
    impl_->ForEachRow(KELVO_READINGS_HEAD
                      "WHERE r.panel_id IS NULL ORDER BY r.received_utc, "
                      "r.sha256",
                      [&](soci::row& r) { readings.push_back(ReadingOfRow(r)); });
    return readings;
  });
}

std::optional<ReadingInfo> Archive::FindReading(std::int64_t id) {
  return Guarded(location_.Display(), [&]() -> std::optional<ReadingInfo> {
    const ll key = id;
    soci::rowset<soci::row> rows =
        (impl_->sql_.prepare << KELVO_READINGS_HEAD "WHERE r.id = :id", soci::use(key));
    for (soci::row& r : rows) return ReadingOfRow(r);
    return std::nullopt;
  });
}

std::optional<std::vector<std::uint8_t>> Archive::Raw(std::int64_t id) {
  return Guarded(location_.Display(), [&]() -> std::optional<std::vector<std::uint8_t>> {
    if (!impl_->ReadingById(id)) return std::nullopt;
    return impl_->RawOf(id);
  });
}

std::optional<PanelHistory> Archive::History(const std::string& panel) {
  return Guarded(location_.Display(), [&]() -> std::optional<PanelHistory> {
    Impl& db = *impl_;
    const auto row = db.PanelByName(panel);
    if (!row) return std::nullopt;
    PanelHistory history;
    history.panel = row->name;
    history.model = row->model;
    if (db.engine_ == Engine::Sqlite) {
      Impl::Run run(
          db.Statement("SELECT seq, record, reading_id FROM history_events WHERE "
                       "panel_id = ?1 ORDER BY seq"));
      run.Bind(1, row->id);
      while (run.Step()) history.events.push_back({run.Int(0), FromColumn(run.Int(1)), run.Int(2)});
    } else {
      constexpr std::size_t kRows = 4096;
      std::vector<ll> seqs(kRows), records(kRows), readings(kRows);
      soci::statement st =
          (db.sql_.prepare << "SELECT seq, record, reading_id FROM history_events WHERE "
                              "panel_id = :p ORDER BY seq",
           soci::use(row->id), soci::into(seqs), soci::into(records), soci::into(readings));
      st.execute();
      while (st.fetch()) {
        for (std::size_t i = 0; i < seqs.size(); ++i)
          history.events.push_back({seqs[i], FromColumn(records[i]), readings[i]});
        seqs.resize(kRows);
        records.resize(kRows);
        readings.resize(kRows);
      }
    }
    soci::rowset<soci::row> rows =
        (db.sql_.prepare << "SELECT after_seq, kind, reading_id FROM history_gaps WHERE "
                            "panel_id = :p ORDER BY after_seq",
         soci::use(row->id));
    for (soci::row& r : rows)
      history.gaps.push_back(
          {static_cast<std::size_t>(Impl::Int(r, 0)),
           Impl::Text(r, 1) == "overflow" ? GapKind::Overflow : GapKind::Discontinuity,
           Impl::Int(r, 2)});
    return history;
  });
}

namespace {

// The filters of a query as bits: 1 panel, 2 date range, 4 codes.
int VariantOf(const SearchQuery& query) {
  return (query.panel ? 1 : 0) | (query.from || query.to ? 2 : 0) | (query.codes ? 4 : 0);
}

constexpr ll kLatestTime = 99991231235959LL;

}  // namespace

void Archive::Impl::FillSearchCodes(const SearchQuery& query) {
  sql_ << "DELETE FROM search_codes";
  if (!query.codes) return;
  if (engine_ == Engine::Sqlite) {
    Run run(Statement("INSERT OR IGNORE INTO search_codes (model, code) VALUES (?1, ?2)"));
    for (const CatalogueCode& mc : *query.codes) {
      run.Bind(1, ll{mc.model}).Bind(2, ll{mc.code});
      run.Execute();
    }
  } else if (!query.codes->empty()) {
    std::vector<std::optional<ll>> models, codes;
    for (const CatalogueCode& mc : *query.codes) {
      models.push_back(mc.model);
      codes.push_back(mc.code);
    }
    const std::string a = ArrayLiteral(models), b = ArrayLiteral(codes);
    sql_ << "INSERT INTO search_codes (model, code) SELECT DISTINCT u.m, u.c FROM "
            "unnest(CAST(:a AS integer[]), CAST(:b AS integer[])) AS u(m, c)",
        soci::use(a), soci::use(b);
  }
  // Without statistics the planner would take the temporary table for a
  // large one.
  if (engine_ == Engine::Postgresql) sql_ << "ANALYZE search_codes";
}

namespace {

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
  while (st.fetch())
    hits.push_back(
        {Text(r, 0), static_cast<int>(Int(r, 1)), Int(r, 2), FromColumn(Int(r, 3)), Int(r, 4)});
  return hits;
}

std::vector<SearchHit> Archive::Search(const SearchQuery& query) {
  return Guarded(location_.Display(), [&] {
    Impl& db = *impl_;
    db.FillSearchCodes(query);
    const ll from = query.from.value_or(0);
    ll to = query.to.value_or(kLatestTime);
    const int variant = VariantOf(query);
    if (query.limit == 0)
      return db.RunSearch(query, variant, from, to, std::numeric_limits<ll>::max());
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
  return Guarded(location_.Display(), [&] {
    Impl& db = *impl_;
    const int variant = VariantOf(query);
    db.FillSearchCodes(query);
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

PushProgress Archive::PushTo(Archive& target,
                             const std::function<void(const PushProgress&)>& afterEach) {
  PushProgress progress;
  std::set<std::pair<std::string, int>> present;
  Guarded(target.location_.Display(), [&] {
    target.impl_->ForEachRow("SELECT sha256, model FROM readings", [&](soci::row& r) {
      present.emplace(Impl::Text(r, 0), static_cast<int>(Impl::Int(r, 1)));
    });
    return 0;
  });
  for (const ReadingInfo& info : Readings()) {
    if (present.count({info.sha256, info.model}) > 0) {
      ++progress.present;
      continue;
    }
    Capture capture;
    capture.raw = *Raw(info.id);
    capture.model = ModelOfNumber(info.model);
    capture.receivedUtc = info.receivedUtc;
    capture.device = info.device;
    capture.programVersion = info.programVersion;
    capture.panel = info.panel;
    const StoreResult result = target.Store(capture);
    if (result.isNew)
      ++progress.copied;
    else
      ++progress.present;
    if (!result.refusal.empty()) progress.refusals.push_back(result.refusal);
    if (afterEach) afterEach(progress);
  }
  return progress;
}

void Archive::RenamePanel(const std::string& oldName, const std::string& newName) {
  if (newName.find_first_not_of(" \t\n\r\v\f") == std::string::npos)
    throw Refusal("a panel needs a name: the new name is empty");
  Guarded(location_.Display(), [&] {
    Impl& db = *impl_;
    Impl::Tx tx(db);
    const auto panel = db.PanelByName(oldName);
    if (!panel) throw Refusal("there is no panel \"" + oldName + "\"");
    if (newName != oldName) {
      if (db.PanelByName(newName))
        throw Refusal("a panel \"" + newName +
                      "\" exists already; move readings to it with assign");
      const ll id = panel->id;
      db.sql_ << "UPDATE panels SET name = :name WHERE id = :id", soci::use(newName), soci::use(id);
    }
    tx.Commit();
    return 0;
  });
}

}  // namespace kelvo::archive
