/*
 * Pins how ReadAllLines and LineReader cut bytes into lines. A table of cases runs through one
 * parameterised test that compares the whole list of lines, and the plain tests after it step a
 * LineReader by hand to see when Eof turns true. Both rest on one rule: a line end leaves one
 * more, empty read behind it, while data that stops inside a line ends with that line.
 */
#include "report/line_reader.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kelvo {
namespace {

using Lines = std::vector<std::string>;

// The name becomes part of the test name, so it must be unique and hold only letters, digits and
// underscores. Data given as a bare literal stops at a zero byte, so such bytes need a test of
// their own.
struct ReadCase {
  const char* name;
  std::string data;
  Lines lines;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

class LineReaderTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(LineReaderTest, ReadAllLines) {
  const ReadCase& c = GetParam();
  EXPECT_EQ(ReadAllLines(c.data), c.lines);
}

const std::string k99(99, 'x');
// The last character differs from the rest, so a cut in the wrong place shows: 99 times y, then z
// alone.
const std::string k100 = std::string(99, 'y') + "z";

// 40 times 4 bytes is 160 bytes. The 120 characters left exceed one line, so the expected cut is
// 99 and 21.
std::string CrOnlyLines() {
  std::string s;
  for (int i = 0; i < 40; ++i) s += "abc\r";
  return s;  // 120 characters once the CRs are dropped
}

std::string CrOnlyJoined() {
  std::string s;
  for (int i = 0; i < 40; ++i) s += "abc";
  return s;
}

// Right after a line's LF one more LF is swallowed: in "A\n\n\nB\n" the second LF goes with A, the
// third gives the empty line, then come B and the final empty read. The 0x1A literals are split
// because a hex escape takes in every hex digit that follows it.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineReaderTest,
    ::testing::Values(ReadCase{"EmptyData", "", {""}},
                      ReadCase{
                          "SavedReportShape", "H\r\nC\r\n001 e\r\n\r\n", {"H", "C", "001 e", ""}},
                      ReadCase{"EmptyLineBetweenIsSwallowed", "A\r\n\r\nB\r\n", {"A", "B", ""}},
                      ReadCase{"NoFinalLineEnd", "A\r\nB", {"A", "B"}},
                      ReadCase{"OnlyLineEnd", "\r\n", {"", ""}},
                      ReadCase{"TwoEmptyLinesAfterLine", "A\n\n\nB\n", {"A", "", "B", ""}},
                      ReadCase{"BareLf", "A\nB\n", {"A", "B", ""}},
                      ReadCase{"CrInsideLineDropped", "A\rB\r\n", {"AB", ""}},
                      ReadCase{"CrOnlyLineEndsSplitAt99",
                               CrOnlyLines(),
                               {CrOnlyJoined().substr(0, 99), CrOnlyJoined().substr(99)}},
                      ReadCase{"CtrlZInMiddle",
                               "A\r\nB\x1A"
                               "C\r\nD\r\n",
                               {"A", "B"}},
                      ReadCase{"CtrlZAfterLineEnd",
                               "A\r\n\x1A"
                               "B\r\n",
                               {"A", ""}},
                      ReadCase{"CtrlZFirst",
                               "\x1A"
                               "A\r\n",
                               {""}},
                      ReadCase{"Exactly99ThenLf", k99 + "\r\nB\r\n", {k99, "B", ""}},
                      ReadCase{"Exactly99ThenEnd", k99, {k99}},
                      ReadCase{"Exactly99ThenDoubleLf", k99 + "\r\n\r\nB", {k99, "B"}},
                      ReadCase{"HundredSplits", k100 + "\r\n", {std::string(99, 'y'), "z", ""}},
                      ReadCase{"TwoHundredSplitsTwice",
                               std::string(200, 'q') + "\n",
                               {std::string(99, 'q'), std::string(99, 'q'), "qq", ""}}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// The end is noticed only by the read that finds nothing, which is why data with a final line end
// gives a last empty line.
TEST(LineReaderTest, PeekAtEndAfterLineEndDoesNotSetEof) {
  LineReader reader("A\r\n");
  EXPECT_EQ(reader.ReadLine(), "A");
  EXPECT_FALSE(reader.Eof());
  EXPECT_EQ(reader.ReadLine(), "");
  EXPECT_TRUE(reader.Eof());
}

TEST(LineReaderTest, LastLineWithoutLineEndSetsEof) {
  LineReader reader("A\r\nB");
  EXPECT_EQ(reader.ReadLine(), "A");
  EXPECT_EQ(reader.ReadLine(), "B");
  EXPECT_TRUE(reader.Eof());
  EXPECT_EQ(reader.ReadLine(), "");
}

TEST(LineReaderTest, LongLineWithoutLineEndsEndsAndNeverExceeds99) {
  const std::string data(100000, 'w');
  const Lines lines = ReadAllLines(data);
  ASSERT_EQ(lines.size(), 1011u);  // 1010 full lines and 10 characters
  for (const auto& l : lines) ASSERT_LE(l.size(), kMaxLineChars);
  EXPECT_EQ(lines.back(), std::string(10, 'w'));
}

TEST(LineReaderTest, BinaryBytesPassThrough) {
  // The length is passed because the data starts with a zero byte, where a string made from the
  // bare literal would end.
  const std::string data("\x00\xA5\xB9\xFF\r\n", 6);
  EXPECT_EQ(ReadAllLines(data), (Lines{std::string("\x00\xA5\xB9\xFF", 4), ""}));
}

}  // namespace
}  // namespace kelvo
