#pragma once
// A panel's history as the archive window filters, charts and exports it:
// plain C++, no Qt. Each event's calendar date and category are worked out
// once when the history is shown, so that filtering the list again as the
// technician types costs little.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "report/event_category.h"
#include "report/event_chart.h"
#include "report/event_export.h"
#include "report/event_filter.h"

namespace kelvo::presentation {

// One history event with what the filters look at.
struct HistoryRow {
  std::size_t index = 0;  // in archive::PanelHistory::events
  int code = 0;
  EventCategory category = EventCategory::Other;
  std::optional<std::chrono::year_month_day> date;  // none: no valid time
};

using CategoryCounts = std::array<int, kAllEventCategories.size()>;

// The model code 1..4 of a model number (7100..7400); 0 for none.
int ModelCodeOfNumber(int modelNumber);

// The rows of every event of `history`, oldest first.
std::vector<HistoryRow> HistoryRows(const archive::PanelHistory& history);

// The rows shown for a filter and the gap rows kept between them.
struct FilteredHistoryRows {
  std::vector<std::size_t> rows;  // positions in the rows, oldest first
  // Positions in archive::PanelHistory::gaps of the gaps kept: a gap is kept when an
  // event before it and an event after it are both shown (the list then
  // says that events may be missing between them); a gap with no shown event
  // on one side tells nothing about the events shown and is left out.
  std::vector<std::size_t> gaps;
  // Events per category passing the filter's dates and words, whatever its
  // categories: what each category box would add.
  CategoryCounts byCategory{};
};

// The rows that pass `filter`. With `noCategory` no event passes (every
// category box cleared; an empty category list in the filter means all).
FilteredHistoryRows FilterHistory(const archive::PanelHistory& history,
                                  const std::vector<HistoryRow>& rows, const EventFilter& filter,
                                  bool noCategory = false);

// One line of the history list as shown: an event, or a kept gap between
// two shown events (then only `text` is set, the gap's wording).
struct ShownHistoryLine {
  bool gap = false;
  std::int64_t seq = 0;  // the event's place in the history
  std::string stamp;     // UTF-8, as the report prints it
  std::string text;      // UTF-8
  EventCategory category = EventCategory::Other;
};

// The list of the shown rows, newest first, each kept gap between the events
// it separates.
std::vector<ShownHistoryLine> ShownLines(const archive::PanelHistory& history,
                                         const std::vector<HistoryRow>& rows,
                                         const FilteredHistoryRows& filtered);

// The chart of the shown rows over the filter's dates; an open end is the
// earliest or latest shown date.
EventChart ChartOfRows(const std::vector<HistoryRow>& rows, const std::vector<std::size_t>& shown,
                       const EventFilter& filter);

// One event of the history as exported: numbered by its place in the history
// (seq), time stamp, ISO time, code, category and text.
ExportRow ExportRowOf(const archive::PanelHistory& history, const archive::HistoryEntry& entry);

// The shown events as exported, newest first as the list shows them.
std::vector<ExportRow> ExportRowsOf(const archive::PanelHistory& history,
                                    const std::vector<HistoryRow>& rows,
                                    const std::vector<std::size_t>& shown);

}  // namespace kelvo::presentation
