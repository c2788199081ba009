#pragma once
// The web view of the archive: its routes, the one authorization every route
// passes, logins and sessions, the pages, and the live updates. Works on
// Request and Response only (http.h); the server (http_server.h) carries
// them over HTTP.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "insight/read_again.h"
#include "web/config.h"
#include "web/http.h"
#include "web/page_cache.h"
#include "web/store.h"

namespace kelvo::web {

// Connections to the archive handed out one request at a time. A
// connection taken again is asked first whether it still answers (the
// server may have ended it, or restarted, while it lay idle): one that does
// not is closed and another taken or opened. A connection in use when its
// request fails (an exception leaves the lease) is closed, never given out
// again. While the server cannot be reached, a new connection is tried at
// most every kShortestRetry, doubling up to kLongestRetry; meanwhile Take
// fails at once with the last failure.
class ArchivePool {
 public:
  using Opener = std::function<std::unique_ptr<archive::Archive>()>;
  static constexpr std::chrono::milliseconds kShortestRetry{250};
  static constexpr std::chrono::milliseconds kLongestRetry{2000};
  ArchivePool(Opener open, std::size_t size);
  class Lease {
   public:
    Lease(ArchivePool& pool, std::unique_ptr<archive::Archive> archive)
        : pool_(pool), archive_(std::move(archive)) {}
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    archive::Archive& operator*() { return *archive_; }
    archive::Archive* operator->() { return archive_.get(); }
    // The connection failed: it is not given out again.
    void Discard() { archive_.reset(); }

   private:
    ArchivePool& pool_;
    std::unique_ptr<archive::Archive> archive_;
    int exceptions_ = std::uncaught_exceptions();  // in flight as it was taken
  };
  Lease Take();

 private:
  friend class Lease;
  Opener open_;
  std::size_t size_;
  std::size_t out_ = 0;
  std::vector<std::unique_ptr<archive::Archive>> free_;
  std::chrono::milliseconds retryAfter_{0};
  std::chrono::steady_clock::time_point retryAt_{};
  std::string lastFailure_;
  std::mutex mutex_;
  std::condition_variable returned_;
};

// Who is asking, once authorized.
struct Access {
  User user;
  std::string csrf;
  std::string sessionHash;
  std::set<std::int64_t> granted;  // a viewer's panels
  bool MaySee(std::int64_t panel) const {
    return user.role == Role::Office || granted.count(panel) != 0;
  }
};

// One panel as the list shows it.
struct PanelRow {
  archive::PanelInfo info;
  std::string device;         // of the last reading
  std::array<int, 6> open{};  // open conditions by kind (insight::ConditionKind order)
  bool stale = false;         // a condition open longer than its kind's limit
  bool stateKnown = true;
  insight::ReadAgain readAgain;  // as the panel's page estimates it
};

class App {
 public:
  App(Config config, std::shared_ptr<Store> store, ArchivePool::Opener openArchive,
      std::filesystem::path reportTool);
  ~App();

  Response Handle(const Request& request);

  enum class Guard { Public, Session, Panel };
  struct Route {
    std::string method;
    std::string pattern;  // "{id}" stands for a panel id
    Guard guard;
    std::function<Response(const Request&, const Access*, std::int64_t panel)> handler;
  };
  const std::vector<Route>& Routes() const { return routes_; }

  // The only gate: the signed-in user for a route and panel, or the answer
  // to give instead (to the login page, or 404 for a panel not theirs or
  // not there).
  struct Decision {
    std::optional<Access> access;
    Response refusal;
  };
  Decision Authorize(const Request& request, Guard guard, std::optional<std::int64_t> panel);

  // The client's address: the peer, or, when the peer is the trusted proxy,
  // the last X-Forwarded-For entry (else X-Real-IP) if it is an IP address.
  std::string ClientAddress(const Request& request) const;
  // Seconds a login for this name from this address must still wait (0 when
  // a check may start now, or only waits for another check to end).
  int LoginWait(const std::string& name, const std::string& address);

  // What the login throttle keeps apart: a name from one address, a name
  // from every address, an address under every name.
  enum class Throttle { Pair, Name, Address };

  // The most live streams open at a time: of one session, of one user (all
  // their sessions), of one client address, and in all. Beyond, a new
  // stream is refused (429) and the page follows no changes.
  static constexpr std::size_t kStreamsPerSession = 20;
  static constexpr std::size_t kStreamsPerUser = 100;
  static constexpr std::size_t kStreamsPerClient = 250;
  static constexpr std::size_t kStreamsInAll = 1500;

  // The live updates: checks the archive for changes and tells each open
  // stream what its user may see changed; ends streams whose sessions ended.
  // Called by the notifier thread (StartNotifier) about twice a second.
  void Tick();
  // Ends the streams whose sessions have ended (Tick does it every few seconds).
  void CheckStreamSessions();
  void StartNotifier();
  void StopNotifier();
  std::size_t OpenStreams();

  // The panels as the list shows them (kept until the archive changes).
  std::vector<PanelRow> PanelRows();
  // The same without a copy.
  std::shared_ptr<const std::vector<PanelRow>> SharedPanelRows();

  // The archive's generation as of now: it moves whenever a change was
  // committed since it was last asked, so that nothing kept from before is
  // shown (asked of a connection of its own at every panel page, list page
  // and tick of the notifier; with a replica, as the notifier sees the
  // replica replay).
  std::uint64_t CurrentGeneration();

 private:
  struct Stream {
    std::shared_ptr<EventStream> stream;  // null while its answer is on the way
    Access access;
    std::string client;
    std::uint64_t ticket = 0;
  };
  class StreamPlace;
  // The login throttle: one entry per name and address together (failures
  // make its next check wait longer), and one per name and one per address
  // (a bucket that fills with failures and drains with time).
  struct Failures {
    int count = 0;     // failures of a name and address since forgotten
    double level = 0;  // a bucket's failures not yet drained
    int checking = 0;  // checks reserved and not yet finished
    std::chrono::steady_clock::time_point until{};  // no check before (name and address)
    std::chrono::steady_clock::time_point last{};   // the last failure, or the bucket's last drain
    bool announced = false;                         // the bucket's filling is in the login log
  };
  class LoginCheck;
  struct ThrottleKey {
    Throttle kind;
    std::string key;
  };
  static std::vector<ThrottleKey> ThrottleKeys(const std::string& name, const std::string& address);
  Failures& Entry(const ThrottleKey& key, std::chrono::steady_clock::time_point now);
  static int WaitOf(const ThrottleKey& key, const Failures& f,
                    std::chrono::steady_clock::time_point now);
  // Reserves a check of a password for a name from an address: 0 when
  // reserved, else the seconds to wait, or -1 when only another check of
  // theirs is still running.
  int ReserveCheck(const std::string& name, const std::string& address);
  enum class Outcome { Failed, Passed, Unfinished };
  // Which buckets the failure filled, first since they were empty.
  struct Filled {
    bool name = false;
    bool address = false;
  };
  Filled FinishCheck(const std::string& name, const std::string& address, Outcome outcome);

  void AddRoutes();
  Response Login(const Request& request);
  Response CheckPassword(const Request& request, LoginCheck& check);
  Response LoginPage(const Request& request, const std::string& message, int status);
  Response Logout(const Request& request, const Access& access);
  Response Panels(const Request& request, const Access& access);
  Response PanelPage(const Request& request, const Access& access, std::int64_t panel);
  // A panel page's parts that are the same for every user of a role: before
  // the service interval, and after it; none when the panel is not there.
  PageCache::Parts PanelPageParts(const Request& request, bool office,
                                  const archive::PanelInfo& panel, std::chrono::local_days today);
  Response Download(const Request& request, const Access& access, std::int64_t panel,
                    const std::string& format);
  Response Pdf(const Request& request, const Access& access, std::int64_t panel);
  Response SetService(const Request& request, const Access& access, std::int64_t panel);
  Response Search(const Request& request, const Access& access);
  Response Live(const Request& request, const Access& access);
  Response Healthz();
  bool SameOrigin(const Request& request) const;
  std::string CookieName() const;
  std::optional<archive::PanelInfo> PanelById(std::int64_t id);
  std::vector<std::int64_t> ChangedPanels();

  Config config_;
  std::shared_ptr<Store> store_;
  ArchivePool pool_;
  ArchivePool searchPool_;  // the archive-wide search (on the primary when reading a replica)
  ArchivePool::Opener open_;
  std::filesystem::path reportTool_;
  std::vector<Route> routes_;

  std::mutex failuresMutex_;
  std::map<std::string, Failures> failures_;

  std::mutex cacheMutex_;
  std::atomic<std::uint64_t> generation_{0};  // moves when the archive changed
  std::optional<std::uint64_t> cachedCount_;
  std::shared_ptr<const std::vector<PanelRow>> cachedRows_;
  std::mutex rowsMaking_;  // held while the panel list is read
  // CurrentGeneration's connection and the change count it saw last.
  std::mutex freshMutex_;
  std::unique_ptr<archive::Archive> fresh_;
  std::optional<std::uint64_t> freshCount_;
  std::chrono::steady_clock::time_point freshFailed_{};
  PageCache panelPages_{256u << 20};  // the panel pages' parts, at most 256 MB

  std::mutex streamsMutex_;
  std::vector<Stream> streams_;
  std::uint64_t lastTicket_ = 0;
  std::unique_ptr<archive::Archive> watch_;  // the notifier's own connection
  std::optional<std::uint64_t> watchCount_;
  // With a replica for the archive: the notifier's connection to the
  // primary, its notifications counted, and the primary's log position of
  // the last change not yet replayed by the replica.
  std::unique_ptr<archive::Archive> primaryWatch_;
  std::optional<std::uint64_t> primaryCount_;
  std::optional<std::uint64_t> replayAwaited_;
  std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> watchPanels_;
  std::chrono::steady_clock::time_point lastSessionCheck_{};
  std::chrono::steady_clock::time_point lastPing_{};
  std::atomic<bool> stop_{false};
  std::thread notifier_;
  std::mutex notifierMutex_;
  std::condition_variable notifierWake_;

  std::atomic<int> pdfsRunning_{0};
};

Response NotFoundPage();

// A file name for Content-Disposition: an ASCII fallback and the UTF-8 name.
std::string AttachmentHeader(const std::string& utf8Name);

}  // namespace kelvo::web
