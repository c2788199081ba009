/*
 * Carries a panel's state forward one event at a time, without going back over earlier ones. Calls
 * must follow the history's order: Gap before the event that comes after it, Event for each event,
 * Reading after the events that reading brought. State turns what is kept into a PanelState at any
 * point, and RunningStateOf feeds a stored timeline through the same calls.
 */
#include "insight/running_state.h"

#include <algorithm>
#include <unordered_map>

#include "acquisition/panel_model.h"

namespace kelvo::insight {
namespace {

// The same effects as Replay's, on the conditions still open: a condition
// opened again while open is the same one (certain again when only an event
// had put it in doubt) unless a gap lies between, when it counts from its
// new opening.
void Apply(const EventEffect& effect, RunningCondition opening,
           std::vector<RunningCondition>& open) {
  const auto same = [&](const RunningCondition& c) {
    return c.kind == effect.kind && c.subject == effect.subject;
  };
  switch (effect.action) {
    case EffectAction::Opens:
    case EffectAction::OpensUntilReset: {
      if (const auto was = std::find_if(open.begin(), open.end(), same); was != open.end()) {
        if (!was->afterGap) {
          was->inDoubt = false;
          return;
        }
        // Erased and added again at the end, not changed in place, which keeps the list in the
        // order of opening.
        open.erase(was);
      }
      opening.kind = effect.kind;
      opening.subject = effect.subject;
      opening.untilReset = effect.action == EffectAction::OpensUntilReset;
      open.push_back(opening);
      return;
    }
    case EffectAction::Closes:
      // At most one matches, since an opening never adds a second of the same kind and subject.
      std::erase_if(open, same);
      return;
    case EffectAction::ClosesEvery:
      std::erase_if(
          open, [&](const RunningCondition& c) { return c.kind == effect.kind && !c.untilReset; });
      return;
    case EffectAction::Resets:
      std::erase_if(open, [](const RunningCondition& c) { return c.untilReset; });
      return;
    case EffectAction::MakesUncertain:
      for (RunningCondition& c : open)
        if (c.kind == effect.kind) c.inDoubt = true;
      return;
  }
}

}  // namespace

// The gap is only noted here, and the next Event marks the open conditions. A gap with no event
// after it therefore leaves them certain, as in Replay.
void RunningState::Gap() {
  // A gap before the first event leaves nothing open in doubt.
  if (events > 0) gapPending = true;
}

void RunningState::Event(const TimelineEvent& event, std::int64_t slot) {
  if (gapPending) {
    // Marked before this event's effects are applied: a condition it opens is not touched by the
    // gap, and one it reports again counts from here.
    for (RunningCondition& c : open) c.afterGap = true;
    gapPending = false;
  }
  // Empty when this event has no valid stamp, while lastTime keeps the last valid one. Reading
  // needs the first, the running clock the second.
  lastEventTime = TimeOf(event);
  if (lastEventTime) {
    if (lastTime) {
      const auto now = lastEventTime->LocalSeconds(), before = lastTime->LocalSeconds();
      if (now > before) elapsed += (now - before).count();
      // From 10:05:00 back to 10:04:30 is within the tolerance and records nothing; back to
      // 10:03:00 is 120 s and adds an entry. In both cases elapsed stands still and lastTime moves
      // to the earlier time.
      if (before - now > kClockBackTolerance) {
        setBack.push_back({lastTimeSeq, *lastTime, *lastEventTime});
        // Every lead shown so far is at an event up to this one.
        aheadByAtLeast.reset();
      }
    }
    lastTime = lastEventTime;
    lastTimeSeq = event.seq;
  }
  ++events;
  atSeq = event.seq;
  // The code is looked up until it is found and then kept; 0 stands for not found yet. With an
  // unknown model the clock and the counters above still move on, but nothing opens.
  if (modelCode_ == 0) {
    const std::optional<PanelModel> panelModel = PanelModelFromNumber(model);
    if (!panelModel) return;
    modelCode_ = Traits(*panelModel).code;
  }
  const std::span<const EventEffect> effects = RoleOf(modelCode_, event.record[kCodeByte]);
  if (effects.empty()) return;
  RunningCondition opening;
  opening.since = event;
  opening.sinceSlot = slot;
  opening.sinceElapsed = elapsed;
  for (const EventEffect& effect : effects) Apply(effect, opening, open);
}

void RunningState::Reading(const TimelineReading& stitched) {
  reading = stitched;
  // Its newest event is the history's last one now.
  if (events == 0 || !lastEventTime) return;
  // Positive when the event is stamped later than the reading was received. A lead of 120 s is
  // still tolerated; one of 300 s is kept until a larger one replaces it or a setting back clears
  // it.
  const std::chrono::seconds lead = lastEventTime->LocalSeconds() - stitched.receivedLocal;
  if (lead > kClockAheadTolerance && (!aheadByAtLeast || lead > *aheadByAtLeast))
    aheadByAtLeast = lead;
}

// Gives what StateOf gives, except that clock.ahead stays empty, because only the largest lead is
// kept here.
PanelState RunningState::State(const StaleLimits& stale) const {
  PanelState state;
  state.model = model;
  state.events = events;
  state.atSeq = atSeq;
  state.reading = reading;
  state.asOf = lastTime;
  // The version kept with this state, which replaces the current one that PanelState starts with.
  state.roleTableVersion = roleTableVersion;
  for (const RunningCondition& r : open) {
    OpenCondition c;
    c.kind = r.kind;
    c.subject = r.subject;
    c.since = r.since;
    c.certain = !r.afterGap && !r.inDoubt;
    c.untilReset = r.untilReset;
    // The difference of two running totals, so open conditions need no update as events arrive.
    c.openFor = std::chrono::seconds(elapsed - r.sinceElapsed);
    const auto limit = stale.For(r.kind);
    c.stale = limit && c.openFor > *limit;
    state.open.push_back(c);
  }
  state.clock.setBack = setBack;
  state.clock.aheadByAtLeast = aheadByAtLeast;
  return state;
}

// slots runs parallel to timeline.events; an event past its end gets slot 0.
RunningState RunningStateOf(const PanelTimeline& timeline, std::span<const std::int64_t> slots) {
  RunningState state(timeline.model);
  // A reading's events stand together in the history, in stitching order.
  std::unordered_map<std::int64_t, std::size_t> lastOf;
  // Later events overwrite earlier ones, which leaves the index of each reading's last event.
  for (std::size_t i = 0; i < timeline.events.size(); ++i) lastOf[timeline.events[i].reading] = i;
  std::size_t next = 0, gap = 0;
  const auto feedTo = [&](std::size_t end) {
    for (; next < end; ++next) {
      const TimelineEvent& event = timeline.events[next];
      for (; gap < timeline.gaps.size() && timeline.gaps[gap].afterSeq < event.seq; ++gap)
        state.Gap();
      state.Event(event, next < slots.size() ? slots[next] : 0);
    }
  };
  for (const TimelineReading& reading : timeline.readings) {
    // With last events at 4 and 9, events 0 to 4 go in, then the first reading, then 5 to 9 and
    // the second. A reading that brought no events feeds none but is still passed on.
    if (const auto last = lastOf.find(reading.id); last != lastOf.end() && last->second >= next)
      feedTo(last->second + 1);
    state.Reading(reading);
  }
  // Takes in the events left after the last reading that has any.
  feedTo(timeline.events.size());
  // Gaps after the last event stay pending for whichever event is fed in next.
  for (; gap < timeline.gaps.size(); ++gap) state.Gap();
  return state;
}

}  // namespace kelvo::insight
