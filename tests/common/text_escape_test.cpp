/*
 * Checks that EscapeControls makes control characters, backslashes and bytes that are not valid
 * UTF-8 visible as escapes, and leaves other text alone.
 */
#include "common/text_escape.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace kelvo {
namespace {

struct TEscapeCase {
  const char* name;
  // A std::string, not a char pointer, so that NulAndDel can hold a NUL.
  std::string text;
  std::string shown;
};

void PrintTo(const TEscapeCase& c, std::ostream* os) {
  *os << c.name;
}

class EscapeControlsTest : public ::testing::TestWithParam<TEscapeCase> {};

TEST_P(EscapeControlsTest, ShownText) {
  EXPECT_EQ(EscapeControls(GetParam().text), GetParam().shown);
}

// The backslash is doubled so that a literal \x41 in the text cannot be taken for an escaped byte.
// C2 9B is valid UTF-8 but encodes the control U+009B, so both bytes are escaped; C2 A0 is U+00A0
// and stays. Literals are split, or a letter written as \x63, where a following hex digit would
// otherwise join the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeControlsTest,
    ::testing::Values(
        TEscapeCase{"PlainPath", "/tmp/kv7300zd.txt", "/tmp/kv7300zd.txt"},
        TEscapeCase{"Empty", "", ""},
        TEscapeCase{"PolishUtf8Kept", "zak\xC5\x82\xC3\xB3\x63ona", "zak\xC5\x82\xC3\xB3\x63ona"},
        TEscapeCase{"FourByteUtf8Kept", "\xF0\x9F\x94\xA5", "\xF0\x9F\x94\xA5"},
        TEscapeCase{"TabNewlineReturn", "a\tb\nc\rd", "a\\tb\\nc\\rd"},
        TEscapeCase{"Backslash", "a\\x41", "a\\\\x41"},
        TEscapeCase{"TerminalEscapeSequence", "\x1B]0;owned\x07x", "\\x1B]0;owned\\x07x"},
        TEscapeCase{"NulAndDel", std::string("a\0b\x7F", 4), "a\\x00b\\x7F"},
        TEscapeCase{"C1ControlInUtf8",
                    "a\xC2\x9B"
                    "31m",
                    "a\\xC2\\x9B31m"},
        TEscapeCase{"NoBreakSpaceIsNotC1", "\xC2\xA0", "\xC2\xA0"},
        TEscapeCase{"LoneCsiByte",
                    "\x9B"
                    "2J",
                    "\\x9B2J"},
        TEscapeCase{"Windows1250Byte", "WY\xA3\x41", "WY\\xA3A"},
        TEscapeCase{"TruncatedSequence", "a\xE2\x82", "a\\xE2\\x82"},
        TEscapeCase{"OverlongSlash", "\xC0\xAF", "\\xC0\\xAF"},
        TEscapeCase{"Surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        TEscapeCase{"AboveUnicode", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"}),
    [](const ::testing::TestParamInfo<TEscapeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvo
