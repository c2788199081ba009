#pragma once
// A panel's history from the archive as the insight library reads it
// (`insight::PanelTimeline`), and what a service visit looks at in it: the
// state at the end, the clock findings and the conditions that recurred over
// a period. Shared by kelvo-archive's state and recurring commands and the
// archive window's "Stan" view and PDF report.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/reading.h"
#include "archive/archive.h"
#include "insight/panel_clock.h"
#include "insight/panel_state.h"
#include "insight/recurring.h"
#include "insight/timeline.h"

namespace kelvo::archive {

// A moment on this computer's local clock.
std::chrono::local_seconds LocalOf(std::chrono::sys_seconds utc);

// "2024-03-02 12:00:00".
std::string LocalText(std::chrono::local_seconds time);

// A receive time as "2024-06-21 14:00:00" on this computer's local clock.
std::string LocalTime(TimePoint utc);

// How long something was open: "3 d 4 godz. 12 min", "45 min", "30 s".
std::string DurationText(std::chrono::seconds duration);

// What the archive holds of one panel.
struct PanelFacts {
  PanelHistory history;
  std::map<std::int64_t, ReadingInfo> readings;  // its complete readings by id
  insight::PanelTimeline timeline;
};

// The facts of a history and the panel's readings as the archive lists them
// (those that are no complete reading of the history's model are left out).
PanelFacts FactsOf(PanelHistory history, std::vector<ReadingInfo> readings);

// The panel's history and readings; none when there is no such panel.
std::optional<PanelFacts> LoadPanel(Archive& archive, const std::string& panel);

// The timeline of a history: its events and gaps, and the readings stitched
// into it in their order, with receive times on this computer's local clock.
insight::PanelTimeline TimelineOf(const PanelHistory& history,
                                  const std::vector<ReadingInfo>& readings);

// A history event's lasting identifier, as `history` gives it (EventId:
// "R:S", the event numbered S among reading R's own events), which later
// imports do not change. None when the event is not the history's.
class SinceIds {
 public:
  explicit SinceIds(const PanelFacts& facts) : facts_(facts) {}
  std::optional<std::string> Of(const insight::TimelineEvent& event) const;

 private:
  const PanelFacts& facts_;
};

// The clock findings in words (UTF-8), a line each: "Zegar centrali: bez
// uwag", or how far ahead it is at least, each reading that shows it
// (indented by two spaces) and each setting back.
std::vector<std::string> ClockLines(const insight::ClockFindings& clock);

// What a panel's history shows at its end: the state after its last event
// (with the clock findings) and the conditions that opened within `period`.
struct PanelOverview {
  insight::PanelState state;
  std::vector<insight::RecurringCondition> recurring;
};

PanelOverview OverviewOf(const insight::PanelTimeline& timeline, const insight::Period& period);

}  // namespace kelvo::archive
