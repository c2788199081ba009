/*
 * Builds a synthetic ring dump in memory. BuildDump checks the options, fills the slots oldest
 * event first while stepping one running time and event code, then adds the checksum trailer if
 * asked and cuts or pads last. Bad options throw before anything is allocated.
 */
#include "dumpgen/dump_builder.h"

#include <algorithm>
#include <stdexcept>

namespace kelvo {
namespace {

// Moves a time stamp on by one minute (months are taken as 28 days, which
// keeps every generated date valid).
void NextMinute(DumpTime& t) {
  // Each return stops the carry at the first field that does not overflow: 28 December 23:59 of
  // year 99 becomes 1 January 00:00 of year 0. Seconds stay as they started.
  if (++t.minute < 60) return;
  t.minute = 0;
  if (++t.hour < 24) return;
  t.hour = 0;
  if (++t.day <= 28) return;
  t.day = 1;
  if (++t.month <= 12) return;
  t.month = 1;
  t.year = (t.year + 1) % 100;
}

void WriteRecord(Byte* rec, int code, const DumpTime& t, Byte marker) {
  rec[kCodeByte] = static_cast<Byte>(code);
  rec[kSecondByte] = ToBcd(t.second);
  rec[kMinuteByte] = ToBcd(t.minute);
  rec[kHourByte] = ToBcd(t.hour);
  rec[kDayByte] = ToBcd(t.day);
  rec[kMonthByte] = ToBcd(t.month);
  rec[kYearByte] = ToBcd(t.year);
  rec[kPassMarker] = marker;
}

}  // namespace

Byte ToBcd(int value) {
  if (value < 0 || value > 99) throw std::out_of_range("BCD value out of range");
  // Tens go in the high nibble, units in the low one: 59 gives 0x59.
  return static_cast<Byte>(((value / 10) << 4) | (value % 10));
}

std::vector<Byte> BuildDump(const DumpOptions& o) {
  if (o.events < 0 || o.events > static_cast<int>(kRingRecords)) {
    throw std::out_of_range("number of events must be 0..512");
  }
  if (o.lastCode < 1 || o.lastCode > 255 || o.firstCode < 1 || o.firstCode > o.lastCode) {
    throw std::out_of_range("event codes must satisfy 1 <= first <= last <= 255");
  }
  if (o.wrapAt != -1 && (o.wrapAt < 2 || o.wrapAt > static_cast<int>(kRingRecords) - 1)) {
    throw std::out_of_range("the wrap slot must be 2..511");
  }
  const bool trailer = o.trailer != TrailerKind::None;
  // Zero filling is what leaves unused slots and a TrailerKind::Zero trailer at 0.
  std::vector<Byte> dump(trailer ? kFrameBytes : kRingBytes, 0);

  // Slots in chronological order: unwrapped, slots 0..events-1 of the first
  // pass; wrapped, a full ring whose oldest record sits at slot wrapAt and
  // whose slots 0..wrapAt-1 belong to the second pass.
  const int count = o.wrapAt == -1 ? o.events : static_cast<int>(kRingRecords);
  DumpTime t = o.start;
  int code = o.firstCode;
  for (int i = 0; i < count; ++i) {
    int slot = i;
    Byte marker = 0x01;
    if (o.wrapAt != -1) {
      // With wrapAt 5, i = 0 lands in slot 5 with marker 0x01, and i = 507 in slot 0 with marker
      // 0x02. A wrapped ring is always full, so o.events does not count here.
      slot = (o.wrapAt + i) % static_cast<int>(kRingRecords);
      marker = slot < o.wrapAt ? 0x02 : 0x01;
    }
    WriteRecord(&dump[static_cast<std::size_t>(slot) * kRecordBytes], code, t, marker);
    NextMinute(t);
    code = code == o.lastCode ? o.firstCode : code + 1;
  }

  if (o.trailer == TrailerKind::GoodChecksum || o.trailer == TrailerKind::BadChecksum) {
    WriteChecksumTrailer(dump, o.trailer == TrailerKind::GoodChecksum);
  }
  // Comes after the checksum, so a shorter length can cut the trailer off and the sum still covers
  // the full records.
  if (o.length != 0) dump.resize(o.length, 0);
  return dump;
}

void WriteChecksumTrailer(std::vector<Byte>& dump, bool correct) {
  if (dump.size() < kFrameBytes) throw std::length_error("a trailer needs a 4104-byte dump");
  std::fill_n(dump.begin() + kRingBytes, kTrailerFillerBytes, Byte{0xFF});
  std::uint32_t sum = 0;
  // The filler is summed too: with all records zero the sum is 6 * 255 = 0x05FA, so low 0xFA and
  // high 0x05.
  for (std::size_t i = 0; i < kRingBytes + kTrailerFillerBytes; ++i) sum += dump[i];
  Byte low = static_cast<Byte>(sum & 0xFF);
  // XOR with a nonzero value changes the low byte whatever it was; the high byte stays right.
  if (!correct) low = static_cast<Byte>(low ^ 0x5A);
  dump[kRingBytes + kChecksumLowByte] = low;
  dump[kRingBytes + kChecksumHighByte] = static_cast<Byte>((sum >> 8) & 0xFF);
}

}  // namespace kelvo
