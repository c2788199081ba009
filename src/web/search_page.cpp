// Szukaj, the archive-wide search, and the history filter of a request
// (od, do, kat, tekst) that the search, the panel page and the downloads
// read, with its form.

#include <algorithm>

#include "presentation/history_format.h"
#include "web/app.h"
#include "web/html.h"
#include "web/page_parts.h"

namespace kelvo::web {
namespace {

constexpr std::size_t kHitsPerPage = 50;

}  // namespace

// The history filter of a request: od, do (YYYY-MM-DD), kat (category keys), tekst.
EventFilter FilterOf(const Request& request) {
  EventFilter filter;
  filter.from = ParseFilterDate(request.Query("od"));
  filter.to = ParseFilterDate(request.Query("do"));
  // Unknown keys are dropped without an error, so kat=xyz alone leaves the categories empty.
  for (const std::string& key : request.QueryAll("kat"))
    if (const auto category = CategoryFromKey(key)) filter.categories.push_back(*category);
  filter.words = SearchWords(request.Query("tekst"));
  return filter;
}

// Fills the fields from the raw query and not from the parsed filter, so a date or word that could
// not be used is still shown as it was typed. Those texts come from the request and must pass
// through Escape.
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
    const std::string key(CategoryKey(category));
    const bool on = std::find(chosen.begin(), chosen.end(), key) != chosen.end();
    out += "<label class=\"check\"><input type=\"checkbox\" name=\"kat\" value=\"" + key + "\"" +
           (on ? " checked" : "") + "> " + Escape(CategoryLabel(category)) + "</label>";
  }
  return out + "</fieldset><button type=\"submit\">Filtruj</button></form>";
}

Response App::Search(const Request& request, const Access& access) {
  const EventFilter filter = FilterOf(request);
  std::string main = "<h1>Szukaj w całym archiwum</h1>" + FilterForm(request, "/szukaj");
  // An empty filter would match the whole archive, so the first visit shows only the form and a
  // hint.
  const bool asked = !filter.PassesAll();
  if (asked) {
    // A hit names its panel, while access rights and links go by id; this map leads from one to
    // the other.
    std::map<std::string, std::int64_t> ids;
    for (const PanelRow& row : *SharedPanelRows()) ids[row.info.name] = row.info.id;
    const std::size_t page = PageNumber(request);
    // Page 3 skips 100 hits and shows numbers 101 to 150. PageNumber has to give at least 1, since
    // 0 would wrap around in this unsigned arithmetic.
    const std::size_t skip = (page - 1) * kHitsPerPage;
    std::vector<archive::SearchHit> hits;
    std::size_t seen = 0;
    bool more = false;
    ArchivePool::Lease archive = searchPool_.Take();
    archive->SearchEach(presentation::SearchQueryOf(filter), [&](const archive::SearchHit& hit) {
      const auto it = ids.find(hit.panel);
      // Checked before counting, so hits on panels the user may not see affect neither the page's
      // contents nor the sign that more follow. Hits on panels missing from the map are passed
      // over as well.
      if (it == ids.end() || !access.MaySee(it->second)) return true;
      ++seen;
      if (seen <= skip) return true;
      // Reached with the 51st visible hit after the skipped ones: it is not shown, but proves that
      // a next page exists, and returning false ends the search without a total count.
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
      // The lookup in `ids` below adds nothing to the map, because the search kept only hits whose
      // panel was found there.
      const presentation::EventView v = presentation::ViewOf(hit.model, hit.key);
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

}  // namespace kelvo::web
