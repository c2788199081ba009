#pragma once
// The entries a service visit writes into the system's log book: every
// alarm, fault, test and disablement the panel recorded since its previous
// reading, grouped by kind and in the order they happened.

#include <array>
#include <optional>
#include <vector>

#include "insight/event_role.h"
#include "insight/timeline.h"

namespace kelvo::insight {

// The kinds the log book records, in the order its groups are listed.
inline constexpr std::array<ConditionKind, 4> kLogBookKinds = {
    ConditionKind::Alarm, ConditionKind::Fault, ConditionKind::Test, ConditionKind::Disablement};

struct LogBookEntry {
  TimelineEvent event;  // the event that opened the condition
  SubjectId subject = 0;
};

struct LogBookGroup {
  ConditionKind kind = ConditionKind::Alarm;
  std::vector<LogBookEntry> entries;  // oldest first
};

struct LogBookDraft {
  std::optional<TimelineReading> reading;   // the last reading of the history
  std::optional<TimelineReading> previous;  // the one before it
  // A gap lies before the last reading's events: some may have been lost.
  bool eventsMayBeLost = false;
  std::vector<LogBookGroup> groups;  // one per kind of kLogBookKinds, in that order
};

// The events the last reading of the history brought that open an alarm, a
// fault, a test or a disablement.
LogBookDraft LogBookSincePrevious(const PanelTimeline& timeline);

}  // namespace kelvo::insight
