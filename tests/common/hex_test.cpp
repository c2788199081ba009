#include "common/hex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace kelvo {
namespace {

TEST(HexTest, EveryByteValueGoesThereAndBack) {
  std::vector<std::uint8_t> bytes;
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never end the loop.
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<std::uint8_t>(b));
  const std::string hex = HexOf(bytes);
  ASSERT_EQ(hex.size(), 512u);
  EXPECT_EQ(hex.substr(0, 8), "00010203");
  // Byte b has its digits at offset 2 * b, so offset 20 starts at byte 10.
  EXPECT_EQ(hex.substr(20, 12), "0a0b0c0d0e0f");
  EXPECT_EQ(hex.substr(504), "fcfdfeff");
  EXPECT_EQ(BytesOfHex(hex), bytes);
}

// Every byte as the old percent-encoder of SQLite addresses wrote it.
TEST(HexTest, UpperCaseDigitsAreTheLowerCaseOnesInCapitals) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int b = 0; b < 256; ++b) {
    const std::uint8_t byte = static_cast<std::uint8_t>(b);
    EXPECT_EQ(UpperHexOf({&byte, 1}), (std::string{kDigits[b >> 4], kDigits[b & 15]})) << b;
  }
  EXPECT_EQ(UpperHexOf({}), "");
}

TEST(HexTest, NoBytesAreNoDigits) {
  EXPECT_EQ(HexOf({}), "");
  // Empty text is a valid result with no bytes, distinct from the nullopt of refused text.
  EXPECT_EQ(BytesOfHex(""), std::vector<std::uint8_t>{});
}

struct RefusedCase {
  const char* name;
  std::string hex;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

class HexRefusedTest : public testing::TestWithParam<RefusedCase> {};

// Only what HexOf writes is read back: a damaged text is no bytes at all,
// never the bytes before the damage.
TEST_P(HexRefusedTest, IsNoBytes) {
  EXPECT_EQ(BytesOfHex(GetParam().hex), std::nullopt);
}

// NulInside gives its length, 4, so the string does not stop at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, HexRefusedTest,
    testing::Values(RefusedCase{"OddDigitCount", "0a0"}, RefusedCase{"OneDigit", "f"},
                    RefusedCase{"UpperCase", "0A"}, RefusedCase{"NotADigit", "0g"},
                    RefusedCase{"LeadingSpace", " 0a"}, RefusedCase{"TrailingNewline", "0a\n"},
                    RefusedCase{"Prefix0x", "0x0a"},
                    RefusedCase{"NulInside", std::string("0a\0b", 4)}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvo
