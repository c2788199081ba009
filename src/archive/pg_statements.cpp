// The archive on a PostgreSQL server, through SOCI and, for what storing a
// reading sends, libpq's pipeline of prepared statements: writes that give
// nothing back go without waiting for their answers, and the rows of the
// history and log tables are held back and written by COPY, a table at a
// time. The codes searched for travel as one array literal.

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

// What a look at the server on a connection of its own found while a
// statement of the watched connection went unanswered.
struct ServerLook {
  enum class Seen {
    Unreachable,   // no new connection either: the server stopped, the network is down
    WaitingLock,   // the server answers; our process waits for another program's lock
    NotAnswering,  // the server answers; our process does not (stopped, or busy)
    Gone,          // the server answers, and no longer has our connection
  };
  Seen seen = Seen::NotAnswering;
  std::string holders;  // WaitingLock: the server processes holding the lock
};

// Watches a connection's statements from a thread of its own. TCP keeps a
// connection to a stopped (not gone) server alive, as the server's system
// still acknowledges; the server answers nothing and libpq would wait for
// ever. So a statement run while a watch is held that is not answered
// within a few seconds has the server looked at on a connection of its
// own (see ServerLook): a server that cannot be reached, or that no longer
// has the connection, has the connection's socket shut down at once, which
// ends libpq's wait with a failure, and the connection is given up; one
// whose process serving this connection does not answer, by the deadline
// of the statement's kind, counted from its start. A statement that waits
// for another program's lock is waited for (the server answers, it is not
// gone): said, and looked at again.
class Watchdog {
 public:
  using Look = std::function<ServerLook()>;
  using Note = std::function<void(const std::string&)>;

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

  // The connection's socket; how to look at the server, how long a
  // statement goes unanswered before it is looked at, and where a wait for
  // a lock is said (from the watch's thread).
  void SetConnection(int fd, Look look, std::chrono::milliseconds lookAfter, Note note) {
    std::lock_guard<std::mutex> lock(mutex_);
    fd_ = fd;
    look_ = std::move(look);
    lookAfter_ = lookAfter;
    note_ = std::move(note);
  }

  // From now until the token goes: statements within `limit` each.
  std::shared_ptr<void> Watch(std::chrono::milliseconds limit) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (depth_++ == 0 || limit > limit_) limit_ = limit;
      Start(Clock::now());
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
    if (depth_ > 0) Start(Clock::now());
  }

  // What the watch saw when it closed the connection, and after how long.
  struct Expiry {
    std::chrono::milliseconds waited{};
    ServerLook::Seen seen = ServerLook::Seen::NotAnswering;
  };
  std::optional<Expiry> Expired() {
    std::lock_guard<std::mutex> lock(mutex_);
    return expired_;
  }

 private:
  using Clock = std::chrono::steady_clock;

  void Start(Clock::time_point now) {
    ++statement_;
    started_ = now;
    deadline_ = now + limit_;
    lookAt_ = look_ ? now + lookAfter_ : deadline_;
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      if (depth_ == 0 || expired_) {
        wake_.wait(lock);
        continue;
      }
      const Clock::time_point due = std::min(deadline_, lookAt_);
      if (Clock::now() < due) {
        wake_.wait_until(lock, due);
        continue;
      }
      const Clock::time_point now = Clock::now();
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - started_);
      ServerLook seen;
      if (look_) {
        // Looked at without the lock: the statement may be answered
        // meanwhile, or the connection closed.
        const std::uint64_t statement = statement_;
        Look look = look_;
        lock.unlock();
        seen = look();
        lock.lock();
        if (stop_ || depth_ == 0 || statement != statement_) continue;
      }
      if (seen.seen == ServerLook::Seen::WaitingLock) {
        const Clock::time_point after = Clock::now();
        deadline_ = after + limit_;
        lookAt_ = after + std::min(lookAfter_, limit_);
        if (note_) {
          Note note = note_;
          lock.unlock();
          note(std::to_string(std::chrono::duration_cast<std::chrono::seconds>(waited).count()) +
               " s so far" +
               (seen.holders.empty() ? std::string() : ", held by server process " + seen.holders));
          lock.lock();
        }
        continue;
      }
      if (seen.seen == ServerLook::Seen::NotAnswering && now < deadline_) {
        lookAt_ = deadline_;  // looked at again at the deadline
        continue;
      }
      if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
      expired_ = Expiry{waited, seen.seen};
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  int fd_ = -1;
  Look look_;
  std::chrono::milliseconds lookAfter_{};
  Note note_;
  int depth_ = 0;
  std::chrono::milliseconds limit_{};
  std::uint64_t statement_ = 0;  // counts the statements started
  Clock::time_point started_{}, deadline_{}, lookAt_{};
  std::optional<Expiry> expired_;
  bool stop_ = false;
  std::thread thread_;  // last: starts when everything above is ready
};

// A failure the server reported for a statement, with its SQLSTATE.
class ServerError : public std::runtime_error {
 public:
  ServerError(const std::string& message, const char* sqlstate)
      : std::runtime_error(message), sqlstate_(sqlstate != nullptr ? sqlstate : "") {}
  const std::string& SqlState() const { return sqlstate_; }

 private:
  std::string sqlstate_;
};

constexpr const char* kOvertaken =
    "another program stored a capture of this batch, or made or renamed one of its panels, "
    "meanwhile";

// Statements prepared once on the connection and sent through libpq's
// pipeline: those that only write are queued and their answers read with
// the next statement whose answer is needed (one round trip for all of
// them). Whatever else runs on the connection (SOCI's statements) first
// reads every queued answer (Drain). A queued write that fails fails the
// next statement that waits; the server has then aborted the transaction,
// so nothing after it is kept either.
class Pipe {
 public:
  // A statement, its parameters' types inferred by the server.
  // One without a name is planned anew each time it runs, for the table
  // sizes of that moment: a plan made once, while a table was nearly empty
  // (a push into a new database), would scan it whole ever after.
  struct Prepared {
    const char* name;
    const char* sql;
  };

  // A statement's parameters: text, or raw bytes (binary), or NULL.
  class Params {
   public:
    Params& Text(std::string value) {
      values_.push_back(std::move(value));
      formats_.push_back(0);
      nulls_.push_back(false);
      return *this;
    }
    Params& Int(std::int64_t value) { return Text(std::to_string(value)); }
    Params& Maybe(std::optional<std::int64_t> value) {
      Int(value.value_or(0));
      nulls_.back() = !value;
      return *this;
    }
    Params& MaybeText(const std::optional<std::string>& value) {
      Text(value.value_or(std::string()));
      nulls_.back() = !value;
      return *this;
    }
    Params& Bytes(std::span<const std::uint8_t> value) {
      values_.emplace_back(value.begin(), value.end());
      formats_.push_back(1);
      nulls_.push_back(false);
      return *this;
    }
    // A value already in the server's binary form of its type.
    Params& Binary(std::string value) {
      values_.push_back(std::move(value));
      formats_.push_back(1);
      nulls_.push_back(false);
      return *this;
    }

   private:
    friend class Pipe;
    std::vector<std::string> values_;
    std::vector<int> formats_;
    std::vector<bool> nulls_;
  };

  // The answer of a statement that was waited for.
  using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

  explicit Pipe(std::function<void()> started) : started_(std::move(started)) {}
  void SetConnection(PGconn* conn) { conn_ = conn; }

  // Queues a statement whose answer nobody needs.
  void Later(const Prepared& statement, const Params& params) { Send(statement, params); }

  // Queues a statement that must give `rows` rows (an insert whose
  // conflicts would give fewer): the next wait throws StoredMeanwhile when
  // it gave fewer. What is queued is sent at once, so that the server works
  // on it while the program goes on.
  void LaterRows(const Prepared& statement, const Params& params, std::size_t rows = 1) {
    Send(statement, params, rows);
    Flush();
  }

  // Sends what is queued without waiting for any answer.
  void Flush() {
    if (!copying_ && pending_ > 0 && PQflush(conn_) != 0) Fail();
  }

  // Runs a statement (after those queued) and gives its answer.
  Result Now(const Prepared& statement, const Params& params) {
    Send(statement, params);
    return Drain(true);
  }

  // Starts a COPY of `rows` (its data, binary) after everything queued, and
  // goes on without waiting for the server to store them: statements
  // queued meanwhile are held and sent once it has, at the next wait.
  void Copy(const char* copy, const std::string& rows) {
    Drain();
    started_();
    const Result begun(PQexec(conn_, copy), &PQclear);
    if (PQresultStatus(begun.get()) != PGRES_COPY_IN) Fail();
    // The rows are queued in libpq and sent as the server takes them (see
    // Pump), not waited for: a socket holds far less than a COPY's rows.
    copying_ = true;
    if (PQsetnonblocking(conn_, 1) != 0 ||
        PQputCopyData(conn_, rows.data(), static_cast<int>(rows.size())) != 1 ||
        PQputCopyEnd(conn_, nullptr) != 1)
      Fail();
    Pump();
  }

  // Sends what the socket takes of a COPY's rows, waiting for nothing.
  void Pump() {
    if (copying_ && PQflush(conn_) < 0) Fail();
  }

  // Reads the answers of everything queued; throws the first failure, or
  // StoredMeanwhile when a statement that had to give a row gave none.
  // With `keepLast`, the last statement's answer.
  Result Drain(bool keepLast = false) {
    Result last(nullptr, &PQclear);
    FinishCopy();
    for (Deferred& statement : std::exchange(deferred_, {}))
      Send(statement.statement, statement.params, statement.rows);
    if (pending_ == 0) return last;
    started_();
    if (PQpipelineSync(conn_) != 1) Fail();
    std::string error, sqlstate;
    bool missing = false;
    std::size_t answered = 0;  // statements whose answer has ended
    while (true) {
      PGresult* r = PQgetResult(conn_);
      if (r == nullptr) {
        // The end of one statement's answer; none at all when the
        // connection is gone.
        if (++answered > pending_ + 1) break;
        continue;
      }
      const ExecStatusType status = PQresultStatus(r);
      if (status == PGRES_PIPELINE_SYNC) {
        PQclear(r);
        break;
      }
      if (status == PGRES_FATAL_ERROR && error.empty()) {
        error = PQresultErrorMessage(r);
        sqlstate = StateOf(r);
      }
      if (answered < answers_.size()) {
        const Sent& sent = answers_[answered];
        if (status == PGRES_TUPLES_OK && sent.rows != kAnyRows &&
            static_cast<std::size_t>(PQntuples(r)) != sent.rows)
          missing = true;
        // A statement prepared in a pipeline that failed before it (or
        // that failed itself) is not there: prepared again when next used.
        if (sent.prepared != nullptr && status != PGRES_COMMAND_OK) prepared_.erase(sent.prepared);
      }
      if (keepLast)
        last.reset(r);
      else
        PQclear(r);
    }
    pending_ = 0;
    answers_.clear();
    PQexitPipelineMode(conn_);
    // A row missing comes first: what failed after it (its history's rows
    // naming a reading that is not there) follows from it.
    if (missing) throw StoredMeanwhile(kOvertaken);
    if (!error.empty()) throw ServerError(error, sqlstate.c_str());
    if (PQstatus(conn_) != CONNECTION_OK) Fail();
    return last;
  }

 private:
  // The rows of an answer nobody counts.
  static constexpr std::size_t kAnyRows = static_cast<std::size_t>(-1);

  // A statement queued while a COPY runs.
  struct Deferred {
    Prepared statement;
    Params params;
    std::size_t rows;
  };

  static std::string StateOf(const PGresult* r) {
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    return state != nullptr ? state : "";
  }

  // Reads the answer of the COPY that runs; throws its failure.
  void FinishCopy() {
    if (!copying_) return;
    copying_ = false;
    started_();
    // The rest of the rows sent as the socket takes them (what the server
    // says meanwhile read), then blocking again and the answer read.
    while (true) {
      const int flushed = PQflush(conn_);
      if (flushed == 0) break;
      if (flushed < 0) Fail();
      pollfd socket{PQsocket(conn_), POLLOUT | POLLIN, 0};
      if (::poll(&socket, 1, -1) < 0 && errno != EINTR) Fail();
      if ((socket.revents & POLLIN) != 0 && PQconsumeInput(conn_) == 0) Fail();
    }
    if (PQsetnonblocking(conn_, 0) != 0) Fail();
    std::string error, sqlstate;
    while (PGresult* r = PQgetResult(conn_)) {
      if (PQresultStatus(r) != PGRES_COMMAND_OK && error.empty()) {
        error = PQresultErrorMessage(r);
        sqlstate = StateOf(r);
      }
      PQclear(r);
    }
    if (!error.empty()) {
      deferred_.clear();
      throw ServerError(error, sqlstate.c_str());
    }
  }

  void Send(const Prepared& statement, const Params& params, std::size_t rows = kAnyRows) {
    if (copying_) {
      deferred_.push_back({statement, params, rows});
      Pump();
      return;
    }
    if (PQpipelineStatus(conn_) == PQ_PIPELINE_OFF && PQenterPipelineMode(conn_) != 1) Fail();
    const bool named = statement.name[0] != '\0';
    if (named && prepared_.insert(statement.name).second) {
      if (PQsendPrepare(conn_, statement.name, statement.sql, 0, nullptr) != 1) Fail();
      ++pending_;
      answers_.push_back({kAnyRows, statement.name});
    }
    const std::size_t n = params.values_.size();
    std::vector<const char*> values(n);
    std::vector<int> lengths(n);
    for (std::size_t i = 0; i < n; ++i) {
      values[i] = params.nulls_[i] ? nullptr : params.values_[i].data();
      lengths[i] = static_cast<int>(params.values_[i].size());
    }
    if ((named ? PQsendQueryPrepared(conn_, statement.name, static_cast<int>(n), values.data(),
                                     lengths.data(), params.formats_.data(), 0)
               : PQsendQueryParams(conn_, statement.sql, static_cast<int>(n), nullptr,
                                   values.data(), lengths.data(), params.formats_.data(), 0)) != 1)
      Fail();
    ++pending_;
    answers_.push_back({rows, nullptr});
  }

  [[noreturn]] void Fail() {
    const std::string error = PQerrorMessage(conn_);
    PQsetnonblocking(conn_, 0);
    pending_ = 0;
    for (const Sent& sent : answers_)
      if (sent.prepared != nullptr) prepared_.erase(sent.prepared);
    answers_.clear();
    deferred_.clear();
    copying_ = false;
    throw std::runtime_error(error.empty() ? "the connection to the server failed" : error);
  }

  PGconn* conn_ = nullptr;
  std::function<void()> started_;
  std::size_t pending_ = 0;
  // A statement sent: the rows its answer must have, and the name it
  // prepares.
  struct Sent {
    std::size_t rows;
    const char* prepared;
  };
  std::vector<Sent> answers_;  // one per statement sent, in order
  bool copying_ = false;       // a COPY's answer is still to be read
  std::vector<Deferred> deferred_;
  std::set<std::string> prepared_;
};

// A one-dimensional array in the server's binary form, from index 1:
// dimensions, whether any element is NULL, the element type, its length
// and lower bound, then the elements (each its length, -1 for NULL, and
// bytes) as `elements` holds them.
constexpr std::uint32_t kInt8Oid = 20;
constexpr std::uint32_t kTextOid = 25;
constexpr std::uint32_t kByteaOid = 17;

void AppendInt32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((value >> shift) & 0xff));
}

void AppendInt64(std::string& out, std::int64_t value) {
  const auto bits = static_cast<std::uint64_t>(value);
  AppendInt32(out, static_cast<std::uint32_t>(bits >> 32));
  AppendInt32(out, static_cast<std::uint32_t>(bits));
}

std::string BinaryArray(std::uint32_t oid, std::size_t count, bool nulls,
                        std::string_view elements) {
  std::string array;
  array.reserve(20 + elements.size());
  AppendInt32(array, 1);
  AppendInt32(array, nulls ? 1 : 0);
  AppendInt32(array, oid);
  AppendInt32(array, static_cast<std::uint32_t>(count));
  AppendInt32(array, 1);
  array += elements;
  return array;
}

// Texts as a text[] in binary form.
std::string TextArray(const std::vector<std::string>& texts) {
  std::string elements;
  for (const std::string& text : texts) {
    AppendInt32(elements, static_cast<std::uint32_t>(text.size()));
    elements += text;
  }
  return BinaryArray(kTextOid, texts.size(), false, elements);
}

// Rows of one table held back and written by one statement that inserts
// them from arrays, a column an array in the server's binary form: it goes
// through the pipe like any other write, so the program goes on while the
// server stores them. The columns are integers ('i', sent as bigint), text
// ('t') or bytes ('b'), in the order of the statement's parameters.
class HeldRows {
 public:
  HeldRows(Pipe::Prepared insert, std::string_view types) : insert_(insert) {
    for (const char type : types)
      columns_.push_back({type == 't' ? kTextOid : type == 'b' ? kByteaOid : kInt8Oid, {}, 0});
  }

  HeldRows& Int(std::int64_t value) {
    Column& column = Next(kInt8Oid);
    AppendInt32(column.elements, 8);
    AppendInt64(column.elements, value);
    return *this;
  }
  HeldRows& Maybe(std::optional<std::int64_t> value) {
    if (value) return Int(*value);
    return Null(kInt8Oid);
  }
  HeldRows& Text(std::string_view value) {
    Column& column = Next(kTextOid);
    AppendInt32(column.elements, static_cast<std::uint32_t>(value.size()));
    column.elements.append(value);
    return *this;
  }
  HeldRows& MaybeText(const std::optional<std::string>& value) {
    if (value) return Text(*value);
    return Null(kTextOid);
  }
  HeldRows& Bytes(std::span<const std::uint8_t> value) {
    Column& column = Next(kByteaOid);
    AppendInt32(column.elements, static_cast<std::uint32_t>(value.size()));
    column.elements.append(reinterpret_cast<const char*>(value.data()), value.size());
    return *this;
  }
  void EndRow() {
    if (at_ != columns_.size()) throw std::logic_error("a held row lacks columns");
    at_ = 0;
    ++rows_;
  }

  std::size_t Rows() const { return rows_; }
  void Clear() {
    for (Column& column : columns_) {
      column.elements.clear();
      column.nulls = 0;
    }
    rows_ = 0;
    at_ = 0;
  }

  // Queues the rows held (none afterwards, whatever happens); `counted`:
  // the insert must give back a row for each (see Pipe::LaterRows).
  void Queue(Pipe& pipe, bool counted = false) {
    if (rows_ == 0) return;
    Pipe::Params params;
    for (const Column& column : columns_)
      params.Binary(BinaryArray(column.oid, rows_, column.nulls > 0, column.elements));
    const std::size_t rows = rows_;
    Clear();
    if (counted)
      pipe.LaterRows(insert_, params, rows);
    else
      pipe.Later(insert_, params);
  }

 private:
  struct Column {
    std::uint32_t oid;
    std::string elements;
    std::size_t nulls;
  };

  Column& Next(std::uint32_t oid) {
    if (at_ >= columns_.size() || columns_[at_].oid != oid)
      throw std::logic_error("a held row's value does not fit its column");
    return columns_[at_++];
  }
  HeldRows& Null(std::uint32_t oid) {
    Column& column = Next(oid);
    AppendInt32(column.elements, 0xffffffffu);
    ++column.nulls;
    return *this;
  }

  Pipe::Prepared insert_;
  std::vector<Column> columns_;
  std::size_t at_ = 0;  // the column the next value goes to
  std::size_t rows_ = 0;
};

// Rows held back for one table and written by one binary COPY: the server
// stores them faster so than by any statement inserting them, though
// nothing else can go on the connection until it has. The columns are
// given by their types, in the COPY's order: 'l' bigint, 'i' integer.
class CopyRows {
 public:
  CopyRows(const char* copy, std::string_view types) : copy_(copy), types_(types) {}

  CopyRows& Int(std::int64_t value) {
    const char type = Next();
    if (type == 'l') {
      AppendInt32(rows_, 8);
      AppendInt64(rows_, value);
    } else if (type == 'i') {
      if (value < std::numeric_limits<std::int32_t>::min() ||
          value > std::numeric_limits<std::int32_t>::max())
        throw std::out_of_range("the number " + std::to_string(value) + " is beyond its column");
      AppendInt32(rows_, 4);
      AppendInt32(rows_, static_cast<std::uint32_t>(static_cast<std::int32_t>(value)));
    } else {
      throw std::logic_error("a held row's column of no known type");
    }
    return *this;
  }
  CopyRows& Maybe(std::optional<std::int64_t> value) {
    if (value) return Int(*value);
    Next();
    AppendInt32(rows_, 0xffffffffu);  // NULL
    return *this;
  }
  void EndRow() {
    if (at_ != types_.size()) throw std::logic_error("a held row lacks columns");
    at_ = 0;
  }

  const char* Copy() const { return copy_; }
  std::size_t Size() const { return rows_.size(); }
  void Clear() {
    rows_.clear();
    at_ = 0;
  }

  // The COPY's data for the rows held (header and trailer), none afterwards.
  std::string Take() {
    if (rows_.empty()) return {};
    rows_.push_back('\xff');
    rows_.push_back('\xff');  // the end: -1 fields
    at_ = 0;
    return std::exchange(rows_, {});
  }

 private:
  // The signature, no flags, no header extension.
  static constexpr char kHeader[] = "PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0";

  char Next() {
    if (at_ == 0) {
      if (rows_.empty()) rows_.append(kHeader, sizeof kHeader - 1);
      rows_.push_back(static_cast<char>(types_.size() >> 8));
      rows_.push_back(static_cast<char>(types_.size() & 0xff));
    }
    if (at_ >= types_.size()) throw std::logic_error("a held row has too many columns");
    return types_[at_++];
  }

  const char* copy_;
  std::string_view types_;
  std::string rows_;
  std::size_t at_ = 0;  // the column the next value goes to
};

// A new reading's columns after its id, in the order of both of its inserts
// (held rows, or a statement's parameters).
template <typename Row>
Row& ReadingColumns(Row& row, const NewReading& reading) {
  row.Text(reading.sha256)
      .Int(reading.model)
      .Bytes(reading.raw)
      .Int(static_cast<std::int64_t>(reading.raw.size()))
      .Text(std::string(reading.verdict))
      .Int(reading.events)
      .Int(reading.newestEvent)
      .Text(reading.receivedUtc)
      .Text(reading.device)
      .Text(reading.programVersion)
      .Text(reading.archivedUtc)
      .Maybe(reading.panel);
  return row;
}

// A column of an answer as an integer (0 when NULL).
std::int64_t IntAt(const PGresult* r, int row, int column) {
  if (PQgetisnull(r, row, column)) return 0;
  std::int64_t value = 0;
  const char* text = PQgetvalue(r, row, column);
  std::from_chars(text, text + PQgetlength(r, row, column), value);
  return value;
}

std::string TextAt(const PGresult* r, int row, int column) {
  return std::string(PQgetvalue(r, row, column),
                     static_cast<std::size_t>(PQgetlength(r, row, column)));
}

// The statements sent through the pipe.
constexpr Pipe::Prepared kReadingByHash{"kelvo_reading_by_hash",
                                        "SELECT id FROM readings WHERE sha256 = $1 AND model = $2"};
constexpr Pipe::Prepared kInsertReading{
    "kelvo_insert_reading",
    "INSERT INTO readings (sha256, model, raw, size, verdict, event_count, newest_event, "
    "received_utc, device, program_version, archived_utc, panel_id) VALUES ($1, $2, $3, $4, $5, "
    "$6, $7, $8, $9, $10, $11, $12) ON CONFLICT (sha256, model) DO NOTHING RETURNING id"};
constexpr Pipe::Prepared kPanelByName{"kelvo_panel_by_name",
                                      "SELECT id, model FROM panels WHERE name = $1"};
constexpr Pipe::Prepared kCreatePanel{
    "kelvo_create_panel",
    "INSERT INTO panels (name, model, created_utc) VALUES ($1, $2, $3) ON CONFLICT (name) DO "
    "NOTHING RETURNING id"};
constexpr Pipe::Prepared kSetPanel{"kelvo_set_panel",
                                   "UPDATE readings SET panel_id = $1 WHERE id = $2"};
// The lock of a panel found by name as the batch began: no row when another
// program has renamed it since.
constexpr Pipe::Prepared kLockNamedPanel{
    "kelvo_lock_named_panel", "SELECT id FROM panels WHERE id = $1 AND name = $2 FOR UPDATE"};
// Asked once per batch, planned each time (see Pipe::Prepared).
constexpr Pipe::Prepared kPanelsByName{
    "", "SELECT id, model, name FROM panels WHERE name = ANY($1::text[])"};
constexpr Pipe::Prepared kLockPanel{"kelvo_lock_panel",
                                    "SELECT id FROM panels WHERE id = $1 FOR UPDATE"};
constexpr Pipe::Prepared kSetLastRecord{"kelvo_set_last_record",
                                        "UPDATE panels SET last_record = $1 WHERE id = $2"};
constexpr Pipe::Prepared kTail{
    "kelvo_tail",
    "SELECT seq, record FROM history_events WHERE panel_id = $1 ORDER BY seq DESC LIMIT $2"};
constexpr Pipe::Prepared kLoadState{
    "kelvo_load_state",
    "SELECT role_version, events, readings, kinds, state FROM panel_states WHERE panel_id = $1"};
constexpr Pipe::Prepared kSaveStateNow{
    "kelvo_save_state",
    "INSERT INTO panel_states (panel_id, role_version, events, readings, kinds, state) VALUES "
    "($1, $2, $3, $4, $5, $6) ON CONFLICT (panel_id) DO UPDATE SET role_version = "
    "excluded.role_version, events = excluded.events, readings = excluded.readings, kinds = "
    "excluded.kinds, state = excluded.state"};
constexpr const char* kCopyEvents =
    "COPY history_events (panel_id, seq, record, code, event_time, reading_id) FROM STDIN "
    "(FORMAT binary)";
// The held rows' inserts: integers come as bigint (cast where a column is
// narrower, out of range failing).
constexpr Pipe::Prepared kInsertStitched{
    "kelvo_insert_stitched",
    "INSERT INTO history_readings (reading_id, panel_id, position, overlap, new_events) SELECT * "
    "FROM unnest($1::bigint[], $2::bigint[], $3::bigint[], $4::bigint[], $5::bigint[])"};
constexpr Pipe::Prepared kInsertGaps{
    "kelvo_insert_gaps",
    "INSERT INTO history_gaps (panel_id, after_seq, kind, reading_id) SELECT * FROM "
    "unnest($1::bigint[], $2::bigint[], $3::text[], $4::bigint[])"};
constexpr Pipe::Prepared kInsertAssignments{
    "kelvo_insert_assignments",
    "INSERT INTO assignments (reading_id, panel_id, assigned_utc) SELECT * FROM "
    "unnest($1::bigint[], $2::bigint[], $3::text[])"};
constexpr Pipe::Prepared kInsertChanges{
    "kelvo_insert_changes",
    "INSERT INTO change_log (at_utc, action, reading_id, from_panel, from_name, into_panel, "
    "into_name, host, device, program_version, undoes) SELECT * FROM unnest($1::text[], "
    "$2::text[], $3::bigint[], $4::bigint[], $5::text[], $6::bigint[], $7::text[], $8::text[], "
    "$9::text[], $10::text[], $11::bigint[])"};
// Readings whose ids were taken from the sequence beforehand (see Expect).
constexpr Pipe::Prepared kInsertReadings{
    "kelvo_insert_readings",
    "INSERT INTO readings (id, sha256, model, raw, size, verdict, event_count, newest_event, "
    "received_utc, device, program_version, archived_utc, panel_id) SELECT * FROM "
    "unnest($1::bigint[], $2::text[], $3::bigint[], $4::bytea[], $5::bigint[], $6::text[], "
    "$7::bigint[], $8::bigint[], $9::text[], $10::text[], $11::text[], $12::text[], "
    "$13::bigint[]) ON CONFLICT (sha256, model) DO NOTHING RETURNING id"};
constexpr Pipe::Prepared kReadingsByHash{
    "", "SELECT sha256, model, id FROM readings WHERE sha256 = ANY($1::text[])"};
constexpr Pipe::Prepared kCreatePanelWithId{
    "kelvo_create_panel_with_id",
    "INSERT INTO panels (id, name, model, created_utc) VALUES ($1, $2, $3, $4) ON CONFLICT (name) "
    "DO NOTHING RETURNING id"};
constexpr Pipe::Prepared kReservePanelIds{
    "kelvo_reserve_panel_ids",
    "SELECT nextval(q.s) FROM (SELECT pg_get_serial_sequence('panels', 'id') AS s) q, "
    "generate_series(1, $1::integer)"};
constexpr Pipe::Prepared kReserveReadingIds{
    "kelvo_reserve_reading_ids",
    "SELECT nextval(q.s) FROM (SELECT pg_get_serial_sequence('readings', 'id') AS s) q, "
    "generate_series(1, $1::integer)"};
// A foreign-key check's plan is made once per connection and kept until the
// statistics of its table change: one made while panels held a few rows
// (analysed then by autovacuum) reads the whole table at every check as it
// grows, a reading's rows then costing 30 us a check.
constexpr Pipe::Prepared kDiscardPlans{"", "DISCARD PLANS"};
constexpr Pipe::Prepared kLastStitched{
    "kelvo_last_stitched",
    "SELECT r.received_utc, r.newest_event, r.sha256, h.position FROM history_readings h JOIN "
    "readings r ON r.id = h.reading_id WHERE h.panel_id = $1 ORDER BY h.position DESC LIMIT 1"};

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
    for (std::size_t c = 0; c < kColumns; ++c)
      row.value[c] = nulls_[c][at_] == soci::i_null ? 0 : values_[c][at_];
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
    sql_ << "SET client_min_messages = WARNING";
    // The archive's tables are in the schema public, unless the address
    // (options=-csearch_path=...), the role or the database sets a search
    // path of its own: the server's default one ("$user", public) would
    // find them, and make them, in a schema named after the role (as the
    // web's role kelvo_web has one).
    ll pinned = 0;
    sql_ << "SELECT count(set_config('search_path', 'public', false)) FROM pg_settings "
            "WHERE name = 'search_path' AND source = 'default'",
        soci::into(pinned);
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
    sql_ << "SELECT name, model FROM panels WHERE id = :id", soci::use(key),
        soci::into(row.name, ind), soci::into(row.model);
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

  // Looks at the server on a connection of its own (from the watch's
  // thread): whether it answers, and what its process serving this
  // connection does.
  ServerLook LookAtServer() const {
    using Seen = ServerLook::Seen;
    const std::string timeout = std::to_string(lookTimeout_.count());
    const char* keys[] = {"dbname", "connect_timeout", "application_name", nullptr};
    const char* values[] = {uri_.c_str(), timeout.c_str(), "kelvo-archive watch", nullptr};
    const std::unique_ptr<PGconn, decltype(&PQfinish)> conn(
        PQconnectdbParams(keys, values, /*expand_dbname=*/1), &PQfinish);
    if (PQstatus(conn.get()) != CONNECTION_OK) {
      // Refused by the server itself (too many connections, say): it
      // answers, though not what this connection waits for.
      const std::string why = PQerrorMessage(conn.get());
      if (why.find("FATAL") != std::string::npos) return {Seen::NotAnswering, {}};
      return {Seen::Unreachable, {}};
    }
    const std::string pid = std::to_string(backend_);
    const char* params[] = {pid.c_str()};
    if (PQsendQueryParams(conn.get(),
                          "SELECT wait_event_type, array_to_string(pg_blocking_pids(pid), ', ') "
                          "FROM pg_stat_activity WHERE pid = $1::integer",
                          1, nullptr, params, nullptr, nullptr, 0) != 1)
      return {Seen::Unreachable, {}};
    // The answer within the time a connection may take.
    const auto until = std::chrono::steady_clock::now() + lookTimeout_;
    while (PQisBusy(conn.get()) == 1) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {Seen::Unreachable, {}};
      pollfd socket{PQsocket(conn.get()), POLLIN, 0};
      if (::poll(&socket, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
        return {Seen::Unreachable, {}};
      if (PQconsumeInput(conn.get()) == 0) return {Seen::Unreachable, {}};
    }
    ServerLook look{Seen::NotAnswering, {}};
    bool answered = false;
    while (PGresult* r = PQgetResult(conn.get())) {
      if (PQresultStatus(r) == PGRES_TUPLES_OK && !answered) {
        answered = true;
        if (PQntuples(r) == 0) {
          look.seen = Seen::Gone;
        } else if (TextAt(r, 0, 0) == "Lock") {
          look.seen = Seen::WaitingLock;
          look.holders = TextAt(r, 0, 1);
        }
      }
      PQclear(r);
    }
    return look;
  }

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

std::unique_ptr<Statements> MakePgStatements(const Location& location, const OpenOptions& options) {
  return std::make_unique<PgStatements>(location, options);
}

}  // namespace kelvo::archive
