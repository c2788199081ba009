// Range fields, line height, lines per page and the page plan of a print.

#include "print/print_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using kelvo::MulDiv;
using kelvo::PlanPrint;
using kelvo::PrintLineHeight;
using kelvo::PrintLinesPerPage;
using kelvo::PrintPlan;
using kelvo::PrintRange;
using kelvo::ReadRangeNumber;

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// A list as the report fills it: model header, column header, events newest
// first ("E17" .. "E1"), the final empty line.
std::vector<std::string> ListOfEvents(int events) {
  std::vector<std::string> lines{"HEADER", "COLUMNS"};
  for (int k = events; k >= 1; --k) lines.push_back("E" + std::to_string(k));
  lines.emplace_back();
  return lines;
}

std::string LineText(const std::vector<std::string>& list, std::int64_t i) {
  if (i < 0 || i >= static_cast<std::int64_t>(list.size())) return {};
  return list[static_cast<std::size_t>(i)];
}

// What a plan puts on paper: per page, "row:text" for every printed line.
std::vector<std::vector<std::string>> Paper(const PrintPlan& plan,
                                            const std::vector<std::string>& list) {
  std::vector<std::vector<std::string>> paper;
  for (const auto& page : plan.pages) {
    paper.emplace_back();
    for (const auto& line : page) {
      paper.back().push_back(std::to_string(line.row) + ":" + LineText(list, line.line));
    }
  }
  return paper;
}

// The event texts of a print on a page tall enough for everything.
std::vector<std::string> PrintedEvents(std::int32_t from, std::int32_t to,
                                       const std::vector<std::string>& list) {
  const PrintPlan plan =
      PlanPrint(PrintRange(from, to, static_cast<std::int32_t>(list.size())), 1000);
  EXPECT_EQ(plan.pages.size(), 1u);
  std::vector<std::string> texts;
  const auto& page = plan.pages.front();
  for (std::size_t i = 2; i < page.size(); ++i) texts.push_back(LineText(list, page[i].line));
  return texts;
}

struct NumberCase {
  const char* text;
  std::int32_t value;
};

TEST(ReadRangeNumber, ReadsLikeTheTextToLongConversion) {
  const NumberCase cases[] = {
      {"", 0},
      {"   ", 0},
      {"abc", 0},
      {"12x", 12},
      {"-5", -5},
      {"+7", 7},
      {" \t\n-12 ", -12},
      {"007", 7},
      {"3 4", 3},
      {"1.9", 1},
      {"0x1A", 0},
      {"- 5", 0},
      {"+-5", 0},
      {"--5", 0},
      {"+", 0},
      {"x12", 0},
      {"2147483647", kMax},
      {"2147483648", kMax},
      {"99999999999999999999999999", kMax},
      {"-2147483648", kMin},
      {"-2147483649", kMin},
      {"-99999999999999999999999999", kMin},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadRangeNumber(c.text), c.value) << '"' << c.text << '"';
  }
}

TEST(MulDiv, MultipliesWideAndRoundsToNearest) {
  struct Case {
    std::int32_t a, b, c, result;
  } const cases[] = {
      {8, 600, 72, 67},  // 66.67
      {8, 300, 72, 33},  // 33.33
      {1, 1, 2, 1},      // halves go away from zero
      {-1, 1, 2, -1},     {3, 1, 2, 2},        {-3, 1, 2, -2},     {5, 1, -2, -3}, {-5, 1, -2, 3},
      {1, 1, 3, 0},       {2, 1, 3, 1},        {kMax, 2, 2, kMax},  // the product does not overflow
      {kMin, 1, 1, kMin}, {kMax, kMax, 1, -1},                      // result out of range
      {8, 600, 0, -1},                                              // no denominator
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.result) << c.a << " * " << c.b << " / " << c.c;
  }
}

TEST(PrintLineHeight, IsBaseTimesAHairBelowOnePointFour) {
  struct Case {
    std::int32_t points, dpi, height;
  } const cases[] = {
      {8, 360, 55},               // base 40: one less than 7 * 40 / 5
      {33, 72, 46},               // base 33
      {67, 72, 93},               // base 67
      {8, 600, 93},               // base 67
      {8, 300, 46},               // base 33
      {8, 1200, 186},             // base 133
      {8, 96, 15},                // base 11
      {-8, 600, 93},              // the base is taken without its sign
      {8, -600, 93},  {8, 5, 1},  // base 1
      {8, 4, 1},                  // base 0 would give height 0: kept at 1
      {0, 600, 1},    {8, 0, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PrintLineHeight(c.points, c.dpi), c.height) << c.points << " pt at " << c.dpi;
  }
}

TEST(PrintLinesPerPage, IsPageHeightInLinesLessFour) {
  EXPECT_EQ(PrintLinesPerPage(14031, 186), 71);
  EXPECT_EQ(PrintLinesPerPage(930, 186), 1);
  EXPECT_EQ(PrintLinesPerPage(929, 186), 0);
  EXPECT_EQ(PrintLinesPerPage(100, 200), -4);
  EXPECT_EQ(PrintLinesPerPage(100, 0), 96);  // no division by zero
}

struct RangeCase {
  const char* name;
  std::int32_t from, to;
  std::vector<std::string> events;
};

TEST(PrintRange, SeventeenEvents) {
  const auto list = ListOfEvents(17);  // count 20
  ASSERT_EQ(list.size(), 20u);
  const std::vector<std::string> all = {"E17", "E16", "E15", "E14", "E13", "E12",
                                        "E11", "E10", "E9",  "E8",  "E7",  "E6",
                                        "E5",  "E4",  "E3",  "E2",  "E1"};
  const RangeCase cases[] = {
      {"all", 0, 0, all},
      {"5 to 8", 5, 8, {"E8", "E7", "E6", "E5"}},
      {"8 to 5 swapped", 8, 5, {"E8", "E7", "E6", "E5"}},
      {"0 to 3 with the final empty line", 0, 3, {"E3", "E2", "E1", ""}},
      {"3 to 0 swapped", 3, 0, {"E3", "E2", "E1", ""}},
      {"to limited to the newest", 15, 40, {"E17", "E16", "E15"}},
      {"from beyond the newest", 30, 40, {}},
      {"one event", 1, 1, {"E1"}},
      {"newest only", 17, 17, {"E17"}},
      {"one past the newest", 18, 18, {}},
      {"negative from", -5, 3, {"E3", "E2", "E1", "", "", "", "", "", ""}},
      {"both negative", -1, -1, {""}},
      {"negative to swapped", 2, -2, {"E2", "E1", "", "", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PrintedEvents(c.from, c.to, list), c.events) << c.name;
  }
}

TEST(PrintRange, ListsWithoutEvents) {
  // Before any reading the list holds the one line "RichEdit1": it and an
  // empty second header are printed, nothing else.
  const std::vector<std::string> start{"RichEdit1"};
  const PrintPlan plan = PlanPrint(PrintRange(0, 0, 1), 60);
  EXPECT_EQ(Paper(plan, start), (std::vector<std::vector<std::string>>{{"0:RichEdit1", "1:"}}));

  const std::vector<std::string> empty;
  EXPECT_EQ(Paper(PlanPrint(PrintRange(0, 0, 0), 60), empty),
            (std::vector<std::vector<std::string>>{{"0:", "1:"}}));
  EXPECT_EQ(Paper(PlanPrint(PrintRange(1, 5, 0), 60), empty),
            (std::vector<std::vector<std::string>>{{"0:", "1:"}}));
  // No events (count 3): a range prints the headers only.
  EXPECT_TRUE(PrintedEvents(1, 1, ListOfEvents(0)).empty());
}

TEST(PrintRange, ExtremeNumbersStayBounded) {
  const auto list = ListOfEvents(17);
  // The widest range: every event, the final empty line, then empty rows up
  // to the limit instead of two thousand million of them.
  const PrintPlan wide = PlanPrint(PrintRange(kMin, kMax, 20), 1000000);
  EXPECT_TRUE(wide.truncated);
  ASSERT_EQ(wide.pages.size(), 1u);
  ASSERT_EQ(wide.pages[0].size(), 2 + static_cast<std::size_t>(kelvo::kMaxPrintedEventRows));
  EXPECT_EQ(LineText(list, wide.pages[0][2].line), "E17");
  EXPECT_EQ(wide.pages[0].back().row, 2 + kelvo::kMaxPrintedEventRows);

  // Lines far beyond the list, past the range of int: one empty row each.
  const PrintPlan far = PlanPrint(PrintRange(kMin, kMin, 20), 60);
  EXPECT_FALSE(far.truncated);
  ASSERT_EQ(far.pages[0].size(), 3u);
  EXPECT_GT(far.pages[0][2].line, std::int64_t{kMax});

  EXPECT_TRUE(PrintedEvents(kMax, kMax, list).empty());
  EXPECT_FALSE(PlanPrint(PrintRange(0, 0, 20), 60).truncated);
}

TEST(PlanPrint, PagesOfFiveLines) {
  const auto list = ListOfEvents(17);
  const auto paper = Paper(PlanPrint(PrintRange(0, 0, 20), 5), list);
  const std::vector<std::vector<std::string>> expected = {
      {"0:HEADER", "1:COLUMNS", "3:E17", "4:E16", "5:E15"},
      {"0:E14", "1:E13", "2:E12", "3:E11", "4:E10", "5:E9"},
      {"0:E8", "1:E7", "2:E6", "3:E5", "4:E4", "5:E3"},
      {"0:E2", "1:E1"},
  };
  EXPECT_EQ(paper, expected);
}

TEST(PlanPrint, BreaksOnlyWhenTheRowEqualsTheLinesPerPage) {
  const auto list = ListOfEvents(4);
  // Two lines per page: the first event already opens page 2; later pages
  // hold three lines.
  EXPECT_EQ(Paper(PlanPrint(PrintRange(0, 0, 7), 2), list),
            (std::vector<std::vector<std::string>>{
                {"0:HEADER", "1:COLUMNS"}, {"0:E4", "1:E3", "2:E2"}, {"0:E1"}}));
  // Three: one event on page 1.
  EXPECT_EQ(Paper(PlanPrint(PrintRange(0, 0, 7), 3), list),
            (std::vector<std::vector<std::string>>{{"0:HEADER", "1:COLUMNS", "3:E4"},
                                                   {"0:E3", "1:E2", "2:E1"}}));
  // Below two the row never equals it: everything on one page, rows 3 on.
  for (const std::int32_t p : {1, 0, -4, kMin}) {
    EXPECT_EQ(Paper(PlanPrint(PrintRange(0, 0, 7), p), list),
              (std::vector<std::vector<std::string>>{
                  {"0:HEADER", "1:COLUMNS", "3:E4", "4:E3", "5:E2", "6:E1"}}))
        << "lines per page " << p;
  }
  // A page that holds exactly the headers and all events needs no second page.
  EXPECT_EQ(PlanPrint(PrintRange(0, 0, 7), 6).pages.size(), 1u);
  EXPECT_EQ(PlanPrint(PrintRange(0, 0, 7), 5).pages.size(), 2u);
}

}  // namespace
