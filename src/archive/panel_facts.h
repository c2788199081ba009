#pragma once
// What is open at the end of a panel's history, straight from the archive
// (the panel's history read as the insight library's timeline by
// panel_insight).

#include <optional>
#include <string>

#include "archive/archive.h"
#include "archive/panel_insight.h"
#include "insight/panel_state.h"

namespace kelvo::archive {

// What is open at the end of the panel's history; none when there is no
// such panel. Throws ArchiveError when the archive cannot be read.
std::optional<insight::PanelState> PanelStateNow(Archive& archive, const std::string& panel);

}  // namespace kelvo::archive
