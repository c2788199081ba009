#pragma once
// kelvo-decode's outputs besides the plain report: a filtered report, a
// readable text listing, CSV and JSON.

#include <optional>
#include <string>
#include <string_view>

#include "report/event_filter.h"
#include "report/listing.h"

namespace kelvo::decode {

enum class OutputFormat { kReport, kText, kCsv, kJson };

// "report", "text", "csv", "json"; nullopt for anything else.
std::optional<OutputFormat> OutputFormatFromName(std::string_view name);

// The report text (as AppendReportText writes it) with only the events that
// pass `filter`, each keeping the number the whole report gives it. Model
// code 0 may filter by date only.
void AppendFilteredReportText(std::string& out, int modelCode, const TEventListing& listing,
                              const EventFilter& filter);

// The events that pass `filter`, newest first, as UTF-8 text (one line per
// event: number, time stamp, category, text; LF line ends), CSV or JSON.
// Model code 1..4; `format` is not kReport.
std::string FormatEvents(OutputFormat format, int modelCode, const TEventListing& listing,
                         const EventFilter& filter);

}  // namespace kelvo::decode
