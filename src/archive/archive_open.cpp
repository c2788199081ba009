// Opening the archive: the engine picked (Archive::Open is the one place
// that does), the schema read and migrated, the archive's identity, the
// batch's transaction, and what a failure of the engine is said as.

#include "archive/archive_impl.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <utility>

#include "archive/schema.h"

namespace kelvo::archive {

namespace {

// Only the ASCII letters change, whatever the locale; bytes of other letters in UTF-8 pass through
// untouched. Cause searches the result for lower-case words.
std::string Lowered(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

// Everything from " while preparing " and its quote on, the statement's text, is cut off; when it
// is absent find gives npos and substr keeps the whole message. Runs of blanks become one and
// those at either end go: "a\n\tb " comes out as "a b".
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

// The engines' errors are told apart by words in their text, and the first match wins, so the
// order of the tests counts. The engine's own message stays in brackets behind the plain words.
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
  // This would match "blocked" and "deadlocked" too, so it has to stay below the deadlock test.
  if (lower.find("locked") != std::string::npos || lower.find("busy") != std::string::npos)
    return "the archive is locked by another program (" + message + ")";
  if (lower.find("not a database") != std::string::npos ||
      lower.find("malformed") != std::string::npos || lower.find("corrupt") != std::string::npos)
    return "the archive file is damaged or not an archive (" + message + ")";
  // Nothing recognised: the engine's words go out as they are, but on one line.
  return message;
}

std::string HostName() {
  // Zeroed, and with its last byte held back from gethostname, so that the name ends in a zero
  // even when it is cut short.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "unknown";
  return name;
}

// Gives the stored identity, or an empty string when there is none and none can be made. Only with
// write set is a missing one made up and stored.
std::string Archive::Impl::ReadIdentity(bool write) {
  const auto read = [&] {
    std::string id;
    soci::indicator ind = soci::i_null;
    sql_ << sql::opening::kIdentity, soci::into(id, ind);
    // No row and a null value both count as no identity.
    return sql_.got_data() && ind == soci::i_ok ? id : std::string();
  };
  std::string id = read();
  if (!id.empty() || !write) return id;
  std::string fresh;
  std::ifstream("/proc/sys/kernel/random/uuid") >> fresh;
  // A UUID in text has 36 characters. Where the system has no such file the string stays empty,
  // and the archive goes without an identity.
  if (fresh.size() != 36) return {};
  try {
    sql_ << sql::opening::kAddIdentity, soci::use(fresh);
  } catch (const std::exception&) {
    return {};  // a role that may only read it
  }
  // Read again rather than returning fresh, so that the caller gets what the archive holds and not
  // merely what was offered to it.
  return read();
}

// Returns 0 only for a database without any table, which Migrate may then fill; a database with
// tables but none of an archive's is refused, so that nothing is written into it.
int Archive::Impl::Version() {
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
  sql_ << sql::opening::kSchemaVersion, soci::into(value);
  int version = 0;
  // The whole value must be a number: "3" gives 3, while "3x" stops before the end, an empty value
  // is an error and "0" is below the first version.
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), version);
  if (error != std::errc() || end != value.data() + value.size() || version < 1)
    throw ArchiveError("archive " + where_ + " has no valid schema version (\"" +
                       value.substr(0, 20) + "\"): it is damaged or not an archive");
  return version;
}

// Takes the schema from version up to target one step at a time, all in one transaction: a failure
// in any step, or in the rebuilding after them, leaves the archive at the version it had.
void Archive::Impl::Migrate(int target, int version) {
  if (version > kSchemaVersion)
    throw ArchiveError("archive " + where_ + " has schema version " + std::to_string(version) +
                       ", newer than this program's " + std::to_string(kSchemaVersion));
  // Set before the early return, since an archive that needs no step must have it right as well:
  // MergeSearch picks its index by it.
  keepsStates_ = version >= kStoredStateVersion;
  if (version >= target) return;
  // Asked only once a step is due, so a read-only archive that is up to date still opens.
  if (const std::string why = engine_->ReadOnlyReason(); !why.empty())
    throw ArchiveError("archive " + where_ + " has schema version " + std::to_string(version) +
                       " and must be brought up to version " + std::to_string(target) +
                       " first, which cannot be done read-only (" + why +
                       "): open it once where it can be written");
  const EngineSchema& schema = engine_->Schema();
  Tx tx(*this);
  // Taken before the version is read again: of two programs migrating at once, the second waits
  // here and then finds the steps done. An engine without such a statement has a null here.
  if (schema.migrationLock != nullptr) sql_ << schema.migrationLock;
  version = Version();  // another program may have migrated meanwhile
  // Both are worked out from the version just read under the lock, before the loop raises it.
  const bool withoutHistories = version < 2;
  const bool withoutStates = version < kStoredStateVersion;
  while (version < target) {
    // The step at index n leads from version n to n + 1: from 1 to 3 the loop runs steps[1], then
    // steps[2].
    for (const std::string& statement : schema.steps[static_cast<std::size_t>(version)])
      sql_ << statement;
    ++version;
    const std::string value = std::to_string(version);
    if (version == 1)
      sql_ << sql::opening::kFirstVersion, soci::use(value);
    else
      sql_ << sql::opening::kNextVersion, soci::use(value);
  }
  keepsStates_ = version >= kStoredStateVersion;
  // Histories and states are built only when the newest schema is reached; a lower target leaves
  // them to the migration that gets there.
  if (version == kSchemaVersion && (withoutHistories || withoutStates)) {
    std::vector<ll> panels;
    // The ids are collected first, so that no rebuilding runs while this query's rows are still
    // being read.
    ForEachRow(sql::opening::kPanelIds, [&](soci::row& r) { panels.push_back(Int(r, 0)); });
    // Building a history again computes its state too.
    for (ll panel : panels)
      if (withoutHistories)
        RebuildHistory(panel);
      else
        RecomputeState(panel);
  }
  tx.Commit();
}

// Called after a try that failed on a conflict, with the number of tries made so far. It either
// returns after a pause, for the caller to try again, or throws the conflict on with the count
// added.
void AfterConflict(Archive::Impl& db, const ServerConflict& conflict, int tries) {
  if (tries >= kConflictTries)
    throw ServerConflict(std::string(conflict.what()) + "; tried " + std::to_string(tries) +
                         " times, nothing of it was kept: run it again");
  if (db.onWait_)
    db.onWait_(std::string(conflict.what()) + "; undone, trying again (" +
               std::to_string(tries + 1) + " of " + std::to_string(kConflictTries) + ")");
  // Seeded from the process id and the clock, so that programs that collided draw different pauses
  // and do not collide again in step.
  thread_local std::minstd_rand spread(
      static_cast<unsigned>(::getpid()) ^
      static_cast<unsigned>(Clock::now().time_since_epoch().count()));
  // The pause grows with the tries: 100 to 399 ms after the first, 200 to 798 ms after the second.
  std::this_thread::sleep_for(
      std::chrono::milliseconds((100 + static_cast<int>(spread() % 300)) * tries));
}

Archive::Archive(Location location, std::unique_ptr<Impl> impl)
    : location_(std::move(location)), impl_(std::move(impl)) {}

// Defined here, where Impl is a complete type: unique_ptr needs that to delete it.
Archive::~Archive() = default;
Archive& Archive::operator=(Archive&& other) noexcept = default;

// The factory: the engine's statements, then the schema brought up to date.
std::unique_ptr<Archive> Archive::Open(const Location& location, const OpenOptions& options) {
  const bool sqlite = location.engine == Engine::Sqlite;
  // Only what stores may make an archive: anything else on a mistyped path
  // (or an empty database) says so instead of leaving an empty archive.
  const auto missing = [&] { return ArchiveError("no archive at " + location.Display()); };
  // With an error code exists does not throw; a path that cannot be examined counts as missing.
  std::error_code ec;
  if (sqlite && !options.create && !std::filesystem::exists(location.target, ec)) throw missing();
  try {
    auto impl = Guarded(location.Display(), [&] {
      return std::make_unique<Impl>(
          sqlite ? OpenSqliteStatements(location, options) : OpenPgStatements(location, options),
          location.Display());
    });
    // The order matters: an empty database is refused before Migrate could create tables in it,
    // and the identity is read only from a migrated schema.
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
    // A fault of the folder explains more than the engine's message, so it comes first with the
    // message in brackets. Without one the error goes on unchanged.
    const std::string problem = SqliteFolderProblem(location.target);
    if (problem.empty()) throw;
    const std::string prefix = "archive " + location.Display() + ": ";
    std::string cause = error.what();
    // The prefix is put in front again below; left in, the archive would be named twice.
    if (cause.rfind(prefix, 0) == 0) cause.erase(0, prefix.size());
    throw ArchiveError(prefix + problem + " (" + cause + ")");
  }
}

// Opens the transaction the following stores share. With a batch already open it does nothing, so
// batches do not nest.
void Archive::BeginBatch() {
  Watched(*impl_, Deadline::Bulk, [&] {
    if (!impl_->batch_) {
      // Done once in the life of this object. The flag is set only afterwards, so if the call
      // throws, the next batch tries it again.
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
      // The states go in before the commit, in the same transaction as the readings they belong
      // to. Should this throw, the batch is undone and none is left open, as it was moved out of
      // the member already.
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

// What Open read, not asked again; it may be empty.
const std::string& Archive::Identity() const {
  return impl_->identity_;
}

std::string Archive::ReadOnlyReason() const {
  return impl_->engine_->ReadOnlyReason();
}

// Read from the database at each call, so a migration by another program since Open shows.
int Archive::SchemaVersion() {
  return Watched(*impl_, Deadline::Lookup, [&] { return impl_->Version(); });
}

std::uint64_t Archive::ChangeCount() {
  return Watched(*impl_, Deadline::Lookup, [&] { return impl_->engine_->ChangeCount(); });
}

std::optional<std::uint64_t> Archive::WalPosition() {
  return Watched(*impl_, Deadline::Lookup, [&] { return impl_->engine_->WalPosition(); });
}

void Archive::SetAuthor(std::string host, std::string programVersion) {
  impl_->host_ = std::move(host);
  impl_->program_ = std::move(programVersion);
}

}  // namespace kelvo::archive
