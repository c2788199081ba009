#pragma once
// The chart of a panel's history on its page, as SVG.

#include <cstdint>
#include <string>

#include "report/event_chart.h"
#include "web/http.h"

namespace kelvo::web {

// The chart's bars, each a link to the panel's history of its period (the
// request's other filters kept), with its legend; a line saying so when no
// event has a date.
std::string ChartSvg(const EventChart& chart, const Request& request, std::int64_t panel);

}  // namespace kelvo::web
