#pragma once
// What the history tells of the panel's clock: running ahead of the time its
// readings were received, and set back along the history.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "acquisition/reading.h"
#include "insight/timeline.h"

namespace kelvo::insight {

// A reading whose newest event is later than the time it was received: the
// panel's clock was ahead by at least `lead` then.
struct ClockAhead {
  std::int64_t reading = 0;
  std::chrono::sys_seconds receivedUtc{};
  std::chrono::local_seconds receivedLocal{};
  std::int64_t seq = 0;  // its newest event
  CalendarTime eventTime;
  std::chrono::seconds lead{0};
};

// Two events in a row whose times go backwards: the clock was set back there.
struct ClockSetBack {
  std::int64_t afterSeq = 0;  // the event before the step back
  CalendarTime from;          // its time
  CalendarTime to;            // the next event's time
};

struct ClockFindings {
  std::vector<ClockAhead> ahead;  // every reading that shows it, in order
  std::vector<ClockSetBack> setBack;
  // The largest lead shown by a reading after the last setting back of the
  // clock (before that the clock may have been put right).
  std::optional<std::chrono::seconds> aheadByAtLeast;
};

// A newest event later than its reading's receive time by more than this
// shows a clock ahead: the receiving computer's clock may be off a little.
inline constexpr std::chrono::seconds kClockAheadTolerance{120};
// Times going back by more than this show a clock set back: events of the
// same second may come in any order.
inline constexpr std::chrono::seconds kClockBackTolerance{60};

// The findings over the first `count` events and the readings that reach
// them.
ClockFindings CheckClock(const PanelTimeline& timeline, std::size_t count);

}  // namespace kelvo::insight
