#pragma once
// kelvo-archive state and recurring: a panel's history and readings from the
// archive as the insight library reads them, and what it finds as text
// (UTF-8, for a technician), CSV (RFC 4180) and JSON. Event stamps, times,
// codes and texts are those of `history`.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/panel_insight.h"
#include "insight/maintenance.h"
#include "insight/panel_state.h"
#include "insight/recurring.h"
#include "insight/timeline.h"
#include "presentation/history_format.h"

namespace kelvo::archive {

// One panel's state as shown: its open conditions of the kinds asked for,
// with their identifiers, and for a single panel the service checks. Holds
// no history, so that state --all keeps one per panel.
struct StateView {
  std::string panel;
  int model = 0;
  std::optional<ReadingInfo> reading;  // the reading the state stands at
  insight::PanelState state;
  std::vector<insight::OpenCondition> open;
  std::vector<std::optional<std::string>> sinceIds;  // per open condition
  std::optional<insight::MaintenanceReport> checks;
};

// The view of a panel's state with its open conditions of these kinds (all
// when none), with their lasting identifiers.
StateView MakeStateView(const PanelFacts& facts, insight::PanelState state,
                        const std::vector<insight::ConditionKind>& kinds);

// The same view from the state the archive keeps for the panel (the
// clock's list of readings that show it ahead aside, which state --all
// does not print).
StateView KeptStateView(const PanelStateEntry& entry,
                        const std::vector<insight::ConditionKind>& kinds);

// A single panel's state: JSON {"panel", "model", "reading", "received",
// "open": [{"kind", "subject", "since_seq", "since_id", "since_stamp",
// "since_time", "code", "text", "reading", "certain", "stale"}], "clock":
// {"ahead_by_at_least_s", "set_back": [{"after_seq", "from_time",
// "to_time"}]}}; CSV one line per open condition (the JSON's fields and
// open_for_s); text with the clock and the service checks.
std::string FormatState(const StateView& view, presentation::Format format);

// Several panels' states (state --all): JSON {"panels": [state, ...]}; CSV
// with the panel and model first; text one block per panel.
std::string FormatStates(const std::vector<StateView>& views, presentation::Format format);

// The recurring conditions of a panel over a period: JSON {"panel", "model",
// "from", "to", "recurring": [{"kind", "subject", "openings", "open_s",
// "first_seq", "first_stamp", "first_time", "last_seq", "last_stamp",
// "last_time", "still_open", "most_in_hour", "chattering"}]}; CSV with those
// columns; text a line each.
std::string FormatRecurring(const PanelFacts& facts, const insight::Period& period,
                            const std::vector<insight::RecurringCondition>& recurring,
                            presentation::Format format);

}  // namespace kelvo::archive
