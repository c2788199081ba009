#pragma once
// What is still open at a panel at the end of its history (or after any
// event of it): every open condition with the event that opened it and how
// long it has been open, and what the history tells of the panel's clock.
// A pure function of the timeline and the role table, so that it can be
// kept with the panel and computed again when either changes.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "insight/event_role.h"
#include "insight/panel_clock.h"
#include "insight/replay.h"
#include "insight/timeline.h"

namespace kelvo::insight {

// How long a condition may stay open before a service visit should look at
// it, per kind; none: no limit.
struct StaleLimits {
  std::array<std::optional<std::chrono::seconds>, kAllConditionKinds.size()> limits{};
  std::optional<std::chrono::seconds> For(ConditionKind kind) const {
    return limits[static_cast<std::size_t>(kind)];
  }
  void Set(ConditionKind kind, std::optional<std::chrono::seconds> limit) {
    limits[static_cast<std::size_t>(kind)] = limit;
  }
  // 7 days for disablements and tests, 24 hours for faults.
  static StaleLimits Defaults();
};

struct StateOptions {
  std::optional<std::int64_t> atSeq;  // the state after this event; none: after the last
  StaleLimits stale = StaleLimits::Defaults();
};

struct OpenCondition {
  ConditionKind kind = ConditionKind::Fault;
  SubjectId subject = 0;
  TimelineEvent since;  // the event that opened it
  // False when a gap lies after its opening (its close may be among the
  // events lost) or a restart or a written configuration may have ended it.
  bool certain = true;
  bool untilReset = false;  // nothing but a reset of the procedure or a restart closes it
  // How long it has been open at the last event, on the panel's clock.
  std::chrono::seconds openFor{0};
  bool stale = false;  // open longer than its kind's limit
};

struct PanelState {
  int model = 0;
  std::size_t events = 0;  // events replayed: the state after the event events - 1
  std::int64_t atSeq = 0;  // that event's seq; 0 when there is none
  // The reading the state stands at: the last one, or the one that brought
  // event `atSeq`.
  std::optional<TimelineReading> reading;
  // The panel's time the durations run to: that of the last event with a
  // valid time stamp.
  std::optional<CalendarTime> asOf;
  std::vector<OpenCondition> open;  // in the order of their opening
  ClockFindings clock;
  int roleTableVersion = kRoleTableVersion;
};

PanelState StateOf(const PanelTimeline& timeline, const StateOptions& options = {});
// The same from a replay of the timeline up to options.atSeq.
PanelState StateOf(const PanelTimeline& timeline, const ReplayResult& replay,
                   const StateOptions& options = {});

// The open conditions of `state` of these kinds (every kind when empty).
std::vector<OpenCondition> OpenOfKinds(const PanelState& state,
                                       const std::vector<ConditionKind>& kinds);

}  // namespace kelvo::insight
