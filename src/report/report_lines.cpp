#include "report/report_lines.h"

#include <algorithm>

#include "report/catalogue.h"

namespace kelvo {
namespace {

constexpr std::string_view kColumnHeader =
    "                                                          rr.mm.dd/gg:mm:ss ";
static_assert(kColumnHeader.size() == 76);

constexpr std::string_view kLineEnd = "\r\n";

// Longest event line: 3 digits, separator, 54 characters of text and a time
// stamp of twelve two-digit nibbles and five separators.
constexpr std::size_t kLongestEventLine = 3 + 1 + kEventTextBytes + 29;

// A nibble or a digit 0..15 written as a decimal number.
inline void AppendSmall(std::string& out, unsigned value) {
  if (value >= 10) {
    out.push_back('1');
    value -= 10;
  }
  out.push_back(static_cast<char>('0' + value));
}

// A non-negative number in decimal, without leading zeros.
void AppendDecimal(std::string& out, unsigned value) {
  char digits[10];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) out.push_back(digits[--n]);
}

void AppendTimeByte(std::string& out, Byte b) {
  AppendSmall(out, static_cast<unsigned>(b >> 4));
  AppendSmall(out, static_cast<unsigned>(b & 0x0F));
}

// `catalogue` is null for model code 0.
void AppendEvent(std::string& out, const TEventCatalogue* catalogue, bool separator, int number,
                 const TEventRecord& record) {
  if (catalogue != nullptr) {
    // Three digits, each the decimal value of its place; event numbers are
    // 1..512, so each is a single digit.
    const unsigned k = number < 0 ? 0u : static_cast<unsigned>(number);
    AppendDecimal(out, k / 100);
    AppendDecimal(out, (k % 100) / 10);
    AppendDecimal(out, k % 10);
    if (separator) out.push_back('.');
    out.append(catalogue->Text(record[kCodeByte]));
  }
  AppendTimeStamp(out, record);
}

const TEventCatalogue* CatalogueOf(int modelCode) {
  return modelCode == 0 ? nullptr : &TEventCatalogue::ForModel(modelCode);
}

bool HasSeparator(int modelCode) {
  return modelCode == 3 || modelCode == 4;
}

}  // namespace

std::string_view ColumnHeader() {
  return kColumnHeader;
}

void AppendTimeStamp(std::string& out, const TEventRecord& record) {
  AppendTimeByte(out, record[kYearByte]);
  out.push_back('.');
  AppendTimeByte(out, record[kMonthByte]);
  out.push_back('.');
  AppendTimeByte(out, record[kDayByte]);
  out.push_back('/');
  AppendTimeByte(out, record[kHourByte]);
  out.push_back(':');
  AppendTimeByte(out, record[kMinuteByte]);
  out.push_back(':');
  AppendTimeByte(out, record[kSecondByte]);
}

void AppendEventLine(std::string& out, int modelCode, int number, const TEventRecord& record) {
  AppendEvent(out, CatalogueOf(modelCode), HasSeparator(modelCode), number, record);
}

void AppendReportText(std::string& out, int modelCode, const TEventListing& listing) {
  const TEventCatalogue* catalogue = CatalogueOf(modelCode);
  const bool separator = HasSeparator(modelCode);
  const std::size_t count = std::min(listing.count, listing.entries.size());
  out.reserve(out.size() + 2 * (kColumnHeader.size() + kLineEnd.size()) +
              count * (kLongestEventLine + kLineEnd.size()));
  if (catalogue != nullptr) {
    out.append(catalogue->Header());
    out.append(kLineEnd);
  }
  out.append(kColumnHeader);
  out.append(kLineEnd);
  for (std::size_t i = 0; i < count; ++i) {
    AppendEvent(out, catalogue, separator, listing.Number(i), listing.entries[i]);
    out.append(kLineEnd);
  }
}

}  // namespace kelvo
