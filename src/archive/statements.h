#pragma once
// The archive's work that differs between its two engines, behind a few
// small interfaces: one implementation on SQLite (sqlite_statements.cpp: the
// sqlite3 interface on SOCI's connection, statements prepared once) and one
// on PostgreSQL (pg_statements.cpp: SOCI, arrays bound as one parameter).
// Everything the engines do alike (storing, assigning, stitching, searching,
// migrating) is written once in archive_*.cpp over these interfaces (and,
// for the statements alike on both, archive_sql.h and search_sql.h over the
// connection); their schemas are in schema.cpp.
//
// Writes run inside the caller's transaction (see Begin). Every operation
// throws when the database fails; the archive turns that into ArchiveError.
// An engine may hold back a write that gives nothing back and send it with
// the next statement that does (PostgreSQL's pipeline): its failure then
// fails that statement, inside the same transaction, which the server has
// aborted by then; a commit never follows it unseen.

#include <soci/soci.h>

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "archive/schema.h"
#include "archive/stitch.h"

namespace kelvo::archive {

// A reading's row as the archive stores it.
struct NewReading {
  std::string sha256;
  int model = 0;
  std::span<const std::uint8_t> raw;
  std::string_view verdict;  // VerdictName
  int events = 0;
  // Orders readings received at the same moment: the calendar time of the
  // newest event (0: none).
  std::int64_t newestEvent = 0;
  std::string receivedUtc;
  std::string device;
  std::string programVersion;
  std::string archivedUtc;
  std::optional<std::int64_t> panel;
};

// A row of the log of changes (see ChangeRecord).
struct ChangeNote {
  std::string atUtc;
  std::string_view action;
  std::optional<std::int64_t> reading;
  std::optional<std::int64_t> fromPanel;
  std::optional<std::string> fromName;
  std::optional<std::int64_t> intoPanel;
  std::optional<std::string> intoName;
  std::string host;
  std::string device;
  std::string programVersion;
  std::optional<std::int64_t> undoes;
};

// A reading a batch is about to store (see Statements::Expect).
struct ExpectedReading {
  std::string sha256;
  int model = 0;
  std::optional<std::string> panel;  // the panel it is to join
};

// What stitching needs of a stored reading.
struct ReadingRow {
  std::int64_t id = 0;
  int model = 0;
  Verdict verdict = Verdict::WrongLength;
  std::optional<std::int64_t> panel;
  std::string received;
  std::int64_t newest = 0;
  std::string sha;
};

struct PanelRow {
  std::int64_t id = 0;
  int model = 0;
  std::string name;
};

// The reading stitched last into a panel's history: readings are stitched
// in the order (received, newest, sha); `position` counts them from 1.
struct StitchedReading {
  std::string received;
  std::int64_t newest = 0;
  std::string sha;
  std::int64_t position = 0;
};

// The last events of a history, oldest first, and the seq of the last one
// (0: the history is empty).
struct HistoryTail {
  std::vector<RecordKey> keys;
  std::int64_t lastSeq = 0;
};

// A panel's kept state (table panel_states, see stored_state.h): the role
// table's version it was made with, the events and stitched readings of the
// history it is the state of, the kinds it holds open (bits), the state.
struct KeptStateRow {
  int roleVersion = 0;
  std::int64_t events = 0;
  std::int64_t readings = 0;
  unsigned kinds = 0;
  std::string state;
};

// A row of a cursor: four integer columns, 0 where NULL (a search's query
// tells events without a time apart by its condition, not by the column).
struct CursorRow {
  std::array<std::int64_t, 4> value{};
};

// The rows of one query read as they are needed, while other cursors of the
// same connection stay open (see Statements::OpenCursor).
class Cursor {
 public:
  virtual ~Cursor() = default;
  // The next row; false once there is none.
  virtual bool Next(CursorRow& row) = 0;
};

// The kinds of work a statement's deadline is chosen by.
enum class Deadline { Lookup, Bulk };

// The engine's work, in a few small parts by purpose; Statements is all of
// them (one object per connection).

// The connection: its watch, its transactions and what others changed.
class ConnectionStatements {
 public:
  virtual ~ConnectionStatements() = default;

  // Watches the statements run until the token is dropped: one left
  // unanswered for longer than the deadline of the kind closes the
  // connection (it fails, and Expired() says why). Nothing where the
  // engine waits for nobody (a file).
  virtual std::shared_ptr<void> Watch(Deadline /*kind*/) { return nullptr; }
  // Why the connection was closed by a watch, else empty.
  virtual std::string Expired() { return {}; }
  // Why the archive was opened read-only (OpenOptions::readOnlyIfUnwritable
  // on a file that cannot be written), else empty.
  virtual std::string ReadOnlyReason() const { return {}; }

  // What made the server end the transaction when it gave it up for a
  // conflict with another program's (a deadlock, a serialization failure),
  // in a few words; nullptr for any other failure. Such a transaction may
  // be run again from its start.
  virtual const char* ConflictOf(const std::exception& /*error*/) const { return nullptr; }

  // The connection, for the statements both engines run alike.
  virtual soci::session& Session() = 0;
  // The engine's schema: its migration steps and how to read its version.
  virtual const EngineSchema& Schema() const = 0;

  // Transactions. Begin starts a write transaction (savepoints, commit and
  // rollback are alike on both engines). BeforeFirstBatch is called once
  // before the first batch of many stores on this connection.
  virtual void Begin() = 0;
  virtual void BeforeFirstBatch() = 0;
  // Starts a transaction that only reads: every cursor opened in it sees
  // the archive as it was when the first one began. Ended with COMMIT.
  virtual void BeginRead() = 0;

  // Changes seen by other programs. AnnounceChange runs inside each write
  // transaction just before its commit (PostgreSQL: a notification the
  // server delivers when the transaction commits; nothing on SQLite).
  // ChangeCount gives a number that changes when another connection has
  // committed a write since it was last asked (SQLite: the file's
  // data_version; PostgreSQL: the notifications received, listening from
  // the first call on). Cheap: a window asks it every second or two.
  virtual void AnnounceChange() {}
  virtual std::uint64_t ChangeCount() = 0;
  // PostgreSQL: how far the server's write-ahead log goes, as a byte
  // position: on a primary the log written, on a streaming replica the log
  // replayed (what its readers see). None on SQLite.
  virtual std::optional<std::uint64_t> WalPosition() { return std::nullopt; }

  // What a full check of the database finds wrong (empty: nothing; the
  // server keeps its own consistency).
  virtual std::vector<std::string> IntegrityProblems() = 0;
};

// Readings, and the logs of assignments and changes their moves add to.
class ReadingStatements {
 public:
  virtual ~ReadingStatements() = default;

  // The readings the open batch is about to store: the engine may ask once
  // whether each is archived, take an id for each that is not, find their
  // panels by name, and then store them without waiting for each answer.
  // It learns that another program stored one of them, or renamed one of
  // those panels, meanwhile only when it next waits, and throws
  // StoredMeanwhile then (the batch must be undone). Forgotten when the
  // transaction ends or a savepoint is undone.
  virtual void Expect(std::span<const ExpectedReading> /*readings*/) {}
  // Whether Expect does anything (else nobody need compute what it takes).
  virtual bool AsksAhead() const { return false; }

  // A new reading goes in with its panel when given (and
  // NoteAssignment then records that); nullopt when another program stored
  // the same reading (hash and model) meanwhile.
  virtual std::optional<std::int64_t> InsertReading(const NewReading& reading) = 0;
  virtual std::optional<std::int64_t> ReadingByHash(const std::string& sha256, int model) = 0;
  virtual std::optional<ReadingRow> ReadingById(std::int64_t id) = 0;
  // The raw bytes of a reading that exists.
  virtual std::vector<std::uint8_t> RawBytes(std::int64_t id) = 0;
  // Moves a reading to a panel, or out of any.
  virtual void SetPanel(std::int64_t reading, std::optional<std::int64_t> panel) = 0;
  // Adds to the log of assignments: the reading went to the panel (or out
  // of any) at `atUtc`.
  virtual void NoteAssignment(std::int64_t reading, std::optional<std::int64_t> panel,
                              const std::string& atUtc) = 0;

  // Adds a change to the log; its id.
  virtual std::int64_t NoteChange(const ChangeNote& change) = 0;
  // The same when its id is not needed: the engine may send it with the
  // statements that follow (a failure then fails one of them).
  virtual void AddChange(const ChangeNote& change) { NoteChange(change); }
};

// Panels.
class PanelStatements {
 public:
  virtual ~PanelStatements() = default;

  virtual std::optional<PanelRow> PanelByName(const std::string& name) = 0;
  // A new panel's id; nullopt when a panel of that name exists (another
  // program may make it at the same time: the insert waits for that
  // program's transaction).
  virtual std::optional<std::int64_t> CreatePanel(const std::string& name, int model,
                                                  const std::string& createdUtc) = 0;
  virtual std::optional<PanelRow> PanelById(std::int64_t id) = 0;
  // Keeps other writers off the panel's history until the transaction ends
  // (SQLite's write transaction holds the whole file already).
  virtual void LockPanel(std::int64_t panel) = 0;
  // The history's last event, kept with the panel (nullopt: none).
  virtual void SetLastRecord(std::int64_t panel, std::optional<RecordKey> key) = 0;
};

// Histories, and the states kept with them.
class HistoryStatements {
 public:
  virtual ~HistoryStatements() = default;

  virtual HistoryTail Tail(std::int64_t panel, std::size_t count) = 0;
  virtual std::optional<StitchedReading> LastStitched(std::int64_t panel) = 0;
  // Appends events numbered from `firstSeq`.
  virtual void InsertEvents(std::int64_t panel, std::int64_t firstSeq,
                            std::span<const HistoryEvent> events) = 0;
  virtual void InsertGap(std::int64_t panel, std::int64_t afterSeq, GapKind kind,
                         std::int64_t reading) = 0;
  // Notes what stitching the reading into the panel's history added.
  virtual void InsertStitched(std::int64_t reading, std::int64_t panel, std::int64_t position,
                              const StitchStep& step) = 0;
  // The panel's kept state, or none; and in place of any it had.
  virtual std::optional<KeptStateRow> LoadState(std::int64_t panel) = 0;
  virtual void SaveState(std::int64_t panel, const KeptStateRow& row) = 0;
  // Every event of a history, oldest first.
  virtual std::vector<HistoryEntry> HistoryEvents(std::int64_t panel) = 0;
};

// What a search reads with: cursors, and the codes searched for.
class SearchStatements {
 public:
  virtual ~SearchStatements() = default;

  // A query whose rows are read a few at a time: `query` names each of its
  // parameters once (":name"), bound in that order to `values`; it gives four
  // integer columns. Many cursors may be open at once, inside a
  // transaction begun with BeginRead, and must be gone before it ends.
  virtual std::unique_ptr<Cursor> OpenCursor(const char* query,
                                             std::span<const std::int64_t> values) = 0;
  // The memory the engine keeps pages of the archive in while `cursors`
  // cursors read side by side (each needs its current pages at hand);
  // 0: as it was before.
  virtual void CacheForCursors(std::size_t /*cursors*/) {}

  // Search: the catalogue codes searched for (table search_codes of the
  // connection, made here when the connection has none yet), in place of
  // the last ones.
  virtual void SetSearchCodes(std::span<const CatalogueCode> codes) = 0;
};

class Statements : public ConnectionStatements,
                   public ReadingStatements,
                   public PanelStatements,
                   public HistoryStatements,
                   public SearchStatements {
 public:
  ~Statements() override = default;
};

// The connections, opened with the engine's settings. Throw ArchiveError
// (a file that cannot be an archive) or the engine's error.
std::unique_ptr<Statements> OpenSqliteStatements(const Location& location,
                                                 const OpenOptions& options);
std::unique_ptr<Statements> OpenPgStatements(const Location& location, const OpenOptions& options);

// An SQLite archive found damaged, with the problems found (the first
// few) and how to recover what it holds.
std::string DamagedArchiveMessage(const Location& location,
                                  const std::vector<std::string>& problems);

// Why an SQLite file cannot be opened for writing, when the file system
// says (empty: it does not).
std::string SqliteFolderProblem(const std::filesystem::path& file);

}  // namespace kelvo::archive
