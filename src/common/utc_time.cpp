/*
 * Splits a time into whole seconds and milliseconds and prints both as UTC text.
 */
#include "common/utc_time.h"

#include <cstdio>
#include <ctime>

namespace kelvo {

std::string FormatUtc(std::chrono::sys_time<std::chrono::milliseconds> time) {
  using Clock = std::chrono::system_clock;
  // floor rounds towards the past, keeping millis in 0..999: -1 ms becomes second -1 plus 999 ms,
  // where truncation would give -1.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  const auto millis = (time - seconds).count();
  const std::time_t t = Clock::to_time_t(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(millis));
  return text;
}

}  // namespace kelvo
