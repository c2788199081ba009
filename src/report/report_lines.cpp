#include "report/report_lines.h"

#include <algorithm>
#include <array>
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
struct ByteDigits {
  char text[4];
  std::uint8_t size;

  std::string_view View() const { return {text, size}; }
};

constexpr std::array<ByteDigits, 256> MakeByteDigits() {
  std::array<ByteDigits, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    ByteDigits& d = table[b];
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

constexpr std::array<ByteDigits, 256> kByteDigits = MakeByteDigits();

// The time stamp of a record: at most kLongestTimeStamp characters.
void PutTimeStamp(std::string& out, const TEventRecord& r) {
  out += kByteDigits[r[kYearByte]].View();
  out += '.';
  out += kByteDigits[r[kMonthByte]].View();
  out += '.';
  out += kByteDigits[r[kDayByte]].View();
  out += '/';
  out += kByteDigits[r[kHourByte]].View();
  out += ':';
  out += kByteDigits[r[kMinuteByte]].View();
  out += ':';
  out += kByteDigits[r[kSecondByte]].View();
}

// One event line without its line end. `catalogue` is null for model code 0.
void PutEvent(std::string& out, const TEventCatalogue* catalogue, bool separator, int number,
              const TEventRecord& record) {
  if (catalogue != nullptr) {
    // Three places, k div 100, (k mod 100) div 10 and k mod 10; event numbers
    // are 1..512, so each place is one digit.
    const unsigned k = static_cast<unsigned>(std::clamp(number, 0, 999));
    out += static_cast<char>('0' + k / 100);
    out += static_cast<char>('0' + (k % 100) / 10);
    out += static_cast<char>('0' + k % 10);
    if (separator) out += '.';
    const std::string& text = catalogue->Text(record[kCodeByte]);
    out.append(text, 0, std::min(text.size(), kEventTextBytes));
  }
  PutTimeStamp(out, record);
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

  // Room for the longest report of `count` events, so the text is built
  // without moving.
  out.reserve(out.size() + header.size() + kColumnHeader.size() + 2 * kLineEnd.size() +
              count * (kLongestEventLine + kLineEnd.size()));
  if (catalogue != nullptr) {
    out += header;
    out += kLineEnd;
  }
  out += kColumnHeader;
  out += kLineEnd;
  for (std::size_t i = 0; i < count; ++i) {
    const auto [number, record] = event(i);
    PutEvent(out, catalogue, separator, number, record);
    out += kLineEnd;
  }
}

}  // namespace

std::string_view ColumnHeader() {
  return kColumnHeader;
}

void AppendTimeStamp(std::string& out, const TEventRecord& record) {
  PutTimeStamp(out, record);
}

void AppendEventLine(std::string& out, int modelCode, int number, const TEventRecord& record) {
  PutEvent(out, CatalogueOf(modelCode), HasSeparator(modelCode), number, record);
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
