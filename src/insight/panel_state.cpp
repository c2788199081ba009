/*
 * Turns a replay into the picture of a panel after its last replayed event: each episode still
 * open becomes an open condition with its age, certainty and staleness. A caller that already
 * holds a replay passes it in; where the state stands then follows from replay.count, so that
 * replay must be of the same timeline.
 */
#include "insight/panel_state.h"

#include <algorithm>

namespace kelvo::insight {

using namespace std::chrono_literals;

// Kinds not set here, alarms among them, have no limit and never become stale under these
// defaults.
StaleLimits StaleLimits::Defaults() {
  StaleLimits limits;
  limits.Set(ConditionKind::Disablement, std::chrono::days(7));
  limits.Set(ConditionKind::Test, std::chrono::days(7));
  limits.Set(ConditionKind::Fault, 24h);
  return limits;
}

PanelState StateOf(const PanelTimeline& timeline, const StateOptions& options) {
  return StateOf(timeline, Replay(timeline, EventsUpTo(timeline, options.atSeq)), options);
}

PanelState StateOf(const PanelTimeline& timeline, const ReplayResult& replay,
                   const StateOptions& options) {
  PanelState state;
  state.model = timeline.model;
  state.events = replay.count;
  if (replay.count > 0) state.atSeq = timeline.events[replay.count - 1].seq;
  if (const auto reached = ReadingsReaching(timeline, replay.count); !reached.empty())
    state.reading = reached.back().reading;
  // Walks back from the newest event; the assignment is also the test, so asOf stays empty when no
  // stamp is valid.
  for (std::size_t i = replay.count; i-- > 0;)
    if ((state.asOf = TimeOf(timeline.events[i]))) break;

  for (const Episode& e : replay.episodes) {
    if (e.end != Episode::End::Open) continue;
    OpenCondition c;
    c.kind = e.kind;
    c.subject = e.subject;
    c.since = timeline.events[e.opened];
    c.certain = e.Certain();
    c.untilReset = e.untilReset;
    c.openFor = std::chrono::seconds(replay.elapsed.back() - replay.elapsed[e.opened]);
    const auto limit = options.stale.For(e.kind);
    // Strictly longer: a fault open for 86400 s is not stale yet, one open for 86401 s is.
    c.stale = limit && c.openFor > *limit;
    state.open.push_back(c);
  }
  state.clock = CheckClock(timeline, replay.count);
  return state;
}

std::vector<OpenCondition> OpenOfKinds(const PanelState& state,
                                       const std::vector<ConditionKind>& kinds) {
  std::vector<OpenCondition> open;
  for (const OpenCondition& c : state.open)
    if (kinds.empty() || std::find(kinds.begin(), kinds.end(), c.kind) != kinds.end())
      open.push_back(c);
  return open;
}

}  // namespace kelvo::insight
