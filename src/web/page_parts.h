#pragma once
// What the web's pages share (list_page.cpp, panel_page.cpp,
// search_page.cpp, downloads.cpp, chart_svg.cpp, and the login and routes):
// their answer and frame, the pager and the query strings its links carry,
// the history filter of a request, dates, event times and what a reading's
// device shows to whom.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "presentation/history_format.h"
#include "report/event_filter.h"
#include "web/app.h"
#include "web/html.h"
#include "web/http.h"

namespace kelvo::web {

// A page, as HTML.
Response HtmlResponse(const PageFrame& frame, const std::string& main);
// A redirect to `to` (303, so that the browser asks it with GET).
Response Redirect(const std::string& to);

PageFrame FrameOf(const Access& access, std::string title, std::string active,
                  std::string bodyAttr = {});

// The page asked for (strona), from 1; 1 for anything else.
std::size_t PageNumber(const Request& request);

// The query string of a request with `key` set to `value` (or left out when
// empty), and the keys in `drop` left out.
std::string QueryWith(const Request& request, const std::string& key, const std::string& value,
                      const std::vector<std::string>& drop = {});

// The links to the pages before and after `page` (and the last one).
std::string Pager(const Request& request, std::size_t page, bool more, std::size_t total,
                  std::size_t perPage);

// "2024-06-21".
std::string DateText(std::chrono::sys_days day);

// The history filter of a request: od, do (YYYY-MM-DD), kat (category keys),
// tekst; and its form, sent to `action` (search_page.cpp).
EventFilter FilterOf(const Request& request);
std::string FilterForm(const Request& request, const std::string& action);

// An event's time as the pages show it: its calendar time, else its stamp.
std::string EventTime(const presentation::EventView& view);

// What the Urządzenie of a reading shows: the office sees the serial device
// or the file the reading came from; a customer's viewer only which of the
// two it was, never the office's paths.
std::string DeviceShown(const std::string& device, bool office);

}  // namespace kelvo::web
