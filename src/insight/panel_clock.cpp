/*
 * Looks for two signs of a wrong panel clock: stamps that step back along the events, and readings
 * whose newest event is stamped later than the reading was received. The two meet in the final
 * figure, where a lead counts only if its event comes after the last step back.
 */
#include "insight/panel_clock.h"

#include <algorithm>

namespace kelvo::insight {

ClockFindings CheckClock(const PanelTimeline& timeline, std::size_t count) {
  ClockFindings findings;
  count = std::min(count, timeline.events.size());

  std::optional<CalendarTime> previous;
  std::int64_t previousSeq = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::optional<CalendarTime> time = TimeOf(timeline.events[i]);
    if (!time) continue;
    // Events without a valid stamp are passed over, so the step is measured from the last valid
    // one. From 12:00:00 to 11:59:00 is 60 seconds and not recorded; 61 seconds is.
    if (previous && previous->LocalSeconds() - time->LocalSeconds() > kClockBackTolerance)
      findings.setBack.push_back({previousSeq, *previous, *time});
    previous = time;
    previousSeq = timeline.events[i].seq;
  }

  for (const ReadingReach& reach : ReadingsReaching(timeline, count)) {
    // newest is one past the event's index, so 0 means there is no event to look at.
    if (reach.newest == 0) continue;
    const TimelineEvent& newest = timeline.events[reach.newest - 1];
    const std::optional<CalendarTime> time = TimeOf(newest);
    if (!time) continue;
    const std::chrono::seconds lead = time->LocalSeconds() - reach.reading.receivedLocal;
    if (lead > kClockAheadTolerance)
      findings.ahead.push_back({reach.reading.id, reach.reading.receivedUtc,
                                reach.reading.receivedLocal, newest.seq, *time, lead});
  }

  const std::int64_t lastSetBack = findings.setBack.empty() ? 0 : findings.setBack.back().afterSeq;
  for (const ClockAhead& a : findings.ahead)
    if (a.seq > lastSetBack && (!findings.aheadByAtLeast || a.lead > *findings.aheadByAtLeast))
      findings.aheadByAtLeast = a.lead;
  return findings;
}

}  // namespace kelvo::insight
