/*
 * Draws events from a seeded generator, stamps them on a simulated clock that only moves forward,
 * and stores each both in the ring and in an unbounded log. Dumps copy the ring alone.
 */
#include "panelring/panel_ring.h"

#include <chrono>

#include "dumpgen/dump_builder.h"

namespace kelvo {

PanelRing::PanelRing(int lastCode, std::uint32_t seed) : lastCode_(lastCode), random_(seed) {}

void PanelRing::AddEvents(int count) {
  std::uniform_int_distribution<int> code(1, lastCode_);
  std::uniform_int_distribution<int> step(1, 180);
  using namespace std::chrono;
  for (int i = 0; i < count; ++i) {
    minutes_ += step(random_);
    const sys_days start = year_month_day{year{2024}, January, day{1}};
    const sys_time<minutes> at = start + minutes{minutes_};
    const year_month_day date{floor<days>(at)};
    const hh_mm_ss<minutes> clock{at - floor<days>(at)};
    TEventRecord& r = ring_[next_];
    r[kCodeByte] = static_cast<Byte>(code(random_));
    // The start is a midnight, so this equals the minute: 1505 minutes gives 2 January, 01:05:05.
    r[kSecondByte] = ToBcd(static_cast<int>(minutes_ % 60));
    r[kMinuteByte] = ToBcd(static_cast<int>(clock.minutes().count()));
    r[kHourByte] = ToBcd(static_cast<int>(clock.hours().count()));
    r[kDayByte] = ToBcd(static_cast<int>(static_cast<unsigned>(date.day())));
    r[kMonthByte] = ToBcd(static_cast<int>(static_cast<unsigned>(date.month())));
    r[kYearByte] = ToBcd(static_cast<int>(date.year()) % 100);
    r[kPassMarker] = marker_;
    written_.push_back(r);
    if (++next_ == kRingRecords) {
      next_ = 0;
      // After 0xFF comes 1, so 0 stays the marker of unwritten slots.
      marker_ = static_cast<Byte>(marker_ == 0xFF ? 1 : marker_ + 1);
    }
  }
}

void PanelRing::Clear() {
  // Clock, generator and log run on, so later events still follow earlier ones.
  ring_ = {};
  next_ = 0;
  marker_ = 1;
}

std::vector<Byte> PanelRing::Dump(bool withTrailer) const {
  std::vector<Byte> dump(withTrailer ? kFrameBytes : kRingBytes, 0);
  // Slot order, not age: 600 events leave the oldest in slot 88.
  for (std::size_t slot = 0; slot < kRingRecords; ++slot)
    for (std::size_t b = 0; b < kRecordBytes; ++b) dump[slot * kRecordBytes + b] = ring_[slot][b];
  if (withTrailer) WriteChecksumTrailer(dump, true);
  return dump;
}

int PanelRing::Held() const {
  int held = 0;
  // Counts slots because next_ is 0 both when empty and after 512 events.
  for (const TEventRecord& r : ring_) held += r[kCodeByte] != 0 ? 1 : 0;
  return held;
}

}  // namespace kelvo
