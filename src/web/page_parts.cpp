// What the pages share: their answer and frame, the pager and the query
// strings its links carry, dates, event times and what a reading's device
// shows to whom.

#include "web/page_parts.h"

#include <algorithm>
#include <charconv>

#include "web/html.h"

namespace kelvo::web {

Response Redirect(const std::string& to) {
  Response r;
  r.status = 303;
  r.Set("Location", to);
  return r;
}

Response HtmlResponse(const PageFrame& frame, const std::string& main) {
  Response r;
  r.Set("Content-Type", "text/html; charset=utf-8");
  r.body = Page(frame, main);
  return r;
}

PageFrame FrameOf(const Access& access, std::string title, std::string active,
                  std::string bodyAttr) {
  return {std::move(title), access.user.name, access.csrf, std::move(active), std::move(bodyAttr)};
}

std::size_t PageNumber(const Request& request) {
  const std::string text = request.Query("strona");
  std::size_t page = 1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), page);
  if (ec != std::errc() || end != text.data() + text.size() || page < 1 || page > 100000) return 1;
  return page;
}

namespace {

// `key=value` after what `query` holds, behind "?" or "&".
void Append(std::string& query, const std::string& key, const std::string& value) {
  query += query.empty() ? '?' : '&';
  query += UrlEncode(key);
  query += '=';
  query += UrlEncode(value);
}

}  // namespace

// The query string of a request with `key` set to `value` (or left out when empty).
std::string QueryWith(const Request& request, const std::string& key, const std::string& value,
                      const std::vector<std::string>& drop) {
  std::string out;
  for (const auto& [k, v] : request.query) {
    if (k == key || std::find(drop.begin(), drop.end(), k) != drop.end()) continue;
    Append(out, k, v);
  }
  if (!value.empty()) Append(out, key, value);
  return out;
}

std::string Pager(const Request& request, std::size_t page, bool more, std::size_t total,
                  std::size_t perPage) {
  std::string out = "<nav class=\"pager\">";
  if (page > 1)
    out += "<a rel=\"prev\" href=\"" +
           Escape(request.path + QueryWith(request, "strona", std::to_string(page - 1))) +
           "\">← poprzednia</a>";
  const std::size_t pages = total == 0 ? 1 : (total + perPage - 1) / perPage;
  out += "<span>strona " + std::to_string(page) + (total ? " z " + std::to_string(pages) : "") +
         "</span>";
  if (more)
    out += "<a rel=\"next\" href=\"" +
           Escape(request.path + QueryWith(request, "strona", std::to_string(page + 1))) +
           "\">następna →</a>";
  if (more && total > 0)
    out += "<a href=\"" +
           Escape(request.path + QueryWith(request, "strona", std::to_string(pages))) +
           "\">ostatnia</a>";
  return out + "</nav>";
}

std::string DateText(std::chrono::sys_days day) {
  const std::chrono::year_month_day d{day};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return text;
}

std::string EventTime(const presentation::EventView& view) {
  if (view.time) {
    std::string t = *view.time;
    std::replace(t.begin(), t.end(), 'T', ' ');
    return t;
  }
  return view.stamp;
}

// What the Urządzenie of a reading shows: the office sees the serial device
// or the file the reading came from; a customer's viewer only which of the
// two it was, never the office's paths.
std::string DeviceShown(const std::string& device, bool office) {
  if (office || device.empty()) return device;
  const bool comName = device.size() > 3 && (device[0] == 'C' || device[0] == 'c') &&
                       (device[1] == 'O' || device[1] == 'o') &&
                       (device[2] == 'M' || device[2] == 'm') &&
                       device.find_first_not_of("0123456789", 3) == std::string::npos;
  return device.starts_with("/dev/") || comName ? "port szeregowy" : "plik";
}

}  // namespace kelvo::web
