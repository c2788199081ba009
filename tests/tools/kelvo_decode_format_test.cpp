// kelvo-decode --format report|text|csv|json and the event filters, run on a
// dump whose events are chosen for the filters' edges. CSV is read back with
// libcsv, JSON with nlohmann-json, and both compared field by field.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "acquisition/record_store.h"
#include "csv_table.h"
#include "record_dump.h"
#include "test_files.h"

namespace kelvo {
namespace fs = std::filesystem;
namespace {

using test::ReadBytes;
using test::WriteBytes;
using testing_csv::ReadCsv;

// Runs the built kelvo-decode on one small dump and checks its report, text, CSV and JSON output,
// its event filters and its usage errors. The fixture writes the dump before each test, Run starts
// the tool through the shell, and Output adds the model and insists on a clean success. ExpectCsv
// and ExpectJson parse an export and compare it row by row with the expected table, which Only
// narrows to the events a filter should keep. The dump holds the oldest event first while the
// exports list the newest first, so event 8 is row 0.
struct RunResult {
  int status;
  std::string out;
  std::string err;
};

using test::RecordSpec;

// What the export says about an event of the dump below.
struct Expected {
  int number;
  // Printed nibble by nibble, even when the value is no valid time: the seconds byte 0x1A of event
  // 6 gives "1" and then "10", so its stamp ends in ":110".
  const char* stamp;
  // Empty when the stamp is no real date and time; CSV then shows an empty field and JSON a null.
  std::optional<std::string> time;
  int code;
  const char* category;
  const char* text;
};

// Slots 0..7 in order: the oldest event first, so event number = slot + 1.
constexpr RecordSpec kRecords[] = {
    {1, 0x24, 0x06, 0x14, 0x23, 0x59, 0x59},    // 1 ALARM 1 LINII, last second of a day
    {8, 0x24, 0x06, 0x15, 0x00, 0x00, 0x00},    // 2 USZKODZENIE LINII 1, first second
    {72, 0x24, 0x06, 0x15, 0x12, 0x00, 0x00},   // 3 USUNIĘCIE USZKODZENIA LINII 1
    {121, 0x24, 0x06, 0x16, 0x23, 0x59, 0x59},  // 4 quotes and commas in the text
    {109, 0x24, 0x13, 0x15, 0x12, 0x00, 0x00},  // 5 month 13: no valid time
    {82, 0x24, 0x06, 0x15, 0x12, 0x00, 0x1A},   // 6 a nibble above 9: no valid time
    {3, 0x24, 0x06, 0x17, 0x08, 0x00, 0x00},    // 7 separator line
    {200, 0x24, 0x06, 0x17, 0x09, 0x00, 0x00},  // 8 beyond the catalogue: blank text
};

// Newest first, as the report lists them.
const std::vector<Expected> kExpected = {
    {8, "24.06.17/09:00:00", "2024-06-17T09:00:00", 200, "other", ""},
    {7, "24.06.17/08:00:00", "2024-06-17T08:00:00", 3, "other", "-------------------------------"},
    {6, "24.06.15/12:00:110", std::nullopt, 82, "disablement", "BLOKOWANIE LINII 1"},
    {5, "24.13.15/12:00:00", std::nullopt, 109, "activation",
     "KASOWANIE,ZWOLNIENIE PRZEKAŹNIKÓW ALARMU P5 i P17"},
    {4, "24.06.16/23:59:59", "2024-06-16T23:59:59", 121, "test",
     "WYŁĄCZENIE TESTOWANIA 'START','STOP' (ZW10)"},
    {3, "24.06.15/12:00:00", "2024-06-15T12:00:00", 72, "fault-cleared",
     "USUNIĘCIE USZKODZENIA LINII 1"},
    {2, "24.06.15/00:00:00", "2024-06-15T00:00:00", 8, "fault", "USZKODZENIE LINII 1"},
    {1, "24.06.14/23:59:59", "2024-06-14T23:59:59", 1, "alarm", "ALARM 1 LINII"},
};

std::vector<Byte> ChosenDump() {
  return test::DumpOf(kRecords);
}

class KelvoDecodeFormatTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteBytes(dump_, ChosenDump()); }

  RunResult Run(const std::string& args) {
    const fs::path out = dir_ / "stdout", err = dir_ / "stderr";
    // The shell splits `args`, so callers quote values with spaces or quotes themselves, as the
    // --text filter cases do.
    const std::string command =
        std::string(KELVO_DECODE) + " " + args + " >" + out.string() + " 2>" + err.string();
    const int raw = std::system(command.c_str());
    // system() returns a wait status, not an exit code. A status of -1 means the shell did not
    // exit normally; it matches no expected status, so the test fails.
    RunResult run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadBytes(out), ReadBytes(err)};
    fs::remove(out);
    fs::remove(err);
    return run;
  }

  // Runs with --model 7300 and `args` on the chosen dump; expects success.
  std::string Output(const std::string& args) {
    const RunResult run = Run("--model 7300 " + args + " " + dump_.string());
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this method has to
    // return a string.
    EXPECT_EQ(run.status, 0) << args << ": " << run.err;
    EXPECT_EQ(run.err, "") << args;
    return run.out;
  }

  // The declaration order matters: dir_ is initialized from tmp_ and dump_ from dir_.
  test::TempDir tmp_;
  const fs::path dir_ = tmp_.Path();
  const fs::path dump_ = dir_ / "dump.bin";
};

// The result keeps the order of kExpected, whatever the order in `numbers`: {2, 3} and {3, 2} both
// give event 3, then event 2. Numbers that are not in the table add nothing.
std::vector<Expected> Only(const std::vector<int>& numbers) {
  std::vector<Expected> kept;
  for (const Expected& e : kExpected) {
    if (std::find(numbers.begin(), numbers.end(), e.number) != numbers.end()) kept.push_back(e);
  }
  return kept;
}

void ExpectCsv(const std::string& csv, const std::vector<Expected>& expected) {
  const testing_csv::Table table = ReadCsv(csv);
  // The extra row is the header. Stopping here on a wrong count keeps the indexing below in range;
  // with no expected events, as for a reversed date range, the header alone must remain.
  ASSERT_EQ(table.size(), expected.size() + 1) << csv;
  EXPECT_EQ(table[0],
            (std::vector<std::string>{"number", "stamp", "time", "code", "category", "text"}));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& fields = table[i + 1];
    const Expected& e = expected[i];
    ASSERT_EQ(fields.size(), 6u) << "record " << i + 1;
    EXPECT_EQ(fields[0], std::to_string(e.number));
    EXPECT_EQ(fields[1], e.stamp) << e.number;
    EXPECT_EQ(fields[2], e.time.value_or("")) << e.number;
    EXPECT_EQ(fields[3], std::to_string(e.code)) << e.number;
    EXPECT_EQ(fields[4], e.category) << e.number;
    EXPECT_EQ(fields[5], e.text) << e.number;
  }
}

void ExpectJson(const std::string& text, int model, const std::vector<Expected>& expected) {
  // ordered_json keeps the keys in the order of the text, while plain nlohmann::json would sort
  // them and the key order checks below would fail.
  const auto doc = nlohmann::ordered_json::parse(text);
  ASSERT_TRUE(doc.is_object());
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "events"}));
  EXPECT_EQ(doc["model"], model);
  const auto& events = doc["events"];
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& ev = events[i];
    const Expected& e = expected[i];
    std::vector<std::string> order;
    for (auto it = ev.begin(); it != ev.end(); ++it) order.push_back(it.key());
    EXPECT_EQ(order,
              (std::vector<std::string>{"number", "stamp", "time", "code", "category", "text"}));
    EXPECT_EQ(ev["number"], e.number);
    EXPECT_EQ(ev["stamp"], e.stamp) << e.number;
    // An invalid time keeps its "time" key with a null value, as the key list above also demands;
    // it is neither left out nor an empty string.
    if (e.time) {
      EXPECT_EQ(ev["time"], *e.time) << e.number;
    } else {
      EXPECT_TRUE(ev["time"].is_null()) << e.number;
    }
    EXPECT_EQ(ev["code"], e.code) << e.number;
    EXPECT_EQ(ev["category"], e.category) << e.number;
    EXPECT_EQ(ev["text"], e.text) << e.number;
  }
}

TEST_F(KelvoDecodeFormatTest, CsvReadsBackFieldByField) {
  ExpectCsv(Output("--format csv"), kExpected);
}

TEST_F(KelvoDecodeFormatTest, JsonReadsBackFieldByField) {
  ExpectJson(Output("--format json"), 7300, kExpected);
}

TEST_F(KelvoDecodeFormatTest, JsonNamesTheChosenModel) {
  for (int model : {7100, 7200, 7400}) {
    // Calls Run directly because Output fixes the model at 7300.
    const RunResult run =
        Run("--model " + std::to_string(model) + " --format json " + dump_.string());
    ASSERT_EQ(run.status, 0) << run.err;
    const auto doc = nlohmann::json::parse(run.out);
    EXPECT_EQ(doc["model"], model);
    EXPECT_EQ(doc["events"].size(), kExpected.size());
    // Eight events, newest first, put event 1 at index 7; its code is 1.
    EXPECT_EQ(doc["events"][7]["code"], 1);  // the oldest
  }
}

// `name` becomes part of the test name, so it must be unique and hold only letters and digits.
// `args` passes through the shell. The order of `numbers` does not matter, since Only restores the
// listing order.
struct FilterCase {
  const char* name;
  const char* args;
  std::vector<int> numbers;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const FilterCase& c, std::ostream* os) {
  *os << c.name;
}

class KelvoDecodeFilterTest : public KelvoDecodeFormatTest,
                              public testing::WithParamInterface<FilterCase> {};

TEST_P(KelvoDecodeFilterTest, CsvAndJsonKeepTheMatchingEvents) {
  const FilterCase& c = GetParam();
  const std::vector<Expected> expected = Only(c.numbers);
  ExpectCsv(Output(std::string("--format csv ") + c.args), expected);
  ExpectJson(Output(std::string("--format json ") + c.args), 7300, expected);
}

// Repeated categories widen the choice, while different kinds of filter narrow each other. In
// AllTogether the categories fault and alarm leave events 2 and 1, and the start date then drops
// event 1, which is one second too early. Several words in --text must all match: "linii" alone
// finds four events, "usuniecie linii" only event 3. Events 5 and 6 have no valid time, so no date
// range keeps them, however wide.
INSTANTIATE_TEST_SUITE_P(
    Cases, KelvoDecodeFilterTest,
    testing::Values(
        FilterCase{"OneDayBothEndsInclusive", "--from 2024-06-15 --to 2024-06-15", {3, 2}},
        FilterCase{"FromOnly", "--from 2024-06-15", {8, 7, 4, 3, 2}},
        FilterCase{"ToOnly", "--to 2024-06-14", {1}},
        FilterCase{"WideRangeLeavesOutInvalidTimes",
                   "--from 1980-01-01 --to 2079-12-31",
                   {8, 7, 4, 3, 2, 1}},
        FilterCase{"ReversedRange", "--from 2024-06-16 --to 2024-06-15", {}},
        FilterCase{"TwoCategories", "--category fault --category fault-cleared", {3, 2}},
        FilterCase{"CategoryGivenTwice", "--category alarm --category alarm", {1}},
        FilterCase{"OtherCategory", "--category other", {8, 7}},
        FilterCase{"InvalidTimesStillMatchCategories", "--category disablement", {6}},
        FilterCase{"WordsWithoutDiacritics", "--text 'usuniecie linii'", {3}},
        FilterCase{"WordWithDiacriticsAnyCase", "--text Przekaźników", {5}},
        FilterCase{"WordInSeveral", "--text LINII", {6, 3, 2, 1}},
        FilterCase{"QuoteInWord", "--text \"'stop'\"", {4}},
        FilterCase{"AllTogether",
                   "--from 2024-06-15 --category fault --category alarm "
                   "--text linii",
                   {2}}),
    [](const testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

// Splits at each `end` and drops it. A tail without a terminator still counts as a line, but a
// terminator at the very end adds none: "a\nb" and "a\nb\n" both give two lines. Two terminators
// in a row give an empty line.
std::vector<std::string> Lines(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  std::size_t pos = 0, next;
  while ((next = text.find(end, pos)) != std::string::npos) {
    lines.push_back(text.substr(pos, next - pos));
    pos = next + end.size();
  }
  if (pos < text.size()) lines.push_back(text.substr(pos));
  return lines;
}

TEST_F(KelvoDecodeFormatTest, ReportIsTheDefault) {
  const std::string plain = Output("");
  EXPECT_EQ(Output("--format report"), plain);
  EXPECT_EQ(Lines(plain, "\r\n").size(), 2u + 8u + 1u);  // headers, events, final empty line
}

TEST_F(KelvoDecodeFormatTest, FilteredReportKeepsHeadersAndNumbers) {
  const std::vector<std::string> all = Lines(Output(""), "\r\n");
  // The two header lines come first, so event n stands at all[10 - n] in the whole report: event 2
  // at all[8], event 1 at all[9].
  const std::vector<std::string> filtered =
      Lines(Output("--format report --category fault --category alarm"), "\r\n");
  // Headers, the lines of events 2 and 1 as the whole report has them, the
  // final empty line.
  EXPECT_EQ(filtered, (std::vector<std::string>{all[0], all[1], all[8], all[9], all[10]}));
  // Event 2 keeps its number from the whole dump although it is now the first one listed.
  EXPECT_EQ(filtered[2].substr(0, 4), "002.");
}

TEST_F(KelvoDecodeFormatTest, TextIsOneUtf8LinePerEvent) {
  const std::vector<std::string> lines = Lines(Output("--format text --from 2024-06-15"), "\n");
  ASSERT_EQ(lines.size(), 5u);
  const std::vector<Expected> expected = Only({8, 7, 4, 3, 2});
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    // Stamps and categories hold no spaces, so >> can split them off; the event text may hold
    // spaces and is searched for in the whole line instead.
    std::istringstream fields(lines[i]);
    int number;
    std::string stamp, category;
    fields >> number >> stamp >> category;
    EXPECT_EQ(number, expected[i].number);
    EXPECT_EQ(stamp, expected[i].stamp);
    EXPECT_EQ(category, expected[i].category);
    EXPECT_NE(lines[i].find(expected[i].text), std::string::npos);
    // Lines split at "\n" alone, so a CRLF ending would leave its '\r' here.
    EXPECT_EQ(lines[i].find('\r'), std::string::npos);
  }
}

TEST_F(KelvoDecodeFormatTest, OutputFileHoldsWhatStandardOutputShows) {
  const fs::path out = dir_ / "events.csv";
  const std::string shown = Output("--format csv --category fault");
  // With -o nothing may appear on standard output; the file has to match the bytes of the run
  // before.
  EXPECT_EQ(Output("--format csv --category fault -o " + out.string()), "");
  EXPECT_EQ(ReadBytes(out), shown);
}

TEST_F(KelvoDecodeFormatTest, BadFormatsAndFiltersAreUsageErrors) {
  struct Case {
    std::string args;
    const char* says;
  };
  const std::string in = dump_.string();
  // The first four cases give a bad value, which the message must repeat; 2024-02-30 has the right
  // form but is no calendar day. The other five leave out --model, which the csv, json and text
  // formats and the category and text filters need.
  for (const Case& c : {
           Case{"--model 7300 --format xml " + in, "xml"},
           Case{"--model 7300 --from 2024-02-30 " + in, "2024-02-30"},
           Case{"--model 7300 --to 15.06.2024 " + in, "15.06.2024"},
           Case{"--model 7300 --category alarms " + in, "alarms"},
           Case{"--format csv " + in, "--model"},
           Case{"--format json " + in, "--model"},
           Case{"--format text " + in, "--model"},
           Case{"--category alarm " + in, "--model"},
           Case{"--text alarm " + in, "--model"},
       }) {
    SCOPED_TRACE(c.args);
    const RunResult run = Run(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
}

TEST_F(KelvoDecodeFormatTest, DateFilterWorksWithoutModel) {
  // Dates come from the stamps alone, so this filter needs no model, unlike --category and --text.
  const RunResult run = Run("--from 2024-06-16 " + dump_.string());
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out, "\r\n");
  // Column header, the time stamps of events 8, 7 and 4.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "24.06.17/09:00:00");
  EXPECT_EQ(lines[3], "24.06.16/23:59:59");
}

TEST_F(KelvoDecodeFormatTest, HelpNamesFormatsAndFilters) {
  const RunResult help = Run("--help");
  EXPECT_EQ(help.status, 0);
  for (const char* word :
       {"--format", "csv", "json", "--from", "--to", "--category", "fault-cleared", "--text"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace kelvo
