/*
 * Keeps users, grants, sessions, the login log and service intervals in PostgreSQL over one
 * connection. Public methods lock the mutex, pass SQL and text parameters to Exec and turn the
 * rows into plain values. Exec first calls Connect, which keeps a working connection or makes a
 * new one, then reads the answer within a deadline and throws StoreError on failure. Exec,
 * Connect, Lost and EndSessions do not lock: their callers must hold the mutex, because the
 * connection can carry only one query at a time.
 */
#include "web/store.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "archive/location/location.h"

namespace kelvo::web {

std::string_view RoleKey(Role role) {
  return role == Role::Office ? "office" : "viewer";
}

// Owns one libpq result and frees it with PQclear. Values come as text, and At gives "" for an SQL
// NULL, so Null is needed to tell the two apart.
struct Store::Result {
  std::unique_ptr<PGresult, decltype(&PQclear)> result{nullptr, &PQclear};
  int Rows() const { return PQntuples(result.get()); }
  std::string At(int row, int column) const { return PQgetvalue(result.get(), row, column); }
  bool Null(int row, int column) const { return PQgetisnull(result.get(), row, column) != 0; }
};

namespace {

// The schema itself is made only when missing: a role that owns an existing
// schema kelvo_web needs no right to create schemas in the database.
constexpr const char* kMakeSchema =
    "DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_namespace WHERE nspname = 'kelvo_web') "
    "THEN CREATE SCHEMA kelvo_web; END IF; END $$";
// Run at every start. IF NOT EXISTS leaves an existing table as it is, so a column added here does
// not reach a database already set up. Deleting a user also deletes the user's grants and
// sessions, while the login log keeps names as text and is not affected.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS kelvo_web.users (
  id bigserial PRIMARY KEY,
  name text NOT NULL UNIQUE,
  role text NOT NULL CHECK (role IN ('office', 'viewer')),
  hash text NOT NULL,
  disabled boolean NOT NULL DEFAULT false,
  created timestamptz NOT NULL DEFAULT now());
CREATE TABLE IF NOT EXISTS kelvo_web.grants (
  user_id bigint NOT NULL REFERENCES kelvo_web.users ON DELETE CASCADE,
  panel_id bigint NOT NULL,
  PRIMARY KEY (user_id, panel_id));
CREATE TABLE IF NOT EXISTS kelvo_web.sessions (
  id_hash text PRIMARY KEY,
  user_id bigint NOT NULL REFERENCES kelvo_web.users ON DELETE CASCADE,
  created timestamptz NOT NULL DEFAULT now(),
  last_seen timestamptz NOT NULL DEFAULT now(),
  csrf text NOT NULL);
CREATE TABLE IF NOT EXISTS kelvo_web.login_log (
  id bigserial PRIMARY KEY,
  at timestamptz NOT NULL DEFAULT now(),
  name text NOT NULL,
  address text NOT NULL,
  outcome text NOT NULL);
CREATE TABLE IF NOT EXISTS kelvo_web.service_intervals (
  panel_id bigint PRIMARY KEY,
  months integer NOT NULL CHECK (months BETWEEN 1 AND 120));
)sql";

bool Succeeded(const PGresult* r) {
  const ExecStatusType status = PQresultStatus(r);
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

// Reads columns by position: id, name, role, disabled, hash. Every query whose rows come here must
// select them in that order. A role other than "office" becomes Viewer, the lesser one, and
// booleans arrive as "t" or "f".
User UserOf(const PGresult* r, int row) {
  User user;
  user.id = std::stoll(PQgetvalue(r, row, 0));
  user.name = PQgetvalue(r, row, 1);
  user.role = std::string_view(PQgetvalue(r, row, 2)) == "office" ? Role::Office : Role::Viewer;
  user.disabled = std::string_view(PQgetvalue(r, row, 3)) == "t";
  user.hash = PQgetvalue(r, row, 4);
  return user;
}

}  // namespace

Store::Store(const std::string& address, std::chrono::milliseconds answerWithin)
    : address_(address), answerWithin_(answerWithin) {
  std::lock_guard lock(mutex_);
  Connect();
  Exec(kMakeSchema, {});
  Exec(kSchema, {});
}

Store::~Store() {
  Close();
}

void Store::Close() {
  if (conn_ != nullptr) PQfinish(conn_);
  conn_ = nullptr;
}

void Store::Connect() {
  // An OK status only reflects what libpq last saw, so Lost also looks for an end the server has
  // announced since then.
  if (conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK && !Lost()) return;
  Close();
  const auto now = std::chrono::steady_clock::now();
  // Within the pause after a failed attempt, calls fail at once with the last message and do not
  // each wait for the connection timeout while holding the mutex.
  if (now < retryAt_) throw StoreError(lastFailure_);
  // As the archive's connections: a server gone from the network fails a
  // connection in seconds. The address's own options come last and win.
  const std::string timeout = std::to_string(kConnectSeconds),
                    userTimeout = std::to_string(kConnectSeconds * 2000);
  const char* keys[] = {
      "connect_timeout",  "keepalives",       "keepalives_idle", "keepalives_interval",
      "keepalives_count", "tcp_user_timeout", "dbname",          nullptr};
  // A silent connection is probed after 5 seconds, then every 2, and given up after 3 unanswered
  // probes, about 11 seconds in all. The user timeout is in milliseconds, hence 2000 for twice the
  // connect time.
  const char* values[] = {timeout.c_str(),  "1",    "5", "2", "3", userTimeout.c_str(),
                          address_.c_str(), nullptr};
  // With expand_dbname the address may be a whole connection string or URI, which libpq splits
  // into its options.
  conn_ = PQconnectdbParams(keys, values, /*expand_dbname=*/1);
  if (PQstatus(conn_) != CONNECTION_OK) {
    // The message belongs to the connection and has to be copied before Close frees it.
    lastFailure_ = archive::MaskPassword(address_) + ": " +
                   archive::MaskSecrets(PQerrorMessage(conn_), address_);
    Close();
    // After a success the pause starts from 0, so repeated failures give 250, 500, 1000 and then
    // 2000 ms each time.
    retryAfter_ = std::clamp(retryAfter_ * 2, std::chrono::milliseconds(250),
                             std::chrono::milliseconds(2000));
    retryAt_ = std::chrono::steady_clock::now() + retryAfter_;
    throw StoreError(lastFailure_);
  }
  retryAfter_ = std::chrono::milliseconds(0);
  retryAt_ = {};
  // Quiet: the schema's "already exists" notices are expected.
  PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
}

// Tells without waiting whether the server has ended an idle connection. Nothing to read means it
// is still there. Readable data may be only a notice, so it is consumed and the status checked
// again, at most eight times; after that the connection counts as alive and the next query will
// show.
bool Store::Lost() {
  // A server ending a connection sends why and closes it: the message and
  // the end may come in two reads.
  for (int reads = 0; reads < 8; ++reads) {
    pollfd ready{PQsocket(conn_), POLLIN, 0};
    if (::poll(&ready, 1, 0) <= 0) return false;
    if (PQconsumeInput(conn_) == 0 || PQstatus(conn_) != CONNECTION_OK) return true;
  }
  return false;
}

// Sends one query and returns its result, or throws StoreError. An empty optional among the
// parameters becomes SQL NULL. A query that fails is not sent again, since the server may already
// have carried it out.
Store::Result Store::Exec(const std::string& sql,
                          const std::vector<std::optional<std::string>>& params) {
  Connect();
  std::vector<const char*> values;
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  // PQsendQuery accepts several statements in one text, which kSchema needs; PQsendQueryParams
  // allows only one. Adding a parameter to a text of several statements would make it fail.
  const int sent = params.empty()
                       ? PQsendQuery(conn_, sql.c_str())
                       : PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()),
                                           nullptr, values.data(), nullptr, nullptr, 0);
  // For failures in the middle of a query: the connection is closed, because a late answer would
  // otherwise be waiting there when the next query is sent.
  const auto fail = [this](const std::string& why) {
    const std::string message = archive::MaskSecrets(why, address_);
    Close();
    return StoreError(archive::MaskPassword(address_) + ": " + message);
  };
  if (sent == 0) throw fail(PQerrorMessage(conn_));
  // The answer, read as it comes within the deadline; of several
  // statements the first that failed, else the last one's.
  const auto deadline = std::chrono::steady_clock::now() + answerWithin_;
  Result r;
  for (;;) {
    while (PQisBusy(conn_) != 0) {
      // Rounded up, so that a remaining 0.4 ms waits 1 ms and does not count as expired. The
      // deadline covers the whole answer; data arriving in pieces does not extend it.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ready{PQsocket(conn_), POLLIN, 0};
      const int polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
      if (polled == 0)
        throw fail("the server did not answer within " +
                   std::to_string(
                       std::chrono::duration_cast<std::chrono::seconds>(answerWithin_).count()) +
                   " s (stopped or overloaded); the connection was closed");
      // After an interrupting signal the loop goes on: PQconsumeInput finds nothing new and the
      // remaining time is worked out again.
      if (polled < 0 && errno != EINTR) throw fail(std::strerror(errno));
      if (PQconsumeInput(conn_) == 0) break;  // PQgetResult says why
    }
    PGresult* next = PQgetResult(conn_);
    // Null marks the end of the answer. Reading up to it is required before libpq accepts another
    // query on this connection.
    if (next == nullptr) break;
    // Once a failed result is held, later ones are freed, so the first error is the one reported.
    if (r.result && !Succeeded(r.result.get()))
      PQclear(next);
    else
      r.result.reset(next);
    if (PQstatus(conn_) != CONNECTION_OK) break;
  }
  if (!r.result || !Succeeded(r.result.get())) {
    std::string why = r.result ? PQresultErrorMessage(r.result.get()) : "";
    if (why.empty()) why = PQerrorMessage(conn_);
    why = archive::MaskSecrets(why, address_);
    // An ordinary SQL error, such as a violated constraint, leaves the connection usable; only a
    // broken one is closed.
    if (PQstatus(conn_) != CONNECTION_OK) Close();  // made again by the next call
    throw StoreError(why);
  }
  return r;
}

std::int64_t Store::AddUser(const std::string& name, Role role, const std::string& hash) {
  std::lock_guard lock(mutex_);
  Result r = Exec(
      "INSERT INTO kelvo_web.users (name, role, hash) VALUES ($1, $2, $3) "
      "ON CONFLICT (name) DO NOTHING RETURNING id",
      {name, std::string(RoleKey(role)), hash});
  // A name already taken inserts nothing and returns no row, which becomes "exists" and not a
  // database message.
  if (r.Rows() != 1) throw StoreError("exists");
  return std::stoll(r.At(0, 0));
}

std::optional<User> Store::FindUser(const std::string& name) {
  std::lock_guard lock(mutex_);
  Result r =
      Exec("SELECT id, name, role, disabled, hash FROM kelvo_web.users WHERE name = $1", {name});
  if (r.Rows() != 1) return std::nullopt;
  return UserOf(r.result.get(), 0);
}

std::vector<User> Store::Users() {
  std::lock_guard lock(mutex_);
  Result r = Exec("SELECT id, name, role, disabled, hash FROM kelvo_web.users ORDER BY name", {});
  std::vector<User> users;
  for (int i = 0; i < r.Rows(); ++i) users.push_back(UserOf(r.result.get(), i));
  return users;
}

// Called after a password change or a disabling, so that sessions opened earlier stop working at
// once. The caller already holds the mutex.
void Store::EndSessions(const std::string& name) {
  Exec(
      "DELETE FROM kelvo_web.sessions WHERE user_id = (SELECT id FROM kelvo_web.users WHERE "
      "name = $1)",
      {name});
}

bool Store::SetPassword(const std::string& name, const std::string& hash) {
  std::lock_guard lock(mutex_);
  Result r =
      Exec("UPDATE kelvo_web.users SET hash = $2 WHERE name = $1 RETURNING id", {name, hash});
  if (r.Rows() != 1) return false;
  EndSessions(name);
  return true;
}

bool Store::Disable(const std::string& name) {
  std::lock_guard lock(mutex_);
  Result r =
      Exec("UPDATE kelvo_web.users SET disabled = true WHERE name = $1 RETURNING id", {name});
  if (r.Rows() != 1) return false;
  EndSessions(name);
  return true;
}

bool Store::Grant(const std::string& name, std::int64_t panel) {
  std::lock_guard lock(mutex_);
  Result r = Exec(
      "INSERT INTO kelvo_web.grants (user_id, panel_id) SELECT id, $2 FROM kelvo_web.users "
      "WHERE name = $1 ON CONFLICT DO NOTHING",
      {name, std::to_string(panel)});
  // The insert adds no row both for an unknown name and for a grant already there. This query
  // tells them apart, so granting twice still returns true.
  Result u = Exec("SELECT 1 FROM kelvo_web.users WHERE name = $1", {name});
  return u.Rows() == 1;
}

std::set<std::int64_t> Store::Grants(std::int64_t user) {
  std::lock_guard lock(mutex_);
  Result r =
      Exec("SELECT panel_id FROM kelvo_web.grants WHERE user_id = $1", {std::to_string(user)});
  std::set<std::int64_t> panels;
  for (int i = 0; i < r.Rows(); ++i) panels.insert(std::stoll(r.At(i, 0)));
  return panels;
}

void Store::CreateSession(const std::string& idHash, std::int64_t user, const std::string& csrf) {
  std::lock_guard lock(mutex_);
  Exec("INSERT INTO kelvo_web.sessions (id_hash, user_id, csrf) VALUES ($1, $2, $3)",
       {idHash, std::to_string(user), csrf});
}

std::optional<SessionRow> Store::FindSession(const std::string& idHash, int idleMinutes,
                                             int maxHours) {
  std::lock_guard lock(mutex_);
  // One statement checks the session and renews last_seen. The idle limit therefore moves with
  // each use, but the hour limit counts from creation: with 30 minutes and 12 hours, a session
  // begun at 08:00 and used constantly ends at 20:00. The hash column is filled with '' to keep
  // UserOf's column order, and csrf follows as column 5.
  Result r = Exec(
      "UPDATE kelvo_web.sessions s SET last_seen = now() FROM kelvo_web.users u "
      "WHERE s.id_hash = $1 AND u.id = s.user_id AND NOT u.disabled "
      "AND s.last_seen > now() - make_interval(mins => $2::int) "
      "AND s.created > now() - make_interval(hours => $3::int) "
      "RETURNING u.id, u.name, u.role, u.disabled, '', s.csrf",
      {idHash, std::to_string(idleMinutes), std::to_string(maxHours)});
  if (r.Rows() != 1) return std::nullopt;
  return SessionRow{UserOf(r.result.get(), 0), r.At(0, 5)};
}

void Store::DeleteSession(const std::string& idHash) {
  std::lock_guard lock(mutex_);
  Exec("DELETE FROM kelvo_web.sessions WHERE id_hash = $1", {idHash});
}

std::set<std::string> Store::ExistingSessions(const std::vector<std::string>& idHashes) {
  // Builds a PostgreSQL array text such as {ab12,cd34}, sent as one parameter. Elements are not
  // quoted, so they must be plain, like hexadecimal digests. An empty list gives {} and matches
  // nothing. Unlike FindSession, this leaves last_seen alone, so asking does not prolong a
  // session.
  std::string array = "{";
  for (const std::string& h : idHashes) array += (array.size() > 1 ? "," : "") + h;
  array += "}";
  std::lock_guard lock(mutex_);
  Result r = Exec(
      "SELECT s.id_hash FROM kelvo_web.sessions s JOIN kelvo_web.users u ON u.id = s.user_id "
      "WHERE s.id_hash = ANY($1::text[]) AND NOT u.disabled",
      {array});
  std::set<std::string> out;
  for (int i = 0; i < r.Rows(); ++i) out.insert(r.At(i, 0));
  return out;
}

void Store::Log(const std::string& name, const std::string& address, const std::string& outcome) {
  std::lock_guard lock(mutex_);
  Exec("INSERT INTO kelvo_web.login_log (name, address, outcome) VALUES ($1, $2, $3)",
       {name, address, outcome});
}

std::vector<std::vector<std::string>> Store::LoginLog(int limit) {
  std::lock_guard lock(mutex_);
  // Ids grow with each entry, so descending order puts the newest first.
  Result r =
      Exec("SELECT name, address, outcome FROM kelvo_web.login_log ORDER BY id DESC LIMIT $1",
           {std::to_string(limit)});
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < r.Rows(); ++i) rows.push_back({r.At(i, 0), r.At(i, 1), r.At(i, 2)});
  return rows;
}

std::map<std::int64_t, int> Store::ServiceMonths() {
  std::lock_guard lock(mutex_);
  // Panels without an interval of their own are absent from the map.
  Result r = Exec("SELECT panel_id, months FROM kelvo_web.service_intervals", {});
  std::map<std::int64_t, int> out;
  for (int i = 0; i < r.Rows(); ++i) out[std::stoll(r.At(i, 0))] = std::stoi(r.At(i, 1));
  return out;
}

void Store::SetServiceMonths(std::int64_t panel, int months) {
  std::lock_guard lock(mutex_);
  // Sets a first interval or replaces the present one. Months outside 1 to 120 break the table's
  // check, and Exec throws StoreError.
  Exec(
      "INSERT INTO kelvo_web.service_intervals (panel_id, months) VALUES ($1, $2) "
      "ON CONFLICT (panel_id) DO UPDATE SET months = EXCLUDED.months",
      {std::to_string(panel), std::to_string(months)});
}

}  // namespace kelvo::web
