// Logging in and out: the login page, the password check off the server's
// threads, and the login throttle (a name from one address, a name from
// every address, an address under every name).

#include <algorithm>
#include <cmath>

#include "web/app.h"
#include "web/html.h"
#include "web/page_parts.h"
#include "web/passwords.h"

namespace kelvo::web {
namespace {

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

}  // namespace

// A check reserved for a name and an address: finished as failed or passed,
// or, when it ended otherwise (the web's tables did not answer), only let go.
class App::LoginCheck {
 public:
  LoginCheck(App& app, std::string name, std::string address)
      : name(std::move(name)), address(std::move(address)), app_(app) {}
  ~LoginCheck() {
    if (!done_) app_.FinishCheck(name, address, Outcome::Unfinished);
  }
  LoginCheck(const LoginCheck&) = delete;
  LoginCheck& operator=(const LoginCheck&) = delete;
  Filled Finish(bool failed) {
    done_ = true;
    return app_.FinishCheck(name, address, failed ? Outcome::Failed : Outcome::Passed);
  }

  const std::string name, address;

 private:
  App& app_;
  bool done_ = false;
};

std::vector<App::ThrottleKey> App::ThrottleKeys(const std::string& name,
                                                const std::string& address) {
  return {{Throttle::Pair, "p:" + name + std::string(1, '\0') + address},
          {Throttle::Name, "u:" + name},
          {Throttle::Address, "a:" + address}};
}

namespace {

double BucketSize(App::Throttle kind) {
  return kind == App::Throttle::Name ? kNameBucket : kAddressBucket;
}
double DrainSeconds(App::Throttle kind) {
  return kind == App::Throttle::Name ? kNameDrainSeconds : kAddressDrainSeconds;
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
  } else if (key.kind == Throttle::Pair) {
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
  if (key.kind == Throttle::Pair)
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
    if (key.kind == Throttle::Pair ? f.checking > 0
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
    if (key.kind == Throttle::Pair) {
      if (outcome == Outcome::Passed) {
        f.count = 0;
        f.until = now;
      } else if (outcome == Outcome::Failed) {
        ++f.count;
        f.last = now;
        // 0 s after the first failure, then 1, 2, 4, ... up to 30 s.
        const int wait =
            f.count <= 1 ? 0 : std::min(kLongestWaitSeconds, 1 << std::min(f.count - 2, 5));
        f.until = now + std::chrono::seconds(wait);
      }
    } else if (outcome == Outcome::Failed) {
      f.level += 1;
      if (!f.announced && f.level + 1 > BucketSize(key.kind)) {
        f.announced = true;
        (key.kind == Throttle::Name ? filled.name : filled.address) = true;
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

}  // namespace kelvo::web
