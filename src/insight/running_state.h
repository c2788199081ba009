#pragma once
// The state at the end of a history kept as the history grows: what a
// replay (replay.h) and the clock check (panel_clock.h) would find after the
// last event, carried from event to event, so that the archive can keep it
// per panel and bring it forward when a reading only appends events, without
// reading the history again. Plain values, so that it can be stored.
//
// Fed in the order the history was stitched: per reading, a gap before its
// events when there is one, its events, then the reading itself. What it
// gives equals StateOf(timeline) of the same history, except the list of
// readings that show the clock ahead (only the largest lead since the last
// setting back is kept).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "acquisition/reading.h"
#include "insight/event_role.h"
#include "insight/panel_clock.h"
#include "insight/panel_state.h"
#include "insight/timeline.h"

namespace kelvo::insight {

struct RunningCondition {
  ConditionKind kind = ConditionKind::Fault;
  SubjectId subject = 0;
  TimelineEvent since;            // the event that opened it
  std::int64_t sinceSlot = 0;     // its place among its reading's events (0: unknown)
  std::int64_t sinceElapsed = 0;  // the running clock (ReplayResult::elapsed) at it
  bool afterGap = false;          // a gap lies after its opening
  bool inDoubt = false;           // a restart or a configuration may have ended it
  bool untilReset = false;
};

struct RunningState {
  int model = 0;
  int roleTableVersion = kRoleTableVersion;
  std::size_t events = 0;
  std::int64_t atSeq = 0;
  std::int64_t elapsed = 0;  // as ReplayResult::elapsed at the last event
  // The last event with a valid time stamp, and its seq.
  std::optional<CalendarTime> lastTime;
  std::int64_t lastTimeSeq = 0;
  // The last event's own time, when its stamp is a valid time.
  std::optional<CalendarTime> lastEventTime;
  bool gapPending = false;             // a gap after the last event
  std::vector<RunningCondition> open;  // in the order of their opening
  std::vector<ClockSetBack> setBack;
  std::optional<std::chrono::seconds> aheadByAtLeast;
  std::optional<TimelineReading> reading;  // the last reading

  explicit RunningState(int panelModel = 0) : model(panelModel) {}

  // A gap before the next event.
  void Gap();
  // The next event of the history.
  void Event(const TimelineEvent& event, std::int64_t slot = 0);
  // A reading stitched in, after the events it brought (maybe none).
  void Reading(const TimelineReading& reading);

  // The state as StateOf gives it after the last event.
  PanelState State(const StaleLimits& stale = StaleLimits::Defaults()) const;

 private:
  int modelCode_ = 0;  // the model's code in the role table, once looked up
};

// The running state of a whole timeline; `slots` (when given) holds each
// event's place among its reading's events.
RunningState RunningStateOf(const PanelTimeline& timeline,
                            std::span<const std::int64_t> slots = {});

}  // namespace kelvo::insight
