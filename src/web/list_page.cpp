// Obiekty, the panel list: a row per panel with its open conditions, its
// last reading and what needs doing (a service overdue, a reading urgent),
// filtered by name, by what is open and by what needs doing; the rows kept
// until the archive changes.

#include <algorithm>

#include "archive/panel_facts.h"
#include "archive/panel_insight.h"
#include "archive/stored_state.h"
#include "common/text_fold.h"
#include "insight/event_role.h"
#include "insight/read_again.h"
#include "presentation/archive_texts.h"
#include "web/app.h"
#include "web/html.h"
#include "web/page_parts.h"

using kelvo::presentation::PanelModelName;

namespace kelvo::web {
namespace {

// The pager at the end of the page is given the same number, so the rows cut out here and the page
// links agree.
constexpr std::size_t kPanelsPerPage = 50;
using archive::TimePoint;

// The panel's own clock over its last events, from its history (asked only
// for a panel whose readings tell no rate: one reading, or all in a second).
std::optional<insight::PanelClockSpan> ClockSpanOf(archive::Archive& archive,
                                                   const std::string& panel) {
  // A panel the archive gives no history for has no span, which is passed on to the estimate as an
  // empty optional.
  const std::optional<archive::PanelHistory> history = archive.History(panel);
  if (!history) return std::nullopt;
  const insight::PanelTimeline timeline = archive::TimelineOf(*history, {});
  // The replay runs over the full number of events in the timeline, so the span is taken from its
  // end state and not from some point midway.
  return insight::PanelClockSpanOf(insight::Replay(timeline, timeline.events.size()));
}

// A panel never read counts as overdue. A month here is the calendar's average length, not a step
// to the same day of a later month: 12 of them make 365.2425 days, and a reading exactly that old
// is not overdue yet.
bool Overdue(const PanelRow& row, int months, TimePoint now) {
  if (!row.info.lastReading) return true;
  return now - *row.info.lastReading > std::chrono::months(months);
}

int OpenCount(const PanelRow& row, insight::ConditionKind kind) {
  return row.open[static_cast<std::size_t>(kind)];
}

// The name and label go into the markup unescaped, so they must be fixed texts. Only the value "1"
// ticks the box, the same test Panels makes for its filters, so the form shows what was applied.
std::string Checkbox(const Request& request, const char* name, const char* label) {
  return std::string("<label class=\"check\"><input type=\"checkbox\" name=\"") + name +
         "\" value=\"1\"" + (request.Query(name) == "1" ? " checked" : "") + "> " + label +
         "</label>";
}

}  // namespace

// Gives the caller a copy of its own; a caller that only reads can spare the copy with
// SharedPanelRows.
std::vector<PanelRow> App::PanelRows() {
  return *SharedPanelRows();
}

std::shared_ptr<const std::vector<PanelRow>> App::SharedPanelRows() {
  {
    // This lock covers only the look at the cache, never the reading of the archive, so it is held
    // briefly even while another thread is making new rows.
    std::lock_guard lock(cacheMutex_);
    if (cachedCount_ && *cachedCount_ == generation_.load()) return cachedRows_;
  }
  // One reading of the whole archive at a time (commits in quick succession
  // would otherwise start one for every request): the others wait for it.
  std::lock_guard making(rowsMaking_);
  {
    // Looked at again because whoever held rowsMaking_ before may have just made these rows;
    // without this each waiting request would read the archive once more.
    std::lock_guard lock(cacheMutex_);
    if (cachedCount_ && *cachedCount_ == generation_.load()) return cachedRows_;
  }
  // Taken before the archive is read. If the generation moves on meanwhile, the rows are stored
  // under the older number and the next request makes them anew; taken afterwards, it could mark
  // old rows as current.
  const std::uint64_t generation = generation_;
  ArchivePool::Lease archive = pool_.Take();
  std::vector<PanelRow> rows;
  // Positions and not pointers, since the vector moves its rows as it grows.
  std::map<std::string, std::size_t> index;
  // Of the readings, what the list needs: the device of each panel's last
  // one, and for when to read again the last readings stitched into its
  // history (complete, of its model), in their order.
  std::vector<std::vector<insight::ReadingBrought>> stitched;
  for (archive::PanelSummary& summary : archive->PanelSummaries(insight::kRateReadings)) {
    // Must come before the push and the move below: the size is still the new row's position (0
    // for the first panel), and the name is still in the summary.
    index[summary.info.name] = rows.size();
    rows.push_back({});
    rows.back().info = std::move(summary.info);
    rows.back().device = std::move(summary.device);
    // Added even for a panel with no stitched readings, so that stitched[i] belongs to rows[i] in
    // the loop further down.
    std::vector<insight::ReadingBrought>& brought = stitched.emplace_back();
    for (const archive::PanelSummary::Stitched& r : summary.lastStitched) {
      const auto utc = std::chrono::floor<std::chrono::seconds>(r.receivedUtc);
      brought.push_back({{r.id, utc, archive::LocalOf(utc)}, r.newEvents});
    }
  }
  // The panel page's rule: only a panel whose readings tell no rate has its
  // history read, for its clock.
  for (std::size_t i = 0; i < rows.size(); ++i)
    rows[i].readAgain = insight::EstimateReadAgain(
        stitched[i], [&] { return ClockSpanOf(*archive, rows[i].info.name); });
  for (const archive::PanelStateEntry& entry : archive->PanelStates(archive::KindsMask({}))) {
    // States come from a separate query and are matched by panel name; one without a row from the
    // summaries is passed over.
    const auto it = index.find(entry.panel);
    if (it == index.end()) continue;
    PanelRow& row = rows[it->second];
    // A fresh entry is answered from what is kept, or as nothing open when nothing is kept; only
    // one that is not fresh costs a computation from the archive. Left empty, the state is
    // unknown, which the page shows as "?".
    std::optional<insight::PanelState> state;
    if (entry.fresh && entry.kept)
      state = entry.kept->running.State();
    else if (entry.fresh)
      state = insight::PanelState{};  // nothing open
    else
      state = archive::PanelStateNow(*archive, entry.panel);
    row.stateKnown = state.has_value();
    if (!state) continue;
    for (const insight::OpenCondition& c : state->open) {
      ++row.open[static_cast<std::size_t>(c.kind)];
      row.stale = row.stale || c.stale;
    }
  }
  // Taken while rowsMaking_ is still held. Code needing both must lock them in this order, or two
  // threads could wait for each other.
  std::lock_guard lock(cacheMutex_);
  // A new vector replaces the old one and nobody changes it afterwards; a request still showing
  // the old rows keeps them alive through its own pointer.
  cachedRows_ = std::make_shared<const std::vector<PanelRow>>(std::move(rows));
  cachedCount_ = generation;
  return cachedRows_;
}

Response App::Panels(const Request& request, const Access& access) {
  CurrentGeneration();  // a change committed before this request is shown
  // Must live until the page is built, because `shown` holds plain pointers into this vector.
  const std::shared_ptr<const std::vector<PanelRow>> rows = SharedPanelRows();
  const std::vector<PanelRow>& all = *rows;
  const std::map<std::int64_t, int> months = store_->ServiceMonths();
  const TimePoint now =
      std::chrono::time_point_cast<std::chrono::milliseconds>(archive::Clock::now());
  const std::chrono::local_days today = std::chrono::floor<std::chrono::days>(
      archive::LocalOf(std::chrono::floor<std::chrono::seconds>(now)));
  const SearchWords words(request.Query("q"));
  const bool onlyOpen = request.Query("otwarte") == "1";
  const bool onlyOverdue = request.Query("zalegly") == "1";
  const bool onlyUrgent = request.Query("pilny") == "1";
  std::vector<const PanelRow*> shown;
  for (const PanelRow& row : all) {
    // The cached rows are common to all users, so each request has to drop here what its user may
    // not see.
    if (!access.MaySee(row.info.id)) continue;
    if (!words.Matches(row.info.name)) continue;
    // Conditions of other kinds do not count for this filter, though the table lists them.
    if (onlyOpen && OpenCount(row, insight::ConditionKind::Disablement) == 0 &&
        OpenCount(row, insight::ConditionKind::Fault) == 0)
      continue;
    const auto m = months.find(row.info.id);
    if (onlyOverdue && !Overdue(row, m == months.end() ? kDefaultServiceMonths : m->second, now))
      continue;
    if (onlyUrgent && !insight::ReadingUrgent(row.readAgain, today)) continue;
    shown.push_back(&row);
  }
  const std::size_t page = PageNumber(request);
  // Both ends are held to the size of the list. With 120 rows, page 3 shows rows 100 to 119, and
  // page 4 starts and ends at 120, giving an empty table.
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
  // The second number counts the panels this user may see, before any filter, and not all that the
  // archive holds.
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
    const int disabled = OpenCount(row, insight::ConditionKind::Disablement);
    const int faults = OpenCount(row, insight::ConditionKind::Fault);
    // Red wins over orange: one fault alone gives orange, but a fault in a row with a stale
    // condition gives red.
    const char* mark = disabled > 0 || row.stale ? "red" : faults > 0 ? "orange" : "";
    std::string open;
    for (const insight::ConditionKind kind : insight::kAllConditionKinds) {
      const int n = OpenCount(row, kind);
      if (n > 0)
        open += "<span class=\"kind " + std::string(insight::KindKey(kind)) + "\">" +
                Escape(insight::KindLabel(kind)) + ": " + std::to_string(n) + "</span> ";
    }
    if (!row.stateKnown) open = "?";
    const auto m = months.find(row.info.id);
    std::string notes;
    if (Overdue(row, m == months.end() ? kDefaultServiceMonths : m->second, now))
      notes += "<span class=\"note overdue\">przegląd zaległy</span> ";
    if (insight::ReadingUrgent(row.readAgain, today))
      notes += "<span class=\"note urgent\">odczyt pilny</span> ";
    if (row.stale) notes += "<span class=\"note stale\">długo otwarte</span>";
    main +=
        std::string("<tr class=\"") + mark + "\" data-panel=\"" + std::to_string(row.info.id) +
        "\"><td><a href=\"/obiekt/" + std::to_string(row.info.id) + "\">" + Escape(row.info.name) +
        "</a></td><td>" + PanelModelName(row.info.model) + "</td><td>" +
        (row.info.lastReading
             ? Escape(archive::LocalTime(*row.info.lastReading)) + "<br><small>" +
                   Escape(DeviceShown(row.device, access.user.role == Role::Office)) + "</small>"
             : "–") +
        "</td><td class=\"num\">" + std::to_string(row.info.events) + "</td><td>" + open +
        "</td><td>" + notes + "</td></tr>";
  }
  main += "</tbody></table></div>" +
          Pager(request, page, last < shown.size(), shown.size(), kPanelsPerPage);
  return HtmlResponse(FrameOf(access, "Obiekty", "obiekty", "data-live=\"all\""), main);
}

}  // namespace kelvo::web
