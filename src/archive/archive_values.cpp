// The archive's values as text: times, event ids and panel names, and the
// capture of a reading as the reception hands it over.

#include "archive/archive_impl.h"

#include <cstdio>
#include <ctime>

#include "common/codepage.h"
#include "common/text_escape.h"

namespace kelvo::archive {

// Joins the two numbers with a colon, so reading 12 and slot 3 give "12:3".
std::string EventId(std::int64_t reading, std::int64_t slot) {
  return std::to_string(reading) + ":" + std::to_string(slot);
}

// An empty result means the name is acceptable. The blank test also catches the empty string,
// since the search finds nothing in either.
std::string NameProblem(const std::string& name) {
  if (name.find_first_not_of(" \t\n\r\v\f") == std::string::npos)
    return "a panel needs a name: it is empty or only blanks";
  if (!kelvo::IsUtf8(name))
    return "a panel name must be UTF-8 text (a name typed in another encoding?): \"" +
           kelvo::EscapeControls(name) + "\"";
  return {};
}

Capture CaptureOfReading(const kelvo::Reading& reading, TimePoint receivedUtc, std::string device,
                         std::string programVersion) {
  Capture capture;
  capture.raw = reading.raw;
  capture.model = reading.model;
  capture.receivedUtc = receivedUtc;
  capture.device = std::move(device);
  capture.programVersion = std::move(programVersion);
  return capture;
}

std::optional<TimePoint> ParseUtc(std::string_view text) {
  int y, mo, d, h, mi, s, ms;
  char z = 0;
  // sscanf needs a terminated string, which a string_view does not promise.
  const std::string copy(text);
  // All eight conversions must succeed. %2d also accepts a single digit, so the length check turns
  // away shortened fields as well as trailing text: "2024-01-01T08:14:00.000Z" is exactly 24
  // characters.
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c", &y, &mo, &d, &h, &mi, &s, &ms,
                  &z) != 8 ||
      z != 'Z' || copy.size() != 24)
    return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{y},
                                         std::chrono::month{static_cast<unsigned>(mo)},
                                         std::chrono::day{static_cast<unsigned>(d)}};
  // Rejects dates such as 2023-02-29 before the conversion to sys_days, which gives no specified
  // result for a day outside its month.
  if (!date.ok()) return std::nullopt;
  return TimePoint(std::chrono::sys_days(date).time_since_epoch() + std::chrono::hours(h) +
                   std::chrono::minutes(mi) + std::chrono::seconds(s) +
                   std::chrono::milliseconds(ms));
}

}  // namespace kelvo::archive
