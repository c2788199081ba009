#pragma once
// The web's own tables, schema kelvo_web (in the archive's database or one
// of their own): users, the panels granted to viewers, sessions (only the
// SHA-256 of a session id is kept), the login log and the service interval
// of each panel. Made when missing. Bound parameters only. One connection,
// used by one thread at a time (the calls lock). A connection the server
// ended (or lost in a restart) is noticed before a statement is sent and
// made again; while the server cannot be reached, a new one is tried at
// most every 250 ms, doubling up to 2 s, and the calls fail at once
// meanwhile. A statement unanswered for kAnswerWithin (a server stopped
// with SIGSTOP, a network gone) fails, and its connection is closed.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

struct pg_conn;

namespace kelvo::web {

class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Role { Office, Viewer };
std::string_view RoleKey(Role role);  // "office", "viewer"

struct User {
  std::int64_t id = 0;
  std::string name;
  Role role = Role::Viewer;
  bool disabled = false;
  std::string hash;  // Argon2id hash string
};

struct SessionRow {
  User user;
  std::string csrf;
};

// Months a panel may go unread before its service is overdue, when the
// office has set none.
inline constexpr int kDefaultServiceMonths = 3;

class Store {
 public:
  static constexpr std::chrono::seconds kAnswerWithin{30};
  static constexpr int kConnectSeconds = 5;
  // Connects (the address's password comes from ~/.pgpass or PGPASSWORD)
  // and makes the schema when it is missing. Throws StoreError.
  explicit Store(const std::string& address,
                 std::chrono::milliseconds answerWithin = kAnswerWithin);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Throws StoreError when the name is taken.
  std::int64_t AddUser(const std::string& name, Role role, const std::string& hash);
  std::optional<User> FindUser(const std::string& name);
  std::vector<User> Users();
  // These end every session of the user; false when there is no such user.
  bool SetPassword(const std::string& name, const std::string& hash);
  bool Disable(const std::string& name);
  bool Grant(const std::string& name, std::int64_t panel);
  std::set<std::int64_t> Grants(std::int64_t user);

  void CreateSession(const std::string& idHash, std::int64_t user, const std::string& csrf);
  // The session with this id hash while it is neither idle longer than
  // `idleMinutes` nor older than `maxHours` and its user is not disabled;
  // marks it used now.
  std::optional<SessionRow> FindSession(const std::string& idHash, int idleMinutes, int maxHours);
  void DeleteSession(const std::string& idHash);
  // Of these id hashes, those whose sessions still exist.
  std::set<std::string> ExistingSessions(const std::vector<std::string>& idHashes);

  // "login", "failed", "logout"
  void Log(const std::string& name, const std::string& address, const std::string& outcome);
  // The newest entries of the login log: name, address, outcome.
  std::vector<std::vector<std::string>> LoginLog(int limit);

  std::map<std::int64_t, int> ServiceMonths();
  void SetServiceMonths(std::int64_t panel, int months);

 private:
  struct Result;
  // Without parameters, `sql` may hold several statements.
  Result Exec(const std::string& sql, const std::vector<std::optional<std::string>>& params);
  void EndSessions(const std::string& name);
  // A connection, the one there is when it still works, else a new one.
  void Connect();
  // Whether the idle connection was ended by the server: what it has sent
  // meanwhile is read without waiting.
  bool Lost();
  void Close();

  std::string address_;
  std::chrono::milliseconds answerWithin_;
  pg_conn* conn_ = nullptr;
  std::chrono::milliseconds retryAfter_{0};
  std::chrono::steady_clock::time_point retryAt_{};
  std::string lastFailure_;
  std::mutex mutex_;
};

}  // namespace kelvo::web
