// Any file contents read back line by line: the reading ends, no line holds
// more than 99 characters, and no line holds a line end or Ctrl-Z.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_require.h"
#include "report/line_reader.h"

using kelvo::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelvo;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto lines = ReadAllLines(text);
  Require(!lines.empty());
  // Every read but the last takes at least one byte.
  Require(lines.size() <= size + 1);
  std::size_t characters = 0;
  for (const auto& line : lines) {
    Require(line.size() <= kMaxLineChars);
    Require(line.find_first_of(std::string_view("\r\n\x1A", 3)) == std::string::npos);
    characters += line.size();
  }
  // Nothing is invented: the lines hold exactly the data's other bytes up to
  // the first Ctrl-Z.
  const std::string_view upToEnd = text.substr(0, text.find('\x1A'));
  std::size_t expected = 0;
  for (char c : upToEnd) expected += c != '\r' && c != '\n';
  Require(characters == expected);
  return 0;
}
