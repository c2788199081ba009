#pragma once
// One reading of a panel's event memory as a value: the bytes exactly as the
// serial read delivered them, the model chosen at the time, the verdict on the
// frame and the events in chronological order.
//
// Events are decoded from whatever the bytes hold, whatever the verdict: the
// first 4096 bytes are the ring, slots the bytes did not reach are empty. Only
// a Complete reading is reported, saved and shown; the events of the others
// are there for inspection (e.g. of an archived disturbed transmission).

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "acquisition/panel_model.h"
#include "acquisition/record_store.h"

namespace kelvo {

// The panel's clock time of an event (the panel keeps no time zone).
struct CalendarTime {
  int year = 0;    // 1980 .. 2079
  int month = 0;   // 1 .. 12
  int day = 0;     // 1 .. last day of the month
  int hour = 0;    // 0 .. 23
  int minute = 0;  // 0 .. 59
  int second = 0;  // 0 .. 59

  friend auto operator<=>(const CalendarTime&, const CalendarTime&) = default;
  std::chrono::local_seconds LocalSeconds() const;
};

// The time of a record's six BCD bytes (1..6), or none when a nibble is not a
// decimal digit or the date or time does not exist. Two-digit years 00..79
// are 2000..2079, 80..99 are 1980..1999.
std::optional<CalendarTime> DecodeTime(const TEventRecord& record);

struct Event {
  int number = 0;                    // 1 = oldest, as the report numbers the events
  std::size_t slot = 0;              // ring slot 0..511 the record was received in
  TEventRecord record{};             // the 8 bytes as received
  std::optional<CalendarTime> time;  // DecodeTime(record)

  Byte Code() const { return record[kCodeByte]; }  // 1..255 (empty slots are no events)
  // The time fields as read, BCD (a nibble may be above 9).
  Byte Second() const { return record[kSecondByte]; }
  Byte Minute() const { return record[kMinuteByte]; }
  Byte Hour() const { return record[kHourByte]; }
  Byte Day() const { return record[kDayByte]; }
  Byte Month() const { return record[kMonthByte]; }
  Byte Year() const { return record[kYearByte]; }
  Byte PassMarker() const { return record[kPassMarker]; }
};

enum class Verdict {
  Complete,         // 4096, 4097 or 4104 bytes and no checksum failure
  WrongLength,      // any other length (a disturbed transmission)
  ChecksumFailure,  // the trailer's checksum was tested and is wrong (any length)
};

struct ChecksumCheck {
  bool tested = false;         // the model tests it and the trailer carries one
  std::uint16_t computed = 0;  // low 16 bits of the sum of the record and filler bytes
  std::uint16_t received = 0;  // trailer bytes 6 (low) and 7 (high)
};

struct Reading {
  std::vector<Byte> raw;            // every byte as read, never altered
  std::optional<PanelModel> model;  // the model chosen when the bytes were read
  Verdict verdict = Verdict::WrongLength;
  ChecksumCheck checksum;
  std::size_t oldestSlot = 0;  // slot of the oldest record; 0 when the ring has not wrapped
  std::vector<Event> events;   // oldest first; events[i].number == i + 1

  bool Complete() const { return verdict == Verdict::Complete; }
};

// Judges and decodes the bytes of one serial read. More bytes than one read
// can deliver (4106) are a wrong length, and are kept in `raw` all the same.
Reading DecodeDump(std::span<const std::uint8_t> bytes, std::optional<PanelModel> selected);

}  // namespace kelvo
