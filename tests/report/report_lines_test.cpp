/*
 * Checks the report text itself, in memory, from a single time stamp up to a full listing of 512
 * events. AppendEventLine puts number, separator, event text and time stamp together, and
 * AppendReportText sets the headers above such lines, newest first. Both append to the string they
 * are given. Models 3 and 4 have a "." after the number and models 1 and 2 do not, so their lines
 * differ by one column.
 */
#include "report/report_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/catalogue.h"
#include "report/line_reader.h"

namespace kelvo {
namespace {

// Record with event code and time bytes b1..b6 (second .. year).
TEventRecord Record(Byte code, Byte s, Byte mi, Byte h, Byte d, Byte mo, Byte y) {
  return TEventRecord{code, s, mi, h, d, mo, y, 0x01};
}

std::string EventLine(int model, int number, const TEventRecord& r) {
  std::string out;
  AppendEventLine(out, model, number, r);
  return out;
}

// " NAME", dots up to and including column `dotColumn`, spaces up to 54.
std::string Dotted(const std::string& name, std::size_t dotColumn) {
  // " ALARM 1 STREFY" is 15 characters, so dots up to column 51 are 36 and 3 spaces fill up to 54.
  // The name must end before dotColumn, as the subtraction is unsigned and would wrap around.
  std::string t = " " + name;
  t.append(dotColumn - t.size(), '.');  // the leading space is column 1
  t.append(kEventTextBytes - t.size(), ' ');
  return t;
}

TEST(ReportLinesTest, ColumnHeader) {
  EXPECT_EQ(ColumnHeader(), std::string(58, ' ') + "rr.mm.dd/gg:mm:ss ");
}

TEST(ReportLinesTest, Kelvo7100Entry7) {
  const auto r = Record(1, 0x45, 0x30, 0x12, 0x15, 0x06, 0x04);
  const std::string line = EventLine(1, 7, r);
  // The parts are 3 + 54 + 17 = 74 characters, which puts the time stamp at index 57.
  EXPECT_EQ(line, "007 ALARM 1 strefy" + std::string(36, '.') + "   " + "04.06.15/12:30:45");
  EXPECT_EQ(line.size(), 74u);
  EXPECT_EQ(line.find("04."), 57u);  // one column left of the header's time stamp
}

TEST(ReportLinesTest, Kelvo7400Entry123HasSeparator) {
  const auto r = Record(2, 0x59, 0x59, 0x23, 0x31, 0x12, 0x99);
  const std::string line = EventLine(4, 123, r);
  // The separator moves the rest by one, so here the time stamp stands at 58, right under the
  // header's.
  EXPECT_EQ(line, "123." + Dotted("ALARM 1 STREFY", 51) + "99.12.31/23:59:59");
  EXPECT_EQ(line.size(), 75u);
  EXPECT_EQ(line.find("99."), 58u);
}

TEST(ReportLinesTest, NumberDigitsAndSeparatorPerModel) {
  const auto r = Record(1, 0, 0, 0, 0, 0, 0);
  // Numbers are filled up with zeros to three digits. The blank in "001 " is the first character
  // of the event text, not a separator.
  struct {
    int model, number;
    const char* prefix;
  } cases[] = {{1, 1, "001 "},    {2, 40, "040 "}, {3, 100, "100. "},
               {4, 512, "512. "}, {3, 7, "007. "}, {2, 99, "099 "}};
  for (const auto& c : cases) {
    EXPECT_EQ(EventLine(c.model, c.number, r).substr(0, std::string(c.prefix).size()), c.prefix)
        << "model " << c.model << " number " << c.number;
  }
}

TEST(ReportLinesTest, TimeStampWritesNibblesAsDecimalNumbers) {
  // Each nibble is written as a number of its own, so 0x1A gives "1" and "10", that is "110". A
  // field can thus grow to four characters, and six of them with five signs between give 29.
  struct {
    TEventRecord record;
    const char* stamp;
  } cases[] = {
      {Record(1, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00), "00.01.01/00:00:00"},
      {Record(1, 0x1A, 0x00, 0x00, 0x00, 0x00, 0x00), "00.00.00/00:00:110"},
      {Record(1, 0xFF, 0xAB, 0xC0, 0x0D, 0xE9, 0x9F), "915.149.013/120:1011:1515"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendTimeStamp(out, c.record);
    EXPECT_EQ(out, c.stamp);
  }
  // The longest line: 3 + 1 + 54 + 29 = 87 characters.
  const std::string longest = EventLine(4, 512, Record(1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF));
  EXPECT_EQ(longest.size(), 87u);
}

TEST(ReportLinesTest, ModelZeroLineIsTimeStampOnly) {
  // Without a model, the number is left out along with the text.
  EXPECT_EQ(EventLine(0, 7, Record(1, 0x45, 0x30, 0x12, 0x15, 0x06, 0x04)), "04.06.15/12:30:45");
}

TEST(ReportLinesTest, CodeWithoutTextGivesBlankText) {
  // KELVO 7100 defines codes 1..52 only.
  const std::string line = EventLine(1, 3, Record(200, 0, 0, 0, 0, 0, 0));
  // The 54 blanks keep the time stamp in its column.
  EXPECT_EQ(line, "003" + std::string(54, ' ') + "00.00.00/00:00:00");
}

TEST(ReportLinesTest, AppendsToExistingText) {
  std::string out = "x";
  AppendEventLine(out, 0, 1, Record(1, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(out, "x00.00.00/00:00:00");
}

// Entries are stored newest first: entry 0 is the event of 10:02, entry 2 the one of 10:00.
TEventListing ThreeEvents() {
  TEventListing l;
  l.count = 3;
  l.entries[0] = Record(3, 0x00, 0x02, 0x10, 0x01, 0x02, 0x24);
  l.entries[1] = Record(2, 0x00, 0x01, 0x10, 0x01, 0x02, 0x24);
  l.entries[2] = Record(1, 0x00, 0x00, 0x10, 0x01, 0x02, 0x24);
  return l;
}

TEST(ReportTextTest, WholeReportPerModel) {
  const TEventListing listing = ThreeEvents();
  for (int model = 1; model <= 4; ++model) {
    SCOPED_TRACE(model);
    std::string text;
    AppendReportText(text, model, listing);
    std::string expected =
        TEventCatalogue::ForModel(model).Header() + "\r\n" + std::string(ColumnHeader()) + "\r\n";
    for (std::size_t i = 0; i < 3; ++i) {
      // The number is the count minus the index, so entries 0, 1 and 2 become 3, 2 and 1.
      expected += EventLine(model, 3 - static_cast<int>(i), listing.entries[i]) + "\r\n";
    }
    EXPECT_EQ(text, expected);
    const auto lines = ReadAllLines(text);
    ASSERT_EQ(lines.size(), 6u);  // two headers, three events, the final empty read
    EXPECT_EQ(lines[2].substr(0, 3), "003");
    EXPECT_EQ(lines[4].substr(0, 3), "001");
    EXPECT_EQ(lines[2].size(), model <= 2 ? 74u : 75u);
    EXPECT_EQ(lines[5], "");
  }
}

TEST(ReportTextTest, ModelZeroHasNoHeaderAndBareTimeStamps) {
  std::string text;
  AppendReportText(text, 0, ThreeEvents());
  EXPECT_EQ(text, std::string(ColumnHeader()) +
                      "\r\n24.02.01/10:02:00\r\n24.02.01/10:01:00\r\n24.02.01/10:00:00\r\n");
}

TEST(ReportTextTest, EmptyListingGivesHeadersOnly) {
  const TEventListing empty;
  std::string text;
  AppendReportText(text, 2, empty);
  EXPECT_EQ(text,
            TEventCatalogue::ForModel(2).Header() + "\r\n" + std::string(ColumnHeader()) + "\r\n");
  text.clear();
  AppendReportText(text, 0, empty);
  EXPECT_EQ(text, std::string(ColumnHeader()) + "\r\n");
}

TEST(ReportTextTest, FullListingNumbers512DownTo1) {
  TEventListing listing;
  listing.count = 512;
  for (auto& e : listing.entries) e = Record(5, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06);
  std::string text;
  AppendReportText(text, 3, listing);
  const auto lines = ReadAllLines(text);
  ASSERT_EQ(lines.size(), 2u + 512u + 1u);
  EXPECT_EQ(lines[2].substr(0, 4), "512.");
  EXPECT_EQ(lines[101].substr(0, 4), "413.");
  EXPECT_EQ(lines[513].substr(0, 4), "001.");
  for (std::size_t i = 2; i < 514; ++i) ASSERT_EQ(lines[i].size(), 75u);
}

}  // namespace
}  // namespace kelvo
