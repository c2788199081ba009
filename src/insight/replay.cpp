/*
 * Walks the events in order and turns their effects into episodes, while adding up how long the
 * panel's clock ran. For each event the gaps before it are marked first, then the clock moves on,
 * then the effects are applied. The open episodes are tracked by index, because the list that
 * holds them grows during the walk.
 */
#include "insight/replay.h"

#include <algorithm>

#include "acquisition/panel_model.h"

namespace kelvo::insight {
namespace {

using End = Episode::End;

// The conditions open at one moment of the replay: their episodes, and per
// kind and subject the episode that is open.
class OpenConditions {
 public:
  // The episode list belongs to the caller and must outlive this object. There is one slot per
  // kind and subject, so a subject must be below SubjectCount().
  explicit OpenConditions(std::vector<Episode>& episodes)
      : episodes_(episodes), slot_(kAllConditionKinds.size() * SubjectCount(), kNone) {}

  // The pointer holds only until the next Open, whose push_back may move the episodes.
  Episode* Find(ConditionKind kind, SubjectId subject) {
    const std::size_t e = slot_[Slot(kind, subject)];
    return e == kNone ? nullptr : &episodes_[e];
  }

  void Open(ConditionKind kind, SubjectId subject, std::size_t at, bool untilReset) {
    Episode episode;
    episode.kind = kind;
    episode.subject = subject;
    episode.opened = at;
    episode.untilReset = untilReset;
    slot_[Slot(kind, subject)] = episodes_.size();
    open_.push_back(episodes_.size());
    episodes_.push_back(episode);
  }

  // The episode must be open: its slot supplies the index to take off open_ and is therefore read
  // before it is cleared.
  void End(Episode& episode, Episode::End how, std::size_t at) {
    episode.end = how;
    episode.closed = at;
    const std::size_t e = slot_[Slot(episode.kind, episode.subject)];
    slot_[Slot(episode.kind, episode.subject)] = kNone;
    open_.erase(std::find(open_.begin(), open_.end(), e));
  }

  // Calls f(episode) for every open episode; f may end it.
  template <typename F>
  void ForEach(F f) {
    // Loops over a copy, because f may call End, which erases from open_.
    const std::vector<std::size_t> open = open_;
    for (std::size_t e : open) f(episodes_[e]);
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  static std::size_t Slot(ConditionKind kind, SubjectId subject) {
    return static_cast<std::size_t>(subject) * kAllConditionKinds.size() +
           static_cast<std::size_t>(kind);
  }

  std::vector<Episode>& episodes_;
  std::vector<std::size_t> slot_;  // episode open per kind and subject
  std::vector<std::size_t> open_;  // episodes open, in the order opened
};

void Apply(const EventEffect& effect, std::size_t at, OpenConditions& open) {
  switch (effect.action) {
    case EffectAction::Opens:
    case EffectAction::OpensUntilReset: {
      if (Episode* was = open.Find(effect.kind, effect.subject)) {
        // Without a gap the running episode goes on, and its opening event and untilReset stay as
        // they were.
        if (!was->gapAfter) {
          was->doubtAt.reset();  // reported again: it is still open
          return;
        }
        // The old episode ends before the new one opens, since Open overwrites the slot and may
        // move what `was` points to. Opened at event 3, with a gap after event 7 and opened again
        // at 9, it ends as Lost at 7 and a new one starts at 9.
        open.End(*was, End::Lost, *was->gapAfter);
      }
      open.Open(effect.kind, effect.subject, at, effect.action == EffectAction::OpensUntilReset);
      return;
    }
    case EffectAction::Closes:
      if (Episode* was = open.Find(effect.kind, effect.subject)) open.End(*was, End::Closed, at);
      return;
    case EffectAction::ClosesEvery:
      open.ForEach([&](Episode& e) {
        // Episodes opened until a reset are passed over here; Resets below ends them whatever
        // their kind.
        if (e.kind == effect.kind && !e.untilReset) open.End(e, End::Closed, at);
      });
      return;
    case EffectAction::Resets:
      open.ForEach([&](Episode& e) {
        if (e.untilReset) open.End(e, End::Closed, at);
      });
      return;
    case EffectAction::MakesUncertain:
      open.ForEach([&](Episode& e) {
        // Keeps the first event that cast doubt; later ones do not move it.
        if (e.kind == effect.kind && !e.doubtAt) e.doubtAt = at;
      });
      return;
  }
}

}  // namespace

ReplayResult Replay(const PanelTimeline& timeline, std::size_t count) {
  ReplayResult result;
  result.count = std::min(count, timeline.events.size());
  result.elapsed.resize(result.count);
  const std::optional<PanelModel> model = PanelModelFromNumber(timeline.model);
  OpenConditions open(result.episodes);
  std::optional<std::chrono::local_seconds> previous;
  std::int64_t elapsed = 0;
  std::size_t gap = 0;
  for (std::size_t i = 0; i < result.count; ++i) {
    const TimelineEvent& event = timeline.events[i];
    // A gap before this event: what was open may have ended among the
    // events missing there.
    for (; gap < timeline.gaps.size() && timeline.gaps[gap].afterSeq < event.seq; ++gap) {
      // Nothing is open before the first event, and i - 1 would wrap around. The loop still steps
      // past the gap.
      if (i == 0) continue;
      open.ForEach([&](Episode& e) {
        if (!e.gapAfter) e.gapAfter = i - 1;
      });
    }
    if (const auto time = TimeOf(event)) {
      const std::chrono::local_seconds now = time->LocalSeconds();
      // Only steps forward count. Stamps of 10:00, 10:05, 09:50 and 09:55 give 0, 300, 300 and 600
      // s: after a step back, counting goes on from the new time.
      if (previous && now > *previous) elapsed += (now - *previous).count();
      previous = now;
    }
    result.elapsed[i] = elapsed;
    // For an unknown model elapsed is still filled for every event, but no episode arises.
    if (!model) continue;
    for (const EventEffect& effect : RoleOf(Traits(*model).code, event.record[kCodeByte]))
      Apply(effect, i, open);
  }
  return result;
}

}  // namespace kelvo::insight
