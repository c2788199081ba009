#pragma once
// Conversion between the program's Windows-1250 text and UTF-8.
//
// All text inside the program and in its files is single-byte Windows-1250.
// UTF-8 appears only at the edges: catalogue sources, the terminal, the screen
// and the printer.

#include <string>
#include <string_view>

namespace kelvo {

// Converts UTF-8 text to Windows-1250. Throws std::runtime_error when the text
// holds a character that Windows-1250 cannot represent or is not valid UTF-8.
std::string Utf8ToCp1250(std::string_view utf8);

// Converts Windows-1250 text to UTF-8. The five byte values that Windows-1250
// leaves undefined (0x81, 0x83, 0x88, 0x90, 0x98) become U+FFFD, so any byte
// sequence converts without failing.
std::string Cp1250ToUtf8(std::string_view cp1250);

// Whether the bytes are valid UTF-8 text (no stray, overlong or truncated
// sequences, no surrogates).
bool IsUtf8(std::string_view text);

}  // namespace kelvo
