// kelvo-archive history and search with the filters kelvo-decode takes, on
// both engines: histories of readings whose events are chosen for the
// filters' edges, read back with libcsv and nlohmann-json and compared field
// by field with the expected events and with what kelvo-decode exports for
// the same dumps.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <ostream>
#include <set>

#include "acquisition/record_store.h"
#include "archive_fixture.h"
#include "csv_table.h"
#include "kelvo_archive_tool.h"
#include "record_dump.h"
#include "run_captured.h"

namespace kelvo::archive {
namespace {

using testing_csv::ReadCsv;
using Strings = std::vector<std::string>;

using Result = kelvo::test::Captured;
using kelvo::test::RunCaptured;

using RecordSpec = kelvo::test::RecordSpec;
using kelvo::test::DumpOf;

// Panel A (KELVO 7300): a first reading, seq 1..8 ...
constexpr RecordSpec kFirstA[] = {
    {1, 0x24, 0x06, 0x14, 0x23, 0x59, 0x59},    // 1 ALARM 1 LINII, last second of a day
    {8, 0x24, 0x06, 0x15, 0x00, 0x00, 0x00},    // 2 USZKODZENIE LINII 1, first second
    {72, 0x24, 0x06, 0x15, 0x12, 0x00, 0x00},   // 3 USUNIĘCIE USZKODZENIA LINII 1
    {121, 0x24, 0x06, 0x16, 0x23, 0x59, 0x59},  // 4 quotes and commas in the text (test)
    {109, 0x24, 0x13, 0x15, 0x12, 0x00, 0x00},  // 5 month 13: no valid time (activation)
    {82, 0x24, 0x06, 0x15, 0x12, 0x00, 0x1A},   // 6 a nibble above 9: no valid time
    {3, 0x24, 0x06, 0x17, 0x08, 0x00, 0x00},    // 7 separator line
    {200, 0x24, 0x06, 0x17, 0x09, 0x00, 0x00},  // 8 beyond the catalogue: blank text
};
// ... then the memory cleared: a discontinuity after seq 8, seq 9..12.
constexpr RecordSpec kSecondA[] = {
    {8, 0x24, 0x06, 0x18, 0x10, 0x00, 0x00},    // 9 USZKODZENIE LINII 1
    {72, 0x24, 0x06, 0x18, 0x11, 0x00, 0x00},   // 10 USUNIĘCIE USZKODZENIA LINII 1
    {1, 0x24, 0x06, 0x19, 0x00, 0x00, 0x00},    // 11 ALARM 1 LINII
    {121, 0x24, 0x06, 0x20, 0x07, 0x30, 0x00},  // 12 test
};
// Panel B (KELVO 7100), one reading: the same codes mean other events.
constexpr RecordSpec kOnlyB[] = {
    {1, 0x24, 0x06, 0x15, 0x08, 0x00, 0x00},   // 1 ALARM 1 strefy
    {3, 0x24, 0x06, 0x16, 0x09, 0x00, 0x00},   // 2 USZKODZENIE 1 strefy
    {6, 0x24, 0x06, 0x21, 0x10, 0x00, 0x00},   // 3 WYŁĄCZENIE strefy 1
    {13, 0x24, 0x13, 0x01, 0x10, 0x00, 0x00},  // 4 TESTOWANIE strefy 1, no valid time
};

const std::string kPanelA = "Hala \"Północ\"; Łódź, ul. Długa 5";
const std::string kPanelB = "Szkoła nr 5";

struct FilterCase {
  const char* name;
  Strings args;
  std::vector<std::int64_t> seqsA;  // history of A, oldest first
  std::vector<std::size_t> gapsA;   // after_seq of the gaps shown
  std::vector<std::int64_t> seqsB;
};

const FilterCase kCases[] = {
    {"NoFilter", {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {8}, {1, 2, 3, 4}},
    {"DaysBothEndsInclusive",
     {"--from", "2024-06-15", "--to", "2024-06-16"},
     {2, 3, 4},
     {},
     {1, 2}},
    {"InvalidTimesNeverMatchADate",
     {"--from", "1980-01-01", "--to", "2079-12-31"},
     {1, 2, 3, 4, 7, 8, 9, 10, 11, 12},
     {8},
     {1, 2, 3}},
    {"GapRightBeforeTheFirstShown", {"--from", "2024-06-18"}, {9, 10, 11, 12}, {8}, {3}},
    {"GapRightAfterTheLastShown", {"--to", "2024-06-17"}, {1, 2, 3, 4, 7, 8}, {8}, {1, 2}},
    {"GapBetweenShownEvents", {"--category", "fault"}, {2, 9}, {8}, {2}},
    {"NoGapOutsideTheShownEvents", {"--category", "test", "--to", "2024-06-16"}, {4}, {}, {}},
    {"TwoCategories",
     {"--category", "alarm", "--category", "fault-cleared"},
     {1, 3, 10, 11},
     {8},
     {1}},
    {"CategoryOfInvalidTimes", {"--category", "activation"}, {5}, {}, {}},
    {"OtherCategoryBlankTexts", {"--category", "other"}, {7, 8}, {8}, {}},
    {"WordsWithoutDiacritics", {"--text", "usuniecie linii"}, {3, 10}, {8}, {}},
    {"WordOfOneModel", {"--text", "STREFY"}, {}, {}, {1, 2, 3, 4}},
    {"QuoteInWord", {"--text", "'stop'"}, {4, 12}, {8}, {}},
    {"AllTogether",
     {"--from", "2024-06-15", "--category", "fault", "--category", "alarm", "--text", "linii"},
     {2, 9, 11},
     {8},
     {}},
    {"NothingPasses", {"--text", "nicniemaszukaj"}, {}, {}, {}},
};

class KelvoArchiveFilterTest : public test::KelvoArchiveTool {
 protected:
  void SetUp() override {
    test::ArchiveTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    dumps_ = {Dump("a1.bin", DumpOf(kFirstA)), Dump("a2.bin", DumpOf(kSecondA)),
              Dump("b1.bin", DumpOf(kOnlyB))};
    ASSERT_EQ(Cli({"import", "--model", "7300", "--panel", kPanelA, "--received",
                   "2024-06-17T12:00:00Z", dumps_[0]})
                  .status,
              0);
    ASSERT_EQ(Cli({"import", "--model", "7300", "--panel", kPanelA, "--received",
                   "2024-06-21T12:00:00Z", dumps_[1]})
                  .status,
              0);
    ASSERT_EQ(Cli({"import", "--model", "7100", "--panel", kPanelB, "--received",
                   "2024-06-22T12:00:00Z", dumps_[2]})
                  .status,
              0);
  }

  // kelvo-decode's CSV rows (without the header) of a dump with the filter,
  // oldest first.
  testing_csv::Table Decoded(const std::string& model, const std::string& dump,
                             const Strings& filter) {
    Strings args = {KELVO_DECODE_PROGRAM, "--model", model, "--format", "csv"};
    args.insert(args.end(), filter.begin(), filter.end());
    args.push_back(dump);
    const Result r = RunCaptured(args, dir_.Path());
    EXPECT_EQ(r.status, 0) << r.err;
    testing_csv::Table rows = ReadCsv(r.out);
    rows.erase(rows.begin());
    std::reverse(rows.begin(), rows.end());
    return rows;
  }

  Strings dumps_;
};

// History CSV and JSON: the events and gaps of the case, each event's fields
// exactly as kelvo-decode exports the same event with the same filter.
TEST_P(KelvoArchiveFilterTest, HistoryFiltersAsKelvoDecodeDoesAndKeepsTheGapsAmongTheEvents) {
  for (const FilterCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // What kelvo-decode shows of the two readings: seq 1..8, then 9..12.
    testing_csv::Table expected = Decoded("7300", dumps_[0], c.args);
    for (auto row : Decoded("7300", dumps_[1], c.args)) {
      row[0] = std::to_string(std::stoi(row[0]) + 8);
      expected.push_back(row);
    }
    Strings args = {"history", kPanelA, "--format", "csv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = Cli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const testing_csv::Table table = ReadCsv(r.out);
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(table[0], (Strings{"seq", "stamp", "time", "code", "category", "text", "reading",
                                 "id", "gap"}));
    std::vector<std::int64_t> seqs;
    std::vector<std::size_t> gaps;
    std::size_t event = 0;
    for (std::size_t i = 1; i < table.size(); ++i) {
      const Strings& row = table[i];
      ASSERT_EQ(row.size(), 9u) << "line " << i;
      if (!row[8].empty()) {  // a gap line after the event it follows
        EXPECT_EQ(row[8], "discontinuity");
        EXPECT_EQ(row[6], "2");
        EXPECT_EQ(row[7], "");
        EXPECT_EQ((Strings{row[1], row[2], row[3], row[4], row[5]}), (Strings(5, "")));
        gaps.push_back(std::stoul(row[0]));
        EXPECT_TRUE(seqs.empty() || seqs.back() <= static_cast<std::int64_t>(gaps.back()));
        continue;
      }
      seqs.push_back(std::stoll(row[0]));
      ASSERT_LT(event, expected.size());
      // number (as seq), stamp, time, code, category, text byte for byte.
      EXPECT_EQ((Strings(row.begin(), row.begin() + 6)), expected[event]) << "line " << i;
      EXPECT_EQ(row[6], seqs.back() <= 8 ? "1" : "2");
      // The event's number in its own reading, as kelvo-decode numbers it.
      EXPECT_EQ(row[7],
                row[6] + ":" + std::to_string(seqs.back() <= 8 ? seqs.back() : seqs.back() - 8));
      ++event;
    }
    EXPECT_EQ(seqs, c.seqsA);
    EXPECT_EQ(gaps, c.gapsA);
    EXPECT_EQ(event, expected.size());

    args[3] = "json";
    r = Cli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::ordered_json json = nlohmann::ordered_json::parse(r.out);
    EXPECT_EQ(json["panel"], kPanelA);
    EXPECT_EQ(json["model"], 7300);
    ASSERT_EQ(json["events"].size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const auto& e = json["events"][i];
      Strings keys;
      for (const auto& item : e.items()) keys.push_back(item.key());
      EXPECT_EQ(keys,
                (Strings{"seq", "stamp", "time", "code", "category", "text", "reading", "id"}));
      EXPECT_EQ(std::to_string(e["seq"].get<int>()), expected[i][0]);
      EXPECT_EQ(e["stamp"], expected[i][1]);
      EXPECT_EQ(e["time"].is_null() ? "" : e["time"].get<std::string>(), expected[i][2]);
      EXPECT_EQ(e["time"].is_null(), expected[i][2].empty());
      EXPECT_EQ(std::to_string(e["code"].get<int>()), expected[i][3]);
      EXPECT_EQ(e["category"], expected[i][4]);
      EXPECT_EQ(e["text"], expected[i][5]);
    }
    gaps.clear();
    for (const auto& g : json["gaps"]) gaps.push_back(g["after_seq"].get<std::size_t>());
    EXPECT_EQ(gaps, c.gapsA);

    // The text form: the events newest first, a gap line where it stands.
    args[3] = "text";
    r = Cli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::int64_t> shown;
    std::vector<std::string> order;
    std::size_t pos = r.out.find('\n') + 1, end;
    while ((end = r.out.find('\n', pos)) != std::string::npos) {
      const std::string line = r.out.substr(pos, end - pos);
      if (line.rfind("--- PRZERWA", 0) == 0)
        order.push_back("gap");
      else
        order.push_back(std::to_string(std::stoll(line)));
      pos = end + 1;
    }
    // Oldest first: each gap before the first event after it; then reversed.
    std::vector<std::string> expectedOrder;
    std::size_t g = 0;
    for (std::int64_t seq : c.seqsA) {
      for (; g < c.gapsA.size() && static_cast<std::int64_t>(c.gapsA[g]) < seq; ++g)
        expectedOrder.push_back("gap");
      expectedOrder.push_back(std::to_string(seq));
    }
    for (; g < c.gapsA.size(); ++g) expectedOrder.push_back("gap");
    std::reverse(expectedOrder.begin(), expectedOrder.end());
    EXPECT_EQ(order, expectedOrder) << r.out;
  }
}

// Search over both panels, of two models: the same events as each history
// shows with the filter, with categories and texts of the panel's model.
TEST_P(KelvoArchiveFilterTest, SearchFiltersEveryHistoryAsHistoryDoes) {
  for (const FilterCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Strings args = {"search", "--format", "json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = Cli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json json = nlohmann::json::parse(r.out);
    std::map<std::string, std::vector<std::int64_t>> found;
    for (const auto& e : json["events"]) {
      found[e["panel"].get<std::string>()].push_back(e["seq"].get<std::int64_t>());
      const std::string category = e["category"];
      EXPECT_FALSE(category.empty());
    }
    for (auto& [panel, seqs] : found) std::sort(seqs.begin(), seqs.end());
    EXPECT_EQ(found[kPanelA], c.seqsA);
    EXPECT_EQ(found[kPanelB], c.seqsB);

    // CSV: the same events, fields as in the JSON.
    args[2] = "csv";
    r = Cli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const testing_csv::Table table = ReadCsv(r.out);
    ASSERT_EQ(table.size(), json["events"].size() + 1);
    EXPECT_EQ(table[0], (Strings{"panel", "model", "seq", "stamp", "time", "code", "category",
                                 "text", "reading", "id"}));
    for (std::size_t i = 1; i < table.size(); ++i) {
      const auto& e = json["events"][i - 1];
      EXPECT_EQ(table[i], (Strings{e["panel"], std::to_string(e["model"].get<int>()),
                                   std::to_string(e["seq"].get<int>()), e["stamp"],
                                   e["time"].is_null() ? "" : e["time"].get<std::string>(),
                                   std::to_string(e["code"].get<int>()), e["category"], e["text"],
                                   std::to_string(e["reading"].get<int>()), e["id"]}));
    }
  }
  // Categories and words of each model: B's code 3 is a fault of a zone.
  const Result r = Cli({"search", "--panel", kPanelB, "--category", "fault", "--format", "csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const testing_csv::Table table = ReadCsv(r.out);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[1][5], "3");
  EXPECT_EQ(table[1][6], "fault");
  EXPECT_EQ(table[1].size(), 10u);
}

TEST_P(KelvoArchiveFilterTest, BadFiltersAreUsageErrors) {
  const struct {
    Strings args;
    std::string says;
  } cases[] = {
      {{"history", kPanelA, "--from", "2024-6-1"}, "not a date"},
      {{"search", "--to", "2024-02-30"}, "not a date"},
      {{"search", "--category", "alarms"}, "no category alarms"},
      {{"history", kPanelA, "--category", "Alarmy"}, "no category"},
  };
  for (const auto& c : cases) {
    const Result r = Cli(c.args);
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, KelvoArchiveFilterTest, test::EngineParams(),
                         test::EngineParamName);

}  // namespace
}  // namespace kelvo::archive
