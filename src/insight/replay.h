#pragma once
// The history replayed oldest to newest through the role table: every time a
// condition was open, from the event that opened it to the event that closed
// it, and a clock of the panel's own time that never runs back.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "insight/event_role.h"
#include "insight/timeline.h"

namespace kelvo::insight {

// One time a condition was open.
struct Episode {
  ConditionKind kind = ConditionKind::Fault;
  SubjectId subject = 0;
  std::size_t opened = 0;  // index of the event that opened it
  enum class End {
    Open,    // still open after the last event replayed
    Closed,  // the event `closed` closed it
    Lost,    // it opened again after a gap: it ended unseen among the events lost;
             // `closed` is the last event before the gap
  };
  End end = End::Open;
  std::size_t closed = 0;
  // The last event before the first gap since it opened: events that may
  // have closed it are missing.
  std::optional<std::size_t> gapAfter;
  // The event (a restart, a configuration written) after which it may have
  // ended unseen; cleared when it is reported again.
  std::optional<std::size_t> doubtAt;
  bool untilReset = false;  // opened by an event nothing but a reset closes

  bool Certain() const { return !gapAfter && !doubtAt; }
};

struct ReplayResult {
  std::size_t count = 0;          // events replayed
  std::vector<Episode> episodes;  // in the order of their opening
  // Per event: seconds of the panel's clock since the first event with a
  // valid time stamp. It stands still where a stamp is no valid time and
  // where the clock was set back, so that it measures how long the panel ran.
  std::vector<std::int64_t> elapsed;
};

// Replays the first `count` events of the timeline (at most all of them).
// A condition opened again while open is the same condition (made certain
// again when only an event had put it in doubt), unless a gap lies between:
// then the old one is lost and the new one counts from its own opening. A
// close of a condition that is not open changes nothing.
ReplayResult Replay(const PanelTimeline& timeline, std::size_t count);

}  // namespace kelvo::insight
