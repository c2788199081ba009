#pragma once
// Events as data for spreadsheets and other programs: CSV and JSON, one
// record per event, texts in UTF-8.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/panel_model.h"
#include "acquisition/reading.h"
#include "report/event_category.h"
#include "report/event_filter.h"

namespace kelvo {

// One event as it is exported.
struct ExportRow {
  int number = 0;                   // as the report numbers it (1 = oldest)
  std::string stamp;                // the report's time stamp, "rr.mm.dd/gg:mm:ss"
  std::optional<std::string> time;  // ISO 8601 local time "YYYY-MM-DDThh:mm:ss"; none
                                    // when the stamp is no valid calendar time
  int code = 0;                     // the event code
  EventCategory category = EventCategory::Other;
  std::string text;  // UTF-8, see ExportText
};

// The exported form of a Windows-1250 catalogue text: UTF-8, without the
// leading space and without the trailing dots and spaces (a blank text gives
// an empty one).
std::string ExportText(std::string_view cp1250Text);

// ISO 8601 local date and time, "YYYY-MM-DDThh:mm:ss".
std::string IsoDateTime(int year, int month, int day, int hour, int minute, int second);
std::string IsoDateTime(const CalendarTime& time);
void AppendIsoDateTime(std::string& out, const CalendarTime& time);

// One event of a reading of `model` as it is exported.
ExportRow MakeExportRow(const Event& event, PanelModel model);

// The events of a reading that pass `filter`, newest first (as the report
// lists them). Throws std::invalid_argument for a reading with no model.
std::vector<ExportRow> ExportRows(const Reading& reading, const EventFilter& filter);

struct CsvStyle {
  char separator = ',';
  bool byteOrderMark = false;  // UTF-8 BOM first, as spreadsheet programs expect
  // A field that a spreadsheet program would take for a formula (it starts
  // with '=', '+', '-', '@', a tab or a CR) gets a leading apostrophe, so that
  // the program shows it as text. Only for files meant for spreadsheets: the
  // plain CSV of the tools carries the texts unchanged.
  bool guardFormulas = false;
  // Polish column headings and category labels ("Kategoria", "Alarmy") for a
  // person reading the table; the tools' CSV keeps its English keys, which
  // other programs read.
  bool polish = false;
};

// The CSV Polish spreadsheet programs open by double-click: UTF-8 with a BOM,
// ';' between fields, formulas guarded, Polish headings and labels.
inline constexpr CsvStyle kSpreadsheetCsv{';', true, true, true};

// The column headings of the Polish table, in the order of the English keys
// "number,stamp,time,code,category,text".
inline constexpr std::string_view kPolishCsvHeadings[] = {"Nr",  "Czas centrali", "Data i godzina",
                                                          "Kod", "Kategoria",     "Zdarzenie"};

// Appends a CSV table (RFC 4180: CR LF line ends, fields quoted where they
// hold the separator, a quote or a line end): the header line
// "number,stamp,time,code,category,text" (or its Polish headings) and one line per row in the given
// order. An event without a time has an empty time field.
// Catalogue separator lines ("-----") are such formula-like fields.
void AppendCsv(std::string& out, std::span<const ExportRow> rows, CsvStyle style = {});

// The JSON document {"model": 7300, "events": [{"number": ..., "stamp": ...,
// "time": ... or null, "code": ..., "category": ..., "text": ...}, ...]} with
// the rows in the given order, keys in that order, ended by a line end.
std::string ToJson(int modelNumber, std::span<const ExportRow> rows);

// Appends one CSV field exactly as the plain CSV of AppendCsv writes its
// fields: quoted when it holds the separator, a quote or a line end, with
// quotes doubled (no formula guard). For other
// tables of events (the archive's histories) that must read as these do.
void AppendCsvValue(std::string& out, std::string_view field, char separator = ',');

}  // namespace kelvo
