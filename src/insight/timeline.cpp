/*
 * Turns a position in a stitched history into a count of events and, per reading, into the range
 * of events it brought. Both functions rely on the timeline's order, events by rising seq and
 * readings as stitched, and leave it unchanged.
 */
#include "insight/timeline.h"

#include <algorithm>
#include <unordered_map>

namespace kelvo::insight {

std::size_t EventsUpTo(const PanelTimeline& timeline, std::optional<std::int64_t> seq) {
  if (!seq) return timeline.events.size();
  // A seq that falls between two events counts those below it.
  const auto end =
      std::upper_bound(timeline.events.begin(), timeline.events.end(), *seq,
                       [](std::int64_t s, const TimelineEvent& event) { return s < event.seq; });
  return static_cast<std::size_t>(end - timeline.events.begin());
}

std::vector<ReadingReach> ReadingsReaching(const PanelTimeline& timeline, std::size_t count) {
  struct Run {
    std::size_t first = 0, last = 0;
  };
  // The events a reading brought stand together in the history.
  std::unordered_map<std::int64_t, Run> runs;
  for (std::size_t i = 0; i < timeline.events.size(); ++i) {
    const auto [it, added] = runs.try_emplace(timeline.events[i].reading, Run{i, i});
    if (!added) it->second.last = i;
  }
  count = std::min(count, timeline.events.size());
  std::vector<ReadingReach> reached;
  std::size_t newest = 0;
  for (const TimelineReading& reading : timeline.readings) {
    ReadingReach reach{reading};
    if (const auto run = runs.find(reading.id); run != runs.end()) {
      if (run->second.first >= count) break;
      reach.firstBrought = run->second.first;
      // With reading A holding indices 0 to 4, B 5 to 7 and count 6, B gets newest min(8, 6) = 6
      // and brought 1.
      newest = std::min(run->second.last + 1, count);
      reach.brought = newest - run->second.first;
    } else {
      reach.firstBrought = newest;
    }
    reach.newest = newest;
    reached.push_back(reach);
  }
  return reached;
}

}  // namespace kelvo::insight
