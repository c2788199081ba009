// The route table: every path the web answers, its method, the guard it
// passes (public, a session, a panel the user may see) and its handler, and
// the one function that finds a request's route and gives every answer its
// headers.

#include <charconv>

#include "web/app.h"
#include "web/html.h"
#include "web/page_parts.h"
#include "web/static_files.h"

namespace kelvo::web {
namespace {

// Inline scripts, style blocks and style attributes are blocked by this, so pages must use classes
// and the script file. The script's fetch and event stream fall under default-src. The last three
// directives have no such fallback and must be named.
constexpr const char* kSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "frame-ancestors 'none'; form-action 'self'; base-uri 'none'";

// A panel id as written in a path: digits only, no sign, no leading zero.
std::optional<std::int64_t> ParseId(std::string_view text) {
  // Eighteen digits at most stay below the 64-bit limit of about 9.2e18, so the number cannot
  // overflow. "0" and "042" end here, which leaves one spelling for each id.
  if (text.empty() || text.size() > 18 || text.front() == '0') return std::nullopt;
  std::int64_t id = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // from_chars stops at the first character it cannot use, so "12a" fails on `end`; it does accept
  // a minus sign, so "-5" fails on `id <= 0`.
  if (ec != std::errc() || end != text.data() + text.size() || id <= 0) return std::nullopt;
  return id;
}

// Whether `path` matches `pattern`; the id in place of "{id}" goes to `id`.
bool Match(const std::string& pattern, const std::string& path, std::optional<std::int64_t>& id,
           bool& badId) {
  const std::size_t at = pattern.find("{id}");
  if (at == std::string::npos) return pattern == path;
  const std::string head = pattern.substr(0, at), tail = pattern.substr(at + 4);
  // The added 1 demands at least one character for the id and keeps head and tail from
  // overlapping. For "/obiekt/{id}/raport.pdf" and "/obiekt/42/raport.pdf" the lengths are 8 and
  // 11 of 21, which leaves "42".
  if (path.size() < head.size() + tail.size() + 1 || path.compare(0, head.size(), head) != 0 ||
      path.compare(path.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  const std::string middle = path.substr(head.size(), path.size() - head.size() - tail.size());
  // Without this "/obiekt/{id}" would also take "/obiekt/42/raport.pdf", and the order of the
  // routes would matter.
  if (middle.find('/') != std::string::npos) return false;
  id = ParseId(middle);
  // A malformed id still counts as a match, so Handle authorizes the request before it answers
  // 404.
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
  // A handler's own choice stays, such as the five minutes of the static files; other answers are
  // not to be stored.
  if (response.Get("Cache-Control").empty()) response.Set("Cache-Control", "no-store");
}

}  // namespace

void App::AddRoutes() {
  // Turns a member function that needs no id into a handler. It dereferences the access, so it
  // belongs only behind a guard other than Public, where Handle refuses a request without access
  // first.
  const auto page = [this](auto member) {
    return [this, member](const Request& r, const Access* a, std::int64_t) {
      return (this->*member)(r, *a);
    };
  };
  routes_ = {
      {"GET", "/healthz", Guard::Public,
       [this](const Request&, const Access*, std::int64_t) { return Healthz(); }},
      {"GET", "/static/style.css", Guard::Public,
       [](const Request&, const Access*, std::int64_t) { return StaticFile("style.css"); }},
      {"GET", "/static/app.js", Guard::Public,
       [](const Request&, const Access*, std::int64_t) { return StaticFile("app.js"); }},
      {"GET", "/login", Guard::Public,
       [this](const Request& r, const Access*, std::int64_t) { return LoginPage(r, "", 200); }},
      {"POST", "/login", Guard::Public,
       [this](const Request& r, const Access*, std::int64_t) { return Login(r); }},
      {"POST", "/logout", Guard::Session, page(&App::Logout)},
      {"GET", "/", Guard::Session,
       [](const Request&, const Access*, std::int64_t) { return Redirect("/obiekty"); }},
      {"GET", "/obiekty", Guard::Session, page(&App::Panels)},
      {"GET", "/szukaj", Guard::Session, page(&App::Search)},
      {"GET", "/na-zywo", Guard::Session,
       [this](const Request& r, const Access* a, std::int64_t) { return Live(r, *a); }},
      {"GET", "/obiekt/{id}", Guard::Panel,
       [this](const Request& r, const Access* a, std::int64_t id) { return PanelPage(r, *a, id); }},
      {"GET", "/obiekt/{id}/zdarzenia.csv", Guard::Panel,
       [this](const Request& r, const Access* a, std::int64_t id) {
         return Download(r, *a, id, "csv");
       }},
      {"GET", "/obiekt/{id}/zdarzenia.json", Guard::Panel,
       [this](const Request& r, const Access* a, std::int64_t id) {
         return Download(r, *a, id, "json");
       }},
      {"GET", "/obiekt/{id}/raport.pdf", Guard::Panel,
       [this](const Request& r, const Access* a, std::int64_t id) { return Pdf(r, *a, id); }},
      {"POST", "/obiekt/{id}/przeglad", Guard::Panel,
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
      // The search goes on after a wrong method, because a later route may have the same path:
      // POST /login passes the GET route first. If none follows, pathKnown stays true and the
      // answer is 405.
      if (route.method != request.method) continue;
      pathKnown = false;
      // A malformed id reaches Authorize as no id; the 404 for it comes only after the refusal
      // check.
      const Decision decision =
          Authorize(request, route.guard, route.guard == Guard::Panel ? id : std::nullopt);
      if (!decision.access && route.guard != Guard::Public) {
        response = decision.refusal;
      } else if (route.guard == Guard::Panel && badId) {
        response = NotFoundPage();
      } else {
        // A public route may run without access and then gets a null pointer; routes without
        // "{id}" get 0.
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
  // Placed after the catch, so that refusals, 404, 405 and 503 carry the headers too.
  AddHeaders(response);
  return response;
}

}  // namespace kelvo::web
