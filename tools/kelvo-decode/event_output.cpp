/*
 * Turns a decoded reading into a listing, CSV, JSON or a filtered report. FormatEvents collects
 * the matching rows once and hands them to the writer for the format; the report instead filters a
 * copy of the reading and goes through ReportText.
 */
#include "kelvo-decode/event_output.h"

#include <cstdio>
#include <vector>

#include "acquisition/panel_model.h"
#include "report/event_export.h"
#include "report/report_lines.h"

namespace kelvo::decode {
namespace {

std::string TextLines(const std::vector<ExportRow>& rows) {
  std::string out;
  for (const ExportRow& row : rows) {
    // snprintf cuts the head at 63 characters; the event text is appended separately, so its
    // length is not limited. Trimming stops at the previous row's line end.
    char head[64];
    std::snprintf(head, sizeof head, "%3d  %-18s %-14s ", row.number, row.stamp.c_str(),
                  std::string(CategoryKey(row.category)).c_str());
    out += head;
    out += row.text;
    // No trailing spaces when the text is blank.
    while (!out.empty() && out.back() == ' ') out.pop_back();
    out += '\n';
  }
  return out;
}

}  // namespace

std::optional<OutputFormat> OutputFormatFromName(std::string_view name) {
  if (name == "report") return OutputFormat::Report;
  if (name == "text") return OutputFormat::Text;
  if (name == "csv") return OutputFormat::Csv;
  if (name == "json") return OutputFormat::Json;
  return std::nullopt;
}

std::string FilteredReportText(const Reading& reading, const EventFilter& filter) {
  // A copy, so the caller's reading keeps all its events.
  Reading kept = reading;
  std::erase_if(kept.events, [&](const Event& e) { return !filter.Matches(e, reading.model); });
  return ReportText(kept);
}

std::string FormatEvents(OutputFormat format, const Reading& reading, const EventFilter& filter) {
  const std::vector<ExportRow> rows = ExportRows(reading, filter);
  switch (format) {
    case OutputFormat::Text:
      return TextLines(rows);
    case OutputFormat::Csv: {
      std::string csv;
      AppendCsv(csv, rows);
      return csv;
    }
    case OutputFormat::Json:
      // Dereferences the model, which must therefore be set.
      return ToJson(Traits(*reading.model).number, rows);
    case OutputFormat::Report:
      break;
  }
  return FilteredReportText(reading, filter);
}

}  // namespace kelvo::decode
