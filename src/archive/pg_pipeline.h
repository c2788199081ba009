#pragma once
// libpq's pipeline of prepared statements, and the COPY that goes through
// it (see Pipe). Only for pg_statements.cpp.

#include <libpq-fe.h>

#include <poll.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_error.h"

namespace kelvo::archive::pg {

// A failure the server reported for a statement, with its SQLSTATE.
class ServerError : public std::runtime_error {
 public:
  ServerError(const std::string& message, const char* sqlstate)
      : std::runtime_error(message), sqlstate_(sqlstate != nullptr ? sqlstate : "") {}
  const std::string& SqlState() const { return sqlstate_; }

 private:
  std::string sqlstate_;
};

inline constexpr const char* kOvertaken =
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

// A column of an answer as an integer (0 when NULL).
inline std::int64_t IntAt(const PGresult* r, int row, int column) {
  if (PQgetisnull(r, row, column)) return 0;
  std::int64_t value = 0;
  const char* text = PQgetvalue(r, row, column);
  std::from_chars(text, text + PQgetlength(r, row, column), value);
  return value;
}

inline std::string TextAt(const PGresult* r, int row, int column) {
  return std::string(PQgetvalue(r, row, column),
                     static_cast<std::size_t>(PQgetlength(r, row, column)));
}

}  // namespace kelvo::archive::pg
