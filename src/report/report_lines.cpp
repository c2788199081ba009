#include "report/report_lines.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>

#include "report/catalogue.h"

namespace kelvo {
namespace {

constexpr std::string_view kColumnHeader =
    "                                                          rr.mm.dd/gg:mm:ss ";
static_assert(kColumnHeader.size() == 76);

constexpr std::string_view kLineEnd = "\r\n";

// Longest time stamp: six bytes of two nibbles above 9 (two digits each) and
// five separators.
constexpr std::size_t kLongestTimeStamp = 6 * 4 + 5;
// Longest event line: 3 digits, separator, 54 characters of text, time stamp.
constexpr std::size_t kLongestEventLine = 3 + 1 + kEventTextBytes + kLongestTimeStamp;
static_assert(kLongestEventLine == 87);

// A time byte as its high and its low nibble, each written as a decimal
// number 0..15: 2 to 4 characters.
struct TByteDigits {
  char text[4];
  std::uint8_t size;
};

constexpr std::array<TByteDigits, 256> MakeByteDigits() {
  std::array<TByteDigits, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    TByteDigits& d = table[b];
    for (unsigned nibble : {b >> 4, b & 0x0Fu}) {
      if (nibble >= 10) {
        d.text[d.size++] = '1';
        nibble -= 10;
      }
      d.text[d.size++] = static_cast<char>('0' + nibble);
    }
  }
  return table;
}

constexpr std::array<TByteDigits, 256> kByteDigits = MakeByteDigits();

inline char* PutTimeByte(char* p, Byte b) {
  const TByteDigits& d = kByteDigits[b];
  std::memcpy(p, d.text, 4);  // the table entry is 4 bytes; only d.size count
  return p + d.size;
}

// Writes a time stamp (at most kLongestTimeStamp characters) at `p`.
char* PutTimeStamp(char* p, const TEventRecord& r) {
  p = PutTimeByte(p, r[kYearByte]);
  *p++ = '.';
  p = PutTimeByte(p, r[kMonthByte]);
  *p++ = '.';
  p = PutTimeByte(p, r[kDayByte]);
  *p++ = '/';
  p = PutTimeByte(p, r[kHourByte]);
  *p++ = ':';
  p = PutTimeByte(p, r[kMinuteByte]);
  *p++ = ':';
  return PutTimeByte(p, r[kSecondByte]);
}

// A digit place 0..9 written as a decimal number.
inline char* PutDigit(char* p, unsigned digit) {
  *p++ = static_cast<char>('0' + digit);
  return p;
}

// Writes one event line (at most kLongestEventLine characters) at `p`.
// `catalogue` is null for model code 0.
char* PutEvent(char* p, const TEventCatalogue* catalogue, bool separator, int number,
               const TEventRecord& record) {
  if (catalogue != nullptr) {
    // Three places, k div 100, (k mod 100) div 10 and k mod 10; event numbers
    // are 1..512, so each place is one digit.
    const unsigned k = static_cast<unsigned>(std::clamp(number, 0, 999));
    p = PutDigit(p, k / 100);
    p = PutDigit(p, (k % 100) / 10);
    p = PutDigit(p, k % 10);
    if (separator) *p++ = '.';
    const std::string& text = catalogue->Text(record[kCodeByte]);
    const std::size_t n = std::min(text.size(), kEventTextBytes);
    std::memcpy(p, text.data(), n);
    p += n;
  }
  return PutTimeStamp(p, record);
}

inline char* Put(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

const TEventCatalogue* CatalogueOf(int modelCode) {
  return modelCode == 0 ? nullptr : &TEventCatalogue::ForModel(modelCode);
}

bool HasSeparator(int modelCode) {
  const std::optional<PanelModel> model = PanelModelFromCode(modelCode);
  return model && Traits(*model).separatorAfterNumber;
}

// Appends the report of `count` events; `event(i)` gives the number and the
// record of the i-th line (0 = newest).
template <typename EventAt>
void AppendReport(std::string& out, int modelCode, std::size_t count, EventAt event) {
  const TEventCatalogue* catalogue = CatalogueOf(modelCode);
  const bool separator = HasSeparator(modelCode);
  const std::string_view header =
      catalogue != nullptr ? std::string_view(catalogue->Header()) : std::string_view();

  // Room for the longest report of `count` events (plus the slack the
  // four-byte copies of PutTimeByte may write past the end), then cut back.
  const std::size_t start = out.size();
  out.resize(start + header.size() + kColumnHeader.size() + 2 * kLineEnd.size() +
             count * (kLongestEventLine + kLineEnd.size()) + 4);
  char* p = out.data() + start;
  if (catalogue != nullptr) {
    p = Put(p, header);
    p = Put(p, kLineEnd);
  }
  p = Put(p, kColumnHeader);
  p = Put(p, kLineEnd);
  for (std::size_t i = 0; i < count; ++i) {
    const auto [number, record] = event(i);
    p = PutEvent(p, catalogue, separator, number, record);
    p = Put(p, kLineEnd);
  }
  out.resize(static_cast<std::size_t>(p - out.data()));
}

}  // namespace

std::string_view ColumnHeader() {
  return kColumnHeader;
}

void AppendTimeStamp(std::string& out, const TEventRecord& record) {
  char line[kLongestTimeStamp + 4];
  out.append(line, static_cast<std::size_t>(PutTimeStamp(line, record) - line));
}

void AppendEventLine(std::string& out, int modelCode, int number, const TEventRecord& record) {
  char line[kLongestEventLine + 4];
  const char* end = PutEvent(line, CatalogueOf(modelCode), HasSeparator(modelCode), number, record);
  out.append(line, static_cast<std::size_t>(end - line));
}

void AppendReportText(std::string& out, int modelCode, const TEventListing& listing) {
  const std::size_t count = std::min(listing.count, listing.entries.size());
  AppendReport(out, modelCode, count, [&listing](std::size_t i) {
    return std::pair<int, const TEventRecord&>(listing.Number(i), listing.entries[i]);
  });
}

std::string ReportText(const Reading& reading) {
  std::string out;
  const auto& events = reading.events;
  AppendReport(out, ModelCode(reading.model), events.size(), [&events](std::size_t i) {
    const Event& e = events[events.size() - 1 - i];
    return std::pair<int, const TEventRecord&>(e.number, e.record);
  });
  return out;
}

}  // namespace kelvo
