#pragma once
// HTML of the pages: escaping and the frame every page shares.

#include <string>
#include <string_view>

namespace kelvo::web {

// Text safe inside an element or a quoted attribute: & < > " ' escaped.
// Bytes that are not UTF-8 are shown as U+FFFD.
std::string Escape(std::string_view text);

struct PageFrame {
  std::string title;     // UTF-8, escaped here
  std::string user;      // the signed-in user's name; empty: no menu
  std::string csrf;      // the session's token for the logout form
  std::string active;    // "obiekty", "szukaj"
  std::string bodyAttr;  // extra attributes of <body> (already escaped)
};
// The whole document around `main` (HTML already escaped).
std::string Page(const PageFrame& frame, std::string_view main);

}  // namespace kelvo::web
