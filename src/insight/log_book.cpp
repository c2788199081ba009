/*
 * Drafts the log book entries for the latest reading of a panel's timeline by looking up each of
 * its events in the role table and sorting those that open a condition into groups by kind.
 */
#include "insight/log_book.h"

#include <algorithm>

#include "acquisition/panel_model.h"

namespace kelvo::insight {

LogBookDraft LogBookSincePrevious(const PanelTimeline& timeline) {
  LogBookDraft draft;
  // One group per kind, in kLogBookKinds order and even if it stays empty; the position computed
  // below relies on this order.
  for (ConditionKind kind : kLogBookKinds) draft.groups.push_back({kind, {}});
  if (timeline.readings.empty()) return draft;
  draft.reading = timeline.readings.back();
  if (timeline.readings.size() > 1)
    draft.previous = timeline.readings[timeline.readings.size() - 2];
  const std::int64_t last = draft.reading->id;
  draft.eventsMayBeLost = std::any_of(timeline.gaps.begin(), timeline.gaps.end(),
                                      [&](const TimelineGap& g) { return g.reading == last; });
  const std::optional<PanelModel> model = PanelModelFromNumber(timeline.model);
  // An unknown model number has no role table, so the groups stay empty while the readings and the
  // gap flag are kept.
  if (!model) return draft;
  for (const TimelineEvent& event : timeline.events) {
    if (event.reading != last) continue;
    // One event can add several entries, one for each opening effect.
    for (const EventEffect& effect : RoleOf(Traits(*model).code, event.record[kCodeByte])) {
      if (effect.action != EffectAction::Opens && effect.action != EffectAction::OpensUntilReset)
        continue;
      const auto kind = std::find(kLogBookKinds.begin(), kLogBookKinds.end(), effect.kind);
      if (kind == kLogBookKinds.end()) continue;
      // A kind found at position 2 of kLogBookKinds goes into groups[2].
      draft.groups[static_cast<std::size_t>(kind - kLogBookKinds.begin())].entries.push_back(
          {event, effect.subject});
    }
  }
  return draft;
}

}  // namespace kelvo::insight
