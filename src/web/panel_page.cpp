// Obiekt, a panel's page: its facts and downloads, its state, what recurs,
// when to read it again and its clock (kept per role, day and query), the
// chart and the history with the filters, and its readings; and the
// office's change of its service interval.

#include <algorithm>
#include <charconv>

#include "archive/panel_facts.h"
#include "archive/panel_insight.h"
#include "insight/event_role.h"
#include "insight/read_again.h"
#include "presentation/archive_texts.h"
#include "presentation/history_format.h"
#include "presentation/history_rows.h"
#include "presentation/state_rows.h"
#include "web/app.h"
#include "web/chart_svg.h"
#include "web/html.h"
#include "web/page_parts.h"
#include "web/passwords.h"

using kelvo::presentation::PanelModelName;

namespace kelvo::web {
namespace {

// Counted in table lines, so a gap line takes up a place just as an event does. The slice of the
// history and the pager both use it and must agree.
constexpr std::size_t kEventsPerPage = 100;

}  // namespace

// Joins two cached halves of HTML around the service interval, which is rendered afresh here
// because it can change without the archive and its form carries the session's token. The access
// check has already happened when this runs; the panel may still vanish afterwards, hence the two
// not-found exits.
Response App::PanelPage(const Request& request, const Access& access, std::int64_t id) {
  // The generation first: what is read below is at least as new.
  const std::uint64_t generation = CurrentGeneration();
  const std::optional<archive::PanelInfo> info = PanelById(id);
  if (!info) return NotFoundPage();  // gone since the authorization
  // Floored after the conversion to local time, so the day turns at local midnight. At 23:30 UTC
  // in a zone two hours ahead it is 01:30, and today is already the next date.
  const auto today = std::chrono::floor<std::chrono::days>(
      archive::LocalOf(std::chrono::floor<std::chrono::seconds>(archive::Clock::now())));
  // What the kept parts depend on besides the archive: the panel, the role
  // (a viewer sees no paths), the day (a reading gets urgent) and the whole
  // query (the links carry it). Nothing of the user or the session: those
  // parts are made at every request.
  const bool office = access.user.role == Role::Office;
  // Going through the day count to sys_days keeps the calendar date as it is; no zone shift is
  // applied. Whatever else PanelPageParts comes to depend on must be added to this key, or one
  // reader gets a page made for another.
  std::string key = std::to_string(id) + (office ? " office " : " viewer ") +
                    DateText(std::chrono::sys_days(today.time_since_epoch())) + " ";
  // Names and values are encoded so that an & or = inside a value cannot pass for a separator.
  // Page 2 of panel 7 for the office gives "7 office ", the date, then "strona=2&".
  for (const auto& [k, v] : request.query) key += UrlEncode(k) + "=" + UrlEncode(v) + "&";
  // The lambda captures by reference, so it may run only while this call is active.
  const PageCache::Value parts = panelPages_.Get(
      key, generation, [&] { return PanelPageParts(request, office, *info, today); });
  if (parts->empty()) return NotFoundPage();  // renamed meanwhile
  const std::string base = "/obiekt/" + std::to_string(id);
  // A copy, since the text is extended below while the kept part has to stay unchanged for later
  // requests. This half ends inside the open "stan" section, so the interval lands in it.
  std::string main = (*parts)[0];
  const std::map<std::int64_t, int> months = store_->ServiceMonths();
  const auto m = months.find(id);
  // A panel with no stored interval shows the default, and the form is prefilled with that same
  // number.
  const int interval = m == months.end() ? kDefaultServiceMonths : m->second;
  main += "<p>Przegląd co " + std::to_string(interval) + " mies.";
  // Hiding the form from viewers is only presentation; SetService checks the role again.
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
  // Begins with the tag that closes the "stan" section, so nothing may be appended after it that
  // belongs to the state.
  main += (*parts)[1];
  return HtmlResponse(FrameOf(access, info->name, "", "data-live=\"" + std::to_string(id) + "\""),
                      main);
}

// Returns either exactly two parts, split where the service interval goes, or none when the panel
// cannot be loaded; PanelPage relies on that when it indexes them. The result is shared between
// users of one role, so nothing personal or tied to a session may enter it.
PageCache::Parts App::PanelPageParts(const Request& request, bool office,
                                     const archive::PanelInfo& panel,
                                     std::chrono::local_days today) {
  const archive::PanelInfo* info = &panel;
  const std::int64_t id = panel.id;
  ArchivePool::Lease archive = pool_.Take();
  // Looked up by name, while the caller found the panel by id; a rename between the two reads
  // therefore ends here without facts.
  const std::optional<archive::PanelFacts> facts = archive::LoadPanel(*archive, info->name);
  if (!facts) return {};  // renamed meanwhile
  const EventFilter filter = FilterOf(request);
  // The filter's period goes into this overview, whereas ReadAgainOf below gets the timeline
  // without it, so the advice on the next reading does not move with the filter.
  const archive::PanelOverview overview =
      archive::OverviewOf(facts->timeline, insight::Period{filter.from, filter.to});
  const int model = facts->history.model;
  const std::string base = "/obiekt/" + std::to_string(id);

  std::string main =
      "<h1>" + Escape(info->name) + "</h1><p class=\"facts\">" + PanelModelName(model) +
      " · odczytów: " + std::to_string(info->readings) +
      " · zdarzeń: " + std::to_string(info->events) +
      (info->lastReading ? " · ostatni odczyt: " + Escape(archive::LocalTime(*info->lastReading))
                         : "") +
      "</p>";
  // The downloads carry the current query with "strona" emptied: the filters apply to them, the
  // page of the table does not.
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
    for (const presentation::OpenRow& row : presentation::OpenRows(overview.state)) {
      // Staleness alone is enough for red, whatever the kind; a row that is neither stale nor a
      // disablement is orange.
      const bool red = row.kind == insight::ConditionKind::Disablement || row.stale;
      main +=
          std::string("<tr class=\"") + (red ? "red" : "orange") + "\"><td>" +
          Escape(insight::KindLabel(row.kind)) + "</td><td>" + Escape(row.subject) + "</td><td>" +
          Escape(row.since) + "</td><td>" + Escape(row.openFor) +
          (row.remarks.empty() ? ""
                               : " <span class=\"note" + std::string(row.stale ? " stale" : "") +
                                     "\">" + Escape(row.remarks) + "</span>") +
          "</td><td>" + Escape(row.text) + "</td></tr>";
    }
    main += "</tbody></table></div>";
  }
  if (const std::vector<presentation::RecurringRow> recurring =
          presentation::RecurringRows(model, overview.recurring);
      !recurring.empty()) {
    main += "<h3>Powtarzające się</h3><ul class=\"recurring\">";
    // At most ten entries, in the order RecurringRows gives them: of 14 rows the first 10 are
    // listed.
    for (std::size_t i = 0; i < recurring.size() && i < 10; ++i) {
      const presentation::RecurringRow& r = recurring[i];
      main += "<li>" + Escape(insight::KindLabel(r.kind)) + " " + Escape(r.subject) + ": " +
              Escape(r.openings) + ", łącznie " + Escape(r.totalOpen) +
              (r.remarks.empty() ? "" : " (" + Escape(r.remarks) + ")") + "</li>";
    }
    main += "</ul>";
  }
  const insight::ReadAgain again = insight::ReadAgainOf(facts->timeline);
  main += "<p class=\"read-again\" id=\"read-again\">";
  // Tests whether there is a value, not its size, so a term of 0 days is still printed. The date
  // in brackets has its own test and is left out when absent.
  if (again.days) {
    const bool urgent = insight::ReadingUrgent(again, today);
    main +=
        "Odczytaj ponownie w ciągu " + std::to_string(*again.days) + " dni" +
        (again.by ? " (do " + DateText(std::chrono::sys_days(again.by->time_since_epoch())) + ")"
                  : std::string()) +
        (urgent ? " <span class=\"note urgent\">odczyt pilny</span>" : "");
  } else {
    main += "Odczytaj ponownie: brak podstaw do oceny terminu";
  }
  // Independent of the term above: losses are reported even when no term could be given.
  if (again.readingsWithLoss > 0)
    main +=
        "<br>Odczyty, przed którymi utracono zdarzenia: " + std::to_string(again.readingsWithLoss);
  main += "</p><p class=\"clock\">";
  for (const std::string& line : archive::ClockLines(overview.state.clock))
    main += Escape(line) + "<br>";
  main += "</p>";
  PageCache::Parts parts;
  parts.push_back(std::move(main));
  // The string was moved from, so it gets a new value before anything is appended. The second part
  // starts here.
  main = "</section>";

  // The chart and the history with the filters, as the archive window
  // filters and charts them.
  const std::vector<presentation::HistoryRow> rows = presentation::HistoryRows(facts->history);
  const presentation::FilteredHistoryRows filtered =
      presentation::FilterHistory(facts->history, rows, filter);
  // These lines hold the filtered events together with the gap lines; paging works on them, not on
  // the events.
  const std::vector<presentation::ShownHistoryLine> lines =
      presentation::ShownLines(facts->history, rows, filtered);
  main += "<section id=\"historia\"><h2>Historia</h2>" + FilterForm(request, base + "#historia");
  main += ChartSvg(presentation::ChartOfRows(rows, filtered.rows, filter), request, id);
  const std::size_t page = PageNumber(request);
  // Pages count from 1. With 250 lines, page 3 starts at 200 and shows 50; page 4 would start at
  // 300, is held at 250 and gives an empty table instead of reading past the end.
  const std::size_t skip = std::min(lines.size(), (page - 1) * kEventsPerPage);
  // Events only, so it can differ from what the pager counts: 95 events with 10 gaps say 95 here
  // but fill 105 lines, which is two pages.
  main += "<p class=\"count\">" + std::to_string(filtered.rows.size()) + " zdarzeń</p>";
  main +=
      "<div class=\"scroll\"><table class=\"history cards\" "
      "id=\"history\"><thead><tr><th>Nr</th><th>Czas</th>"
      "<th>Kod</th><th>Kategoria</th><th>Zdarzenie</th></tr></thead><tbody>";
  for (std::size_t k = skip; k < std::min(lines.size(), skip + kEventsPerPage); ++k) {
    const presentation::ShownHistoryLine& line = lines[k];
    // Handled before the lookup below, which needs the sequence number of a real event.
    if (line.gap) {
      main += "<tr class=\"gap\"><td colspan=\"5\">" + Escape(line.text) + "</td></tr>";
      continue;
    }
    // Sequence numbers start at 1 and the vector at 0, so event 1 is read from index 0.
    const presentation::EventView v = presentation::ViewOf(
        model, facts->history.events[static_cast<std::size_t>(line.seq - 1)].key);
    main += "<tr class=\"cat-" + std::string(CategoryKey(line.category)) + "\"><td class=\"num\">" +
            std::to_string(line.seq) + "</td><td>" + Escape(EventTime(v)) +
            "</td><td class=\"num\">" + std::to_string(v.code) + "</td><td>" +
            Escape(CategoryLabel(line.category)) + "</td><td>" + Escape(line.text) + "</td></tr>";
  }
  // A next page exists only if a line lies beyond this one: on page 2, 200 lines give none and 201
  // give one.
  main += "</tbody></table></div>" +
          Pager(request, page, skip + kEventsPerPage < lines.size(), lines.size(), kEventsPerPage) +
          "</section>";

  // The readings.
  main +=
      "<section id=\"odczyty\"><h2>Odczyty</h2><div class=\"scroll\"><table "
      "class=\"cards\" id=\"readings\"><thead><tr><th>Nr</th><th>Odebrany</th>"
      "<th>Urządzenie</th><th>Zdarzeń</th><th>Nowych</th></tr></thead><tbody>";
  // Pointers into the loaded facts, which spares copying the readings; they hold as long as facts
  // does.
  std::vector<const archive::ReadingInfo*> readings;
  for (const auto& [rid, r] : facts->readings) readings.push_back(&r);
  // Newest first. Readings received at the same moment have no fixed order among themselves, as
  // std::sort is not stable.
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

// Checks the request's origin and token, then the role, then the value, and returns at the first
// failure, so the store is untouched unless all have passed.
Response App::SetService(const Request& request, const Access& access, std::int64_t id) {
  Response r;
  r.Set("Content-Type", "text/plain; charset=utf-8");
  if (!SameOrigin(request) || !SameSecret(access.csrf, request.Form("csrf"))) {
    r.status = 403;
    r.body = "Formularz wygasł\n";
    return r;
  }
  if (access.user.role != Role::Office) {
    r.status = 403;
    r.body = "Tylko biuro zmienia przeglądy\n";
    return r;
  }
  const std::string text = request.Form("miesiace");
  int months = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), months);
  // The whole text must be one number: "12a" stops before the end, while an empty text, " 12" and
  // "+5" fail to parse, and a number too large for int sets the error code. The bounds repeat
  // those of the form, which a request can bypass.
  if (ec != std::errc() || end != text.data() + text.size() || months < 1 || months > 120) {
    r.status = 400;
    r.body = "Liczba miesięcy od 1 do 120\n";
    return r;
  }
  store_->SetServiceMonths(id, months);
  Response back;
  // 303 makes the browser fetch the panel's page with GET, so reloading it does not send the form
  // again.
  back.status = 303;
  back.Set("Location", "/obiekt/" + std::to_string(id));
  return back;
}

}  // namespace kelvo::web
