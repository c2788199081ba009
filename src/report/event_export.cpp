/*
 * Turns the events of a reading into rows of UTF-8 text and writes such rows as CSV or JSON.
 * ExportRows filters the events and builds each row through MakeExportRow; AppendCsv and ToJson
 * then work from finished rows alone, so both formats start from the same values. CSV is appended
 * to the caller's string, with quoting and formula guarding kept in one helper, while JSON is
 * built as a whole document and returned.
 */
#include "report/event_export.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "common/codepage.h"
#include "report/catalogue.h"
#include "report/report_lines.h"

namespace kelvo {
namespace {

// Only the first character decides, since that is what makes a spreadsheet read a cell as a
// formula: "-5" matches, "5-3" does not.
bool LooksLikeFormula(std::string_view field) {
  return !field.empty() &&
         std::string_view("=+-@\t\r").find(field.front()) != std::string_view::npos;
}

void AppendCsvField(std::string& out, std::string_view field, const CsvStyle& style) {
  const bool guard = style.guardFormulas && LooksLikeFormula(field);
  const char separator = style.separator;
  // Quotes are added only where the field would otherwise break the row. With separator ';' the
  // field a;"b" becomes "a;""b""".
  if (std::none_of(field.begin(), field.end(), [separator](char c) {
        return c == separator || c == '"' || c == '\r' || c == '\n';
      })) {
    if (guard) out += '\'';
    out.append(field);
    return;
  }
  out += '"';
  // The apostrophe goes inside the quotes, so it is still the first character of the cell once a
  // reader has removed them.
  if (guard) out += '\'';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

std::string ExportText(std::string_view cp1250Text) {
  const std::size_t begin = cp1250Text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return {};
  // The dot leaders go together with the padding: " ALARM 1 strefy..... " gives "ALARM 1 strefy".
  // A full stop that ends a name is lost too, and a text of nothing but dots and spaces comes out
  // empty.
  const std::size_t end = cp1250Text.find_last_not_of(" .");
  if (end == std::string_view::npos || end < begin) return {};
  return Cp1250ToUtf8(cp1250Text.substr(begin, end + 1 - begin));
}

std::string IsoDateTime(int year, int month, int day, int hour, int minute, int second) {
  std::string text;
  AppendIsoDateTime(text, {year, month, day, hour, minute, second});
  return text;
}

void AppendIsoDateTime(std::string& out, const CalendarTime& t) {
  // As "%04d-%02d-%02dT%02d:%02d:%02d" would write it, without a format
  // string parsed for every event of a search of millions.
  const auto put = [&out](int number, int width) {
    // Widened first, because the lowest int has no positive counterpart in int. The sign uses up
    // one column: -5 at width 4 gives "-005".
    long long value = number;
    if (value < 0) {
      out += '-';
      value = -value;
      --width;
    }
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    // Width is a minimum: 7 at width 2 gives "07", and a longer number is written in full.
    for (auto n = end - digits; n < width; ++n) out += '0';
    out.append(digits, end);
  };
  put(t.year, 4);
  out += '-';
  put(t.month, 2);
  out += '-';
  put(t.day, 2);
  out += 'T';
  put(t.hour, 2);
  out += ':';
  put(t.minute, 2);
  out += ':';
  put(t.second, 2);
}

std::string IsoDateTime(const CalendarTime& t) {
  std::string text;
  AppendIsoDateTime(text, t);
  return text;
}

ExportRow MakeExportRow(const Event& event, PanelModel model) {
  ExportRow row;
  row.number = event.number;
  AppendTimeStamp(row.stamp, event.record);
  // Without a calendar time row.time stays unset, which becomes an empty CSV field or a JSON null.
  if (event.time) row.time = IsoDateTime(*event.time);
  row.code = event.Code();
  row.category = CategoryOf(model, row.code);
  row.text = ExportText(ShownText(model, EventText(event, model)));
  return row;
}

std::vector<ExportRow> ExportRows(const Reading& reading, const EventFilter& filter) {
  // Event codes mean different things on different models, so neither text nor category can be
  // found without one.
  if (!reading.model) throw std::invalid_argument("events of a reading with no model");
  std::vector<ExportRow> rows;
  rows.reserve(reading.events.size());
  // Walks backwards, so the rows come out in the reverse of the order in reading.events.
  for (auto it = reading.events.rbegin(); it != reading.events.rend(); ++it) {
    if (filter.Matches(*it, reading.model)) rows.push_back(MakeExportRow(*it, *reading.model));
  }
  return rows;
}

void AppendCsv(std::string& out, std::span<const ExportRow> rows, CsvStyle style) {
  const char sep = style.separator;
  // A size estimate that saves reallocations; longer rows still fit, as the string grows.
  out.reserve(out.size() + 64 + rows.size() * 96);
  if (style.byteOrderMark) out += "\xEF\xBB\xBF";
  static constexpr std::string_view kKeys[] = {"number", "stamp",    "time",
                                               "code",   "category", "text"};
  // The order of the headings must match the order in which the loop below writes the fields. Both
  // arrays need the same type and length, or std::size would not compile.
  const auto& headings = style.polish ? kPolishCsvHeadings : kKeys;
  for (std::size_t i = 0; i < std::size(headings); ++i) {
    if (i != 0) out += sep;
    AppendCsvField(out, headings[i], style);
  }
  out += "\r\n";
  for (const ExportRow& row : rows) {
    out += std::to_string(row.number);
    out += sep;
    AppendCsvField(out, row.stamp, style);
    out += sep;
    // Only the value is optional. The separators around it are written regardless, so later
    // columns stay in place.
    if (row.time) AppendCsvField(out, *row.time, style);
    out += sep;
    out += std::to_string(row.code);
    out += sep;
    AppendCsvField(out, style.polish ? CategoryLabel(row.category) : CategoryKey(row.category),
                   style);
    out += sep;
    AppendCsvField(out, row.text, style);
    out += "\r\n";
  }
}

std::string ToJson(int modelNumber, std::span<const ExportRow> rows) {
  using nlohmann::ordered_json;
  // Created as an array so that no rows give [] and not null.
  ordered_json events = ordered_json::array();
  for (const ExportRow& row : rows) {
    ordered_json event;
    event["number"] = row.number;
    event["stamp"] = row.stamp;
    // Both branches are wrapped because the conditional needs one common type.
    event["time"] = row.time ? ordered_json(*row.time) : ordered_json(nullptr);
    event["code"] = row.code;
    event["category"] = CategoryKey(row.category);
    event["text"] = row.text;
    events.push_back(std::move(event));
  }
  ordered_json document;
  document["model"] = modelNumber;
  document["events"] = std::move(events);
  // Texts are UTF-8 from the code-page conversion; a broken sequence (never
  // expected) is replaced rather than failing the whole export.
  return document.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

// Everything but the separator, including formula guarding, follows the defaults of CsvStyle.
void AppendCsvValue(std::string& out, std::string_view field, char separator) {
  CsvStyle style;
  style.separator = separator;
  AppendCsvField(out, field, style);
}

}  // namespace kelvo
