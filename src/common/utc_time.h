#pragma once
// A moment as the archive and its spool files write it: UTC with
// milliseconds, "2026-01-15T10:45:12.345Z".

#include <chrono>
#include <string>

namespace kelvo {

// "YYYY-MM-DDThh:mm:ss.mmmZ" of a millisecond UTC time; a time before 1970
// is counted down to its millisecond (one millisecond before the epoch is
// "1969-12-31T23:59:59.999Z").
std::string FormatUtc(std::chrono::sys_time<std::chrono::milliseconds> time);

}  // namespace kelvo
