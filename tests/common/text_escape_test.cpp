#include "common/text_escape.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace kelvo {
namespace {

struct EscapeCase {
  const char* name;
  // A std::string, not a char pointer, so that NulAndDel can hold a NUL.
  std::string text;
  std::string shown;
};

void PrintTo(const EscapeCase& c, std::ostream* os) {
  *os << c.name;
}

class EscapeControlsTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeControlsTest, ShownText) {
  EXPECT_EQ(EscapeControls(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeControlsTest,
    ::testing::Values(
        EscapeCase{"PlainPath", "/tmp/kv7300zd.txt", "/tmp/kv7300zd.txt"},
        EscapeCase{"Empty", "", ""},
        EscapeCase{"PolishUtf8Kept", "zak\xC5\x82\xC3\xB3\x63ona", "zak\xC5\x82\xC3\xB3\x63ona"},
        EscapeCase{"FourByteUtf8Kept", "\xF0\x9F\x94\xA5", "\xF0\x9F\x94\xA5"},
        EscapeCase{"TabNewlineReturn", "a\tb\nc\rd", "a\\tb\\nc\\rd"},
        EscapeCase{"Backslash", "a\\x41", "a\\\\x41"},
        EscapeCase{"TerminalEscapeSequence", "\x1B]0;owned\x07x", "\\x1B]0;owned\\x07x"},
        EscapeCase{"NulAndDel", std::string("a\0b\x7F", 4), "a\\x00b\\x7F"},
        EscapeCase{"C1ControlInUtf8",
                   "a\xC2\x9B"
                   "31m",
                   "a\\xC2\\x9B31m"},
        EscapeCase{"NoBreakSpaceIsNotC1", "\xC2\xA0", "\xC2\xA0"},
        EscapeCase{"LoneCsiByte",
                   "\x9B"
                   "2J",
                   "\\x9B2J"},
        EscapeCase{"Windows1250Byte", "WY\xA3\x41", "WY\\xA3A"},
        EscapeCase{"TruncatedSequence", "a\xE2\x82", "a\\xE2\\x82"},
        EscapeCase{"OverlongSlash", "\xC0\xAF", "\\xC0\\xAF"},
        EscapeCase{"Surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        EscapeCase{"AboveUnicode", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvo
