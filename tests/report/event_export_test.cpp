// Export of events as CSV and JSON, read back with a CSV parser (libcsv) and
// a JSON parser (nlohmann-json) and compared field by field.

#include "report/event_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "acquisition/reading.h"
#include "csv_table.h"
#include "report/catalogue.h"

namespace kelvo {
namespace {

using testing_csv::ReadCsv;

// Checks the path of an event from the panel's memory to an exported file. ExportText turns a
// catalogue text into trimmed UTF-8, ExportRows decides which events of a decoded reading become
// rows and in what order, and AppendCsv and ToJson write those rows out. The writers are fed with
// hand-made rows, so they are tested apart from the decoding, and their output is judged mainly by
// what a parser reads back. The row tests start from a small dump that goes through DecodeDump.
// The last test covers filters on a reading whose model is not known.
struct TextCase {
  const char* name;
  std::string cp1250;
  std::string exported;
};

// Lets GoogleTest name the case in a failure; the texts hold raw code page 1250 bytes that would
// be unreadable in the output.
void PrintTo(const TextCase& c, std::ostream* os) {
  *os << c.name;
}

class ExportTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(ExportTextTest, TrimsAndConverts) {
  EXPECT_EQ(ExportText(GetParam().cp1250), GetParam().exported);
}

// The text as the catalogue keeps it, with its padding and in code page 1250. `model` is the model
// code 1 to 4, not the number such as 7300 that ToJson takes.
std::string Catalogue(int model, int code) {
  return TEventCatalogue::ForModel(model).Text(code);
}

// Dots and spaces go only from the ends: the dot in "GAŚN.P6" and the double space before the 1
// stay, and a text of nothing but dots becomes empty. The dashes of a separator line are no
// padding. The ¨ in code 160 of model 4 also stays, because ExportText does not know the model;
// replacing it by Ę is left to ExportRows.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExportTextTest,
    testing::Values(
        TextCase{"DotsAndSpacesAfterName", Catalogue(1, 1), "ALARM 1 strefy"},
        TextCase{"PolishLettersToUtf8", Catalogue(1, 9), "KASOWANIE PAMIĘCI ZDARZEŃ"},
        TextCase{"NameWithOwnDotsAndSpace", Catalogue(3, 41), "USZKODZENIE SYSTEMOWE"},
        TextCase{"InnerDotsKept", Catalogue(3, 4),
                 "ZADZIAŁANIE PRZEKAŹNIKA UWOLNIENIA ŚRODKA GAŚN.P6"},
        TextCase{"CommasAndQuotesKept", Catalogue(3, 121),
                 "WYŁĄCZENIE TESTOWANIA 'START','STOP' (ZW10)"},
        TextCase{"InnerDoubleSpaceKept", Catalogue(4, 29), "USZKODZENIE LINII SYGNALIZATORÓW  1"},
        TextCase{"SeparatorLineKept", Catalogue(2, 54), "--------------------------------"},
        TextCase{"PanelBytesAsTheyAre", Catalogue(4, 160), "USUNI¨CIE USZK. LINII KONTROLNEJ 1"},
        TextCase{"BlankIsEmpty", Catalogue(4, 40), ""}, TextCase{"OnlyDots", " .....  ", ""},
        TextCase{"Empty", "", ""}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// Single digits get a leading zero, so every time has the same width and sorts as text in the
// order of time.
TEST(IsoDateTime, PadsEveryField) {
  EXPECT_EQ(IsoDateTime(2004, 6, 15, 12, 30, 45), "2004-06-15T12:30:45");
  EXPECT_EQ(IsoDateTime(1980, 1, 2, 0, 0, 9), "1980-01-02T00:00:09");
}

// Rows with the texts that are hardest for CSV: separators, quotes, line ends,
// Polish letters, empty fields.
std::vector<ExportRow> TrickyRows() {
  // The numbers fall as in a real export, newest first. The third row has a stamp that is no valid
  // time: the stamp is exported as it is and the time stays empty.
  return {
      {512, "04.06.15/12:30:45", "2004-06-15T12:30:45", 121, EventCategory::Test,
       "WYŁĄCZENIE TESTOWANIA 'START','STOP' (ZW10)"},
      {511, "04.06.15/12:30:44", "2004-06-15T12:30:44", 109, EventCategory::Activation,
       "KASOWANIE,ZWOLNIENIE PRZEKAŹNIKÓW ALARMU P5 i P17"},
      {510, "14.13.15/12:30:110", std::nullopt, 1, EventCategory::Alarm, "ALARM 1 LINII"},
      {3, "04.06.15/12:30:45", "2004-06-15T12:30:45", 40, EventCategory::Other, ""},
      {2, "04.06.15/12:30:45", "2004-06-15T12:30:45", 1, EventCategory::Operation,
       "a \"quoted\"; text\r\nover two lines"},
      {1, "04.06.15/12:30:45", "2004-06-15T12:30:45", 3, EventCategory::Other, "  spaced  "},
  };
}

// Compares a parsed table with the rows it was written from; it fits styles with English headings
// and category keys. ASSERT_ macros need a function returning void, and a failed one leaves only
// this helper, not the calling test.
void ExpectCsvRows(const testing_csv::Table& table, const std::vector<ExportRow>& rows) {
  ASSERT_EQ(table.size(), rows.size() + 1);
  EXPECT_EQ(table[0],
            (std::vector<std::string>{"number", "stamp", "time", "code", "category", "text"}));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Record 0 is the heading, so row i is in record i + 1.
    const std::vector<std::string>& fields = table[i + 1];
    const ExportRow& row = rows[i];
    ASSERT_EQ(fields.size(), 6u) << "record " << i + 1;
    EXPECT_EQ(fields[0], std::to_string(row.number)) << i;
    EXPECT_EQ(fields[1], row.stamp) << i;
    // CSV has no null: a missing time and an empty text look the same, an empty field.
    EXPECT_EQ(fields[2], row.time.value_or("")) << i;
    EXPECT_EQ(fields[3], std::to_string(row.code)) << i;
    EXPECT_EQ(fields[4], CategoryKey(row.category)) << i;
    EXPECT_EQ(fields[5], row.text) << i;
  }
}

TEST(AppendCsv, ReadsBackFieldByField) {
  const std::vector<ExportRow> rows = TrickyRows();
  std::string csv;
  AppendCsv(csv, rows);
  ExpectCsvRows(ReadCsv(csv), rows);
  // Every record ends with CR LF, also the last.
  EXPECT_EQ(csv.substr(csv.size() - 2), "\r\n");
  // The heading takes 38 characters with its line end; the 39th is the first digit of 512, so the
  // records follow at once, without a blank line.
  EXPECT_EQ(csv.substr(0, 39), "number,stamp,time,code,category,text\r\n5");
}

TEST(AppendCsv, SpreadsheetStyleSemicolonsAndByteOrderMark) {
  const std::vector<ExportRow> rows = TrickyRows();
  std::string csv;
  // Separator and byte order mark alone do not bring the Polish headings: the result is still
  // compared with the English names and the category keys.
  AppendCsv(csv, rows, CsvStyle{';', true});
  ASSERT_EQ(csv.substr(0, 3), "\xEF\xBB\xBF");
  // The three bytes of the mark are cut off before parsing, or they would become part of the first
  // heading.
  ExpectCsvRows(ReadCsv(std::string_view(csv).substr(3), ';'), rows);
  EXPECT_EQ(csv.substr(3, 38), "number;stamp;time;code;category;text\r\n");
}

// The spreadsheet's table is read by a person: Polish headings and category
// labels; the tools' plain CSV keeps the English keys other programs read.
TEST(AppendCsv, SpreadsheetStyleHasPolishHeadingsAndLabels) {
  // Two categories whose key and label differ, so that a mix-up of the two styles cannot go
  // unnoticed.
  const std::vector<ExportRow> rows = {
      {3, "24.03.02/18:05:00", "2024-03-02T18:05:00", 72, EventCategory::FaultCleared, "USUNIĘCIE"},
      {2, "24.03.02/17:40:00", "2024-03-02T17:40:00", 8, EventCategory::Fault,
       "USZKODZENIE LINII 1"}};
  std::string spreadsheet, plain;
  AppendCsv(spreadsheet, rows, kSpreadsheetCsv);
  AppendCsv(plain, rows);
  const auto polish = ReadCsv(std::string_view(spreadsheet).substr(3), ';');
  ASSERT_EQ(polish.size(), 3u);
  EXPECT_EQ(polish[0], (std::vector<std::string>{"Nr", "Czas centrali", "Data i godzina", "Kod",
                                                 "Kategoria", "Zdarzenie"}));
  // Field 4 is the category, the one column besides the headings whose wording depends on the
  // style here.
  EXPECT_EQ(polish[1][4], "Usunięcia uszkodzeń");
  EXPECT_EQ(polish[2][4], "Uszkodzenia");
  const auto english = ReadCsv(plain);
  EXPECT_EQ(english[1][4], "fault-cleared");
  EXPECT_EQ(english[2][4], "fault");
}

// A text a spreadsheet would run as a formula is shown as text in the
// spreadsheet style (leading apostrophe) and left as it is in plain CSV.
TEST(AppendCsv, SpreadsheetStyleGuardsFormulasPlainCsvDoesNot) {
  struct Case {
    const char* text;
    const char* spreadsheet;  // the field as read back from the spreadsheet CSV
  };
  // The first six begin with a character that gets the apostrophe: = + - @, tab and carriage
  // return. Only the first character counts, so "a=b-c" stays as it is, and an empty text gets
  // nothing. The line of dashes is a text that catalogues really contain.
  const Case cases[] = {
      {"=HYPERLINK(\"http://x\";\"y\")", "'=HYPERLINK(\"http://x\";\"y\")"},
      {"+48 123", "'+48 123"},
      {"--------------------------------", "'--------------------------------"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tTAB", "'\tTAB"},
      {"\rCR", "'\rCR"},
      {"ALARM 1 LINII", "ALARM 1 LINII"},
      {"a=b-c", "a=b-c"},
      {"", ""},
  };
  std::vector<ExportRow> rows;
  for (const Case& c : cases)
    rows.push_back({1, "04.06.15/12:30:45", std::nullopt, 1, EventCategory::Other, c.text});
  std::string spreadsheet, plain;
  AppendCsv(spreadsheet, rows, kSpreadsheetCsv);
  AppendCsv(plain, rows);
  ASSERT_EQ(spreadsheet.substr(0, 3), "\xEF\xBB\xBF");
  const auto guarded = ReadCsv(std::string_view(spreadsheet).substr(3), ';');
  const auto unguarded = ReadCsv(plain);
  // Checked before the loop, as the loop indexes both tables by the number of cases.
  ASSERT_EQ(guarded.size(), std::size(cases) + 1);
  ASSERT_EQ(unguarded.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].text);
    // at() throws on a record with too few fields, where operator[] would read past the end.
    EXPECT_EQ(guarded[i + 1].at(5), cases[i].spreadsheet);
    EXPECT_EQ(unguarded[i + 1].at(5), cases[i].text);
    // The stamp starts with a digit and must come through the spreadsheet style without an
    // apostrophe.
    EXPECT_EQ(guarded[i + 1].at(1), "04.06.15/12:30:45");
  }
}

TEST(AppendCsv, NoRowsGivesTheHeaderOnly) {
  // The string is not empty on purpose: AppendCsv must add to what is there and not replace it.
  std::string csv = "kept";
  AppendCsv(csv, {});
  EXPECT_EQ(csv, "keptnumber,stamp,time,code,category,text\r\n");
}

TEST(ToJson, ReadsBackFieldByFieldInOrder) {
  const std::vector<ExportRow> rows = TrickyRows();
  const std::string text = ToJson(7300, rows);
  // ordered_json keeps the keys in the order of the text; plain json would sort them by name, and
  // the checks of the order would prove nothing.
  const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text);
  ASSERT_TRUE(doc.is_object());
  ASSERT_EQ(doc.size(), 2u);
  EXPECT_EQ(doc.begin().key(), "model");
  EXPECT_EQ(doc["model"], 7300);
  const auto& events = doc["events"];
  ASSERT_TRUE(events.is_array());
  ASSERT_EQ(events.size(), rows.size());
  const std::vector<std::string> keys = {"number", "stamp", "time", "code", "category", "text"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& e = events[i];
    std::vector<std::string> order;
    for (auto it = e.begin(); it != e.end(); ++it) order.push_back(it.key());
    EXPECT_EQ(order, keys) << i;
    EXPECT_EQ(e["number"], rows[i].number) << i;
    EXPECT_EQ(e["stamp"], rows[i].stamp) << i;
    // Unlike CSV, JSON tells a missing time from an empty text: the key is still there, with null
    // as its value.
    if (rows[i].time) {
      EXPECT_EQ(e["time"], *rows[i].time) << i;
    } else {
      EXPECT_TRUE(e["time"].is_null()) << i;
    }
    EXPECT_EQ(e["code"], rows[i].code) << i;
    EXPECT_EQ(e["category"], CategoryKey(rows[i].category)) << i;
    EXPECT_EQ(e["text"], rows[i].text) << i;
  }
  EXPECT_EQ(text.back(), '\n');
}

TEST(ToJson, NoRowsGivesAnEmptyList) {
  // Compared as parsed values, so spacing and key order do not matter here.
  const auto doc = nlohmann::json::parse(ToJson(7100, {}));
  EXPECT_EQ(doc, nlohmann::json::parse(R"({"model": 7100, "events": []})"));
}

// A 4096-byte dump with three events in slots 0..2 (oldest first): an alarm
// on 2024-06-15, a fault with month 13, an enablement on 1999-12-31.
std::vector<Byte> ThreeEventDump() {
  std::vector<Byte> dump(kRingBytes, 0);
  const Byte records[3][8] = {{2, 0x45, 0x30, 0x12, 0x15, 0x06, 0x24, 1},
                              {56, 0x00, 0x00, 0x00, 0x15, 0x13, 0x24, 1},
                              {104, 0x59, 0x59, 0x23, 0x31, 0x12, 0x99, 1}};
  // Slot i starts at byte i * 8. The rest of the dump stays zero, and the tests expect no events
  // from it.
  for (std::size_t i = 0; i < 3; ++i) std::copy(records[i], records[i] + 8, &dump[i * 8]);
  return dump;
}

TEST(ExportRows, ReadingsEventsNewestFirstThroughTheFilter) {
  // The decoded events stand oldest first, the exported rows newest first, so row 0 is the event
  // of slot 2.
  const Reading reading = DecodeDump(ThreeEventDump(), PanelModel::Kelvo7400);
  ASSERT_EQ(reading.events.size(), 3u);
  const std::vector<ExportRow> all = ExportRows(reading, EventFilter{});
  ASSERT_EQ(all.size(), 3u);
  // Newest means last in the ring, not latest by date: the event of 1999 comes before the one of
  // 2024. Numbers count from 1 at the oldest event.
  EXPECT_EQ(all[0].number, 3);
  EXPECT_EQ(all[0].stamp, "99.12.31/23:59:59");
  EXPECT_EQ(all[0].time, "1999-12-31T23:59:59");
  EXPECT_EQ(all[0].code, 104);
  EXPECT_EQ(all[0].category, EventCategory::Enablement);
  EXPECT_EQ(all[0].text, "WŁĄCZENIE STREFY 1");
  EXPECT_EQ(all[1].number, 2);
  // Month 13 gives no time, but the event keeps its row, category and text.
  EXPECT_EQ(all[1].time, std::nullopt);
  EXPECT_EQ(all[1].category, EventCategory::Fault);
  EXPECT_EQ(all[1].text, "USZKODZENIE 1 STREFY");
  EXPECT_EQ(all[2].number, 1);
  EXPECT_EQ(all[2].time, "2024-06-15T12:30:45");
  EXPECT_EQ(all[2].category, EventCategory::Alarm);

  EventFilter fromJune;
  fromJune.from = std::chrono::year(2024) / 6 / 15;
  const std::vector<ExportRow> kept = ExportRows(reading, fromJune);
  // The event of 1999 is too early and the one with month 13 has no date to compare. The row left
  // keeps number 1, its place in the whole reading and not among the filtered rows.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].number, 1);
}

// The KELVO 7400's own bytes in a few names are exported as the letters
// meant; the same codes of another model keep their own texts.
TEST(ExportRows, Kelvo7400PanelBytesExportedAsLetters) {
  std::vector<Byte> dump = ThreeEventDump();
  // Bytes 0 and 8 are the first of slots 0 and 1 and hold the event codes. Those slots come out as
  // rows 2 and 1.
  dump[0] = 160;
  dump[8] = 165;
  const std::vector<ExportRow> rows =
      ExportRows(DecodeDump(dump, PanelModel::Kelvo7400), EventFilter{});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].text, "USUNIĘCIE USZK. LINII KONTROLNEJ 1");
  EXPECT_EQ(rows[1].text, "USUNIĘCIE USZK. BATERII AKUMULATORÓW");
  EventFilter words;
  words.words = SearchWords("usuniecie kontrolnej");
  // The filter has to see the replaced letters too: "usuniecie" matches only if the panel's own
  // byte is read as Ę. Both changed events contain that word, but only code 160 has "kontrolnej".
  EXPECT_EQ(ExportRows(DecodeDump(dump, PanelModel::Kelvo7400), words).size(), 1u);
}

TEST(ExportRows, ReadingWithoutModelHasNoTexts) {
  const Reading reading = DecodeDump(ThreeEventDump(), std::nullopt);
  // A code means nothing without a model, so there is no text or category to export; the call
  // fails even though the filter is empty.
  EXPECT_THROW(ExportRows(reading, EventFilter{}), std::invalid_argument);
}

TEST(EventFilter, EventsOfAReadingWithoutModelFilterByDateOnly) {
  const Reading reading = DecodeDump(ThreeEventDump(), std::nullopt);
  // Refers into `reading`, which therefore has to stay alive and unchanged through the test.
  const Event& alarm = reading.events[0];
  EventFilter f;
  f.from = std::chrono::year(2024) / 6 / 15;
  EXPECT_TRUE(f.Matches(alarm, std::nullopt));
  EXPECT_FALSE(f.Matches(reading.events[1], std::nullopt));  // no valid time
  EventFilter words;
  words.words = SearchWords("alarm");
  // Without a model there is no text to search, so no word matches. With the model the same event
  // passes, which shows that the word itself is right.
  EXPECT_FALSE(words.Matches(alarm, std::nullopt));
  EXPECT_TRUE(words.Matches(alarm, PanelModel::Kelvo7400));
  EventFilter other;
  other.categories = {EventCategory::Other};
  // Without a model the category counts as Other, so a category filter can still let the event
  // through; with the model known it is an alarm and no longer passes.
  EXPECT_TRUE(other.Matches(alarm, std::nullopt));
  EXPECT_FALSE(other.Matches(alarm, PanelModel::Kelvo7400));
}

}  // namespace
}  // namespace kelvo
