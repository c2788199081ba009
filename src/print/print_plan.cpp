/*
 * Turns the two print fields into pages by plain arithmetic, with no state kept between calls.
 * PrintRange maps the numbers read by ReadRangeNumber to a half-open range of list lines, and
 * PlanPrint spreads that range over pages. The page capacity comes from PrintLineHeight, which
 * scales the font size through MulDiv, and then PrintLinesPerPage.
 */
#include "print/print_plan.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace kelvo {

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::int32_t ReadRangeNumber(std::string_view text) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate the magnitude, stopping its growth just past the 32-bit range
  // so that any number of digits is read without overflow.
  std::int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // The bound is kMax + 1 so that "-2147483648" is read exactly; digits past it are still
    // consumed but no longer added.
    if (magnitude <= kMax + 1) magnitude = magnitude * 10 + (text[i] - '0');
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  return static_cast<std::int32_t>(std::clamp(value, kMin, kMax));
}

std::int32_t MulDiv(std::int32_t number, std::int32_t numerator, std::int32_t denominator) {
  if (denominator == 0) return -1;
  const std::int64_t product = static_cast<std::int64_t>(number) * numerator;
  std::int64_t quotient = product / denominator;
  const std::int64_t remainder = product % denominator;
  // Round halves away from zero: |remainder| * 2 >= |denominator|.
  const std::int64_t twiceRemainder = (remainder < 0 ? -remainder : remainder) * 2;
  const std::int64_t absDenominator = denominator < 0 ? -std::int64_t{denominator} : denominator;
  if (twiceRemainder >= absDenominator) {
    // The sign comes from the operands because the quotient may already be 0: -1 * 1 / 2 truncates
    // to 0 and must round to -1.
    const bool negativeResult = (product < 0) != (denominator < 0);
    quotient += negativeResult ? -1 : 1;
  }
  if (quotient > std::numeric_limits<std::int32_t>::max() ||
      quotient < std::numeric_limits<std::int32_t>::min()) {
    return -1;
  }
  return static_cast<std::int32_t>(quotient);
}

std::int32_t PrintLineHeight(std::int32_t pointSize, std::int32_t verticalDpi) {
  std::int64_t base = MulDiv(pointSize, verticalDpi, 72);
  if (base < 0) base = -base;
  // 10 points at 600 dpi give base 83 and height 580 / 5 = 116. MulDiv's failure value -1 ends up
  // as base 1, height 1.
  const std::int64_t height = (7 * base - 1) / 5;
  // base 0 (no font size or no resolution) would give 0: keep one pixel.
  return static_cast<std::int32_t>(std::max<std::int64_t>(height, 1));
}

std::int32_t PrintLinesPerPage(std::int32_t pageHeight, std::int32_t lineHeight) {
  return pageHeight / std::max(lineHeight, std::int32_t{1}) - 4;
}

PrintLineRange PrintRange(std::int32_t from, std::int32_t to, std::int32_t count) {
  // 64-bit throughout: the fields may hold anything in the 32-bit range.
  std::int64_t f = from;
  std::int64_t t = to;
  const std::int64_t c = count;
  if (f == 0 && t == 0) return {2, c - 1};
  if (f > t) std::swap(f, t);
  // c - 3 is the newest event's number. With 13 lines, fields 3 and 5 give [7, 10): events 5, 4
  // and 3.
  if (t >= c - 3) t = c - 3;
  if (f > c - 3) {
    // These values make the return below yield the empty range [0, 0).
    f = c;
    t = c - 1;
  }
  return {c - t - 1, c - f};
}

PrintPlan PlanPrint(PrintLineRange range, std::int32_t linesPerPage) {
  PrintPlan plan;
  plan.pages.emplace_back();
  std::int32_t y = 0;
  for (std::int64_t header = 0; header < 2; ++header) {
    plan.pages.back().push_back({y, header});
    ++y;
  }
  std::int64_t rows = std::max<std::int64_t>(range.end - range.start, 0);
  if (rows > kMaxPrintedEventRows) {
    rows = kMaxPrintedEventRows;
    plan.truncated = true;
  }
  for (std::int64_t k = 0; k < rows; ++k) {
    // The headers leave y at 2, so row 2 stays empty. With linesPerPage 52 the first page takes 50
    // events on rows 3 to 52, later pages 53 on rows 0 to 52.
    const std::int32_t y0 = y;
    ++y;
    if (y0 == linesPerPage) {
      y = 0;
      plan.pages.emplace_back();
    }
    plan.pages.back().push_back({y, range.start + k});
  }
  return plan;
}

}  // namespace kelvo
