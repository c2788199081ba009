#include "kelvo-decode/event_output.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include "report/catalogue.h"
#include "report/event_export.h"
#include "report/report_lines.h"

namespace kelvo::decode {
namespace {

constexpr int kModelNumbers[] = {0, 7100, 7200, 7300, 7400};

struct TCalendarTime {
  std::chrono::year_month_day date;
  int hour, minute, second;
};

// A BCD byte 0..99; nullopt when a nibble is above 9.
std::optional<int> FromBcd(Byte b) {
  if ((b >> 4) > 9 || (b & 0x0F) > 9) return std::nullopt;
  return (b >> 4) * 10 + (b & 0x0F);
}

// The record's calendar time: every nibble a digit, a real date (years 00..79
// are 2000..2079, 80..99 are 1980..1999) and a real time of day.
std::optional<TCalendarTime> CalendarTimeOf(const TEventRecord& r) {
  const auto year = FromBcd(r[kYearByte]), month = FromBcd(r[kMonthByte]),
             day = FromBcd(r[kDayByte]), hour = FromBcd(r[kHourByte]),
             minute = FromBcd(r[kMinuteByte]), second = FromBcd(r[kSecondByte]);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  const std::chrono::year_month_day date{
      std::chrono::year(*year < 80 ? 2000 + *year : 1900 + *year),
      std::chrono::month(static_cast<unsigned>(*month)),
      std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;
  return TCalendarTime{date, *hour, *minute, *second};
}

std::optional<std::chrono::year_month_day> DateOf(const std::optional<TCalendarTime>& t) {
  if (!t) return std::nullopt;
  return t->date;
}

bool Passes(int modelCode, const TEventRecord& record, const EventFilter& filter) {
  if (filter.PassesAll()) return true;
  const auto date = DateOf(CalendarTimeOf(record));
  if (modelCode == 0) {
    // No texts without a model: only the dates can filter.
    return filter.Matches(date, EventCategory::kOther, "");
  }
  return filter.MatchesCatalogueEvent(modelCode, record[kCodeByte], date);
}

std::vector<ExportRow> Rows(int modelCode, const TEventListing& listing,
                            const EventFilter& filter) {
  const TEventCatalogue& catalogue = TEventCatalogue::ForModel(modelCode);
  std::vector<ExportRow> rows;
  for (std::size_t i = 0; i < listing.count; ++i) {
    const TEventRecord& record = listing.entries[i];
    if (!Passes(modelCode, record, filter)) continue;
    ExportRow row;
    row.number = listing.Number(i);
    AppendTimeStamp(row.stamp, record);
    if (const auto t = CalendarTimeOf(record)) {
      row.time = IsoDateTime(static_cast<int>(t->date.year()),
                             static_cast<int>(static_cast<unsigned>(t->date.month())),
                             static_cast<int>(static_cast<unsigned>(t->date.day())), t->hour,
                             t->minute, t->second);
    }
    row.code = record[kCodeByte];
    row.category = CategoryOf(modelCode, row.code);
    row.text = ExportText(catalogue.Text(row.code));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string TextLines(const std::vector<ExportRow>& rows) {
  std::string out;
  for (const ExportRow& row : rows) {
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
  if (name == "report") return OutputFormat::kReport;
  if (name == "text") return OutputFormat::kText;
  if (name == "csv") return OutputFormat::kCsv;
  if (name == "json") return OutputFormat::kJson;
  return std::nullopt;
}

void AppendFilteredReportText(std::string& out, int modelCode, const TEventListing& listing,
                              const EventFilter& filter) {
  // The headers as the whole report has them.
  TEventListing none;
  AppendReportText(out, modelCode, none);
  for (std::size_t i = 0; i < listing.count; ++i) {
    const TEventRecord& record = listing.entries[i];
    if (!Passes(modelCode, record, filter)) continue;
    AppendEventLine(out, modelCode, listing.Number(i), record);
    out += "\r\n";
  }
}

std::string FormatEvents(OutputFormat format, int modelCode, const TEventListing& listing,
                         const EventFilter& filter) {
  const std::vector<ExportRow> rows = Rows(modelCode, listing, filter);
  switch (format) {
    case OutputFormat::kText:
      return TextLines(rows);
    case OutputFormat::kCsv: {
      std::string csv;
      AppendCsv(csv, rows);
      return csv;
    }
    case OutputFormat::kJson:
      return ToJson(kModelNumbers[modelCode], rows);
    case OutputFormat::kReport:
      break;
  }
  std::string text;
  AppendFilteredReportText(text, modelCode, listing, filter);
  return text;
}

}  // namespace kelvo::decode
