#pragma once
// A panel's history as the state, clock and maintenance findings read it:
// every event of its readings stitched oldest first, the gaps where events
// may be missing, and its readings with their receive times. Plain values,
// filled by whoever holds the history (the archive's tools, the window).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "acquisition/reading.h"
#include "acquisition/record_store.h"

namespace kelvo::insight {

struct TimelineEvent {
  std::int64_t seq = 0;      // its number in the history, from 1, rising
  TEventRecord record{};     // the 8 bytes as received
  std::int64_t reading = 0;  // the reading that brought it to the history
};

enum class GapKind {
  Overflow,       // the memory went round between two readings: events may be lost
  Discontinuity,  // the reading does not continue the history (memory cleared)
};

struct TimelineGap {
  std::int64_t afterSeq = 0;  // the gap follows this event (0: before the first)
  GapKind kind = GapKind::Discontinuity;
  std::int64_t reading = 0;  // the reading after the gap
};

struct TimelineReading {
  std::int64_t id = 0;
  std::chrono::sys_seconds receivedUtc{};
  // The same moment on the clock of the place it was received (the panel
  // keeps local time and no time zone), for comparing with the panel's time
  // stamps.
  std::chrono::local_seconds receivedLocal{};
};

struct PanelTimeline {
  int model = 0;                          // 7100 .. 7400
  std::vector<TimelineEvent> events;      // oldest first
  std::vector<TimelineGap> gaps;          // by afterSeq
  std::vector<TimelineReading> readings;  // in the order they were stitched (receive time)
};

// The number of events up to and including the one with `seq` (all of them
// without one); events are by rising seq.
std::size_t EventsUpTo(const PanelTimeline& timeline, std::optional<std::int64_t> seq);

// The panel's clock time of an event, when its stamp is a valid time.
inline std::optional<CalendarTime> TimeOf(const TimelineEvent& event) {
  return DecodeTime(event.record);
}

// A reading of the history as far as the first `count` events reach.
struct ReadingReach {
  TimelineReading reading;
  std::size_t firstBrought = 0;  // index of the first event it brought
  std::size_t brought = 0;       // events it brought (within the first `count`)
  // Index + 1 of the newest event the reading held: its own last one, or the
  // history's last before it when it brought none; 0 when there is none.
  std::size_t newest = 0;
};

// The readings of the history up to event `count`: those whose events begin
// within the first `count` events, and those that brought none before the
// first reading that begins beyond. In stitching order.
std::vector<ReadingReach> ReadingsReaching(const PanelTimeline& timeline, std::size_t count);

}  // namespace kelvo::insight
