#pragma once
// kelvo-decode's outputs besides the plain report: a filtered report, a
// readable text listing, CSV and JSON.

#include <optional>
#include <string>
#include <string_view>

#include "acquisition/reading.h"
#include "report/event_filter.h"

namespace kelvo::decode {

enum class OutputFormat { Report, Text, Csv, Json };

// "report", "text", "csv", "json"; nullopt for anything else.
std::optional<OutputFormat> OutputFormatFromName(std::string_view name);

// The reading's report text (as ReportText gives it) with only the events
// that pass `filter`, each keeping its number. With no model only the dates
// can filter.
std::string FilteredReportText(const Reading& reading, const EventFilter& filter);

// The events that pass `filter`, newest first, as UTF-8 text (one line per
// event: number, time stamp, category, text; LF line ends), CSV or JSON.
// The reading has a model; `format` is not kReport.
std::string FormatEvents(OutputFormat format, const Reading& reading, const EventFilter& filter);

}  // namespace kelvo::decode
