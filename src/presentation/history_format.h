#pragma once
// Histories and search results as the tools show them: text (like the
// report's lines, UTF-8), CSV (RFC 4180, UTF-8) and JSON (UTF-8), and a
// reading's report exactly as the program saves it. Stamps, times, texts and
// CSV quoting are those of kelvo-decode's exports (report/event_export.h).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "report/event_category.h"
#include "report/event_filter.h"

namespace kelvo::presentation {

// One event as shown: its time stamp as the report prints it, its calendar
// time ("2024-01-01T08:14:00") when valid, its code, category and catalogue
// text (UTF-8, trailing spaces and dots removed), as kelvo-decode exports
// them.
struct EventView {
  std::string stamp;
  std::optional<std::string> time;
  int code = 0;
  std::string text;
  EventCategory category = EventCategory::Other;
};
EventView ViewOf(int model, archive::RecordKey key);

// Whether a history event of a panel of `model` passes the filter, as
// kelvo-decode filters a reading's events (dates on the event's calendar
// time, category, words in its text).
bool Passes(const EventFilter& filter, int model, archive::RecordKey key);

enum class Format { Text, Csv, Json };

// The history, oldest first: JSON
// {"panel", "model", "events": [{"seq", "stamp", "time", "code", "category",
// "text", "reading"}], "gaps": [{"after_seq", "kind", "reading"}]}; CSV one
// line per event and per gap (a gap after the event it follows); text like
// the report's lines, newest first, with a line for each gap.
//
// With a filter only the events that pass are shown, each with its seq in
// the whole history. A gap is shown when it lies among the events shown:
// between two of them, right before the first one or right after the last
// one (events that would pass may be missing there); no event shown, no gap.
std::string FormatHistory(const archive::PanelHistory& history, Format format,
                          const EventFilter& filter = {});

// The events and gaps of the history that FormatHistory shows.
archive::PanelHistory FilteredHistory(const archive::PanelHistory& history,
                                      const EventFilter& filter);

// Search results in the order found (newest first).
std::string FormatSearch(const std::vector<archive::SearchHit>& hits, Format format);

// Search results written as they are found, the same bytes as FormatSearch
// gives for them all: handed to `write` a few dozen kilobytes at a time.
class SearchWriter {
 public:
  SearchWriter(Format format, std::function<bool(std::string_view)> write);
  // False once `write` has failed; nothing more is written then.
  bool Add(const archive::SearchHit& hit);
  // Writes the end (and what is left); false when `write` failed.
  bool Finish();

 private:
  bool Flush();
  static constexpr std::size_t kChunk = 64 * 1024;
  Format format_;
  std::function<bool(std::string_view)> write_;
  std::string out_;
  std::string field_;  // a field before it is written as CSV
  bool first_ = true;
  bool ok_ = true;
};

// The log of changes as the tools show it, newest first. Text: one line a
// change, "ID  WHEN(UTC)  ACTION  WHAT  HOST[ DEVICE]  PROGRAM"; JSON an array
// of {"id", "at_utc", "action", "reading", "from", "into", "readings",
// "host", "device", "program_version", "undoes", "undone_by"} (null where a
// change has none). Text escapes control characters of names.
std::string FormatChanges(const std::vector<archive::ChangeRecord>& changes, Format format);

// The (model, code) pairs whose shown text (as in ViewOf) satisfies the
// predicate, over every model's catalogue: what a text search looks for.
std::vector<archive::CatalogueCode> CodesMatching(
    const std::function<bool(std::string_view)>& matches);

// The (model, code) pairs of every catalogue whose category and text pass
// the filter (its dates aside): what a search with categories or words looks
// for.
std::vector<archive::CatalogueCode> CodesPassing(const EventFilter& filter);

// The archive search for the filter: its dates as the inclusive bounds of
// whole days, its categories and words as the codes that pass (none set when
// the filter has neither).
archive::SearchQuery SearchQueryOf(const EventFilter& filter);

// The bytes the program saves as the model's report file for a complete
// capture; nullopt for a disturbed one or a capture with no model.
std::optional<std::string> ReportFileBytes(std::span<const std::uint8_t> raw, int model);

}  // namespace kelvo::presentation
