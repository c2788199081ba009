#include "common/utc_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono;
using kelvo::FormatUtc;

struct UtcCase {
  sys_time<milliseconds> time;
  const char* text;
};

sys_time<milliseconds> At(year_month_day date, hours h, minutes m, seconds s, milliseconds ms) {
  return sys_days(date) + h + m + s + ms;
}

class UtcTimeTest : public testing::TestWithParam<UtcCase> {};

TEST_P(UtcTimeTest, WritesTheMillisecondUtcTime) {
  EXPECT_EQ(FormatUtc(GetParam().time), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UtcTimeTest,
    testing::Values(
        UtcCase{sys_time<milliseconds>{}, "1970-01-01T00:00:00.000Z"},
        UtcCase{At(2026y / 1 / 15, 10h, 45min, 12s, 345ms), "2026-01-15T10:45:12.345Z"},
        // Every field padded: the spool's file names sort by this text.
        UtcCase{At(2024y / 3 / 4, 5h, 6min, 7s, 8ms), "2024-03-04T05:06:07.008Z"},
        UtcCase{At(2024y / 2 / 29, 23h, 59min, 59s, 999ms), "2024-02-29T23:59:59.999Z"},
        UtcCase{At(2025y / 12 / 31, 23h, 59min, 59s, 999ms) + 1ms, "2026-01-01T00:00:00.000Z"},
        // Before 1970 the milliseconds count up from the second before.
        UtcCase{sys_time<milliseconds>{} - 1ms, "1969-12-31T23:59:59.999Z"},
        UtcCase{At(1999y / 12 / 31, 12h, 0min, 0s, 0ms) - 1500ms, "1999-12-31T11:59:58.500Z"}));

}  // namespace
