#pragma once
// The watch over a PostgreSQL connection's statements, from a thread of its
// own (see Watchdog). Only for pg_statements.cpp.

#include <libpq-fe.h>

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "archive/pg_pipeline.h"

namespace kelvo::archive::pg {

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

// Looks at the server at `uri` on a connection of its own (from the
// watch's thread), giving it `lookTimeout` to answer: whether it answers,
// and what its process `backend`, serving the watched connection, does.
inline ServerLook LookAtServer(const std::string& uri, std::chrono::seconds lookTimeout,
                               int backend) {
  using Seen = ServerLook::Seen;
  const std::string timeout = std::to_string(lookTimeout.count());
  const char* keys[] = {"dbname", "connect_timeout", "application_name", nullptr};
  const char* values[] = {uri.c_str(), timeout.c_str(), "kelvo-archive watch", nullptr};
  const std::unique_ptr<PGconn, decltype(&PQfinish)> conn(
      PQconnectdbParams(keys, values, /*expand_dbname=*/1), &PQfinish);
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    // Refused by the server itself (too many connections, say): it
    // answers, though not what this connection waits for.
    const std::string why = PQerrorMessage(conn.get());
    if (why.find("FATAL") != std::string::npos) return {Seen::NotAnswering, {}};
    return {Seen::Unreachable, {}};
  }
  const std::string pid = std::to_string(backend);
  const char* params[] = {pid.c_str()};
  if (PQsendQueryParams(conn.get(),
                        "SELECT wait_event_type, array_to_string(pg_blocking_pids(pid), ', ') "
                        "FROM pg_stat_activity WHERE pid = $1::integer",
                        1, nullptr, params, nullptr, nullptr, 0) != 1)
    return {Seen::Unreachable, {}};
  // The answer within the time a connection may take.
  const auto until = std::chrono::steady_clock::now() + lookTimeout;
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

}  // namespace kelvo::archive::pg
