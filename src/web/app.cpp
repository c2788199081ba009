// The App: its connections to the archive, its making, the one
// authorization every route passes, who is asking (the client's address,
// the same origin), the health check and the archive's generation. The
// route table is in routes.cpp, logins in login.cpp, live updates in
// live.cpp, and each page in a file of its own (list_page.cpp,
// panel_page.cpp, search_page.cpp, downloads.cpp, chart_svg.cpp).

#include "web/app.h"

#include <arpa/inet.h>

#include <algorithm>

#include "common/text_trim.h"
#include "web/html.h"
#include "web/page_parts.h"
#include "web/passwords.h"

namespace kelvo::web {

Response NotFoundPage() {
  Response r;
  r.status = 404;
  r.Set("Content-Type", "text/html; charset=utf-8");
  r.body = Page({"Nie znaleziono", "", "", "", ""},
                "<h1>Nie znaleziono</h1><p><a href=\"/obiekty\">Obiekty</a></p>");
  return r;
}

// ---------------------------------------------------------------- the pool

ArchivePool::ArchivePool(Opener open, std::size_t size) : open_(std::move(open)), size_(size) {}

ArchivePool::Lease ArchivePool::Take() {
  std::unique_lock lock(mutex_);
  returned_.wait(lock, [this] { return !free_.empty() || out_ < size_; });
  ++out_;
  // Handed back to the pool as a lease unless one is made below.
  const auto giveBack = [this](std::unique_lock<std::mutex>& held) {
    if (!held.owns_lock()) held.lock();
    --out_;
    returned_.notify_one();
  };
  while (!free_.empty()) {
    std::unique_ptr<archive::Archive> archive = std::move(free_.back());
    free_.pop_back();
    lock.unlock();
    try {
      archive->WalPosition();  // one round trip; a replica answers it too
      return Lease(*this, std::move(archive));
    } catch (const std::exception&) {
      // Ended by the server (or it restarted) while idle: closed here.
    }
    archive.reset();
    lock.lock();
  }
  if (std::chrono::steady_clock::now() < retryAt_) {
    const std::string failure = lastFailure_;
    giveBack(lock);
    throw archive::ArchiveError(failure);
  }
  lock.unlock();
  try {
    std::unique_ptr<archive::Archive> archive = open_();
    lock.lock();
    retryAfter_ = std::chrono::milliseconds(0);
    retryAt_ = {};
    lock.unlock();
    return Lease(*this, std::move(archive));
  } catch (const std::exception& error) {
    lock.lock();
    retryAfter_ = std::clamp(retryAfter_ * 2, kShortestRetry, kLongestRetry);
    retryAt_ = std::chrono::steady_clock::now() + retryAfter_;
    lastFailure_ = error.what();
    giveBack(lock);
    throw;
  }
}

ArchivePool::Lease::~Lease() {
  // Its request failed while it held the connection: the connection may be
  // what failed.
  if (std::uncaught_exceptions() > exceptions_) archive_.reset();
  {
    std::lock_guard lock(pool_.mutex_);
    --pool_.out_;
    if (archive_) pool_.free_.push_back(std::move(archive_));
  }
  pool_.returned_.notify_one();
}

// ---------------------------------------------------------------- the app

App::App(Config config, std::shared_ptr<Store> store, ArchivePool::Opener openArchive,
         std::filesystem::path reportTool)
    : config_(std::move(config)),
      store_(std::move(store)),
      pool_(openArchive, 4),
      // A hot standby allows no temporary table, which a search keeps the
      // codes it looks for in: with a replica, searches run on the primary.
      searchPool_(
          config_.primary.empty() ? openArchive : ArchivePool::Opener([address = config_.primary] {
            archive::OpenOptions options;
            options.create = false;
            options.write = false;
            return archive::Archive::Open(archive::ParseLocation(address), options);
          }),
          2),
      open_(openArchive),
      reportTool_(std::move(reportTool)) {
  AddRoutes();
}

// The thread uses this object's members and must have ended before they are destroyed.
App::~App() {
  StopNotifier();
}

std::string App::CookieName() const {
  // The __Host- prefix promises Secure, Path=/ and no Domain: only with Secure.
  return config_.secureCookie ? "__Host-kelvo_session" : "kelvo_session";
}

App::Decision App::Authorize(const Request& request, Guard guard,
                             std::optional<std::int64_t> panel) {
  Decision decision;
  decision.refusal = request.path.starts_with("/na-zywo") || request.method != "GET"
                         ? [] {
                             Response r;
                             r.status = 401;
                             r.Set("Content-Type", "text/plain; charset=utf-8");
                             r.body = "Zaloguj się\n";
                             return r;
                           }()
                         : Redirect("/login");
  if (guard == Guard::Public) return decision;
  const auto cookie = request.cookies.find(CookieName());
  if (cookie == request.cookies.end() || cookie->second.size() != 64) return decision;
  const std::string hash = Sha256Hex(cookie->second);
  const std::optional<SessionRow> session =
      store_->FindSession(hash, config_.sessionIdleMinutes, config_.sessionMaxHours);
  if (!session) return decision;
  Access access{session->user, session->csrf, hash, {}};
  if (access.user.role == Role::Viewer) access.granted = store_->Grants(access.user.id);
  if (guard == Guard::Panel) {
    // A panel that is not the user's, and one that is not there, look the same.
    if (!panel || !access.MaySee(*panel) || !PanelById(*panel)) {
      decision.refusal = NotFoundPage();
      return decision;
    }
  }
  decision.access = std::move(access);
  return decision;
}

std::optional<archive::PanelInfo> App::PanelById(std::int64_t id) {
  for (const PanelRow& row : *SharedPanelRows())
    if (row.info.id == id) return row.info;
  // A panel made since the list was read.
  ArchivePool::Lease archive = pool_.Take();
  for (archive::PanelInfo& info : archive->Panels())
    if (info.id == id) return info;
  return std::nullopt;
}

namespace {

bool IsIpAddress(const std::string& text) {
  in6_addr address{};
  return inet_pton(AF_INET, text.c_str(), &address) == 1 ||
         inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

}  // namespace

std::string App::ClientAddress(const Request& request) const {
  if (!config_.trustedProxy.empty() && request.peer == config_.trustedProxy) {
    // The proxy appends the address it was connected from to what the
    // client sent: only the last entry is the proxy's word.
    std::string forwarded = request.Header("x-forwarded-for");
    const std::size_t comma = forwarded.rfind(',');
    if (comma != std::string::npos) forwarded = forwarded.substr(comma + 1);
    if (forwarded.empty()) forwarded = request.Header("x-real-ip");
    forwarded = std::string(Trimmed(forwarded, " "));
    if (IsIpAddress(forwarded)) return forwarded;
  }
  return request.peer;
}

// Checks that a form was sent from a page of this host. Origin is used first, then Referer; a
// request with neither is refused.
bool App::SameOrigin(const Request& request) const {
  const std::string host = request.Header("host");
  if (host.empty()) return false;
  std::string origin = request.Header("origin");
  if (origin.empty() || origin == "null") {
    origin = request.Header("referer");
    if (origin.empty()) return false;
  }
  for (const char* scheme : {"http://", "https://"}) {
    const std::string base = scheme + host;
    if (origin == base || origin.starts_with(base + "/")) return true;
  }
  return false;
}

Response App::Healthz() {
  Response r;
  r.Set("Content-Type", "text/plain; charset=utf-8");
  try {
    // Both the archive and the store must answer without an exception. Failures are caught here so
    // that a monitor gets a short plain text instead of the HTML error page.
    ArchivePool::Lease archive = pool_.Take();
    archive->WalPosition();  // a replica answers it too
    store_->ServiceMonths();
    r.body = "ok\n";
  } catch (const std::exception&) {
    r.status = 503;
    r.body = "not ok\n";
  }
  return r;
}

std::uint64_t App::CurrentGeneration() {
  // With a replica the pages show what it has replayed, which the notifier
  // follows.
  if (!config_.primary.empty()) return generation_;
  std::lock_guard lock(freshMutex_);
  const auto now = std::chrono::steady_clock::now();
  try {
    if (!fresh_) {
      // An archive that does not answer is not asked again at every
      // request: nothing kept is trusted meanwhile.
      if (now - freshFailed_ < std::chrono::seconds(1)) return ++generation_;
      freshCount_.reset();
      fresh_ = open_();
    }
    // PostgreSQL: a round trip first. A commit's notification is on its
    // way before the commit is confirmed to its writer, and the server
    // sends it before it answers this query: every change committed before
    // this request is counted.
    fresh_->WalPosition();
    const std::uint64_t count = fresh_->ChangeCount();
    if (!freshCount_ || count != *freshCount_) {
      freshCount_ = count;
      ++generation_;  // inside the lock: whoever asks after this sees it
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kelvo-web: asking the archive for changes: %s\n",
                 archive::MaskPassword(error.what()).c_str());
    fresh_.reset();
    freshFailed_ = now;
    ++generation_;
  }
  return generation_;
}

}  // namespace kelvo::web
