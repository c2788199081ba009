#pragma once
// When a panel must be read again before its 512-event memory overwrites
// events not yet read, and whether that is urgent: the one rule the panel
// page, the panel list and kelvo-archive state all follow. It reads the
// panel's last readings (when each was received and the events it brought)
// and, only when they tell no rate, the panel's own clock over its last
// events, which needs the history: a caller that has the readings alone
// (the panel list) loads the history only for the panels that need it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "insight/replay.h"
#include "insight/timeline.h"

namespace kelvo::insight {

struct ReadAgain {
  enum class Basis {
    None,        // too little to tell
    Readings,    // events brought by the last readings over the time between them
    PanelClock,  // the last events over the panel's own time stamps (one reading only)
  };
  Basis basis = Basis::None;
  std::optional<double> eventsPerDay;
  // Days after the last reading until events not yet read begin to be
  // overwritten; none when no events come (or nothing tells).
  std::optional<int> days;
  std::optional<std::chrono::local_days> by;  // the last reading's day + days
  int readingsWithLoss = 0;                   // readings after a gap that shows events were lost
};

// Readings whose rate of events tells when to read again: the last ones.
inline constexpr std::size_t kRateReadings = 6;
// Events the panel's memory holds.
inline constexpr int kMemoryEvents = 512;
// A reading is urgent when events not yet read begin to be overwritten
// within this many days.
inline constexpr int kUrgentDays = 14;

// One of a panel's readings as the estimate reads it.
struct ReadingBrought {
  TimelineReading reading;
  std::size_t brought = 0;  // events it brought to the history
};

// The panel's own clock over its last events (at most kMemoryEvents): the
// events after the first of them, and the seconds the clock ran over them.
struct PanelClockSpan {
  std::size_t events = 0;
  std::int64_t seconds = 0;
};

// The clock span of the events replayed; none with fewer than two.
std::optional<PanelClockSpan> PanelClockSpanOf(const ReplayResult& replay);

// The estimate from the panel's readings in the order they were stitched
// (the last kRateReadings of them count) and, when those tell no rate
// (fewer than two, or all received within one second), from the panel's
// clock, which `clock` is asked for only then (none: it tells nothing
// either). `by` counts from the last reading's local day. readingsWithLoss
// is left 0 (it needs the gaps: ReadAgainOf).
ReadAgain EstimateReadAgain(std::span<const ReadingBrought> readings,
                            const std::function<std::optional<PanelClockSpan>()>& clock);

// The estimate for the events replayed of a timeline, with the readings
// after a gap that lost events.
ReadAgain ReadAgainOf(const PanelTimeline& timeline, const ReplayResult& replay);
// The same for the whole timeline.
ReadAgain ReadAgainOf(const PanelTimeline& timeline);

// Whether reading the panel again is urgent on `today` (this computer's
// local day): events not yet read begin to be overwritten within
// kUrgentDays. Never without an estimate.
bool ReadingUrgent(const ReadAgain& again, std::chrono::local_days today);

}  // namespace kelvo::insight
