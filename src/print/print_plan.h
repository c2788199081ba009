#pragma once
// Printing a range of the event list: reading the two range fields, the line
// height, the number of lines per page and the plan of which list line goes
// to which row of which page. Plain C++; the print window and the printer
// layer carry the plan out.
//
// The list being printed: line 0 the model header, line 1 the column header,
// then the event lines, newest first, and one final empty line. With N events
// count = N + 3, and event number k is list line count - 1 - k. A list line
// that does not exist prints as an empty line and still takes its row.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

// Reads a range field the way the standard text-to-long conversion does:
// leading white space skipped, one optional sign, then decimal digits up to
// the first non-digit. Empty or non-numeric text gives 0, "12x" gives 12 and
// "-5" gives -5. A value outside the 32-bit range is clamped to its limit.
std::int32_t ReadRangeNumber(std::string_view text);

// number * numerator / denominator with a 64-bit intermediate product, rounded
// to the nearest integer (halves away from zero). A zero denominator or a
// result outside the 32-bit range gives -1.
std::int32_t MulDiv(std::int32_t number, std::int32_t numerator, std::int32_t denominator);

// Line height in printer pixels for a font of `pointSize` points on a printer
// of `verticalDpi` pixels per inch: base = |MulDiv(pointSize, verticalDpi, 72)|,
// then (7 * base - 1) div 5, i.e. base * 1.4 truncated with the factor held a
// hair below 1.4 (base 40 gives 55). Never less than 1, so that a printer
// reporting no resolution cannot make the paging divide by zero.
std::int32_t PrintLineHeight(std::int32_t pointSize, std::int32_t verticalDpi);

// Lines per page: pageHeight div lineHeight - 4 (lineHeight below 1 counts as 1).
std::int32_t PrintLinesPerPage(std::int32_t pageHeight, std::int32_t lineHeight);

// The event lines to print, as list line indices [start, end).
struct PrintLineRange {
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// The range for the fields `from` and `to` on a list of `count` lines:
// 0 and 0 give every event line; otherwise the events from number `to` down
// to number `from` (the two swapped when from > to), `to` limited to the
// newest event; a `from` beyond the newest event gives no event line.
PrintLineRange PrintRange(std::int32_t from, std::int32_t to, std::int32_t count);

// Upper bound on the event rows of one print. The panel keeps at most 512
// events, so only a very negative "from" (whose rows address lines past the
// end of the list and print empty) can reach it; the rows past it are left
// out instead of feeding the printer millions of blank pages.
inline constexpr std::int64_t kMaxPrintedEventRows = 4096;

// One printed line: the row on its page (drawn at y = row * line height) and
// the list line it shows (possibly one that does not exist: printed empty).
struct PrintedLine {
  std::int32_t row = 0;
  std::int64_t line = 0;

  friend bool operator==(const PrintedLine&, const PrintedLine&) = default;
};

struct PrintPlan {
  // Pages in order; every page holds its lines in printing order. There is
  // always at least the first page with the two headers.
  std::vector<std::vector<PrintedLine>> pages;
  // True when kMaxPrintedEventRows cut the range short.
  bool truncated = false;
};

// The lines a print takes them from: the main window's list as it stands.
class PrintSource {
 public:
  virtual ~PrintSource() = default;
  // Number of lines, the final empty one included.
  virtual std::int32_t Count() const = 0;
  // Line `index` (Windows-1250), or an empty text when there is no such line.
  virtual std::string Line(std::int64_t index) const = 0;
};

// Lays out the headers (list lines 0 and 1 on rows 0 and 1) and the event
// lines of `range`, the first on row 3. Before each event line the row
// counter moves on by one; when the row it moved from equals
// `linesPerPage` a new page starts and the line goes on its row 0. The test
// is for equality only: with linesPerPage below 2 no page ever breaks, with
// linesPerPage 2 the first event line opens page 2.
PrintPlan PlanPrint(PrintLineRange range, std::int32_t linesPerPage);

}  // namespace kelvo
