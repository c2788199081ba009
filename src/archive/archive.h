#pragma once
// The archive of every capture and of each panel's stitched history.
//
// Captures are kept insert-only: raw bytes, verdict, model, receive time,
// device and program version never change once stored. A reading is
// identified by the SHA-256 of its raw bytes together with its model, so
// storing the same capture again adds nothing. Readings belong to panels
// (a technician's name for a site's panel, with one model); each panel's
// history is its complete readings stitched in the order of their receive
// times, kept once per panel (see stitch.h). The same schema and behaviour
// on SQLite (a file, the default) and PostgreSQL (a server).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/archive_error.h"
#include "archive/capture_decode.h"
#include "archive/location/location.h"
#include "archive/stitch.h"
#include "archive/stored_state.h"
#include "common/utc_time.h"

namespace kelvo::archive {

// A reading whose stored bytes no longer match their SHA-256.
class DamagedReading : public ArchiveError {
 public:
  using ArchiveError::ArchiveError;
};

using Clock = std::chrono::system_clock;
using TimePoint = std::chrono::time_point<Clock, std::chrono::milliseconds>;

// One capture as received: what the reception hands to the archive.
struct Capture {
  std::vector<std::uint8_t> raw;    // the bytes exactly as read
  std::optional<PanelModel> model;  // the model selected when received
  TimePoint receivedUtc{};
  std::string device;                // e.g. "/dev/ttyUSB0" or the dump file's path
  std::string programVersion;        // e.g. "kelvo-reader 1.3"
  std::optional<std::string> panel;  // assign to this panel (created if new)
};

// The capture of a reading as the reception hands it over.
Capture CaptureOfReading(const kelvo::Reading& reading, TimePoint receivedUtc, std::string device,
                         std::string programVersion);

// Longest capture the archive takes: far above any serial read.
inline constexpr std::size_t kMaxCaptureBytes = 64 * 1024;

struct StoreResult {
  std::int64_t readingId = 0;
  bool isNew = false;  // false: the archive already had these bytes for this model
  Verdict verdict = Verdict::WrongLength;
  std::optional<std::string> panel;  // the panel the reading belongs to now
  std::size_t events = 0;            // complete events of the reading
  std::size_t newEvents = 0;         // events it brought to its panel's history
  std::optional<GapKind> gap;        // a gap before them in the history
  // Set when the reading was stored but a requested assignment was refused
  // (another model, or already in another panel).
  std::string refusal;
};

struct PanelInfo {
  std::int64_t id = 0;
  std::string name;
  int model = 0;
  std::int64_t readings = 0;
  std::int64_t events = 0;  // events of the history
  std::optional<TimePoint> lastReading;
};

// What the panel list shows of a panel (Archive::PanelSummaries), read for
// every panel at once instead of every reading of the archive.
struct PanelSummary {
  // One of the readings stitched into the panel's history.
  struct Stitched {
    std::int64_t id = 0;
    TimePoint receivedUtc{};
    std::size_t newEvents = 0;  // events it brought to the history
  };
  PanelInfo info;      // as Panels() gives it
  std::string device;  // of its last reading (by receive time), as Readings() orders them
  // Its last readings stitched into its history (complete, of its model),
  // at most as many as asked, in the order Readings() gives them.
  std::vector<Stitched> lastStitched;
};

struct ReadingInfo {
  std::int64_t id = 0;
  std::string sha256;
  int model = 0;
  Verdict verdict = Verdict::WrongLength;
  std::size_t size = 0;
  TimePoint receivedUtc{};
  std::string device;
  std::string programVersion;
  std::optional<std::string> panel;
  std::size_t events = 0;     // complete events of the reading (none when disturbed)
  std::size_t newEvents = 0;  // events it brought to its panel's history
};

// A history event's number that never changes: the reading it came from
// and its place among that reading's events (1: the reading's oldest),
// written "R:S". seq numbers the history as it stands, and moves when an
// older reading arrives later; this stays.
struct HistoryEntry {
  std::int64_t seq = 0;
  RecordKey key = 0;
  std::int64_t reading = 0;
  std::int64_t slot = 0;  // its place in `reading`, from 1
};
std::string EventId(std::int64_t reading, std::int64_t slot);
struct PanelHistory {
  std::string panel;
  int model = 0;
  std::vector<HistoryEntry> events;  // oldest first; seq from 1
  std::vector<HistoryGap> gaps;      // by after_seq
};

struct Suggestion {
  std::string panel;
  std::size_t overlap = 0;    // events of the reading already at the history's end
  std::size_t newEvents = 0;  // events it would add
};

struct CatalogueCode {
  int model = 0;  // 7100..7400
  int code = 0;   // event code 1..255
};

struct SearchQuery {
  std::optional<std::string> panel;
  // Both bounds YYYYMMDDhhmmss, inclusive; with a date range, events without
  // a valid calendar time never match.
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> to;
  // Only events with these codes (the codes whose text matches the words
  // searched for); nullopt: any event.
  std::optional<std::vector<CatalogueCode>> codes;
  std::size_t limit = 0;  // 0: all
};
struct SearchHit {
  std::string panel;
  int model = 0;
  std::int64_t seq = 0;
  RecordKey key = 0;
  std::int64_t reading = 0;
  std::int64_t slot = 0;  // as in HistoryEntry
};

struct PushProgress {
  std::size_t copied = 0;             // readings the target did not have
  std::size_t present = 0;            // readings it had already
  std::vector<std::string> refusals;  // assignments the target refused, damaged readings
};

// One change of the log: an assignment of a reading to a panel, a rename,
// a merge or an undone merge. Panel names are those the panels had then.
struct ChangeRecord {
  std::int64_t id = 0;
  TimePoint atUtc{};
  std::string action;                   // "assign", "rename", "merge", "unmerge"
  std::optional<std::int64_t> reading;  // assign: the reading
  std::optional<std::string> from;      // assign: its panel before (none: unassigned)
  std::optional<std::string> into;
  std::int64_t readings = 0;             // merge, unmerge: the readings moved
  std::string host;                      // the computer's name
  std::string device;                    // a capture's device or dump file, else empty
  std::string programVersion;            // e.g. "kelvo-archive 1.3"
  std::optional<std::int64_t> undoes;    // unmerge: the merge it undid
  std::optional<std::int64_t> undoneBy;  // merge: the unmerge that undid it
};

// A merge, or its undoing: the panel the readings left, the one they went
// to, how many, and the change that records it.
struct MergeResult {
  std::int64_t change = 0;
  std::string from;
  std::string into;
  std::size_t readings = 0;
};

// Why a change to the panels (RenamePanel, MergePanels, Unmerge) was
// refused. The checks are made inside the change's transaction; the refusal
// carries their facts, for those who word it themselves (capture/panel_edits.h).
enum class PanelRefusalKind {
  BadName,         // the new name is empty, only blanks, or no UTF-8 text
  NoSuchPanel,     // `from` (or, merging, `into`) is not in the archive
  MergeOffered,    // renaming onto a panel of the same model: merge instead
  OtherModel,      // the panels are of different models (or of none)
  SamePanel,       // a panel merged into itself
  NothingToMerge,  // `from` has no readings
  NoSuchChange,    // no change `change` in the log
  NotAMerge,       // change `change` is an `action`, not a merge
  UndoneAlready,   // merge `change` was undone by change `undoneBy`
  MovedSince,      // `movedSince` readings of merge `change` moved again since
};

class PanelRefusal : public Refusal {
 public:
  PanelRefusal(const std::string& message, PanelRefusalKind kind) : Refusal(message), kind(kind) {}
  PanelRefusalKind kind;
  std::string from;  // the panels' names as asked for
  std::string into;
  std::string missing;  // NoSuchPanel: the panel not found
  int fromModel = 0;    // OtherModel: their models
  int intoModel = 0;
  std::int64_t change = 0;  // the change asked for (Unmerge)
  std::string action;       // NotAMerge: what it is
  std::int64_t undoneBy = 0;
  std::size_t movedSince = 0;
};

// RenamePanel onto the name of a panel of the same model: the two can be
// merged (Archive::MergePanels) instead.
class MergeOffered : public PanelRefusal {
 public:
  MergeOffered(const std::string& message, std::string from, std::string into)
      : PanelRefusal(message, PanelRefusalKind::MergeOffered) {
    this->from = std::move(from);
    this->into = std::move(into);
  }
};

struct OpenOptions {
  // SQLite: how long to wait for another program writing the archive.
  std::chrono::milliseconds busyTimeout{5000};
  // What to say of a wait for another program: SQLite's once it has taken
  // a few seconds; PostgreSQL's for another program's lock (called from
  // the connection's watch thread); and a transaction run again after the
  // server ended it for a conflict with another program's (ServerConflict).
  std::function<void(const std::string& note)> onWait;
  int connectTimeoutSeconds = 5;  // PostgreSQL
  // PostgreSQL: how long one statement may go unanswered before the
  // connection is given up (a server stopped, or frozen, answers nothing
  // while its system still keeps the connection): look-ups, and the
  // statements that store (a batch, a migration, a push). A server that
  // cannot be reached on a new connection either is given up sooner (after
  // twice connectTimeoutSeconds); a statement that waits for another
  // program's lock, on a server that answers, is waited for.
  std::chrono::milliseconds lookupDeadline{std::chrono::seconds(30)};
  std::chrono::milliseconds bulkDeadline{std::chrono::seconds(120)};
  // Make a missing archive: an SQLite file (and its folder), the tables in
  // an empty database. Otherwise a missing one is refused ("no archive at").
  bool create = true;
  // Written, not only read: SQLite keeps the clean-close mark beside the
  // file and checks a file its last writer did not close for damage first.
  bool write = true;
  // SQLite, with `write` false: a file that cannot be written (nor its
  // folder, where the companions -wal and -shm go: a read-only medium, a
  // copy without write permission) is opened read-only, as a file nobody
  // changes meanwhile where no write-ahead log lies beside it. For a
  // command's short look, not for a connection kept while others write.
  bool readOnlyIfUnwritable = false;
  // Migrate no further than this schema version (0: the latest). Only for
  // making archives of earlier versions in tests.
  int targetVersion = 0;
  // How many events of each panel a search over many panels reads ahead at a
  // time (0: as many as about 16 MB in all allows, 64 to 1024). Only for
  // tests, which make a run end inside a panel's events.
  std::size_t searchReadAhead = 0;
};

// The schema version this program writes.
inline constexpr int kSchemaVersion = 5;

class Archive {
 public:
  // Opens (creating or migrating as needed) the archive. Throws ArchiveError.
  static std::unique_ptr<Archive> Open(const Location& location, const OpenOptions& options = {});
  virtual ~Archive();
  // Takes over another archive's connection (the same location opened
  // again, e.g. once a server that went away is back); the old one closes.
  Archive& operator=(Archive&& other) noexcept;

  const Location& Where() const { return location_; }
  int SchemaVersion();
  // The archive's own identity (a UUID kept in it, made when it is first
  // opened for writing); empty while it has none (opened only to read, or
  // by a role that may not add it).
  const std::string& Identity() const;
  // Why the archive was opened read-only (see OpenOptions), else empty.
  std::string ReadOnlyReason() const;

  // A batch: the stores, assignments up to CommitBatch() are one
  // transaction, for bulk imports. An assignment refused or failed is undone
  // alone; a store that fails (the archive cannot be written) spoils the
  // batch: CommitBatch() then undoes it all and throws. AbandonBatch() undoes
  // them. Not for captures as they arrive: those are committed one by one.
  void BeginBatch();
  void CommitBatch();
  void AbandonBatch();

  // Stores a capture (and assigns it when it names a panel). Throws
  // ArchiveError when the archive cannot be written; nothing is half stored.
  StoreResult Store(const Capture& capture);

  // Stores the captures as one batch (BeginBatch, Store each, CommitBatch),
  // `each` called after each store with its index and result, inside the
  // batch (it may Suggest and Assign). The engine may ask once whether each
  // capture is archived and take ids for the new ones, so that storing
  // them waits for no answer of the server's; when it then learns that
  // another program stored one of them meanwhile, the batch is undone,
  // `restart` is called (forget what `each` was told) and the captures are
  // stored again, each asked for as it comes. Throws ArchiveError as
  // CommitBatch does, the batch undone. `digests`, when given, are the
  // captures' SHA-256 in hex as the caller has them already: only a hint of
  // what to ask for (each store computes its own, and a wrong one costs a
  // question, never a wrong answer).
  void StoreBatch(std::span<const Capture> captures,
                  const std::function<void(std::size_t, const StoreResult&)>& each,
                  const std::function<void()>& restart = {},
                  std::span<const std::string> digests = {});

  // Moves a reading to a panel (created with the reading's model when new);
  // both histories follow. Throws ArchiveError on refusal (another model,
  // no such reading, a disturbed capture).
  StoreResult Assign(std::int64_t readingId, const std::string& panel);

  // The known panel of the reading's model whose history ends with the
  // longest run of the reading's first events; none when no history has it.
  // Several panels with the same longest run are all returned.
  std::vector<Suggestion> Suggest(std::int64_t readingId);

  std::vector<PanelInfo> Panels();
  // The panels Panels() lists, in its order, each with what its row in a
  // list shows: the device of its last reading and its last `stitched`
  // readings stitched into its history (for when to read it again). One
  // query, whatever the number of readings.
  std::vector<PanelSummary> PanelSummaries(std::size_t stitched);

  // A number that changes when another program (or another connection of
  // this one) has committed a change to the archive since it was last
  // asked; a window showing the archive asks it every second or two and
  // reads the archive again when it changed. Cheap, no lock taken.
  std::uint64_t ChangeCount();
  // PostgreSQL: the server's write-ahead log position (on a streaming
  // replica: what it has replayed). A change committed on the primary at
  // position P is seen on a replica once the replica's position is P or
  // more. None on SQLite.
  std::optional<std::uint64_t> WalPosition();
  std::optional<PanelInfo> FindPanel(const std::string& name);
  std::vector<ReadingInfo> Readings(std::optional<std::string> panel = std::nullopt);
  std::vector<ReadingInfo> UnassignedReadings();
  std::optional<ReadingInfo> FindReading(std::int64_t id);
  // The bytes as received; throws ArchiveError when they no longer match
  // the SHA-256 stored with them (the archive was damaged).
  std::optional<std::vector<std::uint8_t>> Raw(std::int64_t id);
  std::optional<PanelHistory> History(const std::string& panel);
  // Matching events of every history, newest first (by calendar time, events
  // without one last; then panel name, then seq newest first).
  std::vector<SearchHit> Search(const SearchQuery& query);
  // Every event Search would find with no limit, in the same order, handed
  // to `each` as it is read, so that a result of millions of events is never
  // held whole (each panel's events are read in order and the panels'
  // streams merged). Stops when `each` returns false. The limit is ignored.
  void SearchEach(const SearchQuery& query, const std::function<bool(const SearchHit&)>& each);
  // How many events match the query, whatever its limit.
  std::int64_t SearchCount(const SearchQuery& query);

  // Copies every reading the target lacks, with its panel name, in batches
  // of a transaction each (1, 1, 2, 4, ... readings, then 1000). Idempotent;
  // an interrupted push resumes where it stopped, a batch undone whole.
  // `afterEach` (when given) is called after every batch committed, with
  // what the push has committed so far.
  PushProgress PushTo(Archive& target,
                      const std::function<void(const PushProgress&)>& afterEach = {});

  // A full check: the database's own (SQLite's integrity check, said with
  // how to recover the file) and every reading's bytes against their
  // SHA-256. What is wrong, or nothing.
  std::vector<std::string> Check();

  // Gives a panel another name; its readings and history stay with it.
  // Throws PanelRefusal when there is no panel `oldName`, when `newName` is empty
  // or only blanks, or when a panel `newName` exists already: MergeOffered
  // when it has the same model (MergePanels joins them). The same name again
  // changes nothing. Recorded in the log of changes.
  void RenamePanel(const std::string& oldName, const std::string& newName);

  // Every listed panel (as Panels lists them, in that order) with its kept
  // state when that is the state of its history as it stands (decoded only
  // when it holds a kind of `kinds`, a KindsMask); the others are to be
  // replayed. Reads no history.
  std::vector<PanelStateEntry> PanelStates(unsigned kinds);

  // Computes the panel's kept state again from its whole history, in a
  // transaction of its own (or the open batch's). For whatever changes a
  // history other than by storing a reading (a merge of panels, a split):
  // storing, assigning and rebuilding keep it themselves. Throws Refusal
  // when there is no such panel.
  void RecomputeState(const std::string& panel);

  // Moves every reading of panel `from` to panel `into` (of the same model)
  // and builds the history of each again from its readings; `from` is kept,
  // empty. One transaction, recorded in the log of changes with the readings
  // moved. Throws PanelRefusal when either panel is unknown, they are one panel
  // or of different models, or `from` has no readings.
  MergeResult MergePanels(const std::string& from, const std::string& into);
  // Undoes the merge recorded as change `change`: the readings it moved go
  // back to the panel they came from, both histories are built again. One
  // transaction, recorded too. Throws PanelRefusal when there is no such change,
  // it is no merge, it was undone already, or a reading it moved has been
  // moved again since.
  MergeResult Unmerge(std::int64_t change);
  // The log of changes, newest first.
  std::vector<ChangeRecord> Changes();
  // Who the changes this connection makes are recorded as made by (a
  // capture's own device and program aside): by default the computer's
  // name and this program with its version.
  void SetAuthor(std::string host, std::string programVersion);

  class Impl;

 private:
  Archive(Location location, std::unique_ptr<Impl> impl);
  Location location_;
  std::unique_ptr<Impl> impl_;
};

// Why a text cannot name a panel (empty or only blanks, not UTF-8), or
// empty when it can.
std::string NameProblem(const std::string& name);

// Millisecond UTC time as "YYYY-MM-DDThh:mm:ss.mmmZ" (common/utc_time.h)
// and back (nullopt when the text is not of that form).
using kelvo::FormatUtc;
std::optional<TimePoint> ParseUtc(std::string_view text);

}  // namespace kelvo::archive
