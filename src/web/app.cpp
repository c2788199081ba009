#include "web/app.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "common/codepage.h"
#include "web/html.h"
#include "web/passwords.h"
#include "web/static_files.h"

namespace kelvo::web {
namespace {

constexpr const char* kSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "frame-ancestors 'none'; form-action 'self'; base-uri 'none'";
constexpr const char* kLoginCookie = "kelvo_login";

// The login throttle. A name from one address: one check at a time; after
// a failure the next check waits 0 s, then 1, 2, 4, ... at most 30 s; the
// failures are forgotten after 15 minutes without one.
constexpr int kLongestWaitSeconds = 30;
constexpr auto kForgetAfter = std::chrono::minutes(15);
// A name from every address together, and an address under every name:
// buckets that take so many failures and drain one failure every so many
// seconds. The name's drains 4 a minute, twice what one address may try on
// it: one address alone never fills it (and so never keeps the name's
// owner out), a guesser with many addresses does. An address's takes the
// typing errors of a whole office behind one NAT or proxy.
constexpr double kNameBucket = 30, kNameDrainSeconds = 15;
constexpr double kAddressBucket = 60, kAddressDrainSeconds = 6;
// A flood of names and addresses must not fill the memory.
constexpr std::size_t kMostThrottleEntries = 100000;

Response Redirect(const std::string& to) {
  Response r;
  r.status = 303;
  r.Set("Location", to);
  return r;
}

}  // namespace

Response NotFoundPage() {
  Response r;
  r.status = 404;
  r.Set("Content-Type", "text/html; charset=utf-8");
  r.body = Page({"Nie znaleziono", "", "", "", ""},
                "<h1>Nie znaleziono</h1><p><a href=\"/obiekty\">Obiekty</a></p>");
  return r;
}

namespace {

// A panel id as written in a path: digits only, no sign, no leading zero.
std::optional<std::int64_t> ParseId(std::string_view text) {
  if (text.empty() || text.size() > 18 || text.front() == '0') return std::nullopt;
  std::int64_t id = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size() || id <= 0) return std::nullopt;
  return id;
}

// Whether `path` matches `pattern`; the id in place of "{id}" goes to `id`.
bool Match(const std::string& pattern, const std::string& path, std::optional<std::int64_t>& id,
           bool& badId) {
  const std::size_t at = pattern.find("{id}");
  if (at == std::string::npos) return pattern == path;
  const std::string head = pattern.substr(0, at), tail = pattern.substr(at + 4);
  if (path.size() < head.size() + tail.size() + 1 || path.compare(0, head.size(), head) != 0 ||
      path.compare(path.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  const std::string middle = path.substr(head.size(), path.size() - head.size() - tail.size());
  if (middle.find('/') != std::string::npos) return false;
  id = ParseId(middle);
  badId = !id;
  return true;
}

// What went wrong stays in the server's log; the page says only that.
Response Unavailable(const Request& request, const std::exception& error) {
  std::fprintf(stderr, "kelvo-web: %s %s: %s\n", request.method.c_str(), request.path.c_str(),
               archive::MaskPassword(error.what()).c_str());
  Response response;
  response.status = 503;
  response.Set("Content-Type", "text/html; charset=utf-8");
  response.body =
      Page({"Błąd", "", "", "", ""}, "<h1>Archiwum nie odpowiada</h1><p>Spróbuj za chwilę.</p>");
  return response;
}

void AddHeaders(Response& response) {
  response.Set("Content-Security-Policy", kSecurityPolicy);
  response.Set("X-Content-Type-Options", "nosniff");
  response.Set("Referrer-Policy", "same-origin");
  response.Set("X-Frame-Options", "DENY");
  if (response.Get("Cache-Control").empty()) response.Set("Cache-Control", "no-store");
}

}  // namespace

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

App::~App() {
  StopNotifier();
}

std::string App::CookieName() const {
  // The __Host- prefix promises Secure, Path=/ and no Domain: only with Secure.
  return config_.secureCookie ? "__Host-kelvo_session" : "kelvo_session";
}

void App::AddRoutes() {
  const auto page = [this](auto member) {
    return [this, member](const Request& r, const Access* a, std::int64_t) {
      return (this->*member)(r, *a);
    };
  };
  routes_ = {
      {"GET", "/healthz", Guard::kPublic,
       [this](const Request&, const Access*, std::int64_t) { return Healthz(); }},
      {"GET", "/static/style.css", Guard::kPublic,
       [](const Request&, const Access*, std::int64_t) { return StaticFile("style.css"); }},
      {"GET", "/static/app.js", Guard::kPublic,
       [](const Request&, const Access*, std::int64_t) { return StaticFile("app.js"); }},
      {"GET", "/login", Guard::kPublic,
       [this](const Request& r, const Access*, std::int64_t) { return LoginPage(r, "", 200); }},
      {"POST", "/login", Guard::kPublic,
       [this](const Request& r, const Access*, std::int64_t) { return Login(r); }},
      {"POST", "/logout", Guard::kSession, page(&App::Logout)},
      {"GET", "/", Guard::kSession,
       [](const Request&, const Access*, std::int64_t) { return Redirect("/obiekty"); }},
      {"GET", "/obiekty", Guard::kSession, page(&App::Panels)},
      {"GET", "/szukaj", Guard::kSession, page(&App::Search)},
      {"GET", "/na-zywo", Guard::kSession,
       [this](const Request& r, const Access* a, std::int64_t) { return Live(r, *a); }},
      {"GET", "/obiekt/{id}", Guard::kPanel,
       [this](const Request& r, const Access* a, std::int64_t id) { return PanelPage(r, *a, id); }},
      {"GET", "/obiekt/{id}/zdarzenia.csv", Guard::kPanel,
       [this](const Request& r, const Access* a, std::int64_t id) {
         return Download(r, *a, id, "csv");
       }},
      {"GET", "/obiekt/{id}/zdarzenia.json", Guard::kPanel,
       [this](const Request& r, const Access* a, std::int64_t id) {
         return Download(r, *a, id, "json");
       }},
      {"GET", "/obiekt/{id}/raport.pdf", Guard::kPanel,
       [this](const Request& r, const Access* a, std::int64_t id) { return Pdf(r, *a, id); }},
      {"POST", "/obiekt/{id}/przeglad", Guard::kPanel,
       [this](const Request& r, const Access* a, std::int64_t id) {
         return SetService(r, *a, id);
       }},
  };
}

Response App::Handle(const Request& request) {
  Response response;
  bool pathKnown = false;
  try {
    response = NotFoundPage();
    for (const Route& route : routes_) {
      std::optional<std::int64_t> id;
      bool badId = false;
      if (!Match(route.pattern, request.path, id, badId)) continue;
      pathKnown = true;
      if (route.method != request.method) continue;
      pathKnown = false;
      const Decision decision =
          Authorize(request, route.guard, route.guard == Guard::kPanel ? id : std::nullopt);
      if (!decision.access && route.guard != Guard::kPublic) {
        response = decision.refusal;
      } else if (route.guard == Guard::kPanel && badId) {
        response = NotFoundPage();
      } else {
        response =
            route.handler(request, decision.access ? &*decision.access : nullptr, id.value_or(0));
      }
      break;
    }
    if (pathKnown) {
      response = Response{};
      response.status = 405;
      response.Set("Content-Type", "text/plain; charset=utf-8");
      response.body = "Niedozwolona metoda\n";
    }
  } catch (const std::exception& error) {
    response = Unavailable(request, error);
  }
  if (response.later) {
    // The slow part's answer gets the same headers, and the same page when it fails.
    response.later = [request, work = std::move(response.later)] {
      Response r;
      try {
        r = work();
      } catch (const std::exception& error) {
        r = Unavailable(request, error);
      }
      AddHeaders(r);
      return r;
    };
  }
  AddHeaders(response);
  return response;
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
  if (guard == Guard::kPublic) return decision;
  const auto cookie = request.cookies.find(CookieName());
  if (cookie == request.cookies.end() || cookie->second.size() != 64) return decision;
  const std::string hash = Sha256Hex(cookie->second);
  const std::optional<SessionRow> session =
      store_->FindSession(hash, config_.sessionIdleMinutes, config_.sessionMaxHours);
  if (!session) return decision;
  Access access{session->user, session->csrf, hash, {}};
  if (access.user.role == Role::kViewer) access.granted = store_->Grants(access.user.id);
  if (guard == Guard::kPanel) {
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
    while (!forwarded.empty() && forwarded.front() == ' ') forwarded.erase(0, 1);
    while (!forwarded.empty() && forwarded.back() == ' ') forwarded.pop_back();
    if (IsIpAddress(forwarded)) return forwarded;
  }
  return request.peer;
}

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

// ---------------------------------------------------------------- the login throttle

// A check reserved for a name and an address: finished as failed or passed,
// or, when it ended otherwise (the web's tables did not answer), only let go.
class App::LoginCheck {
 public:
  LoginCheck(App& app, std::string name, std::string address)
      : name(std::move(name)), address(std::move(address)), app_(app) {}
  ~LoginCheck() {
    if (!done_) app_.FinishCheck(name, address, Outcome::kUnfinished);
  }
  LoginCheck(const LoginCheck&) = delete;
  LoginCheck& operator=(const LoginCheck&) = delete;
  Filled Finish(bool failed) {
    done_ = true;
    return app_.FinishCheck(name, address, failed ? Outcome::kFailed : Outcome::kPassed);
  }

  const std::string name, address;

 private:
  App& app_;
  bool done_ = false;
};

std::vector<App::ThrottleKey> App::ThrottleKeys(const std::string& name,
                                                const std::string& address) {
  return {{Throttle::kPair, "p:" + name + std::string(1, '\0') + address},
          {Throttle::kName, "u:" + name},
          {Throttle::kAddress, "a:" + address}};
}

namespace {

double BucketSize(App::Throttle kind) {
  return kind == App::Throttle::kName ? kNameBucket : kAddressBucket;
}
double DrainSeconds(App::Throttle kind) {
  return kind == App::Throttle::kName ? kNameDrainSeconds : kAddressDrainSeconds;
}

}  // namespace

App::Failures& App::Entry(const ThrottleKey& key, std::chrono::steady_clock::time_point now) {
  if (failures_.size() > kMostThrottleEntries)
    std::erase_if(failures_, [now](const auto& entry) {
      return entry.second.checking == 0 && entry.second.until <= now;
    });
  const auto [it, made] = failures_.try_emplace(key.key);
  Failures& f = it->second;
  if (made) {
    f.last = now;
  } else if (key.kind == Throttle::kPair) {
    if (f.checking == 0 && f.until <= now && now - f.last > kForgetAfter) f.count = 0;
  } else {
    const double drained =
        std::chrono::duration<double>(now - f.last).count() / DrainSeconds(key.kind);
    f.level = std::max(0.0, f.level - drained);
    f.last = now;
    if (f.level == 0) f.announced = false;
  }
  return f;
}

// Seconds until a check may start for this key, other checks running aside.
int App::WaitOf(const ThrottleKey& key, const Failures& f,
                std::chrono::steady_clock::time_point now) {
  if (key.kind == Throttle::kPair)
    return f.until > now
               ? static_cast<int>(std::chrono::ceil<std::chrono::seconds>(f.until - now).count())
               : 0;
  const double over = f.level + 1 - BucketSize(key.kind);
  return over > 0 ? static_cast<int>(std::ceil(over * DrainSeconds(key.kind))) : 0;
}

int App::LoginWait(const std::string& name, const std::string& address) {
  std::lock_guard lock(failuresMutex_);
  const auto now = std::chrono::steady_clock::now();
  int wait = 0;
  for (const ThrottleKey& key : ThrottleKeys(name, address))
    wait = std::max(wait, WaitOf(key, Entry(key, now), now));
  return wait;
}

int App::ReserveCheck(const std::string& name, const std::string& address) {
  std::lock_guard lock(failuresMutex_);
  const auto now = std::chrono::steady_clock::now();
  const std::vector<ThrottleKey> keys = ThrottleKeys(name, address);
  int wait = 0;
  bool busy = false;
  for (const ThrottleKey& key : keys) {
    const Failures& f = Entry(key, now);
    wait = std::max(wait, WaitOf(key, f, now));
    // A name and an address: one check at a time. A bucket: only as many
    // at a time as it has room for, should every one of them fail.
    if (key.kind == Throttle::kPair ? f.checking > 0
                                    : f.level + f.checking + 1 > BucketSize(key.kind))
      busy = true;
  }
  if (wait > 0) return wait;
  if (busy) return -1;
  for (const ThrottleKey& key : keys) ++failures_[key.key].checking;
  return 0;
}

App::Filled App::FinishCheck(const std::string& name, const std::string& address, Outcome outcome) {
  std::lock_guard lock(failuresMutex_);
  const auto now = std::chrono::steady_clock::now();
  Filled filled;
  for (const ThrottleKey& key : ThrottleKeys(name, address)) {
    Failures& f = Entry(key, now);
    if (f.checking > 0) --f.checking;
    if (key.kind == Throttle::kPair) {
      if (outcome == Outcome::kPassed) {
        f.count = 0;
        f.until = now;
      } else if (outcome == Outcome::kFailed) {
        ++f.count;
        f.last = now;
        // 0 s after the first failure, then 1, 2, 4, ... up to 30 s.
        const int wait =
            f.count <= 1 ? 0 : std::min(kLongestWaitSeconds, 1 << std::min(f.count - 2, 5));
        f.until = now + std::chrono::seconds(wait);
      }
    } else if (outcome == Outcome::kFailed) {
      f.level += 1;
      if (!f.announced && f.level + 1 > BucketSize(key.kind)) {
        f.announced = true;
        (key.kind == Throttle::kName ? filled.name : filled.address) = true;
      }
    }
  }
  return filled;
}

Response App::LoginPage(const Request& request, const std::string& message, int status) {
  Response r;
  r.status = status;
  std::string token =
      request.cookies.count(kLoginCookie) != 0 ? request.cookies.at(kLoginCookie) : std::string();
  if (token.size() != 64) token = RandomToken();
  r.Set("Set-Cookie", std::string(kLoginCookie) + "=" + token +
                          "; Path=/login; HttpOnly; SameSite=Strict" +
                          (config_.secureCookie ? "; Secure" : ""));
  r.Set("Content-Type", "text/html; charset=utf-8");
  std::string main =
      "<section class=\"login\"><h1>KELVO – archiwum centrali</h1>"
      "<form method=\"post\" action=\"/login\">";
  if (!message.empty()) main += "<p class=\"error\" role=\"alert\">" + Escape(message) + "</p>";
  main +=
      "<input type=\"hidden\" name=\"csrf\" value=\"" + token +
      "\"><label>Użytkownik <input name=\"name\" id=\"name\" autocomplete=\"username\" required "
      "autofocus></label><label>Hasło <input type=\"password\" name=\"password\" id=\"password\" "
      "autocomplete=\"current-password\" required></label>"
      "<button type=\"submit\" id=\"login\">Zaloguj</button></form></section>";
  r.body = Page({"Logowanie", "", "", "", ""}, main);
  return r;
}

Response App::Login(const Request& request) {
  const std::string address = ClientAddress(request);
  const std::string name = request.Form("name");
  const auto cookie = request.cookies.find(kLoginCookie);
  if (!SameOrigin(request) || cookie == request.cookies.end() || cookie->second.size() != 64 ||
      !SameSecret(cookie->second, request.Form("csrf")))
    return LoginPage(request, "Formularz wygasł; zaloguj się jeszcze raz.", 403);
  if (name.empty() || name.size() > 200)
    return LoginPage(request, "Podaj nazwę użytkownika i hasło.", 400);
  // The check is reserved before the hash and counted after it: attempts
  // sent at once find it taken and wait like those sent after a failure.
  if (const int wait = ReserveCheck(name, address); wait != 0) {
    Response r = LoginPage(
        request,
        wait > 0 ? "Zbyt wiele nieudanych prób. Spróbuj za " + std::to_string(wait) + " s."
                 : "Poprzednia próba logowania jest jeszcze sprawdzana. "
                   "Spróbuj za 1 s.",
        429);
    r.Set("Retry-After", std::to_string(std::max(wait, 1)));
    return r;
  }
  auto check = std::make_shared<LoginCheck>(*this, name, address);
  // The hash takes a while: off the server's threads.
  Response r;
  r.later = [this, request, check] { return CheckPassword(request, *check); };
  return r;
}

Response App::CheckPassword(const Request& request, LoginCheck& check) {
  const std::string& name = check.name;
  const std::string& address = check.address;
  const std::string password = request.Form("password");
  const std::optional<User> user = store_->FindUser(name);
  bool ok = false;
  if (user && !user->disabled)
    ok = VerifyPassword(user->hash, password);
  else
    VerifyNobody(password);
  if (!ok) {
    const Filled filled = check.Finish(true);
    store_->Log(name, address, "failed");
    // The office learns from the login log that a name is being guessed
    // (from many addresses), or an address is guessing (under many names).
    if (filled.name) store_->Log(name, address, "guessed");
    if (filled.address) store_->Log(name, address, "guessing");
    return LoginPage(request, "Nieprawidłowa nazwa użytkownika lub hasło.", 403);
  }
  check.Finish(false);
  // A new session id at every login.
  const std::string id = RandomToken();
  store_->CreateSession(Sha256Hex(id), user->id, RandomToken());
  store_->Log(name, address, "login");
  Response r = Redirect("/obiekty");
  r.headers.emplace_back("Set-Cookie", CookieName() + "=" + id +
                                           "; Path=/; HttpOnly; SameSite=Lax" +
                                           (config_.secureCookie ? "; Secure" : ""));
  r.headers.emplace_back("Set-Cookie", std::string(kLoginCookie) +
                                           "=; Path=/login; Max-Age=0; HttpOnly; SameSite=Strict" +
                                           (config_.secureCookie ? "; Secure" : ""));
  return r;
}

Response App::Logout(const Request& request, const Access& access) {
  if (!SameOrigin(request) || !SameSecret(access.csrf, request.Form("csrf"))) {
    Response r;
    r.status = 403;
    r.Set("Content-Type", "text/plain; charset=utf-8");
    r.body = "Formularz wygasł\n";
    return r;
  }
  store_->DeleteSession(access.sessionHash);
  store_->Log(access.user.name, ClientAddress(request), "logout");
  {
    std::lock_guard lock(streamsMutex_);
    for (Stream& s : streams_)
      if (s.stream && s.access.sessionHash == access.sessionHash) s.stream->Close();
  }
  Response r = Redirect("/login");
  r.Set("Set-Cookie", CookieName() + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax" +
                          (config_.secureCookie ? "; Secure" : ""));
  return r;
}

Response App::Healthz() {
  Response r;
  r.Set("Content-Type", "text/plain; charset=utf-8");
  try {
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

// ---------------------------------------------------------------- live updates

// A stream's place, taken when its request is answered, kept by the stream
// once its answer is sent, and given back when the answer never was.
class App::StreamPlace {
 public:
  StreamPlace(App& app, std::uint64_t ticket) : ticket(ticket), app_(app) {}
  ~StreamPlace() {
    if (attached) return;
    std::lock_guard lock(app_.streamsMutex_);
    std::erase_if(app_.streams_, [this](const Stream& s) { return s.ticket == ticket; });
  }
  StreamPlace(const StreamPlace&) = delete;
  StreamPlace& operator=(const StreamPlace&) = delete;

  const std::uint64_t ticket;
  bool attached = false;

 private:
  App& app_;
};

Response App::Live(const Request& request, const Access& access) {
  const std::string client = ClientAddress(request);
  std::string refusal;
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(streamsMutex_);
    std::erase_if(streams_, [](const Stream& s) { return s.stream && s.stream->Closed(); });
    std::size_t session = 0, user = 0, fromClient = 0;
    for (const Stream& s : streams_) {
      session += s.access.sessionHash == access.sessionHash;
      user += s.access.user.id == access.user.id;
      fromClient += s.client == client;
    }
    const auto tooMany = [](const std::string& whose, std::size_t most) {
      return "Za dużo stron na żywo otwartych " + whose + " (najwyżej " + std::to_string(most) +
             "). Zamknij niepotrzebne karty i odśwież stronę.\n";
    };
    if (session >= kStreamsPerSession)
      refusal = tooMany("w tej sesji", kStreamsPerSession);
    else if (user >= kStreamsPerUser)
      refusal = tooMany("przez tego użytkownika", kStreamsPerUser);
    else if (fromClient >= kStreamsPerClient)
      refusal = tooMany("z tego adresu", kStreamsPerClient);
    else if (streams_.size() >= kStreamsInAll)
      refusal = "Serwer ma otwartych najwięcej stron na żywo, ile może (" +
                std::to_string(kStreamsInAll) + "). Spróbuj za chwilę.\n";
    if (refusal.empty()) {
      ticket = ++lastTicket_;
      streams_.push_back({nullptr, access, client, ticket});
    } else {
      // Pages closed meanwhile are found out when their streams are sent
      // something: their places are free again for the next try.
      for (Stream& s : streams_)
        if (s.stream && (s.access.user.id == access.user.id || s.client == client))
          s.stream->Push(": ping\n\n");
    }
  }
  Response r;
  if (!refusal.empty()) {
    r.status = 429;
    r.Set("Content-Type", "text/plain; charset=utf-8");
    r.Set("Retry-After", "15");
    r.body = refusal;
    return r;
  }
  r.Set("Content-Type", "text/event-stream; charset=utf-8");
  r.Set("X-Accel-Buffering", "no");
  auto place = std::make_shared<StreamPlace>(*this, ticket);
  r.attach = [this, place](std::shared_ptr<EventStream> stream) {
    stream->Push("retry: 3000\n\n");
    std::lock_guard lock(streamsMutex_);
    for (Stream& s : streams_)
      if (s.ticket == place->ticket) {
        s.stream = std::move(stream);
        place->attached = true;
        return;
      }
    stream->Close();  // the server is stopping
  };
  return r;
}

std::size_t App::OpenStreams() {
  std::lock_guard lock(streamsMutex_);
  return streams_.size();
}

// Which panels changed since the last look, by their reading and event
// counts; the first look only notes them.
std::vector<std::int64_t> App::ChangedPanels() {
  std::vector<std::int64_t> changed;
  std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> now;
  for (const archive::PanelInfo& p : watch_->Panels()) now[p.id] = {p.readings, p.events};
  if (!watchPanels_.empty() || watchCount_)
    for (const auto& [id, counts] : now) {
      const auto before = watchPanels_.find(id);
      if (before == watchPanels_.end() || before->second != counts) changed.push_back(id);
    }
  watchPanels_ = std::move(now);
  ++generation_;  // the panel list is read again
  return changed;
}

void App::Tick() {
  CurrentGeneration();  // also keeps its connection's notifications read
  std::vector<std::int64_t> changed;
  if (!watch_) {
    try {
      watch_ = open_();
    } catch (const std::exception&) {
      // Tried again on the next tick.
    }
  }
  try {
    if (!watch_) {
      // Nothing to watch until the archive answers.
    } else if (config_.primary.empty()) {
      const std::uint64_t count = watch_->ChangeCount();
      if (!watchCount_ || count != *watchCount_) {
        changed = ChangedPanels();
        watchCount_ = count;
      }
    } else {
      // The primary says a change was committed; the replica shows it once
      // it has replayed the primary's log that far.
      if (!primaryWatch_) {
        archive::OpenOptions options;
        options.create = false;
        options.write = false;
        primaryWatch_ = archive::Archive::Open(archive::ParseLocation(config_.primary), options);
      }
      const std::uint64_t count = primaryWatch_->ChangeCount();
      if (!primaryCount_ || count != *primaryCount_) {
        replayAwaited_ = primaryWatch_->WalPosition().value_or(0);
        primaryCount_ = count;
      }
      if (!watchCount_) {
        // The pages show what the replica has now, however far behind it
        // is: what changes from here on is announced as it replays.
        ChangedPanels();
        watchCount_ = count;
      } else if (replayAwaited_ && watch_->WalPosition().value_or(0) >= *replayAwaited_) {
        replayAwaited_.reset();
        changed = ChangedPanels();
        watchCount_ = count;
      }
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kelvo-web: watching the archive: %s\n",
                 archive::MaskPassword(error.what()).c_str());
    watch_.reset();
    primaryWatch_.reset();
    primaryCount_.reset();
    // The next connection counts its notifications from nought: a count
    // no connection gives makes its first look compare the panels, so that
    // what was committed meanwhile is announced.
    if (watchCount_) watchCount_ = std::numeric_limits<std::uint64_t>::max();
  }

  const auto now = std::chrono::steady_clock::now();
  const bool ping = now - lastPing_ > std::chrono::seconds(15);
  {
    std::lock_guard lock(streamsMutex_);
    std::erase_if(streams_, [](const Stream& s) { return s.stream && s.stream->Closed(); });
    for (Stream& s : streams_) {
      if (!s.stream) continue;
      std::string ids;
      for (const std::int64_t id : changed) {
        if (!s.access.MaySee(id)) continue;
        if (!ids.empty()) ids += ',';
        ids += std::to_string(id);
      }
      if (!ids.empty()) s.stream->Push("event: panels\ndata: [" + ids + "]\n\n");
      if (ping) s.stream->Push(": ping\n\n");
    }
  }
  if (ping) lastPing_ = now;
  if (now - lastSessionCheck_ > std::chrono::seconds(5)) {
    lastSessionCheck_ = now;
    CheckStreamSessions();
  }
}

void App::CheckStreamSessions() {
  std::vector<std::string> hashes;
  {
    std::lock_guard lock(streamsMutex_);
    for (const Stream& s : streams_) hashes.push_back(s.access.sessionHash);
  }
  if (hashes.empty()) return;
  // A user disabled or given a new password (by kelvo-web user, another
  // process) has no sessions any more: their streams end.
  try {
    const std::set<std::string> alive = store_->ExistingSessions(hashes);
    std::lock_guard lock(streamsMutex_);
    for (Stream& s : streams_)
      if (s.stream && alive.count(s.access.sessionHash) == 0) s.stream->Close();
  } catch (const std::exception&) {
    // Checked again on a later tick.
  }
}

void App::StartNotifier() {
  notifier_ = std::thread([this] {
    while (!stop_) {
      Tick();
      std::unique_lock lock(notifierMutex_);
      notifierWake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stop_.load(); });
    }
  });
}

void App::StopNotifier() {
  {
    std::lock_guard lock(notifierMutex_);
    stop_ = true;
  }
  notifierWake_.notify_all();
  if (notifier_.joinable()) notifier_.join();
  std::lock_guard lock(streamsMutex_);
  for (Stream& s : streams_)
    if (s.stream) s.stream->Close();
  streams_.clear();
}

std::string AttachmentHeader(const std::string& utf8Name) {
  std::string ascii;
  for (const char c : utf8Name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' ||
        u == '-' || u == '_')
      ascii += c;
    else if (u < 0x80 || (u & 0xC0) == 0xC0)
      ascii += '_';
  }
  if (ascii.empty() || ascii.front() == '.') ascii = "plik" + ascii;
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + UrlEncode(utf8Name);
}

}  // namespace kelvo::web
