/*
 * Works out an event's date and category once per history, then answers each filter change from
 * those rows. HistoryRows builds the rows, FilterHistory picks positions in them, and ChartOfRows,
 * ExportRowsOf and ShownLines turn those positions into a chart, an export and a list. Positions
 * and row indexes hold only for the history and rows they were made from, so the same objects must
 * be passed all the way through. Everything is kept oldest first; the export and the list walk it
 * backwards to show the newest first.
 */
#include "presentation/history_rows.h"

#include <algorithm>

#include "archive/capture_decode.h"
#include "archive/stitch.h"
#include "presentation/archive_texts.h"
#include "presentation/history_format.h"

namespace kelvo::presentation {

using namespace kelvo::archive;
namespace {

// The slot of a category in CategoryCounts. A category missing from kAllEventCategories would give
// the array's size, one past the last slot, so every category a row can carry must be listed
// there.
std::size_t CategoryIndex(EventCategory category) {
  return static_cast<std::size_t>(
      std::find(kAllEventCategories.begin(), kAllEventCategories.end(), category) -
      kAllEventCategories.begin());
}

}  // namespace

int ModelCodeOfNumber(int modelNumber) {
  const auto model = ModelOfNumber(modelNumber);
  return model ? Traits(*model).code : 0;
}

std::vector<HistoryRow> HistoryRows(const PanelHistory& history) {
  const int modelCode = ModelCodeOfNumber(history.model);
  std::vector<HistoryRow> rows;
  rows.reserve(history.events.size());
  for (std::size_t i = 0; i < history.events.size(); ++i) {
    HistoryRow row;
    row.index = i;
    row.code = CodeOf(history.events[i].key);
    // Code 0 means the model number is unknown, so there is no catalogue to classify the event by.
    row.category = modelCode != 0 ? CategoryOf(modelCode, row.code) : EventCategory::Other;
    row.date = CalendarDate(DecodeTime(RecordOf(history.events[i].key)));
    rows.push_back(row);
  }
  return rows;
}

FilteredHistoryRows FilterHistory(const PanelHistory& history, const std::vector<HistoryRow>& rows,
                                  const EventFilter& filter, bool noCategory) {
  const int modelCode = ModelCodeOfNumber(history.model);
  // The same filter without its categories, for the category counts.
  EventFilter anyCategory = filter;
  anyCategory.categories.clear();
  const auto wanted = [&](EventCategory category) {
    // Tested before the list, because an empty list means every category and would let all events
    // through.
    if (noCategory) return false;
    return filter.categories.empty() ||
           std::find(filter.categories.begin(), filter.categories.end(), category) !=
               filter.categories.end();
  };
  std::array<bool, kAllEventCategories.size()> categoryWanted{};
  for (std::size_t c = 0; c < kAllEventCategories.size(); ++c)
    categoryWanted[c] = wanted(kAllEventCategories[c]);

  FilteredHistoryRows result;
  result.rows.reserve(rows.size());
  const bool passesAll = anyCategory.PassesAll();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const HistoryRow& row = rows[i];
    // Without a known model every row is matched against the same catalogue text, so the words of
    // the filter pass or fail all rows alike and only the dates tell them apart.
    const bool passes =
        passesAll ||
        (modelCode != 0 ? anyCategory.MatchesCatalogueEvent(modelCode, row.code, row.date)
                        : anyCategory.Matches(row.date, row.category, CatalogueSearchText(1, 0)));
    if (!passes) continue;
    const std::size_t c = CategoryIndex(row.category);
    // Counted before the category test: if 5 events of one category and 3 of another pass the
    // dates and words and only the first is wanted, the counts are 5 and 3 but 5 rows are shown.
    ++result.byCategory[c];
    if (categoryWanted[c]) result.rows.push_back(i);
  }

  // Gaps between shown events: the gap after seq s stands between the shown
  // events with seq <= s and those with seq > s.
  std::size_t next = 0;  // first shown row with seq > the gap's afterSeq
  // `next` only moves forward, so events must be in rising seq and gaps in rising afterSeq. With
  // events 3, 7 and 9 shown, a gap after 2 leaves next at 0 and is dropped, one after 5 stops at 7
  // and is kept, and one after 9 runs off the end and is dropped.
  for (std::size_t g = 0; g < history.gaps.size(); ++g) {
    const auto after = static_cast<std::int64_t>(history.gaps[g].afterSeq);
    while (next < result.rows.size() && history.events[rows[result.rows[next]].index].seq <= after)
      ++next;
    if (next > 0 && next < result.rows.size()) result.gaps.push_back(g);
  }
  return result;
}

EventChart ChartOfRows(const std::vector<HistoryRow>& rows, const std::vector<std::size_t>& shown,
                       const EventFilter& filter) {
  std::vector<ChartEvent> events;
  events.reserve(shown.size());
  // Rows without a valid date are handed over too, with the date empty.
  for (std::size_t i : shown) events.push_back({rows[i].date, rows[i].category});
  return BuildEventChart(events, filter.from, filter.to);
}

ExportRow ExportRowOf(const PanelHistory& history, const HistoryEntry& entry) {
  const EventView view = ViewOf(history.model, entry.key);
  ExportRow row;
  row.number = static_cast<int>(entry.seq);
  row.stamp = view.stamp;
  row.time = view.time;
  row.code = view.code;
  const int modelCode = ModelCodeOfNumber(history.model);
  row.category = modelCode != 0 ? CategoryOf(modelCode, view.code) : EventCategory::Other;
  row.text = view.text;
  return row;
}

std::vector<ExportRow> ExportRowsOf(const PanelHistory& history,
                                    const std::vector<HistoryRow>& rows,
                                    const std::vector<std::size_t>& shown) {
  std::vector<ExportRow> out;
  out.reserve(shown.size());
  for (auto it = shown.rbegin(); it != shown.rend(); ++it)
    out.push_back(ExportRowOf(history, history.events[rows[*it].index]));
  return out;
}

std::vector<ShownHistoryLine> ShownLines(const PanelHistory& history,
                                         const std::vector<HistoryRow>& rows,
                                         const FilteredHistoryRows& filtered) {
  std::vector<ShownHistoryLine> lines;
  lines.reserve(filtered.rows.size() + filtered.gaps.size());
  // One past the newest gap not yet placed; it counts down as the events are walked from newest to
  // oldest.
  std::size_t gap = filtered.gaps.size();
  for (auto it = filtered.rows.rbegin(); it != filtered.rows.rend(); ++it) {
    const HistoryRow& row = rows[*it];
    const HistoryEntry& e = history.events[row.index];
    // A gap goes in just before the first event at or below its afterSeq. With events 3 and 7 and
    // a gap after 5, the lines are 7, the gap, 3. No gap is left over at the end, since
    // FilterHistory keeps only gaps that have a shown event on the older side.
    while (gap > 0 &&
           static_cast<std::int64_t>(history.gaps[filtered.gaps[gap - 1]].afterSeq) >= e.seq) {
      ShownHistoryLine line;
      line.gap = true;
      line.text = GapRowText(history.gaps[filtered.gaps[--gap]].kind);
      lines.push_back(std::move(line));
    }
    EventView view = ViewOf(history.model, e.key);
    lines.push_back({false, e.seq, std::move(view.stamp), std::move(view.text), row.category});
  }
  return lines;
}

}  // namespace kelvo::presentation
