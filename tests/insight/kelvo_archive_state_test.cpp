// kelvo-archive state and recurring on a real archive of either engine, built
// from dump files by kelvo-archive import: the JSON read back with
// nlohmann-json (keys in their order), the CSV with libcsv, the events
// compared with what `history` shows and with the readings' raw bytes.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "acquisition/record_store.h"
#include "archive_fixture.h"
#include "csv_table.h"
#include "kelvo_archive_tool.h"
#include "record_dump.h"

namespace kelvo::archive {
namespace {

using Json = nlohmann::ordered_json;
using Strings = std::vector<std::string>;
using RecordSpec = kelvo::test::TRecordSpec;
using kelvo::test::DumpOf;
using testing_csv::ReadCsv;

const std::string kPanelA = "Hala \"Północ\"; Łódź";
const std::string kPanelB = "Szkoła nr 5";
const std::string kPanelC = "Zakład";

// Panel A (KELVO 7300), received 2024-06-17 12:00 ...
constexpr RecordSpec kFirstA[] = {
    {8, 0x24, 0x06, 0x15, 0x08, 0x00, 0x00},   // 1 USZKODZENIE LINII 1
    {82, 0x24, 0x06, 0x15, 0x09, 0x00, 0x00},  // 2 BLOKOWANIE LINII 1
    {72, 0x24, 0x06, 0x15, 0x10, 0x00, 0x00},  // 3 USUNIĘCIE USZKODZENIA LINII 1
    {16, 0x24, 0x06, 0x16, 0x10, 0x00, 0x00},  // 4 WŁĄCZENIE TESTOWANIA LINII 1
    {80, 0x24, 0x06, 0x16, 0x11, 0x00, 0x00},  // 5 WYŁĄCZENIE TESTOWANIA LINII 1
    {38, 0x24, 0x06, 0x17, 0x12, 0x10, 0x00},  // 6 USZKODZENIE ZASILANIA SIECIOWEGO
};
// ... then its memory cleared (a discontinuity), received 2024-06-24 12:00.
constexpr RecordSpec kSecondA[] = {
    {83, 0x24, 0x06, 0x18, 0x10, 0x00, 0x00},  // 7 BLOKOWANIE LINII 2
    {36, 0x24, 0x06, 0x18, 0x09, 0x00, 0x00},  // 8 POTWIERDZENIE, the clock set back an hour
    {13, 0x24, 0x06, 0x23, 0x07, 0x30, 0x00},  // 9 ALARM EWAKUACYJNY
};
// Panel B (KELVO 7400), received 2024-06-22 08:00: its clock 5 minutes ahead.
constexpr RecordSpec kOnlyB[] = {
    {232, 0x24, 0x06, 0x22, 0x07, 0x00, 0x00},  // 1 WYŁĄCZENIE STREFY 1
    {56, 0x24, 0x06, 0x22, 0x08, 0x05, 0x00},   // 2 USZKODZENIE 1 STREFY
};
// Panel C (KELVO 7100): a fault, nothing disabled.
constexpr RecordSpec kOnlyC[] = {
    {3, 0x24, 0x06, 0x20, 0x10, 0x00, 0x00},  // 1 USZKODZENIE 1 strefy
};

// The keys of a JSON object, in their order.
Strings Keys(const Json& object) {
  Strings keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

const Strings kStateKeys = {"panel", "model", "reading", "received", "open", "clock"};
const Strings kOpenKeys = {"kind", "subject", "since_seq", "since_id", "since_stamp", "since_time",
                           "code", "text",    "reading",   "certain",  "stale"};

class KelvoArchiveStateTest : public test::KelvoArchiveTool {
 protected:
  void SetUp() override {
    test::ArchiveTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Import("7300", kPanelA, "2024-06-17T12:00:00", Dump("a1.bin", DumpOf(kFirstA)));
    Import("7300", kPanelA, "2024-06-24T12:00:00", Dump("a2.bin", DumpOf(kSecondA)));
    Import("7400", kPanelB, "2024-06-22T08:00:00", Dump("b1.bin", DumpOf(kOnlyB)));
    Import("7100", kPanelC, "2024-06-22T09:00:00", Dump("c1.bin", DumpOf(kOnlyC)));
  }

  void Import(const std::string& model, const std::string& panel, const std::string& received,
              const std::string& dump) {
    const auto r =
        Cli({"import", "--model", model, "--panel", panel, "--received", received, dump});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  Json JsonOf(const Strings& args) {
    const auto r = Cli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return Json::parse(r.out);
  }
};

struct ExpectedOpen {
  const char* kind;
  const char* subject;
  std::int64_t sinceSeq;
  const char* sinceTime;
  int code;
  const char* text;
  std::int64_t reading;
  bool certain;
  bool stale;
  std::int64_t openForSeconds;
};

// What is open at the end of panel A's history: the first reading's line 1
// disablement and mains fault survived the cleared memory uncertain, both
// open too long; the second reading's are certain. Durations run on the
// panel's clock, which was set back an hour after event 7.
const ExpectedOpen kOpenA[] = {
    {"disablement", "linia 1", 2, "2024-06-15T09:00:00", 82, "BLOKOWANIE LINII 1", 1, false, true,
     7 * 86400 + 23 * 3600 + 1800},
    {"fault", "zasilanie sieciowe", 6, "2024-06-17T12:10:00", 38,
     "USZKODZENIE ZASILANIA SIECIOWEGO", 1, false, true, 5 * 86400 + 20 * 3600 + 1200},
    {"disablement", "linia 2", 7, "2024-06-18T10:00:00", 83, "BLOKOWANIE LINII 2", 2, true, false,
     4 * 86400 + 22 * 3600 + 1800},
    {"alarm", "alarm ewakuacyjny", 9, "2024-06-23T07:30:00", 13, "ALARM EWAKUACYJNY", 2, true,
     false, 0},
};

TEST_P(KelvoArchiveStateTest, JsonOfAPanelsState) {
  const Json state = JsonOf({"state", kPanelA, "--format", "json"});
  EXPECT_EQ(Keys(state), kStateKeys);
  EXPECT_EQ(state["panel"], kPanelA);
  EXPECT_EQ(state["model"], 7300);
  EXPECT_EQ(state["reading"], 2);
  ASSERT_TRUE(state["received"].is_string());
  const auto readings = Open()->Readings(kPanelA);
  ASSERT_EQ(readings.size(), 2u);
  EXPECT_EQ(state["received"], FormatUtc(readings[1].receivedUtc));

  ASSERT_EQ(state["open"].size(), std::size(kOpenA));
  for (std::size_t i = 0; i < std::size(kOpenA); ++i) {
    const ExpectedOpen& e = kOpenA[i];
    const Json& o = state["open"][i];
    EXPECT_EQ(Keys(o), kOpenKeys);
    EXPECT_EQ(o["kind"], e.kind) << i;
    EXPECT_EQ(o["subject"], e.subject) << i;
    EXPECT_EQ(o["since_seq"], e.sinceSeq) << i;
    EXPECT_EQ(o["since_time"], e.sinceTime) << i;
    EXPECT_EQ(o["code"], e.code) << i;
    EXPECT_EQ(o["text"], e.text) << i;
    EXPECT_EQ(o["reading"], e.reading) << i;
    EXPECT_EQ(o["certain"], e.certain) << i;
    EXPECT_EQ(o["stale"], e.stale) << i;
  }
  EXPECT_EQ(Keys(state["clock"]), (Strings{"ahead_by_at_least_s", "set_back"}));
  // Ahead at the first reading, but set back since: no lead is known now.
  EXPECT_TRUE(state["clock"]["ahead_by_at_least_s"].is_null());
  ASSERT_EQ(state["clock"]["set_back"].size(), 1u);
  const Json& back = state["clock"]["set_back"][0];
  EXPECT_EQ(Keys(back), (Strings{"after_seq", "from_time", "to_time"}));
  EXPECT_EQ(back["after_seq"], 7);
  EXPECT_EQ(back["from_time"], "2024-06-18T10:00:00");
  EXPECT_EQ(back["to_time"], "2024-06-18T09:00:00");
}

// The opening events as `history --format json` shows them, byte for byte.
TEST_P(KelvoArchiveStateTest, OpeningEventsAsTheHistoryShowsThem) {
  const Json state = JsonOf({"state", kPanelA, "--format", "json"});
  const Json history = JsonOf({"history", kPanelA, "--format", "json"});
  for (const Json& o : state["open"]) {
    const Json& e = history["events"][o["since_seq"].get<std::size_t>() - 1];
    ASSERT_EQ(e["seq"], o["since_seq"]);
    EXPECT_EQ(e["stamp"], o["since_stamp"]);
    EXPECT_EQ(e["time"], o["since_time"]);
    EXPECT_EQ(e["code"], o["code"]);
    EXPECT_EQ(e["text"], o["text"]);
    EXPECT_EQ(e["reading"], o["reading"]);
  }
}

// since_id is the opening event's lasting identifier, the "id" `history`
// gives the same event ("R:S": the S-th of reading R's own events), and the
// reading's raw bytes hold that event.
TEST_P(KelvoArchiveStateTest, SinceIdIsTheEventsIdInTheHistory) {
  const Json state = JsonOf({"state", kPanelA, "--format", "json"});
  const Json history = JsonOf({"history", kPanelA, "--format", "json"});
  ASSERT_FALSE(state["open"].empty());
  for (const Json& o : state["open"]) {
    const auto seq = o["since_seq"].get<std::size_t>();
    ASSERT_GE(seq, 1u);
    ASSERT_LE(seq, history["events"].size());
    const Json& event = history["events"][seq - 1];
    EXPECT_EQ(event["seq"], o["since_seq"]);
    EXPECT_EQ(event["id"], o["since_id"]);
    long long reading = 0, nth = 0;
    ASSERT_EQ(std::sscanf(o["since_id"].get<std::string>().c_str(), "%lld:%lld", &reading, &nth), 2)
        << o["since_id"];
    EXPECT_EQ(reading, o["reading"].get<long long>());
    // The reading's own report numbers its events oldest first from 1: the
    // event numbered `nth` there is this one, with its code and stamp.
    const auto raw = Cli({"show", std::to_string(reading), "--raw"});
    ASSERT_EQ(raw.status, 0);
    bool found = false;
    for (std::size_t slot = 0; slot * kRecordBytes + kRecordBytes <= raw.out.size() && !found;
         ++slot) {
      const auto* record = reinterpret_cast<const Byte*>(raw.out.data()) + slot * kRecordBytes;
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "%02x.%02x.%02x/%02x:%02x:%02x", record[kYearByte],
                    record[kMonthByte], record[kDayByte], record[kHourByte], record[kMinuteByte],
                    record[kSecondByte]);
      found = record[kCodeByte] == o["code"].get<int>() && stamp == o["since_stamp"];
    }
    EXPECT_TRUE(found) << o["since_id"];
  }
}

TEST_P(KelvoArchiveStateTest, CsvHasTheJsonsFieldsAndHowLongOpen) {
  const auto r = Cli({"state", kPanelA, "--format", "csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = ReadCsv(r.out);
  ASSERT_EQ(rows.size(), std::size(kOpenA) + 1);
  EXPECT_EQ(rows[0],
            (Strings{"kind", "subject", "since_seq", "since_id", "since_stamp", "since_time",
                     "code", "text", "reading", "certain", "stale", "open_for_s"}));
  const Json state = JsonOf({"state", kPanelA, "--format", "json"});
  for (std::size_t i = 0; i < std::size(kOpenA); ++i) {
    const Json& o = state["open"][i];
    const Strings expected = {o["kind"],
                              o["subject"],
                              std::to_string(o["since_seq"].get<int>()),
                              o["since_id"],
                              o["since_stamp"],
                              o["since_time"],
                              std::to_string(o["code"].get<int>()),
                              o["text"],
                              std::to_string(o["reading"].get<int>()),
                              o["certain"] ? "true" : "false",
                              o["stale"] ? "true" : "false",
                              std::to_string(kOpenA[i].openForSeconds)};
    EXPECT_EQ(rows[i + 1], expected) << i;
  }
}

TEST_P(KelvoArchiveStateTest, TextForTheTechnician) {
  const auto r = Cli({"state", kPanelA});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* line : {
           "Otwarte: 4\n",
           "  wyłączenie \"linia 1\" od 24.06.15/09:00:00 (zdarzenie 2, id 1:2, BLOKOWANIE LINII "
           "1), otwarte 7 d 23 godz. 30 min, NIEPEWNE, ZA DŁUGO\n",
           "  alarm \"alarm ewakuacyjny\" od 24.06.23/07:30:00 (zdarzenie 9, id 2:3, ALARM "
           "EWAKUACYJNY), otwarte 0 s, do skasowania procedury\n",
           "Zegar centrali cofnięty po zdarzeniu 7: z 2024-06-18T10:00:00 na "
           "2024-06-18T09:00:00\n",
           "  linia 1: ostatni test 24.06.16/10:00:00 - 24.06.16/11:00:00, w ostatnim kwartale\n",
           "  linia 2: brak zakończonego testu w historii\n",
           "Odczyty, przed którymi utracono zdarzenia: 0\n",
       })
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\nin:\n" << r.out;
}

TEST_P(KelvoArchiveStateTest, AtAnEarlierEvent) {
  const Json state = JsonOf({"state", kPanelA, "--at", "5", "--format", "json"});
  EXPECT_EQ(state["reading"], 1);
  ASSERT_EQ(state["open"].size(), 1u);
  EXPECT_EQ(state["open"][0]["subject"], "linia 1");
  EXPECT_EQ(state["open"][0]["kind"], "disablement");
  EXPECT_EQ(state["open"][0]["certain"], true);
  // The first reading's newest event then was 10 minutes after it was received.
  EXPECT_EQ(
      JsonOf({"state", kPanelA, "--at", "6", "--format", "json"})["clock"]["ahead_by_at_least_s"],
      600);
}

TEST_P(KelvoArchiveStateTest, OnlyTheKindsAskedFor) {
  const Json state =
      JsonOf({"state", kPanelA, "--kind", "alarm", "--kind", "fault", "--format", "json"});
  ASSERT_EQ(state["open"].size(), 2u);
  EXPECT_EQ(state["open"][0]["subject"], "zasilanie sieciowe");
  EXPECT_EQ(state["open"][1]["subject"], "alarm ewakuacyjny");
}

// The office's list: every panel with something disabled.
TEST_P(KelvoArchiveStateTest, AllPanelsWithDisablements) {
  const Json all = JsonOf({"state", "--all", "--kind", "disablement", "--format", "json"});
  EXPECT_EQ(Keys(all), Strings{"panels"});
  ASSERT_EQ(all["panels"].size(), 2u);
  EXPECT_EQ(all["panels"][0]["panel"], kPanelA);
  EXPECT_EQ(all["panels"][0]["open"].size(), 2u);
  const Json& b = all["panels"][1];
  EXPECT_EQ(Keys(b), kStateKeys);
  EXPECT_EQ(b["panel"], kPanelB);
  EXPECT_EQ(b["model"], 7400);
  ASSERT_EQ(b["open"].size(), 1u);
  EXPECT_EQ(b["open"][0]["subject"], "strefa 1");
  EXPECT_EQ(b["open"][0]["since_id"], "3:1");
  EXPECT_EQ(b["clock"]["ahead_by_at_least_s"], 300);

  const auto csv = Cli({"state", "--all", "--kind", "disablement", "--format", "csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  const auto rows = ReadCsv(csv.out);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0][0], "panel");
  EXPECT_EQ(rows[0][1], "model");
  EXPECT_EQ(rows[1][0], kPanelA);
  EXPECT_EQ(rows[3], (Strings{kPanelB, "7400", "disablement", "strefa 1", "1", "3:1",
                              "24.06.22/07:00:00", "2024-06-22T07:00:00", "232",
                              "WYŁĄCZENIE STREFY 1", "3", "true", "false", "3900"}));

  // Every kind: the fault of panel C too.
  EXPECT_EQ(JsonOf({"state", "--all", "--format", "json"})["panels"].size(), 3u);
  const auto text = Cli({"state", "--all", "--kind", "mode"});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out, "");
}

TEST_P(KelvoArchiveStateTest, RecurringOverAPeriod) {
  const Json r = JsonOf(
      {"recurring", kPanelA, "--from", "2024-06-15", "--to", "2024-06-17", "--format", "json"});
  EXPECT_EQ(Keys(r), (Strings{"panel", "model", "from", "to", "recurring"}));
  EXPECT_EQ(r["from"], "2024-06-15");
  EXPECT_EQ(r["to"], "2024-06-17");
  ASSERT_EQ(r["recurring"].size(), 4u);
  const Json& first = r["recurring"][0];
  EXPECT_EQ(Keys(first), (Strings{"kind", "subject", "openings", "open_s", "first_seq",
                                  "first_stamp", "first_time", "last_seq", "last_stamp",
                                  "last_time", "still_open", "most_in_hour", "chattering"}));
  // One opening each, the longest open first.
  const Strings subjects = {"linia 1", "zasilanie sieciowe", "linia 1", "linia 1"};
  const Strings kinds = {"disablement", "fault", "fault", "test"};
  const std::vector<int> seconds = {7 * 86400 + 23 * 3600 + 1800, 5 * 86400 + 20 * 3600 + 1200,
                                    7200, 3600};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(r["recurring"][i]["subject"], subjects[i]) << i;
    EXPECT_EQ(r["recurring"][i]["kind"], kinds[i]) << i;
    EXPECT_EQ(r["recurring"][i]["openings"], 1) << i;
    EXPECT_EQ(r["recurring"][i]["open_s"], seconds[i]) << i;
  }
  EXPECT_EQ(r["recurring"][2]["first_seq"], 1);
  EXPECT_EQ(r["recurring"][2]["still_open"], false);
  EXPECT_EQ(r["recurring"][0]["still_open"], true);

  const auto csv = Cli({"recurring", kPanelA, "--from", "2024-06-18", "--format", "csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  const auto rows = ReadCsv(csv.out);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1], (Strings{"disablement", "linia 2", "1", "426600", "7", "24.06.18/10:00:00",
                              "2024-06-18T10:00:00", "7", "24.06.18/10:00:00",
                              "2024-06-18T10:00:00", "true", "1", "false"}));
  EXPECT_EQ(rows[2][1], "alarm ewakuacyjny");
}

struct Refused {
  Strings args;
  int status;
  const char* message;
};

TEST_P(KelvoArchiveStateTest, BadRequestsAreRefused) {
  const Refused cases[] = {
      {{"state", "Nie ma takiej"}, 1, "no panel \"Nie ma takiej\""},
      {{"state", kPanelA, "--at", "0"}, 1, "--at 0: no such event"},
      {{"state", kPanelA, "--at", "10"}, 1, "(its events are 1 to 9)"},
      {{"state", kPanelA, "--at", "x"}, 2, "--at"},
      {{"state"}, 2, "a PANEL or --all"},
      {{"state", kPanelA, "--all"}, 2, "not both"},
      {{"state", "--all", "--at", "3"}, 2, "excludes"},
      {{"state", kPanelA, "--kind", "enablement"}, 2, "enablement"},
      {{"state", kPanelA, "--format", "xml"}, 2, "xml"},
      {{"recurring", "Nie ma takiej"}, 1, "no panel"},
      {{"recurring", kPanelA, "--from", "2024-02-30"}, 2, "not a date"},
      {{"recurring"}, 2, "PANEL"},
  };
  for (const Refused& c : cases) {
    const auto r = Cli(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << c.message;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, KelvoArchiveStateTest, test::EngineParams(),
                         test::EngineParamName);

}  // namespace
}  // namespace kelvo::archive
