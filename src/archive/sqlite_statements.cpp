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

#include "archive/statements.h"
#include "common/safe_file.h"

namespace kelvo::archive {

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
  std::string text =
      "INSERT OR FAIL INTO history_events (panel_id, seq, record, code, event_time, reading_id) "
      "VALUES ";
  for (int row = 0; row < rows; ++row) text += row == 0 ? "(?,?,?,?,?,?)" : ",(?,?,?,?,?,?)";
  return text;
}

// The file beside the archive ("archive.sqlite-lock") that tells whether the
// programs that wrote the archive last closed it: every program writing it
// holds the file with a shared lock and it reads "open" while any does; the
// last one to close the archive (the only one left holding the lock) writes
// "closed". A program that stopped on the way (killed, a power cut) leaves
// "open" behind with no lock held: the next one to write the archive checks
// it for damage first, holding the lock alone meanwhile, so nobody writes
// into it before the check is done. An archive without the file (made
// before it, or a copy) is checked once too.
class CloseMark {
 public:
  CloseMark() = default;
  CloseMark(const CloseMark&) = delete;
  CloseMark& operator=(const CloseMark&) = delete;
  ~CloseMark() {
    if (fd_ < 0) return;
    // Closed cleanly when the archive opened; the last one out says so.
    if (opened_ && ::flock(fd_, LOCK_EX | LOCK_NB) == 0) Write("closed\n");
    ::close(fd_);
  }

  // Takes part; true when the archive must be checked before it is written
  // (the lock is then held alone until Opened()). `fresh`: the archive file
  // is new. Nothing to check where the file cannot be made (a read-only
  // folder: nothing is written there either).
  bool Enter(const std::filesystem::path& archive, bool fresh) {
    const std::string path = archive.string() + "-lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return false;
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      // Others write it now: it was checked when they came.
      while (::flock(fd_, LOCK_SH) != 0 && errno == EINTR) {
      }
      return false;
    }
    char text[16] = {};
    const ssize_t n = ::pread(fd_, text, sizeof text - 1, 0);
    const bool closed = n > 0 && std::string_view(text, static_cast<std::size_t>(n)) == "closed\n";
    Write("open\n");
    return !closed && !fresh;
  }

  // The archive is open (and sound): the lock is shared with other writers.
  void Opened() {
    if (fd_ < 0) return;
    opened_ = true;
    ::flock(fd_, LOCK_SH);
  }

 private:
  void Write(std::string_view text) {
    if (::ftruncate(fd_, 0) == 0 &&
        ::pwrite(fd_, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()))
      ::fdatasync(fd_);
  }

  int fd_ = -1;
  bool opened_ = false;
};

// "a character device", for a file that is no archive.
std::string FileKind(mode_t mode) {
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// An archive file that cannot be written: on a read-only medium, or without
// write permission (the folder aside: see SqliteFolderProblem).
bool FileUnwritable(const std::filesystem::path& file) {
  struct statvfs fs {};
  if (::statvfs(file.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0) return true;
  return ::access(file.c_str(), W_OK) != 0 && errno != ENOENT;
}

// A path as the path of an SQLite URI: every byte but letters, digits,
// "-._~" and "/" percent-encoded.
std::string UriPath(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : path) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '.' || b == '_' || b == '~' || b == '/') {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

// The connection string that opens an archive read-only. A file with no
// write-ahead log beside it (closed cleanly, or a copy of the file alone)
// is opened as immutable: SQLite needs to make nothing beside it, even the
// -shm of an archive in WAL mode. A log is read through its -shm (read-only
// too); a log that holds changes without a -shm, where none can be made,
// could not be read, and the archive is refused rather than shown without
// them.
std::string ReadOnlyConnection(const std::filesystem::path& path, const std::string& where) {
  if (sqlite_api::sqlite3_compileoption_used("USE_URI") == 0)
    throw ArchiveError("archive " + where +
                       " cannot be written, and this SQLite library opens no file read-only "
                       "by name (it takes no URI file names)");
  std::error_code ec;
  std::filesystem::path real = std::filesystem::canonical(path, ec);
  if (ec) real = std::filesystem::absolute(path, ec);
  const std::string wal = real.string() + "-wal", shm = real.string() + "-shm";
  struct stat st {};
  const bool walThere = ::stat(wal.c_str(), &st) == 0;
  const bool logged = walThere && st.st_size > 0;
  const bool shmThere = ::access(shm.c_str(), F_OK) == 0;
  std::string uri = "file:" + UriPath(real.string()) + "?mode=ro";
  // A log with its -shm: a program may have the archive open and write on
  // while it is read, which only the log's own locks keep apart.
  if (walThere && shmThere) return "db=\"" + uri + "\"";
  if (!logged) {
    uri += "&immutable=1";
  } else if (::access(real.parent_path().c_str(), W_OK) != 0) {
    throw ArchiveError("archive " + where + ": its write-ahead log " + wal +
                       " holds changes not yet in the file, and they can only be read with its "
                       "-shm file, which is not there and cannot be made in a folder that "
                       "cannot be written: copy the archive with its -wal file into a folder "
                       "you can write and open the copy");
  }
  return "db=\"" + uri + "\"";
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
    sql_ << "PRAGMA foreign_keys = ON";
    if (readOnly_.empty()) {
      std::string mode;
      sql_ << "PRAGMA journal_mode = WAL", soci::into(mode);
      // Every commit reaches the disk before it is reported: a capture the
      // archive has confirmed survives a power cut (one flush per capture
      // from the reception, one per batch of an import).
      sql_ << "PRAGMA synchronous = FULL";
    }
    // Stitching touches the record and time indexes all over: keep up to
    // 64 MiB of pages in memory instead of the default 2 MiB.
    sql_ << "PRAGMA cache_size = " << kCacheSize;
    // Written last by a program that stopped on the way: a damaged file is
    // refused before anything is written into it (the quick check reads
    // every page once, without comparing the indexes with their tables).
    if (check) {
      const std::vector<std::string> problems = Problems("PRAGMA quick_check(20)");
      if (!problems.empty()) throw ArchiveError(DamagedArchiveMessage(location, problems));
    }
    if (options.write) mark_.Opened();
  }

  soci::session& Session() override { return sql_; }
  const EngineSchema& Schema() const override { return SqliteSchema(); }
  std::string ReadOnlyReason() const override { return readOnly_; }

  // Takes the write lock at once, so two writers queue on the busy timeout
  // instead of failing half way.
  void Begin() override { sql_ << "BEGIN IMMEDIATE"; }

  // Batches write many pages: the write-ahead log is copied into the file
  // after every 64 MiB of it instead of every 4 MiB, so a page written by
  // several batches is copied once.
  std::uint64_t ChangeCount() override {
    Run run(Statement("PRAGMA data_version"));
    if (!run.Step()) throw std::runtime_error(sqlite_api::sqlite3_errmsg(db_));
    return static_cast<std::uint64_t>(run.Int(0));
  }

  void BeforeFirstBatch() override { sql_ << "PRAGMA wal_autocheckpoint = 16384"; }

  // A deferred transaction takes no lock until it reads, and then only
  // keeps its snapshot of the write-ahead log: writers go on meanwhile.
  void BeginRead() override { sql_ << "BEGIN"; }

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
    sql_ << "PRAGMA cache_size = -" << kib;
  }

  // The write transaction holds the whole file: nobody stores meanwhile.
  std::optional<ll> InsertReading(const NewReading& reading) override {
    Run run(Statement(
        "INSERT INTO readings (sha256, model, raw, size, verdict, event_count, newest_event, "
        "received_utc, device, program_version, archived_utc, panel_id) VALUES (?1, ?2, ?3, ?4, "
        "?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)"));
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
    Run run(Statement("SELECT id FROM readings WHERE sha256 = ?1 AND model = ?2"));
    run.Bind(1, sha256).Bind(2, ll{model});
    if (!run.Step()) return std::nullopt;
    return run.Int(0);
  }

  std::optional<ReadingRow> ReadingById(ll id) override {
    Run run(
        Statement("SELECT model, verdict, panel_id, received_utc, newest_event, sha256 FROM "
                  "readings WHERE id = ?1"));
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
    Run run(Statement("SELECT raw FROM readings WHERE id = ?1"));
    run.Bind(1, id);
    if (!run.Step()) return {};
    return run.Bytes(0);
  }

  void SetPanel(ll reading, std::optional<ll> panel) override {
    Run run(Statement("UPDATE readings SET panel_id = ?1 WHERE id = ?2"));
    run.Bind(1, panel).Bind(2, reading).Execute();
  }

  void NoteAssignment(ll reading, std::optional<ll> panel, const std::string& atUtc) override {
    Run run(Statement(
        "INSERT INTO assignments (reading_id, panel_id, assigned_utc) VALUES (?1, ?2, ?3)"));
    run.Bind(1, reading).Bind(2, panel).Bind(3, atUtc).Execute();
  }

  ll NoteChange(const ChangeNote& change) override {
    Run run(Statement(
        "INSERT INTO change_log (at_utc, action, reading_id, from_panel, from_name, into_panel, "
        "into_name, host, device, program_version, undoes) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
        "?8, ?9, ?10, ?11)"));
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
    Run run(Statement("SELECT id, model FROM panels WHERE name = ?1"));
    run.Bind(1, name);
    if (!run.Step()) return std::nullopt;
    return PanelRow{run.Int(0), static_cast<int>(run.Int(1)), name};
  }

  std::optional<PanelRow> PanelById(ll id) override {
    Run run(Statement("SELECT name, model FROM panels WHERE id = ?1"));
    run.Bind(1, id);
    if (!run.Step()) return std::nullopt;
    return PanelRow{id, static_cast<int>(run.Int(1)), run.Text(0)};
  }

  // The write transaction holds the whole file.
  void LockPanel(ll /*panel*/) override {}

  void SetLastRecord(ll panel, std::optional<RecordKey> key) override {
    Run run(Statement("UPDATE panels SET last_record = ?1 WHERE id = ?2"));
    run.Bind(1, key ? std::optional<ll>(ToColumn(*key)) : std::nullopt).Bind(2, panel).Execute();
  }

  HistoryTail Tail(ll panel, std::size_t count) override {
    HistoryTail tail;
    tail.keys.reserve(count);
    Run run(
        Statement("SELECT seq, record FROM history_events WHERE panel_id = ?1 "
                  "ORDER BY seq DESC LIMIT ?2"));
    run.Bind(1, panel).Bind(2, static_cast<ll>(std::max<std::size_t>(count, 1)));
    while (run.Step()) {
      if (tail.keys.empty() && tail.lastSeq == 0) tail.lastSeq = run.Int(0);
      if (tail.keys.size() < count) tail.keys.push_back(FromColumn(run.Int(1)));
    }
    std::reverse(tail.keys.begin(), tail.keys.end());
    return tail;
  }

  std::optional<KeptStateRow> LoadState(ll panel) override {
    Run run(Statement(
        "SELECT role_version, events, readings, kinds, state FROM panel_states WHERE panel_id = "
        "?1"));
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
    Run run(Statement(
        "SELECT r.received_utc, r.newest_event, r.sha256, h.position FROM history_readings h "
        "JOIN readings r ON r.id = h.reading_id WHERE h.panel_id = ?1 ORDER BY h.position "
        "DESC LIMIT 1"));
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
    Run run(Statement(
        "INSERT INTO history_gaps (panel_id, after_seq, kind, reading_id) VALUES (?1, ?2, ?3, "
        "?4)"));
    run.Bind(1, panel).Bind(2, afterSeq).Bind(3, GapKindName(kind)).Bind(4, reading).Execute();
  }

  void InsertStitched(ll reading, ll panel, ll position, const StitchStep& step) override {
    Run run(Statement(
        "INSERT INTO history_readings (reading_id, panel_id, position, overlap, new_events) "
        "VALUES (?1, ?2, ?3, ?4, ?5)"));
    run.Bind(1, reading)
        .Bind(2, panel)
        .Bind(3, position)
        .Bind(4, static_cast<ll>(step.overlap))
        .Bind(5, static_cast<ll>(step.newEvents))
        .Execute();
  }

  std::vector<HistoryEntry> HistoryEvents(ll panel) override {
    std::vector<HistoryEntry> events;
    Run run(Statement(
        "SELECT seq, record, reading_id FROM history_events WHERE panel_id = ?1 ORDER BY seq"));
    run.Bind(1, panel);
    while (run.Step()) events.push_back({run.Int(0), FromColumn(run.Int(1)), run.Int(2)});
    return events;
  }

  std::vector<std::string> IntegrityProblems() override {
    return Problems("PRAGMA integrity_check(20)");
  }

  void SetSearchCodes(std::span<const CatalogueCode> codes) override {
    sql_ << kCreateSearchCodes;
    sql_ << "DELETE FROM search_codes";
    Run run(Statement("INSERT OR IGNORE INTO search_codes (model, code) VALUES (?1, ?2)"));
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
    // Another program may have made the archive between the two questions
    // (several imports on a new file at once).
    if (tables > 0) sql_ << SqliteSchema().countArchiveTables, soci::into(archiveTables);
    if (tables > 0 && archiveTables == 0)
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

std::unique_ptr<Statements> OpenSqliteStatements(const Location& location,
                                                 const OpenOptions& options) {
  return std::make_unique<SqliteStatements>(location, options);
}

namespace {

// A word for a POSIX shell: in single quotes, a quote in it written '\''.
std::string ShellWord(const std::string& text) {
  std::string word = "'";
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

}  // namespace

std::string DamagedArchiveMessage(const Location& location,
                                  const std::vector<std::string>& problems) {
  std::string found;
  for (const std::string& problem : problems) found += (found.empty() ? "" : "; ") + problem;
  if (found.size() > 300) found = found.substr(0, 300) + "…";
  const std::string recovered = location.target + ".recovered";
  return "archive " + location.Display() + " is damaged (" + found +
         "); nothing was written into it. Keep the file as it is, recover what it holds into a "
         "new one with: sqlite3 " +
         ShellWord(location.target) + " .recover | sqlite3 " + ShellWord(recovered) +
         " and use that one (--archive or the archive setting)";
}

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

}  // namespace kelvo::archive
