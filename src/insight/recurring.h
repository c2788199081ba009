#pragma once
// Conditions that keep coming back: per subject and kind, how often it
// opened over a period, how long it was open in all, when first and last,
// and whether it chatters (opens again and again within an hour).

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "insight/event_role.h"
#include "insight/replay.h"
#include "insight/timeline.h"

namespace kelvo::insight {

// Inclusive days on the panel's clock; an event without a valid time stamp
// lies in no period that has a bound.
struct Period {
  std::optional<std::chrono::year_month_day> from;
  std::optional<std::chrono::year_month_day> to;
};

// Openings of one subject this close together make it chatter.
inline constexpr int kChatterOpenings = 3;
inline constexpr std::chrono::seconds kChatterWindow{3600};

struct RecurringCondition {
  ConditionKind kind = ConditionKind::Fault;
  SubjectId subject = 0;
  int openings = 0;  // openings within the period
  // How long those openings were open, each up to its close (or to the last
  // event of the history while it is open, or up to a gap after which it
  // opened again), on the panel's clock.
  std::chrono::seconds totalOpen{0};
  TimelineEvent first;        // the first opening in the period
  TimelineEvent last;         // the last one
  bool stillOpen = false;     // the last one is open at the end of the history
  int mostInWindow = 0;       // most openings within kChatterWindow
  TimelineEvent windowStart;  // the first opening of that window

  bool Chatters() const { return mostInWindow >= kChatterOpenings; }
};

// The conditions that opened within the period, most openings first (then
// the longest open, then by kind and subject). Over the first `count` events
// of the history (all of them when none).
std::vector<RecurringCondition> Recurring(const PanelTimeline& timeline, const Period& period = {},
                                          std::optional<std::size_t> count = std::nullopt);
// The same from a replay of the timeline.
std::vector<RecurringCondition> Recurring(const PanelTimeline& timeline, const ReplayResult& replay,
                                          const Period& period = {});

}  // namespace kelvo::insight
