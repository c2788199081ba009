// The pages: Obiekty (the panel list), Obiekt (a panel's state, history,
// chart, readings and downloads) and Szukaj (the archive-wide search).

#include <algorithm>
#include <charconv>
#include <cmath>

#include "archive/panel_facts.h"
#include "archive/panel_insight.h"
#include "archive/stored_state.h"
#include "common/text_fold.h"
#include "insight/event_role.h"
#include "insight/maintenance.h"
#include "presentation/history_format.h"
#include "presentation/history_rows.h"
#include "presentation/state_rows.h"
#include "report/event_chart.h"
#include "report/event_export.h"
#include "web/app.h"
#include "web/html.h"
#include "web/passwords.h"
#include "web/report_tool.h"

namespace kelvo::web {
namespace {

constexpr std::size_t kPanelsPerPage = 50;
// Counts lines of the history table, the gap lines between events included, not events alone.
constexpr std::size_t kEventsPerPage = 100;
constexpr std::size_t kHitsPerPage = 50;
// A reading is urgent when unread events begin to be overwritten within this.
constexpr int kUrgentDays = 14;

using archive::TimePoint;

std::string ModelName(int model) {
  return "KELVO " + std::to_string(model);
}

Response HtmlResponse(const PageFrame& frame, const std::string& main) {
  Response r;
  r.Set("Content-Type", "text/html; charset=utf-8");
  r.body = Page(frame, main);
  return r;
}

PageFrame FrameOf(const Access& access, std::string title, std::string active,
                  std::string bodyAttr = {}) {
  return {std::move(title), access.user.name, access.csrf, std::move(active), std::move(bodyAttr)};
}

// The whole text has to be a number: "3" gives 3, while "", "3x", "-1", "0" and "100001" give 1.
// The upper limit also keeps the callers' products small: 99999 pages of 100 lines skip 9,999,900,
// far from overflowing.
std::size_t PageNumber(const Request& request) {
  const std::string text = request.Query("strona");
  std::size_t page = 1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), page);
  if (ec != std::errc() || end != text.data() + text.size() || page < 1 || page > 100000) return 1;
  return page;
}

// The query string of a request with `key` set to `value` (or left out when empty).
std::string QueryWith(const Request& request, const std::string& key, const std::string& value,
                      const std::vector<std::string>& drop = {}) {
  // Copies the pairs in their order, so a key given several times, as `kat` may be, stays
  // complete. `key` loses its old place and goes to the end: "?strona=2&q=a" with `strona` set to
  // 3 becomes "?q=a&strona=3". When nothing is left the result is empty, without a "?", and a link
  // is the bare path.
  std::string out;
  for (const auto& [k, v] : request.query) {
    if (k == key || std::find(drop.begin(), drop.end(), k) != drop.end()) continue;
    out += (out.empty() ? "?" : "&") + UrlEncode(k) + "=" + UrlEncode(v);
  }
  if (!value.empty()) out += (out.empty() ? "?" : "&") + UrlEncode(key) + "=" + UrlEncode(value);
  return out;
}

// A `total` of 0 means that the caller does not know it, as in Search, which stops before the end:
// then neither the number of pages nor the link to the last one is shown, and `more` alone decides
// about the next page.
std::string Pager(const Request& request, std::size_t page, bool more, std::size_t total,
                  std::size_t perPage) {
  std::string out = "<nav class=\"pager\">";
  if (page > 1)
    out += "<a rel=\"prev\" href=\"" +
           Escape(request.path + QueryWith(request, "strona", std::to_string(page - 1))) +
           "\">← poprzednia</a>";
  // Rounded up: 101 lines at 50 a page give (101 + 49) / 50 = 3 pages.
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

// The form has to stay the one the filter's `od` and `do` fields carry, since the chart puts this
// text into its links; PanelPage also puts it into the cache key.
std::string DateText(std::chrono::sys_days day) {
  const std::chrono::year_month_day d{day};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return text;
}

// The history filter of a request: od, do (YYYY-MM-DD), kat (category keys), tekst.
EventFilter FilterOf(const Request& request) {
  // The panel page, the downloads, the report and the search all read their query through here, so
  // the same query means the same filter in each. A category key that CategoryFromKey does not
  // know is left out without an error.
  EventFilter filter;
  filter.from = ParseFilterDate(request.Query("od"));
  filter.to = ParseFilterDate(request.Query("do"));
  for (const std::string& key : request.QueryAll("kat"))
    if (const auto category = CategoryFromKey(key)) filter.categories.push_back(*category);
  filter.words = SearchWords(request.Query("tekst"));
  return filter;
}

// Fills the fields with the request's own text, not with the parsed filter, so a date that could
// not be read comes back as it was typed. The form has no `strona` field: a new filter starts
// again at the first page.
std::string FilterForm(const Request& request, const std::string& action) {
  std::string out = "<form method=\"get\" action=\"" + Escape(action) +
                    "\" class=\"filters\" id=\"filtr\"><label>Od <input type=\"date\" name=\"od\" "
                    "value=\"" +
                    Escape(request.Query("od")) +
                    "\"></label><label>Do <input type=\"date\" name=\"do\" value=\"" +
                    Escape(request.Query("do")) +
                    "\"></label><label>Tekst <input name=\"tekst\" id=\"tekst\" value=\"" +
                    Escape(request.Query("tekst")) +
                    "\"></label><fieldset><legend>Kategorie</legend>";
  const std::vector<std::string> chosen = request.QueryAll("kat");
  for (const EventCategory category : kAllEventCategories) {
    // The key goes into the markup as it is and comes back as a `kat` value, which FilterOf turns
    // into the category again.
    const std::string key(CategoryKey(category));
    const bool on = std::find(chosen.begin(), chosen.end(), key) != chosen.end();
    out += "<label class=\"check\"><input type=\"checkbox\" name=\"kat\" value=\"" + key + "\"" +
           (on ? " checked" : "") + "> " + Escape(CategoryLabel(category)) + "</label>";
  }
  return out + "</fieldset><button type=\"submit\">Filtruj</button></form>";
}

std::string EventTime(const presentation::EventView& view) {
  // "2024-06-21T10:15" becomes "2024-06-21 10:15". An event without a calendar time shows its
  // stamp unchanged.
  if (view.time) {
    std::string t = *view.time;
    std::replace(t.begin(), t.end(), 'T', ' ');
    return t;
  }
  return view.stamp;
}

// When a panel's unread events begin to be overwritten, from the events its
// last readings brought over the time between them.
void EstimateReadAgain(PanelRow& row, std::vector<const archive::ReadingInfo*> readings) {
  // The vector of pointers is the function's own copy, so sorting and trimming it leaves the
  // caller's list as it was. After the trim the newest kRateReadings remain, the oldest of them
  // first.
  std::sort(readings.begin(), readings.end(),
            [](auto* a, auto* b) { return a->receivedUtc < b->receivedUtc; });
  if (readings.size() > insight::kRateReadings)
    readings.erase(readings.begin(), readings.end() - insight::kRateReadings);
  if (readings.size() < 2) return;
  std::size_t events = 0;
  // Starts at 1: the first reading's new events happened before the span measured here. Readings
  // on days 0, 10 and 20 that brought 500, 30 and 50 new events count as 80 events in 20 days, 4 a
  // day; with the 500 the rate would be far too high.
  for (std::size_t i = 1; i < readings.size(); ++i) events += readings[i]->newEvents;
  // Days with a fraction, so that two readings 12 hours apart give 0.5 and not 0.
  const double days = std::chrono::duration<double, std::ratio<86400>>(
                          readings.back()->receivedUtc - readings.front()->receivedUtc)
                          .count();
  // No new events, or no time between the readings, gives no rate. Without this return the
  // division below would yield infinity or a meaningless number, and turning that into an int is
  // undefined. The row keeps its empty estimate, which Urgent takes as not urgent.
  if (events == 0 || days <= 0) return;
  const double perDay = static_cast<double>(events) / days;
  // Rounded down to whole days, so the date comes out rather too early than too late. It is
  // counted from the newest reading, not from the present.
  row.readAgainDays = static_cast<int>(std::floor(insight::kMemoryEvents / perDay));
  row.readAgainBy =
      readings.back()->receivedUtc +
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::days(*row.readAgainDays));
}

bool Overdue(const PanelRow& row, int months, TimePoint now) {
  // A panel without a reading counts as overdue.
  if (!row.info.lastReading) return true;
  // A month is chrono's average one, a twelfth of 365.2425 days, and not a calendar month: 12
  // months run out after 365 days and nearly 6 hours.
  return now - *row.info.lastReading > std::chrono::months(months);
}

bool Urgent(const PanelRow& row, TimePoint now) {
  // A date already past gives a negative difference and so is urgent too; a row without an
  // estimate is not.
  return row.readAgainBy && *row.readAgainBy - now < std::chrono::days(kUrgentDays);
}

// The kind's number is the index into `open`, here and where SharedPanelRows counts, so the array
// needs a place for each kind.
int OpenCount(const PanelRow& row, insight::ConditionKind kind) {
  return row.open[static_cast<std::size_t>(kind)];
}

// A browser leaves an unchecked box out of the query, so a missing value means off, and "1" is
// what Panels compares with. `name` and `label` go into the markup unescaped: they have to be
// texts of the code, not of a user.
std::string Checkbox(const Request& request, const char* name, const char* label) {
  return std::string("<label class=\"check\"><input type=\"checkbox\" name=\"") + name +
         "\" value=\"1\"" + (request.Query(name) == "1" ? " checked" : "") + "> " + label +
         "</label>";
}

// What the Urządzenie of a reading shows: the office sees the serial device
// or the file the reading came from; a customer's viewer only which of the
// two it was, never the office's paths.
std::string DeviceShown(const std::string& device, bool office) {
  // At least one digit has to follow the letters, and nothing but digits: "COM3" and "com12" are
  // ports, "COM" and "COM3.txt" files. An empty device stays empty for both roles, since there is
  // nothing to tell.
  if (office || device.empty()) return device;
  const bool comName = device.size() > 3 && (device[0] == 'C' || device[0] == 'c') &&
                       (device[1] == 'O' || device[1] == 'o') &&
                       (device[2] == 'M' || device[2] == 'm') &&
                       device.find_first_not_of("0123456789", 3) == std::string::npos;
  return device.starts_with("/dev/") || comName ? "port szeregowy" : "plik";
}

}  // namespace

// Copies the whole vector, for a caller that wants rows of its own; readers do better with
// SharedPanelRows.
std::vector<PanelRow> App::PanelRows() {
  return *SharedPanelRows();
}

// Gives the kept rows while the generation stands, else reads the archive anew. The rows are const
// and shared, so a request goes on reading its vector after a newer one has taken its place.
// cacheMutex_ is held just for a look or a swap, never during the reading, and is taken inside
// rowsMaking_, not the other way round.
std::shared_ptr<const std::vector<PanelRow>> App::SharedPanelRows() {
  {
    std::lock_guard lock(cacheMutex_);
    if (cachedCount_ && *cachedCount_ == generation_.load()) return cachedRows_;
  }
  // One reading of the whole archive at a time (commits in quick succession
  // would otherwise start one for every request): the others wait for it.
  std::lock_guard making(rowsMaking_);
  {
    // Looked at again because the thread that held rowsMaking_ before this one may have just made
    // these rows; without it, all that waited would read the archive in turn.
    std::lock_guard lock(cacheMutex_);
    if (cachedCount_ && *cachedCount_ == generation_.load()) return cachedRows_;
  }
  // Taken before the archive is read. A change that comes in during the reading raises
  // generation_, the rows are stored under the older number, and the next request makes them
  // again. Taken afterwards, it could mark old rows as current.
  const std::uint64_t generation = generation_;
  ArchivePool::Lease archive = pool_.Take();
  std::vector<PanelRow> rows;
  std::map<std::string, std::size_t> index;
  for (archive::PanelInfo& info : archive->Panels()) {
    // Keeps places rather than pointers, because `rows` moves its elements while it grows. The
    // name is copied here before the next lines move `info` away.
    index[info.name] = rows.size();
    rows.push_back({});
    rows.back().info = std::move(info);
  }
  const std::vector<archive::ReadingInfo> readings = archive->Readings();
  std::vector<std::vector<const archive::ReadingInfo*>> perPanel(rows.size());
  for (const archive::ReadingInfo& r : readings) {
    // A reading that names no panel, or one that Panels() did not give, belongs to no row.
    if (!r.panel) continue;
    const auto it = index.find(*r.panel);
    if (it == index.end()) continue;
    // The pointers lead into `readings`, which has to stay unchanged until the estimates below are
    // done.
    perPanel[it->second].push_back(&r);
    PanelRow& row = rows[it->second];
    // The device is that of the panel's last reading, found by its time; of two received at the
    // same moment, the later in the list wins.
    if (row.info.lastReading && r.receivedUtc == *row.info.lastReading) row.device = r.device;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) EstimateReadAgain(rows[i], perPanel[i]);
  for (const archive::PanelStateEntry& entry : archive->PanelStates(archive::KindsMask({}))) {
    const auto it = index.find(entry.panel);
    if (it == index.end()) continue;
    PanelRow& row = rows[it->second];
    // Three cases: a fresh entry with a kept state uses it; a fresh one without it means that
    // nothing is open; one that is not fresh has its state worked out from the archive, which
    // takes more work and may give none.
    std::optional<insight::PanelState> state;
    if (entry.fresh && entry.kept)
      state = entry.kept->running.State();
    else if (entry.fresh)
      state = insight::PanelState{};  // nothing open
    else
      state = archive::PanelStateNow(*archive, entry.panel);
    // Tells "nothing open" from "not known": both leave the counts at 0, and the list shows "?"
    // for the second.
    row.stateKnown = state.has_value();
    if (!state) continue;
    for (const insight::OpenCondition& c : state->open) {
      ++row.open[static_cast<std::size_t>(c.kind)];
      // One stale condition marks the whole row.
      row.stale = row.stale || c.stale;
    }
  }
  // Rows and generation are stored under one lock, so nobody sees new rows with the old number.
  // When the reading throws, this is not reached and the next request tries again.
  std::lock_guard lock(cacheMutex_);
  cachedRows_ = std::make_shared<const std::vector<PanelRow>>(std::move(rows));
  cachedCount_ = generation;
  return cachedRows_;
}

Response App::Panels(const Request& request, const Access& access) {
  CurrentGeneration();  // a change committed before this request is shown
  // Held until the end of the request: `shown` has pointers into this vector, and another request
  // may replace the kept one at any time.
  const std::shared_ptr<const std::vector<PanelRow>> rows = SharedPanelRows();
  const std::vector<PanelRow>& all = *rows;
  const std::map<std::int64_t, int> months = store_->ServiceMonths();
  const TimePoint now =
      std::chrono::time_point_cast<std::chrono::milliseconds>(archive::Clock::now());
  const SearchWords words(request.Query("q"));
  const bool onlyOpen = request.Query("otwarte") == "1";
  const bool onlyOverdue = request.Query("zalegly") == "1";
  const bool onlyUrgent = request.Query("pilny") == "1";
  std::vector<const PanelRow*> shown;
  for (const PanelRow& row : all) {
    // Comes before the filters, so a panel the user may not see has no part in the list, the
    // number of hits or the pages.
    if (!access.MaySee(row.info.id)) continue;
    if (!words.Matches(row.info.name)) continue;
    // Disablements and faults count here, as the box's label says; a panel with just another kind
    // open is left out, and so is one whose state is not known, its counts being 0.
    if (onlyOpen && OpenCount(row, insight::ConditionKind::kDisablement) == 0 &&
        OpenCount(row, insight::ConditionKind::kFault) == 0)
      continue;
    // A panel without an interval of its own in the store gets the default.
    const auto m = months.find(row.info.id);
    if (onlyOverdue && !Overdue(row, m == months.end() ? kDefaultServiceMonths : m->second, now))
      continue;
    if (onlyUrgent && !Urgent(row, now)) continue;
    shown.push_back(&row);
  }
  const std::size_t page = PageNumber(request);
  // Cut to the length of the list: with 120 panels page 3 shows 100 to 119, while page 9 starts
  // and ends at 120, an empty table whose pager still leads back.
  const std::size_t first = std::min(shown.size(), (page - 1) * kPanelsPerPage);
  const std::size_t last = std::min(shown.size(), first + kPanelsPerPage);

  std::string main =
      "<h1>Obiekty</h1><form method=\"get\" action=\"/obiekty\" class=\"filters\" "
      "id=\"szukaj-obiekt\">"
      "<label>Nazwa <input name=\"q\" id=\"q\" value=\"" +
      Escape(request.Query("q")) + "\"></label>" +
      Checkbox(request, "otwarte", "tylko z wyłączeniami / uszkodzeniami") +
      Checkbox(request, "zalegly", "przegląd zaległy") +
      Checkbox(request, "pilny", "odczyt pilny") + "<button type=\"submit\">Pokaż</button></form>";
  // The second number counts just the panels this user may see, so that a customer does not learn
  // how many others there are.
  main +=
      "<p class=\"count\">" + std::to_string(shown.size()) + " z " +
      std::to_string(std::count_if(all.begin(), all.end(),
                                   [&](const PanelRow& r) { return access.MaySee(r.info.id); })) +
      " obiektów</p>";
  main +=
      "<div class=\"scroll\"><table class=\"panels cards\" "
      "id=\"panels\"><thead><tr><th>Obiekt</th><th>Centrala</th>"
      "<th>Ostatni odczyt</th><th>Zdarzenia</th><th>Otwarte</th><th>Uwagi</th></tr></thead><tbody>";
  for (std::size_t i = first; i < last; ++i) {
    const PanelRow& row = *shown[i];
    const int disabled = OpenCount(row, insight::ConditionKind::kDisablement);
    const int faults = OpenCount(row, insight::ConditionKind::kFault);
    // The worst wins: a disablement or a condition open too long makes the row red, a fault
    // without these orange.
    const char* mark = disabled > 0 || row.stale ? "red" : faults > 0 ? "orange" : "";
    std::string open;
    for (const insight::ConditionKind kind : insight::kAllConditionKinds) {
      const int n = OpenCount(row, kind);
      if (n > 0)
        open += "<span class=\"kind " + std::string(insight::KindKey(kind)) + "\">" +
                Escape(insight::KindLabel(kind)) + ": " + std::to_string(n) + "</span> ";
    }
    // Replaces the empty text, which would read as nothing open.
    if (!row.stateKnown) open = "?";
    const auto m = months.find(row.info.id);
    std::string notes;
    // The same tests as the boxes above, with the same `now`, so a row found by a box also carries
    // its note.
    if (Overdue(row, m == months.end() ? kDefaultServiceMonths : m->second, now))
      notes += "<span class=\"note overdue\">przegląd zaległy</span> ";
    if (Urgent(row, now)) notes += "<span class=\"note urgent\">odczyt pilny</span> ";
    if (row.stale) notes += "<span class=\"note stale\">długo otwarte</span>";
    main +=
        std::string("<tr class=\"") + mark + "\" data-panel=\"" + std::to_string(row.info.id) +
        "\"><td><a href=\"/obiekt/" + std::to_string(row.info.id) + "\">" + Escape(row.info.name) +
        "</a></td><td>" + ModelName(row.info.model) + "</td><td>" +
        (row.info.lastReading
             ? Escape(archive::LocalTime(*row.info.lastReading)) + "<br><small>" +
                   Escape(DeviceShown(row.device, access.user.role == Role::kOffice)) + "</small>"
             : "–") +
        "</td><td class=\"num\">" + std::to_string(row.info.events) + "</td><td>" + open +
        "</td><td>" + notes + "</td></tr>";
  }
  main += "</tbody></table></div>" +
          Pager(request, page, last < shown.size(), shown.size(), kPanelsPerPage);
  return HtmlResponse(FrameOf(access, "Obiekty", "obiekty", "data-live=\"all\""), main);
}

namespace {

// A length of the chart in CSS pixels, to a tenth ("36", "41.3").
std::string Px(double value) {
  // "36.0" is cut to "36", while "41.3" stays.
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%.1f", value);
  std::string out(text, n > 0 ? static_cast<std::size_t>(n) : 0);
  if (out.ends_with(".0")) out.resize(out.size() - 2);
  // A tiny negative value such as -0.04 is printed as "-0.0" and cut to "-0".
  return out == "-0" ? "0" : out;
}

// Draws a stacked bar for each period, every one a link to the history of that period. Coordinates
// grow downwards, so a bar starts at the base line, y = 180, and each category's piece is put
// above the one before.
std::string ChartSvg(const EventChart& chart, const Request& request, std::int64_t panel) {
  if (chart.bars.empty()) return "<p>Brak zdarzeń z datą.</p>";
  // Starts at 1 because the scale divides by it, and every period may be empty under the filter.
  int most = 1;
  for (const ChartBar& bar : chart.bars) most = std::max(most, bar.Total());
  // Drawn in CSS pixels: every period at least 32 px wide (its bar 26 px,
  // large enough for a finger), the labels 12 px. A chart wider than the
  // screen (a phone, many periods) scrolls sideways in its box; a narrower
  // one is stretched to the box's width as far as its height allows.
  const int height = 200, left = 36, bottom = 20, slot = 32;
  // 21 periods need 36 + 21 * 32 = 708 px and get the least width of 720; 22 need 740 and widen
  // the chart. The step then divides what is left after the margin, so it does not fall below 32.
  const int width = std::max(720, left + slot * static_cast<int>(chart.bars.size()));
  const double step = static_cast<double>(width - left) / static_cast<double>(chart.bars.size());
  // Taken by the category's place in kAllEventCategories, as are the legend's classes c0, c1 and
  // so on. Another category needs a colour here, or the index runs past the end.
  static const char* colours[] = {"#c62828", "#ef6c00", "#2e7d32", "#6a1b9a", "#00838f",
                                  "#f9a825", "#1565c0", "#5d4037", "#9e9e9e"};
  std::string out =
      "<div class=\"chart-box\" id=\"chart-box\"><svg class=\"chart\" id=\"chart\" width=\"" +
      std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
      std::to_string(width) + " " + std::to_string(height) +
      "\" role=\"img\" aria-label=\"Zdarzenia w czasie\" "
      "xmlns=\"http://www.w3.org/2000/svg\">";
  out += "<text x=\"0\" y=\"12\" font-size=\"12\">" + std::to_string(most) + "</text>";
  out += "<line x1=\"" + std::to_string(left) + "\" y1=\"" + std::to_string(height - bottom) +
         "\" x2=\"" + std::to_string(width) + "\" y2=\"" + std::to_string(height - bottom) +
         "\" stroke=\"#888\"/>";
  // The tallest bar fills the 170 px between the base line and the 10 px left free on top: with 85
  // events in it, each event is 2 px high.
  const double scale = static_cast<double>(height - bottom - 10) / most;
  for (std::size_t i = 0; i < chart.bars.size(); ++i) {
    const ChartBar& bar = chart.bars[i];
    const std::string from = DateText(bar.first), to = DateText(bar.last);
    // `od` is replaced, the old `do` and `strona` go, and categories and text stay. "&do=" can be
    // appended directly because `od` has a value, so the string already starts with "?". The page
    // number is dropped since it belongs to the longer history.
    const std::string href = "/obiekt/" + std::to_string(panel) +
                             QueryWith(request, "od", from, {"do", "strona"}) + "&do=" + to +
                             "#historia";
    out += "<a href=\"" + Escape(href) + "\" class=\"bar\" data-from=\"" + from + "\"><title>" +
           from + (from == to ? "" : " – " + to) + ": " + std::to_string(bar.Total()) + "</title>";
    double y = height - bottom;
    const double x = left + step * static_cast<double>(i);
    // The whole period is the link's target, also where it has no events.
    out += "<rect x=\"" + Px(x) + "\" y=\"10\" width=\"" + Px(step) + "\" height=\"" +
           std::to_string(height - bottom - 10) + "\" fill=\"transparent\"/>";
    // A category without events draws nothing, so the pieces above it move down and the bar has no
    // holes.
    for (std::size_t c = 0; c < kAllEventCategories.size(); ++c) {
      const int n = bar.counts[c];
      if (n == 0) continue;
      const double h = n * scale;
      y -= h;
      out += "<rect x=\"" + Px(x + step * 0.1) + "\" y=\"" + Px(y) + "\" width=\"" +
             Px(std::max(1.0, step * 0.8)) + "\" height=\"" + Px(h) + "\" fill=\"" + colours[c] +
             "\"/>";
    }
    out += "</a>";
  }
  out += "<text x=\"" + std::to_string(left) + "\" y=\"" + std::to_string(height - 4) +
         "\" font-size=\"12\">" + DateText(chart.bars.front().first) + "</text>";
  out += "<text x=\"" + std::to_string(width) + "\" y=\"" + std::to_string(height - 4) +
         "\" font-size=\"12\" text-anchor=\"end\">" + DateText(chart.bars.back().last) + "</text>";
  out += "</svg></div><p class=\"legend\">";
  for (std::size_t c = 0; c < kAllEventCategories.size(); ++c)
    out += "<span class=\"swatch c" + std::to_string(c) + "\"></span>" +
           Escape(CategoryLabel(kAllEventCategories[c])) + " ";
  const char* per = chart.period == ChartPeriod::kDay    ? "dzień"
                    : chart.period == ChartPeriod::kWeek ? "tydzień"
                                                         : "miesiąc";
  return out + "<br>Jeden słupek: " + per +
         ". Kliknij słupek, aby zobaczyć historię z tego okresu.</p>";
}

}  // namespace

// Tells how new the archive is, for a request that must show what was committed before it. When
// that cannot be found out, the number is raised all the same: a page made once too often is
// harmless, an old one shown as current is not.
std::uint64_t App::CurrentGeneration() {
  // With a replica the pages show what it has replayed, which the notifier
  // follows.
  if (!config_.primary.empty()) return generation_;
  // Requests share the one connection in fresh_ and use it one after another.
  std::lock_guard lock(freshMutex_);
  const auto now = std::chrono::steady_clock::now();
  try {
    if (!fresh_) {
      // An archive that does not answer is not asked again at every
      // request: nothing kept is trusted meanwhile.
      if (now - freshFailed_ < std::chrono::seconds(1)) return ++generation_;
      // Forgetting the count makes the first answer of a new connection raise the generation, so
      // changes made while there was no connection are not missed.
      freshCount_.reset();
      fresh_ = open_();
    }
    // PostgreSQL: a round trip first. A commit's notification is on its
    // way before the commit is confirmed to its writer, and the server
    // sends it before it answers this query: every change committed before
    // this request is counted.
    fresh_->WalPosition();
    const std::uint64_t count = fresh_->ChangeCount();
    // Compared for being different, not greater, so a count that starts lower again is noticed as
    // well.
    if (!freshCount_ || count != *freshCount_) {
      freshCount_ = count;
      ++generation_;  // inside the lock: whoever asks after this sees it
    }
  } catch (const std::exception& error) {
    // The error's text may hold the connection string, so the password is masked before it reaches
    // the log.
    std::fprintf(stderr, "kelvo-web: asking the archive for changes: %s\n",
                 archive::MaskPassword(error.what()).c_str());
    // A connection that failed once is not used again; a later request opens a new one, at the
    // earliest a second after this time.
    fresh_.reset();
    freshFailed_ = now;
    ++generation_;
  }
  return generation_;
}

Response App::PanelPage(const Request& request, const Access& access, std::int64_t id) {
  // The generation first: what is read below is at least as new.
  const std::uint64_t generation = CurrentGeneration();
  const std::optional<archive::PanelInfo> info = PanelById(id);
  if (!info) return NotFoundPage();  // gone since the authorization
  // The archive's local day, not the UTC one, so that dates turn at local midnight.
  const auto today = std::chrono::floor<std::chrono::days>(
      archive::LocalOf(std::chrono::floor<std::chrono::seconds>(archive::Clock::now())));
  // What the kept parts depend on besides the archive: the panel, the role
  // (a viewer sees no paths), the day (a reading gets urgent) and the whole
  // query (the links carry it). Nothing of the user or the session: those
  // parts are made at every request.
  const bool office = access.user.role == Role::kOffice;
  // Gives, for example, "12 viewer 2024-06-21 od=2024-06-01&". Names and values are encoded, so a
  // "&" or "=" typed into the text field cannot make two different queries look the same.
  std::string key = std::to_string(id) + (office ? " office " : " viewer ") +
                    DateText(std::chrono::sys_days(today.time_since_epoch())) + " ";
  for (const auto& [k, v] : request.query) key += UrlEncode(k) + "=" + UrlEncode(v) + "&";
  // The lambda refers to locals of this call. That holds because Get runs it, if at all, before it
  // returns, on this thread.
  const PageCache::Value parts = panelPages_.Get(
      key, generation, [&] { return PanelPageParts(request, office, *info, today); });
  // Also guards the two indexes below: the parts are either none or both.
  if (parts->empty()) return NotFoundPage();  // renamed meanwhile
  const std::string base = "/obiekt/" + std::to_string(id);
  // The first part ends inside the open state section and the second begins by closing it. The
  // service interval goes between them at every request: it comes from the store, whose changes do
  // not move the archive's generation, and its form carries the session's token.
  std::string main = (*parts)[0];
  const std::map<std::int64_t, int> months = store_->ServiceMonths();
  const auto m = months.find(id);
  const int interval = m == months.end() ? kDefaultServiceMonths : m->second;
  main += "<p>Przegląd co " + std::to_string(interval) + " mies.";
  // Either branch closes the paragraph opened above. The field's limits, 1 to 120, are those
  // SetService checks again, since a request need not come from this form.
  if (office)
    main += "</p><form method=\"post\" action=\"" + base +
            "/przeglad\" class=\"inline\"><input type=\"hidden\" name=\"csrf\" value=\"" +
            Escape(access.csrf) +
            "\"><label>Zmień na <input type=\"number\" name=\"miesiace\" min=\"1\" max=\"120\" "
            "value=\"" +
            std::to_string(interval) +
            "\"> mies.</label><button type=\"submit\">Zapisz</button></form>";
  else
    main += "</p>";
  main += (*parts)[1];
  return HtmlResponse(FrameOf(access, info->name, "", "data-live=\"" + std::to_string(id) + "\""),
                      main);
}

// Makes the parts of a panel's page that are kept and shown to others too. What it shows may
// depend on its arguments and the archive alone: anything more would have to enter the key in
// PanelPage, or one request would get what was made for another. That is why the day comes in as
// `today` and is not read from the clock here.
PageCache::Parts App::PanelPageParts(const Request& request, bool office,
                                     const archive::PanelInfo& panel,
                                     std::chrono::local_days today) {
  const archive::PanelInfo* info = &panel;
  const std::int64_t id = panel.id;
  ArchivePool::Lease archive = pool_.Take();
  const std::optional<archive::PanelFacts> facts = archive::LoadPanel(*archive, info->name);
  if (!facts) return {};  // renamed meanwhile
  const EventFilter filter = FilterOf(request);
  // The filter's dates alone shape the overview; its categories and words act on the chart and the
  // history further down.
  const archive::PanelOverview overview =
      archive::OverviewOf(facts->timeline, insight::Period{filter.from, filter.to});
  const int model = facts->history.model;
  const std::string base = "/obiekt/" + std::to_string(id);

  std::string main =
      "<h1>" + Escape(info->name) + "</h1><p class=\"facts\">" + ModelName(model) +
      " · odczytów: " + std::to_string(info->readings) +
      " · zdarzeń: " + std::to_string(info->events) +
      (info->lastReading ? " · ostatni odczyt: " + Escape(archive::LocalTime(*info->lastReading))
                         : "") +
      "</p>";
  // The links keep the filter but not the page number: a download holds all the filtered events,
  // not the page on the screen.
  main += "<p class=\"downloads\">Pobierz: <a href=\"" +
          Escape(base + "/zdarzenia.csv" + QueryWith(request, "strona", "")) +
          "\" id=\"csv\">CSV</a> <a href=\"" +
          Escape(base + "/zdarzenia.json" + QueryWith(request, "strona", "")) +
          "\" id=\"json\">JSON</a> <a href=\"" +
          Escape(base + "/raport.pdf" + QueryWith(request, "strona", "")) +
          "\" id=\"pdf\">raport PDF</a></p>";

  // The state.
  main += "<section id=\"stan\"><h2>Stan na koniec ostatniego odczytu</h2>";
  if (overview.state.open.empty()) {
    main += "<p>Nic nie jest otwarte.</p>";
  } else {
    main +=
        "<div class=\"scroll\"><table "
        "class=\"cards\"><thead><tr><th>Rodzaj</th><th>Czego</th><th>Od</th><th>Jak "
        "długo</th><th>Zdarzenie</th></tr></thead><tbody>";
    // The rows the archive window's "Stan" view and the PDF report show.
    for (const archive::OpenRow& row : archive::OpenRows(overview.state)) {
      // The row carries its kind as shown text, so it is compared with the label and not with the
      // kind itself.
      const bool red =
          row.kind == insight::KindLabel(insight::ConditionKind::kDisablement) || row.stale;
      main +=
          std::string("<tr class=\"") + (red ? "red" : "orange") + "\"><td>" + Escape(row.kind) +
          "</td><td>" + Escape(row.subject) + "</td><td>" + Escape(row.since) + "</td><td>" +
          Escape(row.openFor) +
          (row.remarks.empty() ? ""
                               : " <span class=\"note" + std::string(row.stale ? " stale" : "") +
                                     "\">" + Escape(row.remarks) + "</span>") +
          "</td><td>" + Escape(row.text) + "</td></tr>";
    }
    main += "</tbody></table></div>";
  }
  if (const std::vector<archive::RecurringRow> recurring =
          archive::RecurringRows(model, overview.recurring);
      !recurring.empty()) {
    main += "<h3>Powtarzające się</h3><ul class=\"recurring\">";
    // The first ten, in the order RecurringRows gives.
    for (std::size_t i = 0; i < recurring.size() && i < 10; ++i) {
      const archive::RecurringRow& r = recurring[i];
      main += "<li>" + Escape(r.kind) + " " + Escape(r.subject) + ": " + Escape(r.openings) +
              ", łącznie " + Escape(r.totalOpen) +
              (r.remarks.empty() ? "" : " (" + Escape(r.remarks) + ")") + "</li>";
    }
    main += "</ul>";
  }
  // Worked out from the whole timeline: the filter has no say in when the panel should be read
  // again.
  const insight::ReadAgain again = insight::MaintenanceOf(facts->timeline).readAgain;
  main += "<p class=\"read-again\" id=\"read-again\">";
  if (again.days) {
    // Without a date the advice is not marked urgent. With today 2024-06-01, a date of 2024-06-14
    // is 13 days off and urgent, 2024-06-15 is not.
    const bool urgent = again.by && *again.by - today < std::chrono::days(kUrgentDays);
    main +=
        "Odczytaj ponownie w ciągu " + std::to_string(*again.days) + " dni" +
        (again.by ? " (do " + DateText(std::chrono::sys_days(again.by->time_since_epoch())) + ")"
                  : std::string()) +
        (urgent ? " <span class=\"note urgent\">odczyt pilny</span>" : "");
  } else {
    main += "Odczytaj ponownie: brak podstaw do oceny terminu";
  }
  if (again.readingsWithLoss > 0)
    main +=
        "<br>Odczyty, przed którymi utracono zdarzenia: " + std::to_string(again.readingsWithLoss);
  main += "</p><p class=\"clock\">";
  for (const std::string& line : archive::ClockLines(overview.state.clock))
    main += Escape(line) + "<br>";
  main += "</p>";
  PageCache::Parts parts;
  // Cut here so that PanelPage can put the service interval at the end of the state section. The
  // string has been moved from, so the next line assigns to it before anything is appended.
  parts.push_back(std::move(main));
  main = "</section>";

  // The chart and the history with the filters, as the archive window
  // filters and charts them.
  const std::vector<archive::THistoryRow> rows = archive::HistoryRows(facts->history);
  // Three steps: `rows` are all the events, `filtered` those that pass, and `lines` what the table
  // shows, gap lines among them. The chart gets the full rows with the filtered ones, the table
  // the lines.
  const archive::TFilteredHistory filtered = archive::FilterHistory(facts->history, rows, filter);
  const std::vector<archive::TShownLine> lines =
      archive::ShownLines(facts->history, rows, filtered);
  main += "<section id=\"historia\"><h2>Historia</h2>" + FilterForm(request, base + "#historia");
  main += ChartSvg(archive::ChartOfRows(rows, filtered.rows, filter), request, id);
  const std::size_t page = PageNumber(request);
  const std::size_t skip = std::min(lines.size(), (page - 1) * kEventsPerPage);
  // Counts events, while the pager below counts lines: 98 events with 3 gap lines make 101 lines
  // and so 2 pages.
  main += "<p class=\"count\">" + std::to_string(filtered.rows.size()) + " zdarzeń</p>";
  main +=
      "<div class=\"scroll\"><table class=\"history cards\" "
      "id=\"history\"><thead><tr><th>Nr</th><th>Czas</th>"
      "<th>Kod</th><th>Kategoria</th><th>Zdarzenie</th></tr></thead><tbody>";
  // `skip` is already cut to the number of lines, so a page past the end gives an empty table and
  // no index out of range.
  for (std::size_t k = skip; k < std::min(lines.size(), skip + kEventsPerPage); ++k) {
    const archive::TShownLine& line = lines[k];
    // A gap is handled first and left: it takes the whole width of the table, and the event lookup
    // below is for lines that stand for an event.
    if (line.gap) {
      main += "<tr class=\"gap\"><td colspan=\"5\">" + Escape(line.text) + "</td></tr>";
      continue;
    }
    // Events are numbered from 1, their places in the vector from 0.
    const presentation::EventView v = presentation::ViewOf(
        model, facts->history.events[static_cast<std::size_t>(line.seq - 1)].key);
    main += "<tr class=\"cat-" + std::string(CategoryKey(line.category)) + "\"><td class=\"num\">" +
            std::to_string(line.seq) + "</td><td>" + Escape(EventTime(v)) +
            "</td><td class=\"num\">" + std::to_string(v.code) + "</td><td>" +
            Escape(CategoryLabel(line.category)) + "</td><td>" + Escape(line.text) + "</td></tr>";
  }
  main += "</tbody></table></div>" +
          Pager(request, page, skip + kEventsPerPage < lines.size(), lines.size(), kEventsPerPage) +
          "</section>";

  // The readings.
  main +=
      "<section id=\"odczyty\"><h2>Odczyty</h2><div class=\"scroll\"><table "
      "class=\"cards\" id=\"readings\"><thead><tr><th>Nr</th><th>Odebrany</th>"
      "<th>Urządzenie</th><th>Zdarzeń</th><th>Nowych</th></tr></thead><tbody>";
  std::vector<const archive::ReadingInfo*> readings;
  for (const auto& [rid, r] : facts->readings) readings.push_back(&r);
  // Newest first, by the time received and not by the reading's number. Pointers are sorted, so
  // the readings stay where `facts` holds them.
  std::sort(readings.begin(), readings.end(),
            [](auto* a, auto* b) { return a->receivedUtc > b->receivedUtc; });
  for (const archive::ReadingInfo* r : readings)
    main += "<tr><td class=\"num\">" + std::to_string(r->id) + "</td><td>" +
            Escape(archive::LocalTime(r->receivedUtc)) + "</td><td>" +
            Escape(DeviceShown(r->device, office)) + "</td><td class=\"num\">" +
            std::to_string(r->events) + "</td><td class=\"num\">" + std::to_string(r->newEvents) +
            "</td></tr>";
  main += "</tbody></table></div></section>";
  parts.push_back(std::move(main));
  return parts;
}

// Sends all the events that pass the filter; `strona` plays no part. "json" gives JSON and any
// other format CSV, while the file's name takes the format as given, so the caller has to pass one
// of the two.
Response App::Download(const Request& request, const Access&, std::int64_t id,
                       const std::string& format) {
  const std::optional<archive::PanelInfo> info = PanelById(id);
  if (!info) return NotFoundPage();  // gone since the authorization
  ArchivePool::Lease archive = pool_.Take();
  const std::optional<archive::PanelHistory> history = archive->History(info->name);
  if (!history) return NotFoundPage();
  const EventFilter filter = FilterOf(request);
  Response r;
  if (format == "json") {
    r.Set("Content-Type", "application/json; charset=utf-8");
    r.body = presentation::FormatHistory(*history, presentation::Format::Json, filter);
  } else {
    // The spreadsheet table the window saves: formulas guarded.
    const std::vector<archive::THistoryRow> all = archive::HistoryRows(*history);
    const std::vector<ExportRow> rows =
        archive::ExportRowsOf(*history, all, archive::FilterHistory(*history, all, filter).rows);
    AppendCsv(r.body, rows, kSpreadsheetCsv);
    r.Set("Content-Type", "text/csv; charset=utf-8");
  }
  r.Set("Content-Disposition", AttachmentHeader(info->name + "." + format));
  return r;
}

// Checks the origin and token, then the role, then the number, and writes to the store after all
// three have passed, so a refused request changes nothing.
Response App::SetService(const Request& request, const Access& access, std::int64_t id) {
  Response r;
  r.Set("Content-Type", "text/plain; charset=utf-8");
  if (!SameOrigin(request) || !SameSecret(access.csrf, request.Form("csrf"))) {
    r.status = 403;
    r.body = "Formularz wygasł\n";
    return r;
  }
  if (access.user.role != Role::kOffice) {
    r.status = 403;
    r.body = "Tylko biuro zmienia przeglądy\n";
    return r;
  }
  const std::string text = request.Form("miesiace");
  int months = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), months);
  // The whole field has to be a number: "12" passes, while "", "12a" and "1.5" do not. "-5" can be
  // read as an int and is stopped by the range.
  if (ec != std::errc() || end != text.data() + text.size() || months < 1 || months > 120) {
    r.status = 400;
    r.body = "Liczba miesięcy od 1 do 120\n";
    return r;
  }
  // No kept page has to go: PanelPage and Panels read the intervals from the store at each
  // request.
  store_->SetServiceMonths(id, months);
  // A new answer, because `r` was set up as plain text for the refusals. The 303 makes the browser
  // fetch the panel's page with GET, so reloading it does not send the form again.
  Response back;
  back.status = 303;
  back.Set("Location", "/obiekt/" + std::to_string(id));
  return back;
}

Response App::Search(const Request& request, const Access& access) {
  const EventFilter filter = FilterOf(request);
  std::string main = "<h1>Szukaj w całym archiwum</h1>" + FilterForm(request, "/szukaj");
  // An empty filter would go through the whole archive, so the page asks for one instead.
  const bool asked = !filter.PassesAll();
  if (asked) {
    std::map<std::string, std::int64_t> ids;
    // Hits name their panel, while rights and links go by id.
    for (const PanelRow& row : *SharedPanelRows()) ids[row.info.name] = row.info.id;
    const std::size_t page = PageNumber(request);
    // Not cut to a total, since none is known: a page past the last hit finds nothing and says so.
    const std::size_t skip = (page - 1) * kHitsPerPage;
    std::vector<archive::SearchHit> hits;
    std::size_t seen = 0;
    bool more = false;
    // A pool of its own, so a long search does not use up the leases the other pages take from
    // pool_.
    ArchivePool::Lease archive = searchPool_.Take();
    archive->SearchEach(presentation::SearchQueryOf(filter), [&](const archive::SearchHit& hit) {
      const auto it = ids.find(hit.panel);
      // Hits the user may not see are passed over before counting, so they neither leave a page
      // short nor show in its number.
      if (it == ids.end() || !access.MaySee(it->second)) return true;
      ++seen;
      // On page 2 the first 50 visible hits are passed over, 51 to 100 are kept, and the 101st
      // sets `more` and ends the search. That one hit further tells whether a next page exists
      // without reading the rest.
      if (seen <= skip) return true;
      if (hits.size() == kHitsPerPage) {
        more = true;
        return false;
      }
      hits.push_back(hit);
      return true;
    });
    main +=
        "<div class=\"scroll\"><table "
        "class=\"cards\" id=\"hits\"><thead><tr><th>Czas</th><th>Obiekt</th><th>Kategoria</th>"
        "<th>Zdarzenie</th></tr></thead><tbody>";
    for (const archive::SearchHit& hit : hits) {
      const presentation::EventView v = presentation::ViewOf(hit.model, hit.key);
      // Each kept hit was found in `ids` above, so this lookup adds no entry.
      main += "<tr><td>" + Escape(EventTime(v)) + "</td><td><a href=\"/obiekt/" +
              std::to_string(ids[hit.panel]) + "\">" + Escape(hit.panel) + "</a></td><td>" +
              Escape(CategoryLabel(v.category)) + "</td><td>" + Escape(v.text) + "</td></tr>";
    }
    if (hits.empty()) main += "<tr><td colspan=\"4\">Nic nie znaleziono.</td></tr>";
    main += "</tbody></table></div>" + Pager(request, page, more, 0, kHitsPerPage);
  } else {
    main += "<p>Podaj tekst, daty lub kategorie.</p>";
  }
  return HtmlResponse(FrameOf(access, "Szukaj", "szukaj"), main);
}

Response App::Pdf(const Request& request, const Access&, std::int64_t id) {
  const std::optional<archive::PanelInfo> info = PanelById(id);
  if (!info) return NotFoundPage();  // gone since the authorization
  Response r;
  r.Set("Content-Type", "text/plain; charset=utf-8");
  // At most two reports are made at a time.
  if (pdfsRunning_.fetch_add(1) >= 2) {
    // A request turned away was counted too and has to take itself off, or the places would fill
    // up for good.
    --pdfsRunning_;
    r.status = 503;
    r.Set("Retry-After", "5");
    r.body = "Trwa tworzenie innych raportów; spróbuj za chwilę.\n";
    return r;
  }
  // Each value is an element of its own, so a search text with spaces stays one argument.
  std::vector<std::string> args{"--archive", config_.archive, "--panel", std::to_string(id)};
  const EventFilter filter = FilterOf(request);
  // The parsed filter decides whether a date is passed on, so one that could not be read is left
  // out; the text itself goes as the request gave it. Categories are written from the parsed ones,
  // so unknown keys do not get through.
  if (filter.from) args.insert(args.end(), {"--from", request.Query("od")});
  if (filter.to) args.insert(args.end(), {"--to", request.Query("do")});
  for (const EventCategory category : filter.categories)
    args.insert(args.end(), {"--category", std::string(CategoryKey(category))});
  if (!filter.words.Empty()) args.insert(args.end(), {"--text", request.Query("tekst")});
  // A list built from nothing: the report tool gets these two and, of the server's variables, the
  // ones named below that are set. Qt's offscreen platform needs no display, which a server may
  // not have.
  std::vector<std::string> environment{"QT_QPA_PLATFORM=offscreen", "LANG=C.UTF-8"};
  for (const char* key : {"PGHOST", "PGPORT", "PGUSER", "PGPASSFILE", "PGPASSWORD", "PGDATABASE",
                          "PGSSLMODE", "HOME", "TZ", "KELVO_LOCALEDIR"})
    if (const char* value = std::getenv(key)) environment.push_back(std::string(key) + "=" + value);
  const ToolResult result =
      RunTool(reportTool_, args, environment, std::chrono::seconds(60), 64 * 1024 * 1024);
  // Given back before the result is looked at, so the failure below and the success share this one
  // line.
  --pdfsRunning_;
  // Exit code 0 is not enough: the output also has to begin as a PDF does, or an error text would
  // be saved as a report.
  if (!result.finished || result.exitCode != 0 || !result.out.starts_with("%PDF")) {
    // The reason goes to the server's log, with passwords masked; the user gets a general
    // sentence.
    std::fprintf(stderr, "kelvo-web: the report of panel %lld: %s\n", static_cast<long long>(id),
                 result.finished ? archive::MaskPassword(result.err).c_str()
                                 : "did not finish (time limit, or it did not start)");
    r.status = 500;
    r.body = "Nie udało się utworzyć raportu PDF.\n";
    return r;
  }
  // The type set at the start was for the messages in plain text; from here the body is the
  // report.
  r.Set("Content-Type", "application/pdf");
  r.Set("Content-Disposition", AttachmentHeader(info->name + ".pdf"));
  r.body = result.out;
  return r;
}

}  // namespace kelvo::web
