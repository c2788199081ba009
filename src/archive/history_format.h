#pragma once
// Histories and search results as the tools show them: text (like the
// report's lines, UTF-8), CSV (RFC 4180, UTF-8) and JSON (UTF-8), and a
// reading's report exactly as the program saves it.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"

namespace kelvo::archive {

// One event as shown: its time stamp as the report prints it, its calendar
// time ("2024-01-01T08:14:00") when valid, its code and catalogue text
// (UTF-8, trailing spaces and dots removed).
struct EventView {
  std::string stamp;
  std::optional<std::string> time;
  int code = 0;
  std::string text;
};
EventView ViewOf(int model, RecordKey key);

// "2024-01-01T08:14:00" from YYYYMMDDhhmmss.
std::string IsoTime(std::int64_t compact);

// One CSV field, quoted when it holds a comma, a quote or a line break.
std::string CsvField(std::string_view value);

enum class Format { Text, Csv, Json };

// The history, oldest first: JSON
// {"panel", "model", "events": [{"seq", "stamp", "time", "code", "text",
// "reading"}], "gaps": [{"after_seq", "kind", "reading"}]}; CSV one line per
// event and per gap (a gap after the event it follows); text like the
// report's lines with a line for each gap.
std::string FormatHistory(const PanelHistory& history, Format format);

// Search results in the order found (newest first).
std::string FormatSearch(const std::vector<SearchHit>& hits, Format format);

// The (model, code) pairs whose shown text (as in ViewOf) satisfies the
// predicate, over every model's catalogue: what a text search looks for.
std::vector<CatalogueCode> CodesMatching(const std::function<bool(std::string_view)>& matches);

// The bytes the program saves as the model's report file for a complete
// capture; nullopt for a disturbed one or a capture with no model.
std::optional<std::string> ReportFileBytes(std::span<const std::uint8_t> raw, int model);

}  // namespace kelvo::archive
