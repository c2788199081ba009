// The archive on SQLite: one file, opened through SOCI, whose statements run
// through the sqlite3 interface on SOCI's connection. Statements run often
// (a history's events, one by one) and are prepared once and kept.

#include <fcntl.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "archive/sqlite_file.h"
#include "archive/sqlite_sql.h"
#include "archive/statements.h"
#include "common/safe_file.h"

namespace kelvo::archive {

namespace sqlite {
namespace {

using ll = std::int64_t;

// A statement prepared once, finalized with the connection.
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
sqlite_api::sqlite3_destructor_type Transient() {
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
  Run& Bind(int i, std::string_view value) {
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
  std::vector<std::uint8_t> Bytes(int i) const {
    const auto* data =
        static_cast<const std::uint8_t*>(sqlite_api::sqlite3_column_blob(p_.get(), i));
    return std::vector<std::uint8_t>(data, data + sqlite_api::sqlite3_column_bytes(p_.get(), i));
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) throw std::runtime_error(sqlite_api::sqlite3_errmsg(p_.db()));
  }
  const Prepared& p_;
};

// A statement of its own, stepped a row at a time as they are asked for.
class SqliteCursor final : public Cursor {
 public:
  SqliteCursor(sqlite_api::sqlite3* db, const char* query, std::span<const ll> values)
      : statement_(db, query),
        run_(statement_),
        columns_(std::min<int>(sqlite_api::sqlite3_column_count(statement_.get()),
                               static_cast<int>(CursorRow{}.value.size()))) {
    for (std::size_t i = 0; i < values.size(); ++i) run_.Bind(static_cast<int>(i + 1), values[i]);
  }

  bool Next(CursorRow& row) override {
    if (done_ || !run_.Step()) {
      done_ = true;
      return false;
    }
    // SQLite gives 0 for NULL.
    for (int i = 0; i < columns_; ++i) row.value[static_cast<std::size_t>(i)] = run_.Int(i);
    return true;
  }

 private:
  Prepared statement_;
  Run run_;
  const int columns_;
  bool done_ = false;
};

// The page cache: 64 MiB (a negative cache_size counts KiB).
constexpr int kCacheSize = -65536;

// Rows of one statement inserting events (SQLite takes up to 999 values).
constexpr int kEventRows = 50;

// "INSERT OR FAIL INTO history_events (...) VALUES (?, ...), ..." for `rows` rows.
std::string InsertEventsText(int rows) {
  std::string text = kInsertEvents;
  for (int row = 0; row < rows; ++row) {
    if (row > 0) text += ',';
    text += kEventValues;
  }
  return text;
}

class SqliteStatements final : public Statements {
 public:
  SqliteStatements(const Location& location, const OpenOptions& options) {
    const std::string where = location.Display();
    // The file name travels to the database library inside a quoted
    // db="..." option: a quote in it would end the name there and turn the
    // rest into options (another file opened than the one named).
    if (location.target.find('"') != std::string::npos)
      throw ArchiveError("archive " + where +
                         ": a path with a double quote (\") in it cannot be used; rename the "
                         "folder or the file");
    const std::filesystem::path path(location.target);
    // What is there: a regular file (or a link to one), or nothing yet.
    // Anything else (a device such as /dev/null, a FIFO, a socket) is
    // refused before anything is made beside it: SQLite would put its
    // journal and the close mark next to it.
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
      throw ArchiveError("archive " + where + " is a folder, not an archive file");
    if (exists && !S_ISREG(st.st_mode))
      throw ArchiveError("archive " + where + " is " + FileKind(st.st_mode) +
                         ", not an archive file: name an archive file, or a new one");
    if (!exists && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      throw ArchiveError("archive " + where +
                         " is a symbolic link to nothing: name an archive file, or a new one");
    // A file that cannot be written (or on a read-only medium) is refused
    // before its close mark is made beside it; Archive::Open says why.
    if (exists && options.write && FileUnwritable(path))
      throw ArchiveError("archive " + where +
                         ": nothing can be written to it; commands that only read open it "
                         "read-only");
    // A new archive (customers' site names and dumps) is for its owner
    // alone: its folders 0700, the file 0600 (SQLite gives its -wal and
    // -shm files the file's mode).
    if (!exists && path.has_parent_path()) kelvo::CreatePrivateFolders(path.parent_path());
    if (!exists) {
      const int fd =
          ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) ::close(fd);
    }
    std::string name = "db=\"" + location.target + "\"";
    if (exists && !options.write && options.readOnlyIfUnwritable) {
      readOnly_ = SqliteFolderProblem(path);
      if (!readOnly_.empty()) name = ReadOnlyConnection(path, where);
    }
    sql_.open(soci::sqlite3, name);
    db_ = static_cast<soci::sqlite3_session_backend*>(sql_.get_backend())->conn_;
    // Another program writing the archive is waited for (a batch of an
    // import takes seconds), saying so after a few seconds, up to the
    // ceiling; then the archive counts as locked.
    busyTimeout_ = options.busyTimeout;
    onWait_ = options.onWait;
    where_ = where;
    sqlite_api::sqlite3_busy_handler(db_, &SqliteStatements::Busy, this);
    // Another program's database is refused before anything is written into
    // it (its journal mode) or beside it (the close mark).
    if (exists && options.write) RefuseAnotherProgramsDatabase(where);
    const bool check = options.write && mark_.Enter(path, !exists);
    sql_ << kForeignKeys;
    if (readOnly_.empty()) {
      std::string mode;
      sql_ << kWriteAheadLog, soci::into(mode);
      // Every commit reaches the disk before it is reported: a capture the
      // archive has confirmed survives a power cut (one flush per capture
      // from the reception, one per batch of an import).
      sql_ << kSynchronous;
    }
    // Stitching touches the record and time indexes all over: keep up to
    // 64 MiB of pages in memory instead of the default 2 MiB.
    sql_ << kSetCacheSize << kCacheSize;
    // Written last by a program that stopped on the way: a damaged file is
    // refused before anything is written into it (the quick check reads
    // every page once, without comparing the indexes with their tables).
    if (check) {
      const std::vector<std::string> problems = Problems(kQuickCheck);
      if (!problems.empty()) throw ArchiveError(DamagedArchiveMessage(location, problems));
    }
    if (options.write) mark_.Opened();
  }

  soci::session& Session() override { return sql_; }
  const EngineSchema& Schema() const override { return SqliteSchema(); }
  std::string ReadOnlyReason() const override { return readOnly_; }

  // Takes the write lock at once, so two writers queue on the busy timeout
  // instead of failing half way.
  void Begin() override { sql_ << kBeginWrite; }

  // Batches write many pages: the write-ahead log is copied into the file
  // after every 64 MiB of it instead of every 4 MiB, so a page written by
  // several batches is copied once.
  std::uint64_t ChangeCount() override {
    Run run(Statement(kDataVersion));
    if (!run.Step()) throw std::runtime_error(sqlite_api::sqlite3_errmsg(db_));
    return static_cast<std::uint64_t>(run.Int(0));
  }

  void BeforeFirstBatch() override { sql_ << kBulkCheckpoints; }

  // A deferred transaction takes no lock until it reads, and then only
  // keeps its snapshot of the write-ahead log: writers go on meanwhile.
  void BeginRead() override { sql_ << kBeginRead; }

  std::unique_ptr<Cursor> OpenCursor(const char* query, std::span<const ll> values) override {
    return std::make_unique<SqliteCursor>(db_, query, values);
  }

  // A merge of thousands of panels' cursors reads each a run of events at
  // a time and needs their current pages (an index and a table page, and
  // the pages above them) kept between runs: 16 KiB a cursor and 4 MiB for
  // the upper pages. The whole 64 MiB cache would only fill with pages read
  // once (the memory of a search over every panel stays below 100 MB).
  void CacheForCursors(std::size_t cursors) override {
    const std::int64_t kib =
        cursors == 0 ? -kCacheSize : static_cast<std::int64_t>(cursors) * 16 + 4096;
    sql_ << kSetCacheSize << -static_cast<long long>(kib);
  }

  // The write transaction holds the whole file: nobody stores meanwhile.
  std::optional<ll> InsertReading(const NewReading& reading) override {
    Run run(Statement(kInsertReading));
    run.Bind(1, reading.sha256)
        .Bind(2, ll{reading.model})
        .Bind(3, reading.raw)
        .Bind(4, static_cast<ll>(reading.raw.size()))
        .Bind(5, reading.verdict)
        .Bind(6, ll{reading.events})
        .Bind(7, reading.newestEvent)
        .Bind(8, reading.receivedUtc)
        .Bind(9, reading.device)
        .Bind(10, reading.programVersion)
        .Bind(11, reading.archivedUtc)
        .Bind(12, reading.panel);
    // No RETURNING: SQLite runs it as a trigger, and a statement with one
    // keeps a journal of its own.
    run.Execute();
    return sqlite_api::sqlite3_last_insert_rowid(db_);
  }

  std::optional<ll> ReadingByHash(const std::string& sha256, int model) override {
    Run run(Statement(kReadingByHash));
    run.Bind(1, sha256).Bind(2, ll{model});
    if (!run.Step()) return std::nullopt;
    return run.Int(0);
  }

  std::optional<ReadingRow> ReadingById(ll id) override {
    Run run(Statement(kReadingById));
    run.Bind(1, id);
    if (!run.Step() || run.Null(0)) return std::nullopt;
    ReadingRow row;
    row.id = id;
    row.model = static_cast<int>(run.Int(0));
    row.verdict = VerdictFromName(run.Text(1)).value_or(Verdict::WrongLength);
    if (!run.Null(2)) row.panel = run.Int(2);
    row.received = run.Text(3);
    row.newest = run.Int(4);
    row.sha = run.Text(5);
    return row;
  }

  std::vector<std::uint8_t> RawBytes(ll id) override {
    Run run(Statement(kRawBytes));
    run.Bind(1, id);
    if (!run.Step()) return {};
    return run.Bytes(0);
  }

  void SetPanel(ll reading, std::optional<ll> panel) override {
    Run run(Statement(kSetPanel));
    run.Bind(1, panel).Bind(2, reading).Execute();
  }

  void NoteAssignment(ll reading, std::optional<ll> panel, const std::string& atUtc) override {
    Run run(Statement(kNoteAssignment));
    run.Bind(1, reading).Bind(2, panel).Bind(3, atUtc).Execute();
  }

  ll NoteChange(const ChangeNote& change) override {
    Run run(Statement(kNoteChange));
    run.Bind(1, change.atUtc)
        .Bind(2, change.action)
        .Bind(3, change.reading)
        .Bind(4, change.fromPanel)
        .Bind(6, change.intoPanel)
        .Bind(8, change.host)
        .Bind(9, change.device)
        .Bind(10, change.programVersion)
        .Bind(11, change.undoes);
    if (change.fromName) run.Bind(5, *change.fromName);
    if (change.intoName) run.Bind(7, *change.intoName);
    run.Execute();
    return sqlite_api::sqlite3_last_insert_rowid(db_);
  }

  std::optional<PanelRow> PanelByName(const std::string& name) override {
    Run run(Statement(kPanelByName));
    run.Bind(1, name);
    if (!run.Step()) return std::nullopt;
    return PanelRow{run.Int(0), static_cast<int>(run.Int(1)), name};
  }

  std::optional<ll> CreatePanel(const std::string& name, int model,
                                const std::string& createdUtc) override {
    long long id = 0;
    soci::indicator made = soci::i_null;
    sql_ << kCreatePanel, soci::use(name), soci::use(model), soci::use(createdUtc),
        soci::into(id, made);
    if (!sql_.got_data() || made != soci::i_ok) return std::nullopt;
    return id;
  }

  std::optional<PanelRow> PanelById(ll id) override {
    Run run(Statement(kPanelById));
    run.Bind(1, id);
    if (!run.Step()) return std::nullopt;
    return PanelRow{id, static_cast<int>(run.Int(1)), run.Text(0)};
  }

  // The write transaction holds the whole file.
  void LockPanel(ll /*panel*/) override {}

  void SetLastRecord(ll panel, std::optional<RecordKey> key) override {
    Run run(Statement(kSetLastRecord));
    run.Bind(1, key ? std::optional<ll>(ToColumn(*key)) : std::nullopt).Bind(2, panel).Execute();
  }

  HistoryTail Tail(ll panel, std::size_t count) override {
    HistoryTail tail;
    tail.keys.reserve(count);
    Run run(Statement(kTail));
    run.Bind(1, panel).Bind(2, static_cast<ll>(std::max<std::size_t>(count, 1)));
    while (run.Step()) {
      if (tail.keys.empty() && tail.lastSeq == 0) tail.lastSeq = run.Int(0);
      if (tail.keys.size() < count) tail.keys.push_back(FromColumn(run.Int(1)));
    }
    std::reverse(tail.keys.begin(), tail.keys.end());
    return tail;
  }

  std::optional<KeptStateRow> LoadState(ll panel) override {
    Run run(Statement(kLoadState));
    run.Bind(1, panel);
    if (!run.Step()) return std::nullopt;
    return KeptStateRow{static_cast<int>(run.Int(0)), run.Int(1), run.Int(2),
                        static_cast<unsigned>(run.Int(3)), run.Text(4)};
  }

  void SaveState(ll panel, const KeptStateRow& row) override {
    Run run(Statement(kSaveState));
    run.Bind(1, panel)
        .Bind(2, ll{row.roleVersion})
        .Bind(3, row.events)
        .Bind(4, row.readings)
        .Bind(5, ll{row.kinds})
        .Bind(6, std::string_view(row.state))
        .Execute();
  }

  std::optional<StitchedReading> LastStitched(ll panel) override {
    Run run(Statement(kLastStitched));
    run.Bind(1, panel);
    if (!run.Step() || run.Null(0)) return std::nullopt;
    return StitchedReading{run.Text(0), run.Int(1), run.Text(2), run.Int(3)};
  }

  // Rows of kEventRows at a time, the rest one by one. OR FAIL: a statement
  // that fails keeps the rows it inserted before (so SQLite keeps no journal
  // of its own to undo itself half way); whatever fails undoes the
  // capture's whole transaction or savepoint anyway.
  void InsertEvents(ll panel, ll firstSeq, std::span<const HistoryEvent> events) override {
    if (events.empty()) return;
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
  }

  void InsertGap(ll panel, ll afterSeq, GapKind kind, ll reading) override {
    Run run(Statement(kInsertGap));
    run.Bind(1, panel).Bind(2, afterSeq).Bind(3, GapKindName(kind)).Bind(4, reading).Execute();
  }

  void InsertStitched(ll reading, ll panel, ll position, const StitchStep& step) override {
    Run run(Statement(kInsertStitched));
    run.Bind(1, reading)
        .Bind(2, panel)
        .Bind(3, position)
        .Bind(4, static_cast<ll>(step.overlap))
        .Bind(5, static_cast<ll>(step.newEvents))
        .Execute();
  }

  std::vector<HistoryEntry> HistoryEvents(ll panel) override {
    std::vector<HistoryEntry> events;
    Run run(Statement(kHistoryEvents));
    run.Bind(1, panel);
    while (run.Step()) events.push_back({run.Int(0), FromColumn(run.Int(1)), run.Int(2)});
    return events;
  }

  std::vector<std::string> IntegrityProblems() override { return Problems(kIntegrityCheck); }

  void SetSearchCodes(std::span<const CatalogueCode> codes) override {
    sql_ << kCreateSearchCodes;
    sql_ << kClearSearchCodes;
    Run run(Statement(kAddSearchCode));
    for (const CatalogueCode& code : codes)
      run.Bind(1, ll{code.model}).Bind(2, ll{code.code}).Execute();
  }

 private:
  // SQLite's busy handler: `count` is how often it was called for this wait.
  static int Busy(void* self, int count) {
    auto& me = *static_cast<SqliteStatements*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (count == 0) {
      me.waitStart_ = now;
      me.noted_ = false;
    }
    const auto waited = now - me.waitStart_;
    if (waited >= me.busyTimeout_) return 0;
    if (!me.noted_ && waited >= kNoteAfter && me.onWait_) {
      me.noted_ = true;
      me.onWait_("waiting for another program writing archive " + me.where_ + " (up to " +
                 std::to_string(
                     std::chrono::duration_cast<std::chrono::seconds>(me.busyTimeout_).count()) +
                 " s)");
    }
    std::this_thread::sleep_for(count < 10 ? std::chrono::milliseconds(5)
                                           : std::chrono::milliseconds(50));
    return 1;
  }
  static constexpr std::chrono::seconds kNoteAfter{3};

  // What a check finds wrong; a check that cannot read on (a page that is
  // no page) found damage too.
  std::vector<std::string> Problems(const char* check) {
    std::vector<std::string> problems;
    Prepared statement(db_, check);
    for (;;) {
      const int rc = sqlite_api::sqlite3_step(statement.get());
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        problems.push_back(sqlite_api::sqlite3_errmsg(db_));
        break;
      }
      const auto* text = sqlite_api::sqlite3_column_text(statement.get(), 0);
      const std::string row = text != nullptr ? reinterpret_cast<const char*>(text) : "";
      if (row != "ok") problems.push_back(row);
    }
    return problems;
  }

  const Prepared& Statement(const char* text) {
    auto it = prepared_.find(text);
    if (it == prepared_.end())
      it = prepared_.emplace(text, std::make_unique<Prepared>(db_, text)).first;
    return *it->second;
  }

  // Another program's tables, and no archive among them.
  void RefuseAnotherProgramsDatabase(const std::string& where) {
    ll archiveTables = 0, tables = 0;
    sql_ << SqliteSchema().countArchiveTables, soci::into(archiveTables);
    if (archiveTables > 0) return;
    sql_ << SqliteSchema().countTables, soci::into(tables);
    if (tables == 0) return;
    // Another program may have made the archive between the two questions
    // (several imports on a new file at once).
    sql_ << SqliteSchema().countArchiveTables, soci::into(archiveTables);
    if (archiveTables == 0)
      throw ArchiveError("archive " + where + " is another program's database");
  }

  std::chrono::milliseconds busyTimeout_{0};
  std::function<void(const std::string&)> onWait_;
  std::string where_;
  std::string readOnly_;  // why it was opened read-only
  std::chrono::steady_clock::time_point waitStart_;
  bool noted_ = false;
  CloseMark mark_;  // first: the archive is closed before it says so
  soci::session sql_;
  sqlite_api::sqlite3* db_ = nullptr;  // SOCI's connection
  // Finalized before the connection closes.
  std::map<const char*, std::unique_ptr<Prepared>> prepared_;
};

}  // namespace
}  // namespace sqlite

std::unique_ptr<Statements> OpenSqliteStatements(const Location& location,
                                                 const OpenOptions& options) {
  return std::make_unique<sqlite::SqliteStatements>(location, options);
}
}  // namespace kelvo::archive
