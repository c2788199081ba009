#pragma once
// What a service visit should check, from the history: when each zone or line
// was last tested and whether within the last quarter, conditions open too
// long, subjects that chatter, and when the panel must be read again before
// its 512-event memory overwrites events not yet read.

#include <chrono>
#include <optional>
#include <vector>

#include "insight/panel_state.h"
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

struct ReadAgain {
  enum class Basis {
    kNone,        // too little to tell
    kReadings,    // events brought by the last readings over the time between them
    kPanelClock,  // the last events over the panel's own time stamps (one reading only)
  };
  Basis basis = Basis::kNone;
  std::optional<double> eventsPerDay;
  // Days after the last reading until events not yet read begin to be
  // overwritten; none when no events come (or nothing tells).
  std::optional<int> days;
  std::optional<std::chrono::local_days> by;  // the last reading's day + days
  int readingsWithLoss = 0;                   // readings after a gap that shows events were lost
};

// Readings whose rate of events tells when to read again: the last ones.
inline constexpr std::size_t kRateReadings = 6;
// Events the panel's memory holds.
inline constexpr int kMemoryEvents = 512;

struct MaintenanceReport {
  std::vector<SubjectTest> tests;              // every testable subject of the model
  std::vector<OpenCondition> stale;            // open longer than their kind's limit
  std::vector<RecurringCondition> chattering;  // over the whole history
  ReadAgain readAgain;
};

MaintenanceReport MaintenanceOf(const PanelTimeline& timeline, const StateOptions& options = {});

}  // namespace kelvo::insight
