#pragma once
// A panel's history from the archive as the insight library reads it: its
// events, gaps and readings as a timeline, and what is open at its end.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "insight/panel_state.h"
#include "insight/timeline.h"

namespace kelvo::archive {

// A moment on this computer's local clock.
std::chrono::local_seconds ToLocal(std::chrono::sys_seconds utc);

// What the archive holds of one panel.
struct PanelFacts {
  PanelHistory history;
  std::map<std::int64_t, ReadingInfo> readings;  // its complete readings by id
  insight::PanelTimeline timeline;
};

// The panel's history and readings; none when there is no such panel.
std::optional<PanelFacts> LoadPanel(Archive& archive, const std::string& panel);

// The timeline of a history: its events and gaps, and the readings stitched
// into it in their order, with receive times on this computer's local clock.
insight::PanelTimeline TimelineOf(const PanelHistory& history,
                                  const std::vector<ReadingInfo>& readings);

// What is open at the end of the panel's history; none when there is no
// such panel. Throws ArchiveError when the archive cannot be read.
std::optional<insight::PanelState> PanelStateNow(Archive& archive, const std::string& panel);

}  // namespace kelvo::archive
