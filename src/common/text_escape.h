#pragma once
// Shows untrusted text (file names, command-line values) in messages for a
// terminal without letting it act on the terminal.

#include <string>
#include <string_view>

namespace kelvo {

// Returns `text` with every control character written as an escape: \t, \n,
// \r, \\ for a backslash, and \xHH for any other C0 or C1 control character,
// DEL, and each byte that is not part of valid UTF-8. Everything else,
// printable UTF-8 included, stays as it is.
std::string EscapeControls(std::string_view text);

}  // namespace kelvo
