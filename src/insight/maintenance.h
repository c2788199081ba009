#pragma once
// What a service visit should check, from the history: when each zone or line
// was last tested and whether within the last quarter, conditions open too
// long, subjects that chatter, and when the panel must be read again before
// its 512-event memory overwrites events not yet read (read_again.h).

#include <chrono>
#include <optional>
#include <vector>

#include "insight/panel_state.h"
#include "insight/read_again.h"
#include "insight/recurring.h"
#include "insight/timeline.h"

namespace kelvo::insight {

// A subject the panel has a test mode for.
struct SubjectTest {
  SubjectId subject = 0;
  std::optional<TimelineEvent> lastStart;  // the last test that ended: its start
  std::optional<TimelineEvent> lastEnd;    // and its end
  bool withinQuarter = false;  // that end lies within the three months before the state's time
  bool testingNow = false;     // a test of it is open
};

struct MaintenanceReport {
  std::vector<SubjectTest> tests;              // every testable subject of the model
  std::vector<OpenCondition> stale;            // open longer than their kind's limit
  std::vector<RecurringCondition> chattering;  // over the whole history
  ReadAgain readAgain;
};

MaintenanceReport MaintenanceOf(const PanelTimeline& timeline, const StateOptions& options = {});

}  // namespace kelvo::insight
