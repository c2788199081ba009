/*
 * Turns the bytes of one read into a Reading: it keeps the raw bytes, copies up to one frame into
 * a local store, has CheckCapture judge it, then walks the ring from the oldest slot to build
 * numbered events. Decoding goes on whatever the verdict, and a record with an unreadable time
 * still becomes an event.
 */
#include "acquisition/reading.h"

#include <algorithm>
#include <cstring>

#include "acquisition/frame_check.h"
#include "acquisition/ring_order.h"

namespace kelvo {
namespace {

// A BCD byte 00..99 as its value, or -1 when a nibble is above 9.
int FromBcd(Byte b) {
  const int high = b >> 4;
  const int low = b & 0x0F;
  return high > 9 || low > 9 ? -1 : high * 10 + low;
}

}  // namespace

// Needs an existing date, which DecodeTime ensures; a default CalendarTime has month 0 and must
// not be converted.
std::chrono::local_seconds CalendarTime::LocalSeconds() const {
  using namespace std::chrono;
  const local_days date{std::chrono::year{year} / static_cast<unsigned>(month) /
                        static_cast<unsigned>(day)};
  return date + hours{hour} + minutes{minute} + seconds{second};
}

std::optional<CalendarTime> DecodeTime(const TEventRecord& record) {
  CalendarTime t;
  const int yy = FromBcd(record[kYearByte]);
  t.month = FromBcd(record[kMonthByte]);
  t.day = FromBcd(record[kDayByte]);
  t.hour = FromBcd(record[kHourByte]);
  t.minute = FromBcd(record[kMinuteByte]);
  t.second = FromBcd(record[kSecondByte]);
  // A bad BCD byte arrives here as -1, so the lower bounds reject it along with values such as
  // month 0.
  if (yy < 0 || t.month < 1 || t.month > 12 || t.day < 1 || t.hour < 0 || t.hour > 23 ||
      t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 59) {
    return std::nullopt;
  }
  t.year = yy < 80 ? 2000 + yy : 1900 + yy;
  const std::chrono::year_month_day date{
      std::chrono::year{t.year} / static_cast<unsigned>(t.month) / static_cast<unsigned>(t.day)};
  // The day has had no upper check until now; this rejects 30 February.
  if (!date.ok()) return std::nullopt;
  return t;
}

Reading DecodeDump(std::span<const std::uint8_t> bytes, std::optional<PanelModel> selected) {
  Reading reading;
  reading.raw.assign(bytes.begin(), bytes.end());
  reading.model = selected;

  TRecordStore store;
  const std::size_t n = std::min(bytes.size(), kFrameBytes);
  static_assert(sizeof(store.rows) == kFrameBytes);
  if (n > 0) std::memcpy(store.rows.data(), bytes.data(), n);  // the rest stays 0
  const CaptureVerdict v = CheckCapture(store, bytes.size(), selected);
  reading.checksum = {v.checksumTested, v.checksumComputed, v.checksumFound};
  // Failure is asked first because it also clears frameComplete; otherwise it would pass for a
  // wrong length.
  reading.verdict = v.checksumFailure ? Verdict::ChecksumFailure
                    : v.frameComplete ? Verdict::Complete
                                      : Verdict::WrongLength;

  reading.oldestSlot = OldestSlot(store);
  reading.events.reserve(kRingRecords);
  for (std::size_t i = 0; i < kRingRecords; ++i) {
    // Wraps past the last row: with oldestSlot 510, the slots run 510, 511, 0, 1.
    const std::size_t slot = (reading.oldestSlot + i) % kRingRecords;
    const TEventRecord& record = store.rows[slot];
    if (record[kCodeByte] == 0) continue;
    // Numbering by events.size() rather than i leaves no gaps where empty slots were skipped.
    reading.events.push_back(
        Event{static_cast<int>(reading.events.size()) + 1, slot, record, DecodeTime(record)});
  }
  return reading;
}

}  // namespace kelvo
