// The web view in process, against a real PostgreSQL archive: every route
// through the one authorization, logins and their limits, sessions, the
// escaping of hostile names, downloads, live updates, and a database role
// that may only read the archive; and behind the real HTTP server over
// loopback sockets: password guesses sent at once, clients behind the
// trusted proxy, and the limits of open connections and live streams.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "archive/archive.h"
#include "archive/archive_fixture.h"
#include "panelring/panel_ring.h"
#include "support/pg_server.h"
#include "support/record_dump.h"
#include "web/app.h"
#include "web/http_server.h"
#include "web/passwords.h"
#include "web/store.h"

namespace kelvo::web {
namespace {

using archive::test::InCi;
using archive::test::ScratchDatabase;
using archive::test::ServerConfigured;

// Drives the web application without a network: each test builds requests by hand, passes them to
// App::Handle and checks the response. The fixture fills a scratch database with three panels and
// two users, then hands out App objects that open the archive without write access, while the
// fixture's own writer adds readings behind them. A Browser carries cookies from one response into
// the next request, so a login has to come before requests that need a session. Live updates do
// not run by themselves here: a test attaches a recording stream and calls Tick or
// CheckStreamSessions itself.
constexpr const char* kHost = "127.0.0.1:8080";
constexpr const char* kPassword = "correct horse";
// These two texts serve as panel names. Later checks look for fragments of them, "alert" and
// "onmouseover", to tell whether the panel shows up in a response at all, in raw or escaped form.
const std::string kScript = "<script>alert(1)</script>";
const std::string kQuote = "\" onmouseover=x";

// Midnight UTC of 15 January 2026 plus `days`, so the tests' readings have fixed dates: At(10) is
// 25 January and At(40) is 24 February.
archive::TimePoint At(int days) {
  return archive::TimePoint(
      std::chrono::sys_days(std::chrono::year{2026} / 1 / 15).time_since_epoch() +
      std::chrono::days(days));
}

// The panel's memory as a technician's reading of a KELVO 7300 on `day`.
archive::Capture CaptureOf(const PanelRing& ring, const std::string& panel, int day) {
  archive::Capture c;
  c.raw = ring.Dump();
  c.model = archive::ModelOfNumber(7300);
  c.receivedUtc = At(day);
  c.device = "/dev/ttyUSB0";
  c.programVersion = "kelvo-reader test";
  c.panel = panel;
  return c;
}

// Runs SQL at a libpq address; empty when it worked, else the error.
std::string SqlAt(const std::string& address, const std::string& sql) {
  // PQconnectdb reports a failed connection through the object it returns. PQexec on such a
  // connection gives a null result, whose status reads as PGRES_FATAL_ERROR, so a failed
  // connection also ends up as error text here.
  PGconn* conn = PQconnectdb(address.c_str());
  PGresult* r = PQexec(conn, sql.c_str());
  const ExecStatusType status = PQresultStatus(r);
  // The message belongs to the connection, so it is copied into a string before PQfinish frees it.
  // With several statements in `sql`, the status is that of the last one run, and PQexec stops at
  // the first that fails.
  std::string error = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK
                          ? std::string()
                          : std::string(PQerrorMessage(conn));
  PQclear(r);
  PQfinish(conn);
  return error;
}

// Runs SQL as the server's superuser; empty when it worked, else the error.
std::string Sql(const std::string& database, const std::string& sql) {
  // The address names no host, user or password, so libpq takes them from the PG* environment
  // variables or its defaults.
  return SqlAt("postgresql:///" + database, sql);
}

// Collects what a live stream is sent.
class RecordingStream : public EventStream {
 public:
  // Returns false once closed and drops the text, so `sent` holds just what arrived while the
  // stream was open.
  bool Push(std::string_view text) override {
    if (closed) return false;
    sent += text;
    return true;
  }
  void Close() override { closed = true; }
  bool Closed() const override { return closed; }
  std::string sent;
  bool closed = false;
};

// What the application can recognise a client by: the cookies it was given and the address it
// connects from. Two Browser objects are two independent clients; Send reads and updates the
// cookies, while a test may set `peer` to act from elsewhere.
struct Browser {
  std::map<std::string, std::string> cookies;
  std::string peer = "192.0.2.10";
};

class WebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ServerConfigured()) {
      if (InCi()) FAIL() << "CI=true but no PostgreSQL server (PGHOST unset)";
      GTEST_SKIP() << "no PostgreSQL server (PGHOST unset); run under pg_virtualenv";
    }
    InitCrypto();
    database_ = std::make_unique<ScratchDatabase>();
    ASSERT_TRUE(database_->Created());
    location_ = {archive::Engine::Postgresql, database_->Uri()};
    writer_ = archive::Archive::Open(location_);
    // Three panels: an ordinary one and two with hostile names.
    for (const std::string& name : {std::string("Szkoła nr 1"), kScript, kQuote}) {
      PanelRing ring(121, static_cast<std::uint32_t>(name.size()));
      for (int r = 0; r < 3; ++r) {
        ring.AddEvents(r == 0 ? 300 : 60);
        StoreReading(ring, name, r * 10);
      }
      rings_.push_back(std::move(ring));
    }
    for (const archive::PanelInfo& p : writer_->Panels()) ids_[p.name] = p.id;
    store_ = std::make_shared<Store>(database_->Uri());
    store_->AddUser("biuro", Role::Office, HashPassword(kPassword));
    store_->AddUser("klient", Role::Viewer, HashPassword(kPassword));
    store_->Grant("klient", ids_.at("Szkoła nr 1"));
    stubTool_ = (dir_.Path() / "kelvo-report-pdf").string();
    std::ofstream(stubTool_) << "#!/bin/sh\nprintf '%%PDF-1.4 stand-in %s' \"$*\"\n";
    chmod(stubTool_.c_str(), 0755);
  }

  void StoreReading(PanelRing& ring, const std::string& panel, int day) {
    writer_->Store(CaptureOf(ring, panel, day));
  }

  // Without `address` the application shares store_ with the test, so a test can change users
  // behind its back. With one, both the archive and a new Store use that address, as the test with
  // the restricted role needs. The opener captures its values by copy because it outlives this
  // call.
  std::unique_ptr<App> MakeApp(Config config = {}, std::string address = {}) {
    config.archive = address.empty() ? database_->Uri() : address;
    const archive::Location location = archive::ParseLocation(config.archive);
    archive::OpenOptions options;
    options.create = false;
    options.write = false;
    auto store = address.empty() ? store_ : std::make_shared<Store>(address);
    return std::make_unique<App>(
        config, store, [location, options] { return archive::Archive::Open(location, options); },
        stubTool_);
  }

  // Plays the part of browser and server for one request: splits off and parses the query, adds
  // the cookies, peer and host, runs the handler, and stores the cookies that come back. The path
  // itself is passed on undecoded.
  Response Send(App& app, Browser& browser, std::string method, std::string path,
                std::multimap<std::string, std::string> form = {}, bool sameOrigin = true) {
    Request r;
    r.method = std::move(method);
    const std::size_t q = path.find('?');
    if (q != std::string::npos) {
      r.query = ParseUrlEncoded(path.substr(q + 1));
      path.resize(q);
    }
    r.path = path;
    r.form = std::move(form);
    r.cookies = browser.cookies;
    r.peer = browser.peer;
    r.headers["host"] = kHost;
    // With sameOrigin false the Origin header is left out altogether; no foreign one is sent.
    if (sameOrigin && r.method == "POST") r.headers["origin"] = std::string("http://") + kHost;
    Response response = app.Handle(r);
    // The deferred response replaces the first one completely, so this must come before the
    // cookies are read below.
    if (response.later) response = response.later();  // as the server runs it
    for (const auto& [name, value] : response.headers) {
      if (name != "Set-Cookie") continue;
      // Takes the text between the first '=' and the first ';'. For "kelvo_session=ab12; Path=/"
      // these are at 13 and 18, which gives the four characters ab12. The attributes are ignored,
      // so a Secure cookie is sent back here too.
      const std::size_t eq = value.find('='), semi = value.find(';');
      const std::string key = value.substr(0, eq), v = value.substr(eq + 1, semi - eq - 1);
      // An empty value is how the application deletes a cookie; keeping it would send an empty
      // cookie with the next request.
      if (v.empty())
        browser.cookies.erase(key);
      else
        browser.cookies[key] = v;
    }
    return response;
  }

  Response LogIn(App& app, Browser& browser, const std::string& name,
                 const std::string& password = kPassword) {
    // The page has to be fetched first: it sets the kelvo_login cookie, and the form must repeat
    // that value as its csrf field. The result is the response to the POST: 303 when the login
    // worked, 403 or 429 when it was refused.
    Send(app, browser, "GET", "/login");
    return Send(app, browser, "POST", "/login",
                {{"csrf", browser.cookies["kelvo_login"]}, {"name", name}, {"password", password}});
  }

  // A pattern without {id} comes back unchanged, so the route test can pass every pattern through
  // here.
  std::string PanelPath(const std::string& route, std::int64_t id) {
    return std::regex_replace(route, std::regex("\\{id\\}"), std::to_string(id));
  }

  kelvo::test::TempDir dir_;
  std::unique_ptr<ScratchDatabase> database_;
  archive::Location location_;
  std::unique_ptr<archive::Archive> writer_;
  std::vector<PanelRing> rings_;
  std::map<std::string, std::int64_t> ids_;
  std::shared_ptr<Store> store_;
  std::string stubTool_;
};

// The session's form token as the pages carry it.
std::string CsrfOf(const std::string& page) {
  // Gives an empty string when the page has no such field with a hexadecimal value. A POST
  // carrying that would then be refused, so a missing field shows up as a failing status.
  std::smatch m;
  return std::regex_search(page, m, std::regex("name=\"csrf\" value=\"([0-9a-f]+)\""))
             ? m[1].str()
             : std::string();
}

// Without the secure flag the session cookie is called kelvo_session, the name under which tests
// look it up in Browser::cookies.
Config Plain() {
  Config config;
  config.secureCookie = false;
  return config;
}

TEST_F(WebTest, EveryRouteRefusesWithoutSessionAndHidesOtherPanelsFromViewers) {
  auto app = MakeApp(Plain());
  Browser anonymous, viewer;
  ASSERT_EQ(LogIn(*app, viewer, "klient").status, 303);
  const std::int64_t own = ids_.at("Szkoła nr 1"), other = ids_.at(kScript);
  int guarded = 0;
  for (const App::Route& route : app->Routes()) {
    SCOPED_TRACE(route.method + " " + route.pattern);
    if (route.guard == App::Guard::Public) {
      EXPECT_TRUE(route.pattern == "/login" || route.pattern == "/healthz" ||
                  route.pattern.starts_with("/static/"))
          << "a public route that is no login, health check or static file";
      continue;
    }
    ++guarded;
    const std::string path = PanelPath(route.pattern, own);
    const Response none = Send(*app, anonymous, route.method, path, {}, true);
    EXPECT_TRUE(none.status == 303 || none.status == 401) << none.status;
    if (none.status == 303) {
      EXPECT_EQ(none.Get("Location"), "/login");
    }
    EXPECT_EQ(none.body.find("Szko"), std::string::npos);
    if (route.guard != App::Guard::Panel) continue;
    // Another panel's id, an id that is no panel, and ids that are no number.
    for (const std::string& bad :
         {PanelPath(route.pattern, other), PanelPath(route.pattern, 999999),
          std::regex_replace(route.pattern, std::regex("\\{id\\}"), "01"),
          std::regex_replace(route.pattern, std::regex("\\{id\\}"), "1%20OR%201")}) {
      const Response r = Send(*app, viewer, route.method, bad, {{"csrf", "x"}, {"miesiace", "6"}});
      EXPECT_EQ(r.status, 404) << bad;
      EXPECT_EQ(r.body.find("alert"), std::string::npos);
    }
    // The viewer's own panel is there (setting its service is the office's).
    const Response mine = Send(*app, viewer, route.method, path);
    EXPECT_EQ(mine.status, route.method == "POST" ? 403 : 200) << mine.body;
  }
  EXPECT_GE(guarded, 8);
}

TEST_F(WebTest, ViewerSeesOnlyGrantedPanelsInListAndSearch) {
  auto app = MakeApp(Plain());
  Browser viewer;
  LogIn(*app, viewer, "klient");
  const Response list = Send(*app, viewer, "GET", "/obiekty");
  EXPECT_NE(list.body.find("Szkoła nr 1"), std::string::npos);
  EXPECT_EQ(list.body.find("alert"), std::string::npos);
  EXPECT_EQ(list.body.find("onmouseover"), std::string::npos);
  const Response search = Send(*app, viewer, "GET", "/szukaj?kat=fault");
  EXPECT_NE(search.body.find("Szkoła nr 1"), std::string::npos);
  EXPECT_EQ(search.body.find("alert"), std::string::npos);
}

TEST_F(WebTest, HostileNamesAreShownAsText) {
  auto app = MakeApp(Plain());
  Browser office;
  LogIn(*app, office, "biuro");
  for (const std::string& path :
       {std::string("/obiekty"), "/obiekt/" + std::to_string(ids_.at(kScript)),
        "/obiekt/" + std::to_string(ids_.at(kQuote)), std::string("/szukaj?tekst=linii")}) {
    SCOPED_TRACE(path);
    const Response r = Send(*app, office, "GET", path);
    ASSERT_EQ(r.status, 200);
    // The name's own quote and bracket must not appear raw, since either could end an attribute or
    // open a tag. The two checks after this are wider: the page may have no inline script or style
    // from any source, which the Content-Security-Policy would block anyway.
    EXPECT_EQ(r.body.find("<script>alert"), std::string::npos);
    EXPECT_EQ(r.body.find("\" onmouseover"), std::string::npos);
    EXPECT_EQ(r.body.find("<script>"), std::string::npos) << "no inline script at all";
    EXPECT_EQ(r.body.find(" style="), std::string::npos) << "no inline style";
  }
  const Response list = Send(*app, office, "GET", "/obiekty");
  // The counterpart of the checks above: the names must be present in escaped form, or a page that
  // left them out would pass.
  EXPECT_NE(list.body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(list.body.find("&quot; onmouseover=x"), std::string::npos);
  // A download's file name carries the name only in its encoded form.
  const Response csv =
      Send(*app, office, "GET", "/obiekt/" + std::to_string(ids_.at(kQuote)) + "/zdarzenia.csv");
  // In the plain file name the quote, the space and the equals sign each become an underscore,
  // hence two at the front. The second form keeps the exact name, percent-encoded as UTF-8.
  EXPECT_EQ(csv.Get("Content-Disposition"),
            "attachment; filename=\"__onmouseover_x.csv\"; "
            "filename*=UTF-8''%22%20onmouseover%3Dx.csv");
}

TEST_F(WebTest, FailedLoginsWaitLongerEachTimeWithoutLockingOthersOut) {
  auto app = MakeApp(Plain());
  Browser attacker, dispatcher;
  dispatcher.peer = "192.0.2.99";
  int previous = -1;
  const int expected[] = {0, 1, 2, 4, 8};
  for (const int wait : expected) {
    // Each failure is let in once its wait is over.
    const Response r = LogIn(*app, attacker, "biuro", "wrong");
    EXPECT_EQ(r.status, previous <= 0 ? 403 : 429);
    if (r.status == 429) {
      EXPECT_EQ(r.Get("Retry-After"), std::to_string(previous));
      break;
    }
    const int now = app->LoginWait("biuro", attacker.peer);
    EXPECT_GE(now, wait - 1);
    EXPECT_LE(now, wait);
    previous = now;
  }
  // The name waits now (even the right password is not tried)…
  EXPECT_EQ(LogIn(*app, attacker, "biuro").status, 429);
  // …but another user from elsewhere is not held up,
  EXPECT_EQ(LogIn(*app, dispatcher, "klient").status, 303);
  EXPECT_EQ(app->LoginWait("klient", attacker.peer), 0)
      << "the address alone does not wait (one NAT or proxy for a whole office)";
  // and every attempt is in the login log.
  const auto log = store_->LoginLog(10);
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], (std::vector<std::string>{"klient", "192.0.2.99", "login"}));
  EXPECT_EQ(log[1][2], "failed");
}

// ---------------------------------------------------------------- over real sockets

// A client of the server on a loopback port, connected from `from` (any
// 127.x.y.z is this machine).
class Client {
 public:
  Client(int port, const char* from = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                 connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  bool Connected() const { return connected_; }
  bool Send(const std::string& text) {
    return write(fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // Reads until `until` has arrived (empty: until the server closes), the
  // server closed, or 10 s passed.
  const std::string& Read(const std::string& until = {}) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end &&
           (until.empty() || received_.find(until) == std::string::npos)) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      received_.append(buffer, static_cast<std::size_t>(n));
    }
    return received_;
  }
  // The answer's status, once its headers have arrived; 0 when none came.
  int Status() {
    const std::string& text = Read("\r\n\r\n");
    return text.starts_with("HTTP/1.1 ") && text.size() >= 12 ? std::stoi(text.substr(9, 3)) : 0;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string received_;
};

// The app behind the real HTTP server, with the limits kelvo-web gives it.
struct Served {
  Served(std::unique_ptr<App> made, const Config& config)
      : app(std::move(made)),
        server(
            {"127.0.0.1", 0}, [this](const Request& r) { return app->Handle(r); }, {}, {}, 4,
            kHeaderDeadline,
            [&config] {
              ConnectionLimits limits;
              limits.unlimitedPeer = config.trustedProxy;
              return limits;
            }()) {}
  ~Served() {
    // As kelvo-web stops: the streams end before the server.
    app->StopNotifier();
    server.Stop();
  }
  std::unique_ptr<App> app;
  HttpServer server;
};

// A request as a browser (or the proxy, with `forwarded`) sends it.
std::string HttpRequest(int port, const std::string& method, const std::string& path,
                        const std::string& cookie = {}, const std::string& forwarded = {},
                        const std::string& body = {}) {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  std::string text = method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\n";
  if (!cookie.empty()) text += "Cookie: " + cookie + "\r\n";
  if (!forwarded.empty()) text += "X-Forwarded-For: " + forwarded + "\r\n";
  if (method == "POST")
    text += "Origin: http://" + host +
            "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n";
  return text + "Connection: close\r\n\r\n" + body;
}

// A login form sent whole (the form's token is the browser's own cookie).
std::string LoginRequest(int port, const std::string& name, const std::string& password,
                         const std::string& forwarded = {}) {
  const std::string token(64, 'a');
  return HttpRequest(
      port, "POST", "/login", "kelvo_login=" + token, forwarded,
      "csrf=" + token + "&name=" + UrlEncode(name) + "&password=" + UrlEncode(password));
}

// Sends the requests as nearly at once as the sockets allow: every one but
// its last byte first, then the last bytes. The statuses, in order.
std::vector<int> SendAtOnce(int port, const std::vector<std::string>& requests) {
  std::vector<std::unique_ptr<Client>> clients;
  for (const std::string& request : requests) {
    clients.push_back(std::make_unique<Client>(port));
    EXPECT_TRUE(clients.back()->Connected());
    clients.back()->Send(request.substr(0, request.size() - 1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (std::size_t i = 0; i < requests.size(); ++i)
    clients[i]->Send(requests[i].substr(requests[i].size() - 1));
  std::vector<int> statuses;
  for (auto& c : clients) statuses.push_back(c->Status());
  return statuses;
}

int CountOf(const std::vector<int>& statuses, int status) {
  return static_cast<int>(std::count(statuses.begin(), statuses.end(), status));
}

// The login log's entries of a name with this outcome.
int Logged(Store& store, const std::string& name, const std::string& outcome) {
  int n = 0;
  for (const auto& row : store.LoginLog(10000)) n += row[0] == name && row[2] == outcome;
  return n;
}

TEST_F(WebTest, GuessesSentAtOnceFromOneAddressAreCheckedOneAWait) {
  const Config config = Plain();
  Served served(MakeApp(config), config);
  const int port = served.server.Port();
  Client first(port);
  first.Send(LoginRequest(port, "biuro", "wrong 0"));
  ASSERT_EQ(first.Status(), 403);  // the first failure makes no wait
  // The next check waits 1 s after the one it lets in: of 40 guesses sent
  // at once, that one is checked, the others are told to wait.
  std::vector<std::string> guesses;
  for (int i = 1; i <= 40; ++i)
    guesses.push_back(LoginRequest(port, "biuro", "wrong " + std::to_string(i)));
  const std::vector<int> statuses = SendAtOnce(port, guesses);
  EXPECT_EQ(CountOf(statuses, 403), 1);
  EXPECT_EQ(CountOf(statuses, 429), 39);
  EXPECT_EQ(Logged(*store_, "biuro", "failed"), 2) << "every check is in the login log";
}

TEST_F(WebTest, GuessesFromManyAddressesStopAtTheNamesLimitAndAreLogged) {
  Config config = Plain();
  config.trustedProxy = "127.0.0.1";
  Served served(MakeApp(config), config);
  const int port = served.server.Port();
  const auto status = [port](const std::string& name, const std::string& password,
                             const std::string& from) {
    Client c(port);
    c.Send(LoginRequest(port, name, password, from));
    return c.Status();
  };
  // Failures from A make A wait…
  EXPECT_EQ(status("biuro", "wrong", "198.51.100.1"), 403);
  EXPECT_EQ(status("biuro", "wrong", "198.51.100.1"), 403);
  EXPECT_EQ(status("biuro", kPassword, "198.51.100.1"), 429);
  // …not the same name's owner at B.
  EXPECT_EQ(status("biuro", kPassword, "198.51.100.2"), 303);

  // 40 guessers at once, each from its own address: the name's bucket (30
  // failures, 2 in it) lets in as many as it has room for.
  std::vector<std::string> guesses;
  for (int i = 1; i <= 40; ++i)
    guesses.push_back(LoginRequest(port, "biuro", "wrong " + std::to_string(i),
                                   "203.0.113." + std::to_string(i)));
  const std::vector<int> statuses = SendAtOnce(port, guesses);
  EXPECT_GE(CountOf(statuses, 403), 1);
  EXPECT_LE(CountOf(statuses, 403), 28);
  EXPECT_EQ(CountOf(statuses, 403) + CountOf(statuses, 429), 40);
  EXPECT_EQ(Logged(*store_, "biuro", "failed"), 2 + CountOf(statuses, 403));
  // Beyond the name's limit even its owner waits, and the office is told.
  EXPECT_EQ(Logged(*store_, "biuro", "guessed"), 1);
  EXPECT_EQ(status("biuro", kPassword, "198.51.100.2"), 429);
  // Other names, from the guessers' addresses too, are not held up.
  EXPECT_EQ(status("klient", kPassword, "203.0.113.1"), 303);
}

TEST_F(WebTest, FailuresBehindOneSharedAddressKeepNoOtherUserOut) {
  // Every client of a NAT, or of a proxy whose forwarding is not trusted,
  // arrives from one address.
  const Config config = Plain();
  Served served(MakeApp(config), config);
  const int port = served.server.Port();
  const auto status = [port](const std::string& name, const std::string& password) {
    Client c(port);
    c.Send(LoginRequest(port, name, password, "203.0.113.9"));  // not believed
    return c.Status();
  };
  EXPECT_EQ(status("biuro", "wrong"), 403);
  EXPECT_EQ(status("biuro", "wrong"), 403);
  EXPECT_EQ(status("biuro", kPassword), 429);
  EXPECT_EQ(status("klient", kPassword), 303);
  const auto log = store_->LoginLog(1);
  EXPECT_EQ(log.at(0), (std::vector<std::string>{"klient", "127.0.0.1", "login"}));
}

// A session of the user made as a login makes it; its cookie.
std::string SessionOf(Store& store, const std::string& user) {
  const std::string id = RandomToken();
  store.CreateSession(Sha256Hex(id), store.FindUser(user)->id, RandomToken());
  return "kelvo_session=" + id;
}

TEST_F(WebTest, LiveStreamsStopAtTheirLimitsWhileHealthAndLoginAnswer) {
  const Config config = Plain();
  Served served(MakeApp(config), config);
  const int port = served.server.Port();
  std::vector<std::unique_ptr<Client>> open;
  // Opens a stream: its status, the connection kept in `open` when 200.
  const auto stream = [&](const std::string& cookie, std::string* body = nullptr) {
    auto c = std::make_unique<Client>(port);
    c->Send(HttpRequest(port, "GET", "/na-zywo", cookie));
    const int status = c->Status();
    if (status == 200) {
      c->Read("retry: 3000");
      open.push_back(std::move(c));
    } else if (body != nullptr) {
      *body = c->Read();
    }
    return status;
  };
  const std::string first = SessionOf(*store_, "klient");
  for (std::size_t i = 0; i < App::kStreamsPerSession; ++i) ASSERT_EQ(stream(first), 200) << i;
  std::string refusal;
  EXPECT_EQ(stream(first, &refusal), 429);
  EXPECT_NE(refusal.find("Retry-After: 15"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("Za dużo stron na żywo otwartych w tej sesji (najwyżej 20)"),
            std::string::npos)
      << refusal;
  // The user's other sessions up to the user's limit.
  while (open.size() < App::kStreamsPerUser) {
    const std::string more = SessionOf(*store_, "klient");
    for (std::size_t i = 0; i < App::kStreamsPerSession; ++i) ASSERT_EQ(stream(more), 200);
  }
  EXPECT_EQ(stream(SessionOf(*store_, "klient"), &refusal), 429);
  EXPECT_NE(refusal.find("otwartych przez tego użytkownika (najwyżej 100)"), std::string::npos)
      << refusal;
  // Everyone else is served meanwhile.
  EXPECT_EQ(stream(SessionOf(*store_, "biuro")), 200);
  for (const char* path : {"/healthz", "/login"}) {
    Client c(port);
    c.Send(HttpRequest(port, "GET", path));
    EXPECT_EQ(c.Status(), 200) << path;
  }
  // A page closed gives its place back for the next try.
  open.erase(open.begin());
  int again = 0;
  for (int i = 0; i < 50 && again != 200; ++i) {
    again = stream(first);
    if (again != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(again, 200);
}

TEST_F(WebTest, ClientsBehindTheTrustedProxyAreCountedEachByItsAddress) {
  Config config = Plain();
  config.trustedProxy = "127.0.0.1";
  Served served(MakeApp(config), config);
  const int port = served.server.Port();
  // 250 pages open at once through the proxy: five users, each page its
  // own session and client.
  for (int u = 0; u < 5; ++u)
    store_->AddUser("dyspozytor" + std::to_string(u), Role::Office, "not a hash");
  std::vector<std::unique_ptr<Client>> open;
  for (int i = 0; i < 250; ++i) {
    auto c = std::make_unique<Client>(port);
    ASSERT_TRUE(c->Connected());
    c->Send(HttpRequest(port, "GET", "/na-zywo",
                        SessionOf(*store_, "dyspozytor" + std::to_string(i % 5)),
                        "10.0." + std::to_string(i / 100) + "." + std::to_string(i % 100 + 1)));
    ASSERT_EQ(c->Status(), 200) << i;
    open.push_back(std::move(c));
  }
  for (const char* path : {"/healthz", "/login"}) {
    Client c(port);
    c.Send(HttpRequest(port, "GET", path, {}, "10.9.9.9"));
    EXPECT_EQ(c.Status(), 200) << path;
  }
  EXPECT_EQ(served.app->OpenStreams(), 250u);
  // A peer connected directly gets its own limit of connections; another
  // peer is served meanwhile.
  const ConnectionLimits limits;
  std::vector<std::unique_ptr<Client>> idle;
  for (unsigned i = 0; i < limits.perPeer; ++i) {
    idle.push_back(std::make_unique<Client>(port, "127.0.0.2"));
    ASSERT_TRUE(idle.back()->Connected());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Client over(port, "127.0.0.2");
  over.Send(HttpRequest(port, "GET", "/healthz"));
  EXPECT_EQ(over.Status(), 0) << "refused";
  Client other(port, "127.0.0.3");
  other.Send(HttpRequest(port, "GET", "/healthz"));
  EXPECT_EQ(other.Status(), 200);
}

TEST_F(WebTest, ForwardedForIsBelievedOnlyFromTheTrustedProxy) {
  Config config = Plain();
  config.trustedProxy = "127.0.0.1";
  auto app = MakeApp(config);
  Request r;
  r.headers["x-forwarded-for"] = "203.0.113.7, 198.51.100.1";
  r.peer = "127.0.0.1";
  EXPECT_EQ(app->ClientAddress(r), "198.51.100.1");
  r.peer = "192.0.2.5";
  EXPECT_EQ(app->ClientAddress(r), "192.0.2.5");
  // X-Real-IP when the proxy sends no X-Forwarded-For; what is no address
  // is not believed.
  r.peer = "127.0.0.1";
  r.headers.erase("x-forwarded-for");
  r.headers["x-real-ip"] = "2001:db8::7";
  EXPECT_EQ(app->ClientAddress(r), "2001:db8::7");
  r.headers["x-forwarded-for"] = "203.0.113.7, not an address";
  EXPECT_EQ(app->ClientAddress(r), "127.0.0.1");
}

TEST_F(WebTest, SessionCookieFlagsAndHeaders) {
  struct Case {
    bool secure;
    std::string cookie;
  };
  // Browsers accept a cookie with the __Host- prefix just when it has Secure, Path=/ and no
  // Domain, so the name has to change together with the flag. Over plain HTTP the unprefixed name
  // is needed.
  for (const Case& c : {Case{true, "__Host-kelvo_session="}, Case{false, "kelvo_session="}}) {
    Config config;
    config.secureCookie = c.secure;
    auto app = MakeApp(config);
    Browser b;
    const Response r = LogIn(*app, b, "biuro");
    ASSERT_EQ(r.status, 303);
    std::string set;
    // A response can set several cookies, so the session's is picked by its prefix. The plain name
    // does not match the prefixed one, as the comparison starts at the first character.
    for (const auto& [n, v] : r.headers)
      if (n == "Set-Cookie" && v.starts_with(c.cookie)) set = v;
    ASSERT_FALSE(set.empty());
    EXPECT_NE(set.find("; Path=/; HttpOnly; SameSite=Lax"), std::string::npos) << set;
    EXPECT_EQ(set.find("; Secure") != std::string::npos, c.secure) << set;
    EXPECT_EQ(set.find("Domain"), std::string::npos);
  }
  Config defaults;
  EXPECT_TRUE(defaults.secureCookie) << "Secure by default";

  auto app = MakeApp(Plain());
  Browser b;
  LogIn(*app, b, "biuro");
  const Response page = Send(*app, b, "GET", "/obiekty");
  // Compared as a whole, so loosening any one directive fails the test. Pages must do without
  // inline scripts and styles under this policy.
  EXPECT_EQ(page.Get("Content-Security-Policy"),
            "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
            "frame-ancestors 'none'; form-action 'self'; base-uri 'none'");
  EXPECT_EQ(page.Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(page.Get("Referrer-Policy"), "same-origin");
  EXPECT_EQ(page.Get("Cache-Control"), "no-store");
  EXPECT_NE(page.body.find("name=\"viewport\""), std::string::npos);
}

TEST_F(WebTest, SessionsEndAtLogoutPasswordChangeAndDisabling) {
  auto app = MakeApp(Plain());
  Browser first, second;
  LogIn(*app, first, "biuro");
  const std::string before = first.cookies["kelvo_session"];
  // Logs in again while the old session cookie is still being sent. The id must change all the
  // same, so an id known before a login is worth nothing after it.
  LogIn(*app, first, "biuro");
  EXPECT_NE(first.cookies["kelvo_session"], before) << "a new id at every login";
  EXPECT_EQ(Send(*app, first, "GET", "/obiekty").status, 200);

  // Login and logout need the form's token and the same origin.
  Browser forged;
  Send(*app, forged, "GET", "/login");
  // Token, name and password are all correct here; just the Origin header is missing. The next
  // request has the origin but a wrong token, so each of the two checks is shown to refuse by
  // itself.
  EXPECT_EQ(
      Send(*app, forged, "POST", "/login",
           {{"csrf", forged.cookies["kelvo_login"]}, {"name", "biuro"}, {"password", kPassword}},
           false)
          .status,
      403);
  EXPECT_EQ(Send(*app, forged, "POST", "/login",
                 {{"csrf", "0"}, {"name", "biuro"}, {"password", kPassword}})
                .status,
            403);
  EXPECT_EQ(Send(*app, first, "POST", "/logout", {{"csrf", "wrong"}}).status, 403);
  // The refused logout must have left the session alive.
  EXPECT_EQ(Send(*app, first, "GET", "/obiekty").status, 200);

  // A live stream of the session ends with it.
  auto stream = std::make_shared<RecordingStream>();
  Send(*app, first, "GET", "/na-zywo").attach(stream);
  // Goes through the shared store and not through a request, so the application has to notice the
  // change by itself at the next request.
  store_->SetPassword("biuro", HashPassword("another one"));
  EXPECT_EQ(Send(*app, first, "GET", "/obiekty").status, 303);
  // An open stream sends no further requests that could be refused, so its session is looked at
  // separately. The test makes that check directly instead of waiting for it.
  app->CheckStreamSessions();
  EXPECT_TRUE(stream->closed);

  LogIn(*app, second, "klient");
  EXPECT_EQ(Send(*app, second, "GET", "/obiekty").status, 200);
  store_->Disable("klient");
  EXPECT_EQ(Send(*app, second, "GET", "/obiekty").status, 303);
  EXPECT_EQ(LogIn(*app, second, "klient").status, 403) << "a disabled user cannot log in";
}

// The server's notification reaches the notifier's connection a moment after
// the commit: tick as the notifier does until `stream` has been sent `text`
// (or 20 s went by).
void TickUntil(App& app, const RecordingStream& stream, const std::string& text) {
  // Gives up without failing the test, so callers check the stream's text afterwards.
  for (int i = 0; i < 400 && stream.sent.find(text) == std::string::npos; ++i) {
    app.Tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

TEST_F(WebTest, SessionsExpireWhenIdleAndAfterTheirLongestTime) {
  auto app = MakeApp(Plain());  // 30 minutes idle, 12 hours at most
  struct Case {
    const char* change;
    bool lasts;
  };
  // Two cases lie just inside and two just outside the limits. Each one moves a single column, so
  // the other limit cannot be what ends the session.
  const Case cases[] = {
      {"last_seen = now() - interval '29 minutes'", true},
      {"last_seen = now() - interval '31 minutes'", false},
      {"created = now() - interval '11 hours 50 minutes'", true},
      {"created = now() - interval '12 hours 10 minutes'", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    Browser b;
    ASSERT_EQ(LogIn(*app, b, "biuro").status, 303);
    // The session is aged in the database instead of waiting. The table holds the SHA-256 of the
    // cookie's value and not the value itself, so the row is found by hashing. An UPDATE that
    // matches no row also returns an empty error; the two expiring cases would then fail with 200.
    ASSERT_EQ(Sql(database_->Name(), std::string("UPDATE kelvo_web.sessions SET ") + c.change +
                                         " WHERE id_hash = '" +
                                         Sha256Hex(b.cookies["kelvo_session"]) + "'"),
              "");
    EXPECT_EQ(Send(*app, b, "GET", "/obiekty").status, c.lasts ? 200 : 303);
  }
}

TEST_F(WebTest, LiveUpdatesReachOnlyUsersWhoMaySeeThePanel) {
  auto app = MakeApp(Plain());
  Browser office, viewer;
  LogIn(*app, office, "biuro");
  LogIn(*app, viewer, "klient");
  auto all = std::make_shared<RecordingStream>(), own = std::make_shared<RecordingStream>();
  Send(*app, office, "GET", "/na-zywo").attach(all);
  const Response live = Send(*app, viewer, "GET", "/na-zywo");
  EXPECT_EQ(live.Get("Content-Type"), "text/event-stream; charset=utf-8");
  // The handler's response just offers the stream; updates can arrive once a stream object has
  // been attached, as the server does with a real connection.
  live.attach(own);
  app->Tick();  // the archive as it is now

  // A reading of a panel the viewer may not see.
  rings_[1].AddEvents(20);
  StoreReading(rings_[1], kScript, 40);
  const std::string other = "event: panels\ndata: [" + std::to_string(ids_.at(kScript)) + "]";
  // Waits on the office stream, which must get the message. The viewer's stream can be checked for
  // silence after that, since the change has by then been announced.
  TickUntil(*app, *all, other);
  EXPECT_NE(all->sent.find(other), std::string::npos) << all->sent;
  EXPECT_EQ(own->sent.find("event: panels"), std::string::npos) << own->sent;

  rings_[0].AddEvents(20);
  StoreReading(rings_[0], "Szkoła nr 1", 41);
  // The closing bracket right after the id means that the viewer's message lists this panel alone.
  const std::string mine = "event: panels\ndata: [" + std::to_string(ids_.at("Szkoła nr 1")) + "]";
  TickUntil(*app, *own, mine);
  EXPECT_NE(own->sent.find(mine), std::string::npos) << own->sent;
  // The list shows the new reading.
  const Response list = Send(*app, viewer, "GET", "/obiekty");
  EXPECT_NE(list.body.find("<td class=\"num\">" +
                           std::to_string(writer_->FindPanel("Szkoła nr 1")->events)),
            std::string::npos);
}

// The archive read from a streaming replica, notifications from the primary:
// a reading stored on the primary is announced only once the replica has
// replayed it, and the pages read from the replica then show it.
TEST_F(WebTest, ReadingsOnThePrimaryAreAnnouncedOnceTheReplicaHasThem) {
  kelvo::test::OwnPgServer primary;
  ASSERT_EQ(primary.Problem(), "");
  ASSERT_TRUE(primary.Start());
  const std::string primaryUri = primary.CreateDatabase("kelvo");
  ASSERT_FALSE(primaryUri.empty());
  auto writer = archive::Archive::Open({archive::Engine::Postgresql, primaryUri});
  PanelRing ring(121, 5);
  const auto store = [&](int day) {
    ring.AddEvents(40);
    writer->Store(CaptureOf(ring, "Hala A", day));
  };
  store(0);
  auto users = std::make_shared<Store>(primaryUri);
  users->AddUser("biuro", Role::Office, HashPassword(kPassword));
  const std::unique_ptr<kelvo::test::OwnPgServer> replica =
      kelvo::test::OwnPgServer::ReplicaOf(primary);
  ASSERT_EQ(replica->Problem(), "");
  ASSERT_TRUE(replica->Start());
  const std::string replicaUri = replica->Uri("kelvo");

  Config config = Plain();
  config.archive = replicaUri;
  config.store = primaryUri;
  config.primary = primaryUri;
  archive::OpenOptions options;
  options.create = false;
  options.write = false;
  const archive::Location location = archive::ParseLocation(replicaUri);
  App app(
      config, users, [location, options] { return archive::Archive::Open(location, options); },
      stubTool_);
  Browser office;
  ASSERT_EQ(LogIn(app, office, "biuro").status, 303);
  auto live = std::make_shared<RecordingStream>();
  Send(app, office, "GET", "/na-zywo").attach(live);
  const std::int64_t id = writer->FindPanel("Hala A")->id;
  const std::string page = "/obiekt/" + std::to_string(id);
  ASSERT_EQ(Send(app, office, "GET", page).status, 200);
  const std::string announced = "event: panels\ndata: [" + std::to_string(id) + "]";

  // The replica stops replaying: a new reading on the primary is not
  // announced, however long the notifier looks. The first round begins
  // with the replica behind already as the notifier first looks (a
  // replica still catching up as the server starts).
  for (const int day : {1, 2}) {
    SCOPED_TRACE(day);
    live->sent.clear();
    ASSERT_EQ(SqlAt(replicaUri, "SELECT pg_wal_replay_pause()"), "");
    store(day);
    const std::int64_t events = writer->FindPanel("Hala A")->events;
    for (int i = 0; i < 20; ++i) {
      app.Tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(live->sent.find("event: panels"), std::string::npos) << live->sent;

    // Replaying again, the reading is announced and the page shows it.
    ASSERT_EQ(SqlAt(replicaUri, "SELECT pg_wal_replay_resume()"), "");
    TickUntil(app, *live, announced);
    EXPECT_NE(live->sent.find(announced), std::string::npos) << live->sent;
    const Response after = Send(app, office, "GET", "/obiekty");
    EXPECT_NE(after.body.find("<td class=\"num\">" + std::to_string(events)), std::string::npos);
  }
  EXPECT_EQ(Send(app, office, "GET", page).status, 200);
  EXPECT_EQ(Send(app, office, "GET", "/szukaj?tekst=linii").status, 200);
  EXPECT_EQ(Send(app, office, "GET", "/healthz").status, 200);
}

TEST_F(WebTest, DownloadsCarryTheFilteredHistory) {
  auto app = MakeApp(Plain());
  Browser office;
  LogIn(*app, office, "biuro");
  const std::string base = "/obiekt/" + std::to_string(ids_.at("Szkoła nr 1"));
  const Response csv = Send(*app, office, "GET", base + "/zdarzenia.csv?kat=fault");
  ASSERT_EQ(csv.status, 200);
  EXPECT_EQ(csv.Get("Cache-Control"), "no-store");
  EXPECT_TRUE(csv.body.starts_with("\xEF\xBB\xBFNr;Czas centrali;")) << csv.body.substr(0, 40);
  std::size_t lines = 0;
  // Counts line ends and checks the row that follows each one, so the header is counted but not
  // checked. A header and two events give three line ends and two checked rows; the last line end
  // has no further one behind it and leaves the loop.
  for (std::size_t at = csv.body.find("\r\n"); at != std::string::npos;
       at = csv.body.find("\r\n", at + 2)) {
    ++lines;
    const std::size_t next = csv.body.find("\r\n", at + 2);
    if (next == std::string::npos) break;
    EXPECT_NE(csv.body.substr(at, next - at).find(";Uszkodzenia;"), std::string::npos);
  }
  // More than one line end means at least one event besides the header; an empty download would
  // pass the loop unchecked.
  EXPECT_GT(lines, 1u);
  const Response json = Send(*app, office, "GET", base + "/zdarzenia.json?od=2020-01-01");
  EXPECT_TRUE(json.body.starts_with("{\"panel\":")) << json.body.substr(0, 40);
  const Response pdf = Send(*app, office, "GET", base + "/raport.pdf?kat=alarm&tekst=linii");
  ASSERT_EQ(pdf.status, 200) << pdf.body;
  EXPECT_EQ(pdf.Get("Content-Type"), "application/pdf");
  // The stub's echo shows the translation: the id in the path becomes --panel, kat becomes
  // --category and tekst becomes --text, next to the archive's address.
  EXPECT_EQ(pdf.body, "%PDF-1.4 stand-in --archive " + database_->Uri() + " --panel " +
                          std::to_string(ids_.at("Szkoła nr 1")) +
                          " --category alarm --text linii");
}

// A customer's viewer sees whether a reading came over a serial port or
// from a file, never the office's paths; the office sees them.
TEST_F(WebTest, ViewersSeeTheKindOfDeviceOnlyAndTheOfficeItsPath) {
  const std::string dump = "/srv/biuro/dumps/7100-panel-0003/r06.bin";
  struct Reading {
    std::string device;
    const char* viewerSees;
  };
  const Reading readings[] = {{"/dev/ttyUSB0", "port szeregowy"},
                              {"COM3", "port szeregowy"},
                              {dump, "plik"},
                              {"dumps/r07.bin", "plik"}};
  int day = 50;
  for (const Reading& r : readings) {
    rings_[0].AddEvents(5);
    archive::Capture capture = CaptureOf(rings_[0], "Szkoła nr 1", day++);
    capture.device = r.device;
    writer_->Store(capture);
  }
  auto app = MakeApp(Plain());
  Browser office, viewer;
  LogIn(*app, office, "biuro");
  LogIn(*app, viewer, "klient");
  const std::string page = "/obiekt/" + std::to_string(ids_.at("Szkoła nr 1"));
  const std::string mine = Send(*app, viewer, "GET", page).body;
  const std::string theirs = Send(*app, office, "GET", page).body;
  for (const Reading& r : readings) {
    SCOPED_TRACE(r.device);
    EXPECT_EQ(mine.find(r.device), std::string::npos);
    EXPECT_NE(theirs.find("<td>" + r.device + "</td>"), std::string::npos);
  }
  EXPECT_EQ(mine.find("/srv/"), std::string::npos);
  EXPECT_EQ(mine.find("/dev/"), std::string::npos);
  EXPECT_EQ(mine.find(".bin"), std::string::npos);
  // Newest first: the file of the last reading, then the port before it.
  std::smatch m;
  std::string shown;
  for (std::string rest = mine.substr(mine.find("id=\"readings\""));
       std::regex_search(rest, m, std::regex("<td>(port szeregowy|plik)</td>")); rest = m.suffix())
    shown += m[1].str() + ";";
  EXPECT_EQ(shown,
            "plik;plik;port szeregowy;port szeregowy;port szeregowy;port szeregowy;"
            "port szeregowy;");
  // The list shows the last reading's device the same way.
  const std::string list = Send(*app, viewer, "GET", "/obiekty").body;
  EXPECT_EQ(list.find(".bin"), std::string::npos);
  EXPECT_NE(list.find("<small>plik</small>"), std::string::npos);
  EXPECT_NE(Send(*app, office, "GET", "/obiekty").body.find("<small>dumps/r07.bin</small>"),
            std::string::npos);
}

// A name is found by any of its words, whatever stands before the word: a
// quotation mark, a dash; with or without its Polish letters.
TEST_F(WebTest, PanelListFindsNamesByTheirWordsAfterQuotesAndDashes) {
  const std::string spring = "Zakład Źródłowy „Ćma” Ślęża";
  PanelRing ring(121, 7);
  ring.AddEvents(40);
  StoreReading(ring, spring, 3);
  auto app = MakeApp(Plain());
  Browser office;
  LogIn(*app, office, "biuro");
  struct Case {
    const char* query;
    bool found;
  };
  for (const Case& c :
       {Case{"cma", true}, Case{"ćma", true}, Case{"Ćma", true}, Case{"„Ćma”", true},
        Case{"ślęża zakład", true}, Case{"ma", false}, Case{"leza", false}}) {
    SCOPED_TRACE(c.query);
    const Response r = Send(*app, office, "GET", "/obiekty?q=" + UrlEncode(c.query));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body.find(spring) != std::string::npos, c.found);
    EXPECT_NE(r.body.find(c.found ? "<p class=\"count\">1 z 4 " : "<p class=\"count\">0 z 4 "),
              std::string::npos);
  }
}

// The panel pages are kept until the archive changes: a reading shows on
// the page as soon as it is stored (no tick of the notifier between), and a
// page kept for one user never carries another's session, name or role.
TEST_F(WebTest, PanelPageShowsEveryStoredReadingAtOnceAndNoOtherUsersPage) {
  store_->AddUser("biuro2", Role::Office, HashPassword(kPassword));
  auto app = MakeApp(Plain());
  Browser office, office2, viewer;
  LogIn(*app, office, "biuro");
  LogIn(*app, office2, "biuro2");
  LogIn(*app, viewer, "klient");
  const std::string name = "Szkoła nr 1";
  const std::string page = "/obiekt/" + std::to_string(ids_.at(name));
  const auto readingRows = [](const std::string& body) {
    const std::size_t table = body.find("id=\"readings\"");
    std::size_t rows = 0;
    for (std::size_t at = body.find("<tr><td class=\"num\">", table); at != std::string::npos;
         at = body.find("<tr><td class=\"num\">", at + 1))
      ++rows;
    return rows;
  };
  for (int n = 0; n < 5; ++n) {
    SCOPED_TRACE(n);
    for (Browser* b : {&office, &viewer}) Send(*app, *b, "GET", page);  // kept now
    rings_[0].AddEvents(7);
    archive::Capture capture = CaptureOf(rings_[0], name, 60 + n);
    capture.device = "/srv/biuro/odczyt-" + std::to_string(n) + ".bin";
    writer_->Store(capture);
    const archive::PanelInfo now = *writer_->FindPanel(name);
    for (Browser* b : {&office, &viewer}) {
      const Response r = Send(*app, *b, "GET", page);
      ASSERT_EQ(r.status, 200);
      EXPECT_NE(r.body.find("odczytów: " + std::to_string(now.readings) +
                            " · zdarzeń: " + std::to_string(now.events)),
                std::string::npos)
          << r.body.substr(0, 600);
      EXPECT_EQ(readingRows(r.body), now.readings);
      EXPECT_EQ(r.body.find(capture.device) != std::string::npos, b == &office);
    }
  }
  // Each user's page carries their own session's token and name only; the
  // viewer's has no service form and no path, the office's has them.
  const std::string mine = Send(*app, office, "GET", page).body;
  const std::string theirs = Send(*app, office2, "GET", page).body;
  const std::string viewers = Send(*app, viewer, "GET", page).body;
  const std::string token = CsrfOf(Send(*app, office, "GET", "/obiekty").body);
  const std::string token2 = CsrfOf(Send(*app, office2, "GET", "/obiekty").body);
  ASSERT_FALSE(token.empty());
  ASSERT_NE(token, token2);
  EXPECT_NE(mine.find("value=\"" + token + "\""), std::string::npos);
  EXPECT_EQ(mine.find(token2), std::string::npos);
  EXPECT_NE(theirs.find("value=\"" + token2 + "\""), std::string::npos);
  EXPECT_EQ(theirs.find(token), std::string::npos);
  EXPECT_NE(theirs.find("biuro2"), std::string::npos);
  EXPECT_EQ(viewers.find(token), std::string::npos);
  EXPECT_EQ(viewers.find(token2), std::string::npos);
  EXPECT_EQ(viewers.find("biuro"), std::string::npos);
  EXPECT_EQ(viewers.find("name=\"miesiace\""), std::string::npos);
  EXPECT_NE(mine.find("name=\"miesiace\""), std::string::npos);
  EXPECT_EQ(viewers.find("/srv/biuro"), std::string::npos);
  EXPECT_NE(mine.find("/srv/biuro"), std::string::npos);
  // A service interval is the web's own, no change of the archive: shown
  // at once all the same.
  EXPECT_EQ(
      Send(*app, office, "POST", page + "/przeglad", {{"csrf", token}, {"miesiace", "7"}}).status,
      303);
  for (Browser* b : {&office, &office2, &viewer})
    EXPECT_NE(Send(*app, *b, "GET", page).body.find("Przegląd co 7 mies."), std::string::npos);
}

TEST_F(WebTest, OfficeSetsServiceIntervalsAndOverdueFilterUsesThem) {
  auto app = MakeApp(Plain());
  Browser office;
  LogIn(*app, office, "biuro");
  const std::int64_t id = ids_.at("Szkoła nr 1");
  // The readings are from January 2026: every panel is overdue at 3 months…
  const Response before = Send(*app, office, "GET", "/obiekty?zalegly=1");
  EXPECT_NE(before.body.find("Szkoła nr 1"), std::string::npos);
  // …until its interval is long enough.
  const std::string path = "/obiekt/" + std::to_string(id) + "/przeglad";
  EXPECT_EQ(Send(*app, office, "POST", path, {{"csrf", "bad"}, {"miesiace", "120"}}).status, 403);
  EXPECT_EQ(Send(*app, office, "POST", path, {{"miesiace", "120"}}).status, 403);
  // The token is read from the list page but used for a form of a single panel, so it belongs to
  // the session and not to one form.
  const std::string token = CsrfOf(before.body);
  // With a valid token the value itself is judged: 0 and 121 lie just outside the range, 12x has
  // trailing text, and the last is empty. 120, the largest value allowed, is accepted below.
  for (const char* months : {"0", "121", "12x", ""})
    EXPECT_EQ(Send(*app, office, "POST", path, {{"csrf", token}, {"miesiace", months}}).status, 400)
        << months;
  EXPECT_EQ(Send(*app, office, "POST", path, {{"csrf", token}, {"miesiace", "120"}}).status, 303);
  EXPECT_EQ(store_->ServiceMonths().at(id), 120);
  const Response after = Send(*app, office, "GET", "/obiekty?zalegly=1");
  EXPECT_EQ(after.body.find("Szkoła nr 1"), std::string::npos);
  // Just one panel's interval was changed, so another one must still be listed as overdue. This
  // also rules out an empty list.
  EXPECT_NE(after.body.find("onmouseover"), std::string::npos);
}

// The panel list's "odczyt pilny" and the panel page's are one estimate:
// from the last readings, and with a single reading (or readings received
// within one second) from the panel's own clock over its events. Readings
// are received days before now, their events stamped minutes or days apart.
TEST_F(WebTest, ListAndPageAgreeOnUrgencyWithOneTwoAndMoreReadings) {
  struct Reading {
    int daysAgo;  // received this many days before now (0.5: half a day)
    int events;   // the history's events up to this reading
  };
  struct Case {
    std::string name;
    int minutesApart;  // the panel's clock between events
    std::vector<Reading> readings;
    bool urgent;
  };
  const std::vector<Case> cases = {
      // 200 events in 199 minutes: the memory is full again within a day.
      {"Jeden odczyt gesto", 1, {{1, 200}}, true},
      // 20 events over 19 days: a year and more.
      {"Jeden odczyt rzadko", 1440, {{1, 20}}, false},
      // Within one second: the readings tell no rate, the clock does.
      {"Dwa w sekundzie gesto", 1, {{1, 100}, {1, 200}}, true},
      {"Dwa odczyty gesto", 1, {{2, 10}, {1, 210}}, true},
      {"Dwa odczyty rzadko", 1, {{31, 10}, {1, 15}}, false},
      {"Cztery odczyty gesto", 1, {{4, 100}, {3, 200}, {2, 300}, {1, 400}}, true},
      {"Cztery odczyty rzadko", 1, {{90, 10}, {60, 12}, {30, 14}, {1, 16}}, false},
  };
  const auto now = std::chrono::floor<std::chrono::seconds>(archive::Clock::now());
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const Case& k = cases[c];
    std::vector<kelvo::test::RecordSpec> records;
    for (int i = 0; i < k.readings.back().events; ++i) {
      // From 2026-01-01 00:00 on the panel's clock, a distinct code per case.
      using namespace std::chrono;
      const local_seconds t = local_days(year{2026} / 1 / 1) + minutes{k.minutesApart} * i;
      const year_month_day d{floor<days>(t)};
      const hh_mm_ss<seconds> h{t - floor<days>(t)};
      const auto bcd = [](int v) { return static_cast<Byte>((v / 10) << 4 | (v % 10)); };
      records.push_back({static_cast<int>(10 + c), bcd(static_cast<int>(d.year()) % 100),
                         bcd(static_cast<int>(static_cast<unsigned>(d.month()))),
                         bcd(static_cast<int>(static_cast<unsigned>(d.day()))),
                         bcd(static_cast<int>(h.hours().count())),
                         bcd(static_cast<int>(h.minutes().count())),
                         bcd(static_cast<int>(h.seconds().count()))});
    }
    for (const Reading& r : k.readings) {
      archive::Capture capture;
      capture.raw =
          kelvo::test::DumpOf(std::span<const kelvo::test::RecordSpec>(records.data(), r.events));
      capture.model = archive::ModelOfNumber(7300);
      capture.receivedUtc = std::chrono::time_point_cast<std::chrono::milliseconds>(
          now - std::chrono::days(r.daysAgo));
      capture.device = "/dev/ttyUSB0";
      capture.programVersion = "kelvo-reader test";
      capture.panel = k.name;
      writer_->Store(capture);
    }
  }
  auto app = MakeApp(Plain());
  Browser office;
  LogIn(*app, office, "biuro");
  const std::string urgentList = Send(*app, office, "GET", "/obiekty?pilny=1").body;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::optional<archive::PanelInfo> panel = writer_->FindPanel(k.name);
    ASSERT_TRUE(panel);
    ASSERT_EQ(panel->readings, static_cast<std::int64_t>(k.readings.size()));
    const std::string page = Send(*app, office, "GET", "/obiekt/" + std::to_string(panel->id)).body;
    const std::size_t at = page.find("id=\"read-again\"");
    ASSERT_NE(at, std::string::npos);
    const std::string readAgain = page.substr(at, page.find("</p>", at) - at);
    EXPECT_EQ(readAgain.find("odczyt pilny") != std::string::npos, k.urgent) << readAgain;
    EXPECT_EQ(urgentList.find(">" + k.name + "</a>") != std::string::npos, k.urgent);
    const std::string row = Send(*app, office, "GET", "/obiekty?q=" + UrlEncode(k.name)).body;
    EXPECT_EQ(row.find("note urgent") != std::string::npos, k.urgent);
  }
}

TEST_F(WebTest, UserCommandsTakePasswordsFromStandardInputAndEndSessions) {
  const std::string out = (dir_.Path() / "out.txt").string();
  // Runs the real program with `input` piped to it and returns its exit status, which is that of
  // the last command in the pipe. The doubled backslash lets the shell's printf make the line end.
  // Each run overwrites `out`, so the output must be read before the next one.
  const auto web = [&](const std::string& input, const std::string& args) {
    return archive::test::Run({"sh", "-c",
                               "printf '" + input +
                                   "' | " KELVO_WEB " --config /dev/null --archive " +
                                   database_->Uri() + " user " + args + " > " + out});
  };
  // The exit status tells the cases apart: 2 for input or options that are not accepted, 1 for a
  // user name that is taken or unknown, 0 when the command was carried out.
  EXPECT_EQ(web("short\\n", "add eva --viewer --panel 5"), 2) << "too short";
  EXPECT_EQ(web("", "add eva --viewer --panel 5"), 2) << "no password";
  EXPECT_EQ(web("long enough 1\\n", "add eva --office --viewer"), 2);
  // None of the three refused commands may have left a user behind, or the next add would fail as
  // taken.
  EXPECT_FALSE(store_->FindUser("eva"));
  EXPECT_EQ(web("long enough 1\\n", "add eva --viewer --panel 5 --panel 7"), 0);
  EXPECT_EQ(web("long enough 2\\n", "add eva --office"), 1) << "taken";
  EXPECT_EQ(web("", "grant eva --panel 9"), 0);
  EXPECT_EQ(web("", "grant nobody --panel 9"), 1);
  EXPECT_EQ(web("", "list"), 0);
  std::ifstream listed(out);
  const std::string text((std::istreambuf_iterator<char>(listed)), {});
  // The later grant of panel 9 adds to the panels given when the user was made and does not
  // replace them.
  EXPECT_NE(text.find("eva\tviewer\tactive 5,7,9\n"), std::string::npos) << text;
  EXPECT_NE(text.find("biuro\toffice\tactive\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("long enough"), std::string::npos);

  auto app = MakeApp(Plain());
  Browser b;
  ASSERT_EQ(LogIn(*app, b, "eva", "long enough 1").status, 303);
  EXPECT_EQ(Send(*app, b, "GET", "/obiekty").status, 200);
  // Another process changes the password, while the application under test runs on in this one.
  // The session can end just because both work on the same database.
  EXPECT_EQ(web("new password 3\\n", "passwd eva"), 0);
  EXPECT_EQ(Send(*app, b, "GET", "/obiekty").status, 303) << "the session ended";
  EXPECT_EQ(LogIn(*app, b, "eva", "long enough 1").status, 403);
  ASSERT_EQ(LogIn(*app, b, "eva", "new password 3").status, 303);
  EXPECT_EQ(web("", "disable eva"), 0);
  EXPECT_EQ(Send(*app, b, "GET", "/obiekty").status, 303);
  EXPECT_EQ(web("", "disable nobody"), 1);
}

TEST_F(WebTest, WorksAsARoleThatMayOnlyReadTheArchive) {
  const std::string db = database_->Name();
  const char* password = std::getenv("PGPASSWORD");
  // The statements docs/web.md gives, for a role of this test's own; the
  // web's schema made anew by the role.
  const std::string role = "kelvo_web_reader_" + std::to_string(::getpid());
  ASSERT_EQ(Sql(db, "DROP SCHEMA kelvo_web CASCADE"), "");
  ASSERT_EQ(Sql(db, "CREATE ROLE " + role + " LOGIN PASSWORD '" +
                        std::string(password ? password : "") + "'"),
            "");
  ASSERT_EQ(Sql(db, "GRANT CONNECT ON DATABASE " + db + " TO " + role +
                        "; GRANT USAGE ON SCHEMA public TO " + role +
                        "; GRANT SELECT ON ALL TABLES IN SCHEMA public TO " + role +
                        "; ALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT SELECT ON TABLES TO " +
                        role + "; CREATE SCHEMA kelvo_web AUTHORIZATION " + role),
            "");
  const std::string address = "postgresql://" + role + "@localhost/" + db;
  {
    auto app = MakeApp(Plain(), address);
    Store(address).AddUser("biuro", Role::Office, HashPassword(kPassword));
    Browser office;
    ASSERT_EQ(LogIn(*app, office, "biuro").status, 303);
    const std::string base = "/obiekt/" + std::to_string(ids_.at("Szkoła nr 1"));
    for (const std::string& path : {std::string("/obiekty"), base, base + "/zdarzenia.csv",
                                    std::string("/szukaj?tekst=linii"), std::string("/healthz")})
      EXPECT_EQ(Send(*app, office, "GET", path).status, 200) << path;
    EXPECT_EQ(
        Send(*app, office, "POST", base + "/przeglad", {{"csrf", ""}, {"miesiace", "6"}}).status,
        403);
  }
  // The role writes none of the archive's tables.
  PGconn* conn = PQconnectdb(address.c_str());
  ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
  for (const char* sql :
       {"UPDATE panels SET name = 'x'", "DELETE FROM readings", "DELETE FROM history_events",
        "INSERT INTO panel_states SELECT * FROM panel_states"}) {
    PGresult* r = PQexec(conn, sql);
    EXPECT_EQ(PQresultStatus(r), PGRES_FATAL_ERROR) << sql;
    EXPECT_NE(std::string(PQresultErrorMessage(r)).find("permission denied"), std::string::npos);
    PQclear(r);
  }
  PQfinish(conn);
  Sql(db, "DROP SCHEMA kelvo_web CASCADE; DROP OWNED BY " + role);
  Sql(db, "DROP ROLE " + role);
}

// The SQL docs/web.md gives for the web's role and schema, as written there.
std::string DocumentedRoleSql() {
  std::ifstream in(KELVO_WEB_DOC);
  const std::string doc((std::istreambuf_iterator<char>(in)), {});
  const std::size_t section = doc.find("## A database role that may only read the archive");
  const std::size_t begin = doc.find("```sql\n", section);
  const std::size_t end = doc.find("```\n", begin + 7);
  if (section == std::string::npos || begin == std::string::npos || end == std::string::npos)
    return {};
  return doc.substr(begin + 7, end - begin - 7);
}

// The address of `database` on `server` as `role`.
std::string AddressAs(const kelvo::test::OwnPgServer& server, const std::string& database,
                      const std::string& role) {
  return std::regex_replace(server.Uri(database), std::regex("user=postgres$"), "user=" + role);
}

// Set up exactly as docs/web.md says: the archive's owner `kelvo`, its
// database `kelvo`, and the role and schema kelvo_web made by the document's
// own statements (on a server of the test's own: roles are the server's).
TEST_F(WebTest, WorksWithTheRoleAndSchemaTheDocumentNames) {
  const std::string documented = DocumentedRoleSql();
  ASSERT_NE(documented.find("CREATE SCHEMA kelvo_web AUTHORIZATION kelvo_web"), std::string::npos)
      << documented;
  kelvo::test::OwnPgServer server;
  ASSERT_EQ(server.Problem(), "");
  ASSERT_TRUE(server.Start());
  const std::string superuser = server.CreateDatabase("kelvo");
  ASSERT_FALSE(superuser.empty());
  ASSERT_EQ(SqlAt(superuser, "CREATE ROLE kelvo LOGIN; GRANT CREATE ON SCHEMA public TO kelvo"),
            "");
  const std::string owner = AddressAs(server, "kelvo", "kelvo");
  {
    auto writer = archive::Archive::Open({archive::Engine::Postgresql, owner});
    PanelRing ring(121, 9);
    ring.AddEvents(200);
    writer->Store(CaptureOf(ring, "Szkoła nr 1", 0));
  }
  ASSERT_EQ(SqlAt(superuser, documented), "");
  const std::string web = AddressAs(server, "kelvo", "kelvo_web");
  auto app = MakeApp(Plain(), web);
  Store(web).AddUser("biuro", Role::Office, HashPassword(kPassword));
  Browser office;
  ASSERT_EQ(LogIn(*app, office, "biuro").status, 303);
  const auto id =
      archive::Archive::Open({archive::Engine::Postgresql, owner})->FindPanel("Szkoła nr 1")->id;
  const std::string base = "/obiekt/" + std::to_string(id);
  for (const std::string& path : {std::string("/obiekty"), base, base + "/zdarzenia.csv",
                                  std::string("/szukaj?tekst=linii"), std::string("/healthz")}) {
    const Response r = Send(*app, office, "GET", path);
    EXPECT_EQ(r.status, 200) << path << "\n" << r.body;
  }
  EXPECT_NE(Send(*app, office, "GET", "/obiekty").body.find("Szkoła nr 1"), std::string::npos);
  // The web's tables are in its schema, the archive's stay alone in public.
  EXPECT_NE(SqlAt(web, "UPDATE panels SET name = 'x'").find("permission denied"),
            std::string::npos);
  PGconn* conn = PQconnectdb(superuser.c_str());
  PGresult* r = PQexec(conn,
                       "SELECT table_schema, count(*) FROM information_schema.tables WHERE "
                       "table_schema IN ('public', 'kelvo_web') GROUP BY 1 ORDER BY 1");
  ASSERT_EQ(PQntuples(r), 2);
  EXPECT_EQ(std::string(PQgetvalue(r, 0, 0)) + " " + PQgetvalue(r, 0, 1), "kelvo_web 5");
  EXPECT_EQ(std::string(PQgetvalue(r, 1, 0)), "public");
  PQclear(r);
  PQfinish(conn);
}

// What a live stream is sent, from the notifier's thread.
class SharedStream : public EventStream {
 public:
  bool Push(std::string_view text) override {
    std::lock_guard lock(mutex_);
    sent_ += text;
    return !closed_;
  }
  void Close() override {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  bool Closed() const override {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  std::string Sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  mutable std::mutex mutex_;
  std::string sent_;
  bool closed_ = false;
};

// The archive's server ends the web's connections, then stops for a while
// and starts again: meanwhile the pages and /healthz say the archive does not
// answer, and within seconds of its return they and the live page work
// again, with no restart of the web.
TEST_F(WebTest, AnswersAgainOnceTheArchiveIsBack) {
  kelvo::test::OwnPgServer server;
  ASSERT_EQ(server.Problem(), "");
  ASSERT_TRUE(server.Start());
  const std::string uri = server.CreateDatabase("kelvo");
  ASSERT_FALSE(uri.empty());
  PanelRing ring(121, 7);
  const auto storeReading = [&](int day) {
    ring.AddEvents(30);
    archive::Archive::Open({archive::Engine::Postgresql, uri})
        ->Store(CaptureOf(ring, "Hala B", day));
  };
  storeReading(0);
  const std::int64_t id =
      archive::Archive::Open({archive::Engine::Postgresql, uri})->FindPanel("Hala B")->id;
  auto users = std::make_shared<Store>(uri);
  users->AddUser("biuro", Role::Office, HashPassword(kPassword));
  Config config = Plain();
  config.archive = uri;
  archive::OpenOptions options;
  options.create = false;
  options.write = false;
  const archive::Location location = archive::ParseLocation(uri);
  App app(
      config, users, [location, options] { return archive::Archive::Open(location, options); },
      stubTool_);
  app.StartNotifier();
  Browser office;
  ASSERT_EQ(LogIn(app, office, "biuro").status, 303);
  auto live = std::make_shared<SharedStream>();
  Send(app, office, "GET", "/na-zywo").attach(live);
  const std::string base = "/obiekt/" + std::to_string(id);
  const std::vector<std::string> pages = {"/healthz", "/obiekty", base, base + "/zdarzenia.csv",
                                          "/szukaj?tekst=linii"};
  // The pages that do not answer 200 now, with their answers.
  const auto failing = [&] {
    std::string out;
    for (const std::string& path : pages) {
      const Response r = Send(app, office, "GET", path);
      if (r.status != 200) out += path + " " + std::to_string(r.status) + "; ";
    }
    return out;
  };
  const auto failingFor = [&](std::chrono::seconds most) {
    const auto until = std::chrono::steady_clock::now() + most;
    std::string out = failing();
    while (!out.empty() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      out = failing();
    }
    return out;
  };
  const std::string announced = "event: panels\ndata: [" + std::to_string(id) + "]";
  const auto announcedWithin = [&](std::chrono::seconds most) {
    const auto until = std::chrono::steady_clock::now() + most;
    while (live->Sent().find(announced) == std::string::npos &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return live->Sent().find(announced) != std::string::npos;
  };
  ASSERT_EQ(failing(), "");

  // Every connection to the archive's database ended by the server: the
  // archive never went away, so nothing says it did.
  const std::string admin = server.Uri("postgres");
  ASSERT_EQ(SqlAt(admin,
                  "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = 'kelvo'"),
            "");
  for (int i = 0;
       i < 100 && SqlAt(admin,
                        "DO $$ BEGIN IF (SELECT count(*) FROM pg_stat_activity WHERE "
                        "datname = 'kelvo') > 0 THEN RAISE 'still'; END IF; END $$") != "";
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(failing(), "") << "at once";
  storeReading(1);
  EXPECT_TRUE(announcedWithin(std::chrono::seconds(10))) << live->Sent();

  // The server stopped for 4 s, pages asked meanwhile.
  ASSERT_TRUE(server.Stop());
  const auto stopped = std::chrono::steady_clock::now();
  int asked = 0;
  while (std::chrono::steady_clock::now() - stopped < std::chrono::seconds(4)) {
    for (const std::string& path : pages) {
      const auto start = std::chrono::steady_clock::now();
      const Response r = Send(app, office, "GET", path);
      EXPECT_EQ(r.status, 503) << path;
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << path;
      ++asked;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_GT(asked, 20);
  ASSERT_TRUE(server.Start());
  const auto back = std::chrono::steady_clock::now();
  EXPECT_EQ(failingFor(std::chrono::seconds(5)), "");
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - back);
  std::printf("the pages answered again %lld ms after the server's return\n",
              static_cast<long long>(took.count()));
  live = std::make_shared<SharedStream>();
  Send(app, office, "GET", "/na-zywo").attach(live);
  storeReading(2);
  EXPECT_TRUE(announcedWithin(std::chrono::seconds(10))) << live->Sent();
  app.StopNotifier();
}

// The web's tables on a server process stopped (kill -STOP), which answers
// nothing while its system keeps the connection: a call fails after the
// deadline, with that said, instead of holding every request for ever; once
// the process runs again, the next call works on a new connection.
TEST_F(WebTest, TheWebsTablesOnAFrozenServerFailInSecondsNotForEver) {
  const std::string application = "kelvo_web_frozen_" + std::to_string(::getpid());
  Store store(database_->Uri() + "?application_name=" + application, std::chrono::seconds(2));
  ASSERT_TRUE(store.FindUser("biuro"));
  PGconn* conn = PQconnectdb(database_->Uri().c_str());
  PGresult* found = PQexec(
      conn,
      ("SELECT pid FROM pg_stat_activity WHERE application_name = '" + application + "'").c_str());
  ASSERT_EQ(PQntuples(found), 1);
  const pid_t backend = static_cast<pid_t>(std::stol(PQgetvalue(found, 0, 0)));
  PQclear(found);
  PQfinish(conn);
  struct Frozen {
    pid_t pid;
    ~Frozen() { ::kill(pid, SIGCONT); }
  } frozen{backend};
  ASSERT_EQ(::kill(backend, SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  try {
    store.FindUser("biuro");
    ADD_FAILURE() << "a look-up on a stopped server returned";
  } catch (const StoreError& error) {
    EXPECT_NE(std::string(error.what()).find("did not answer within 2 s"), std::string::npos)
        << error.what();
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::seconds(5));
  ::kill(backend, SIGCONT);
  EXPECT_TRUE(store.FindUser("biuro"));
}

}  // namespace
}  // namespace kelvo::web
