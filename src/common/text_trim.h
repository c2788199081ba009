#pragma once
// Text without blanks at its ends: the web's settings file and its
// request headers (cookies, forwarded addresses).

#include <string_view>

namespace kelvo {

// `text` without the characters of `blanks` at its start and end.
constexpr std::string_view Trimmed(std::string_view text, std::string_view blanks = " \t") {
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace kelvo
