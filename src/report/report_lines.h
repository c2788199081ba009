#pragma once
// The text of a report: model header, column header, one line per event.
// Windows-1250; in files every line ends with CR LF.

#include <string>
#include <string_view>

#include "acquisition/reading.h"
#include "acquisition/record_store.h"
#include "report/listing.h"

namespace kelvo {

// 58 spaces, "rr.mm.dd/gg:mm:ss", one space (76 characters).
std::string_view ColumnHeader();

// Appends the time stamp of a record: bytes 6, 5, 4, 3, 2, 1, each as its high
// and low nibble in decimal (a nibble above 9 gives two digits), with "." after
// the year and month, "/" after the day, ":" after the hour and minute.
void AppendTimeStamp(std::string& out, const TEventRecord& record);

// Appends one event line without its line end. Model codes 1..4: three-digit
// number, "." for models 3 and 4, the 54-character catalogue text, the time
// stamp. Model code 0: the time stamp only.
void AppendEventLine(std::string& out, int modelCode, int number, const TEventRecord& record);

// Appends the whole report, every line ended by CR LF: the model header (model
// codes 1..4 only), the column header and the listing's event lines in order.
void AppendReportText(std::string& out, int modelCode, const TEventListing& listing);

// The report text of a reading, every line ended by CR LF: with a model, its
// header, the column header and one line per event, newest first, numbered
// as the reading numbers them; with no model, the column header and bare
// time stamps. The program reports only complete readings.
std::string ReportText(const Reading& reading);

}  // namespace kelvo
