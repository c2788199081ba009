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
#include "insight/event_role.h"
#include "kelvo_archive_tool.h"
#include "record_dump.h"

namespace kelvo::archive {
namespace {

using Json = nlohmann::ordered_json;
using Strings = std::vector<std::string>;
using RecordSpec = kelvo::test::RecordSpec;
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

// The state the archive keeps per panel against the replay of each history:
// state --all prints the same bytes either way.
class KeptStateTest : public test::KelvoArchiveTool {
 protected:
  // Every state --all the office asks for: all kinds and disablements, in
  // each format.
  Strings AllStates() {
    Strings outputs;
    for (const char* format : {"text", "json", "csv"})
      for (const Strings& kinds : {Strings{}, Strings{"--kind", "disablement"}}) {
        Strings args = {"state", "--all", "--format", format};
        args.insert(args.end(), kinds.begin(), kinds.end());
        const auto r = Cli(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        outputs.push_back(r.out);
      }
    return outputs;
  }
  std::string SqlValue(const std::string& query) {
    const auto r = Sql(query);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string value = r.out;
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    return value;
  }
};

// One reading: the panel's ring as read then (oldest first).
struct RingRead {
  const char* panel;
  const char* model;
  const char* received;
  std::vector<RecordSpec> ring;
};

// Small histories, each in a panel of its own: a history's readings are
// imported in this order (a reading that continues the one before holds its
// events and more, as the ring does).
std::vector<RingRead> KeptStateHistories() {
  const RecordSpec block1{82, 0x24, 0x05, 0x01, 0x08, 0x00, 0x00};   // BLOKOWANIE LINII 1
  const RecordSpec fault1{8, 0x24, 0x05, 0x01, 0x09, 0x00, 0x00};    // USZKODZENIE LINII 1
  const RecordSpec enable1{18, 0x24, 0x05, 0x02, 0x08, 0x00, 0x00};  // WŁĄCZENIE LINII 1
  const RecordSpec fixed1{72, 0x24, 0x05, 0x02, 0x09, 0x00, 0x00};   // USUNIĘCIE USZKODZENIA
  const RecordSpec again1{82, 0x24, 0x05, 0x03, 0x08, 0x00, 0x00};   // BLOKOWANIE LINII 1
  const RecordSpec block2{83, 0x24, 0x05, 0x03, 0x09, 0x00, 0x00};   // BLOKOWANIE LINII 2
  const RecordSpec mains{38, 0x24, 0x05, 0x03, 0x10, 0x00, 0x00};    // USZKODZENIE ZASILANIA
  const RecordSpec test1{16, 0x24, 0x05, 0x03, 0x11, 0x00, 0x00};    // TESTOWANIE LINII 1
  const RecordSpec config{52, 0x24, 0x05, 0x04, 0x08, 0x00, 0x00};   // WPIS KONFIGURACJI
  const RecordSpec restart{49, 0x24, 0x05, 0x04, 0x09, 0x00, 0x00};  // RESTART STEROWNIKA
  const RecordSpec fault1b{8, 0x24, 0x05, 0x05, 0x09, 0x00, 0x00};   // USZKODZENIE LINII 1
  const RecordSpec evac{13, 0x24, 0x05, 0x05, 0x10, 0x00, 0x00};     // ALARM EWAKUACYJNY
  // KELVO 7400: a zone's fault and disablement, then BRAK USZKODZEŃ.
  const RecordSpec zoneFault{56, 0x24, 0x05, 0x01, 0x08, 0x00, 0x00};
  const RecordSpec zoneOff{232, 0x24, 0x05, 0x01, 0x09, 0x00, 0x00};
  const RecordSpec noFaults{183, 0x24, 0x05, 0x02, 0x08, 0x00, 0x00};
  const RecordSpec zoneFault2{56, 0x24, 0x05, 0x03, 0x08, 0x00, 0x00};
  // The clock: ahead of the receive time, then set back an hour.
  const RecordSpec ahead{82, 0x24, 0x05, 0x01, 0x12, 0x05, 0x00};
  const RecordSpec back{83, 0x24, 0x05, 0x01, 0x11, 0x10, 0x00};
  const RecordSpec later{8, 0x24, 0x05, 0x02, 0x12, 0x00, 0x00};
  // The same events a month later (another panel's readings are other bytes).
  const auto june = [](std::vector<RecordSpec> ring) {
    for (RecordSpec& r : ring) r.month = 0x06;
    return ring;
  };
  return {
      // Opened, closed, opened again.
      {"reopen", "7300", "2024-05-01T12:00:00", {block1, fault1}},
      {"reopen", "7300", "2024-05-02T12:00:00", {block1, fault1, enable1, fixed1}},
      {"reopen", "7300", "2024-05-03T12:00:00", {block1, fault1, enable1, fixed1, again1, block2}},
      // Every fault cleared at once, then one again.
      {"general clear", "7400", "2024-05-01T12:00:00", {zoneFault, zoneOff}},
      {"general clear", "7400", "2024-05-02T12:00:00", {zoneFault, zoneOff, noFaults}},
      {"general clear", "7400", "2024-05-03T12:00:00", {zoneFault, zoneOff, noFaults, zoneFault2}},
      // The memory cleared between two readings (a gap): what was open is
      // uncertain; opened again after the gap it counts from then.
      {"gap", "7300", "2024-05-02T12:00:00", {block1, mains}},
      {"gap", "7300", "2024-05-04T12:00:00", {block2, fault1b}},
      {"gap", "7300", "2024-05-05T12:00:00", {block2, fault1b, again1}},
      // A restart and a configuration put conditions in doubt; reported
      // again, certain; an alarm only a reset closes.
      {"doubt", "7300", "2024-05-03T12:00:00", {block1, fault1, mains, test1}},
      {"doubt",
       "7300",
       "2024-05-05T12:00:00",
       {block1, fault1, mains, test1, config, restart, fault1b, evac}},
      // The clock 5 minutes ahead of the receive time, then set back.
      {"clock", "7300", "2024-05-01T12:00:00", {ahead}},
      {"clock", "7300", "2024-05-02T12:30:00", {ahead, back, later}},
      // An older reading imported after a newer one: the history is built
      // again with it in the middle.
      {"older later", "7300", "2024-06-05T12:00:00",
       june({block1, fault1, enable1, block2, mains})},
      {"older later", "7300", "2024-06-01T12:00:00", june({block1, fault1})},
      {"older later", "7300", "2024-06-03T12:00:00", june({block1, fault1, enable1})},
      {"older later", "7300", "2024-06-06T12:00:00",
       june({block1, fault1, enable1, block2, mains, test1})},
  };
}

TEST_P(KeptStateTest, KeptStatesPrintWhatTheReplayPrints) {
  int n = 0;
  for (const RingRead& read : KeptStateHistories()) {
    char name[16];
    std::snprintf(name, sizeof name, "r%d.bin", ++n);
    const auto r = Cli({"import", "--model", read.model, "--panel", read.panel, "--received",
                        read.received, Dump(name, DumpOf(read.ring))});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const std::string panels = SqlValue("SELECT count(*) FROM panels");
  ASSERT_EQ(panels, "6");
  const std::string current = std::to_string(insight::kRoleTableVersion);
  ASSERT_EQ(SqlValue("SELECT count(*) FROM panel_states WHERE role_version = " + current), panels);
  const Strings kept = AllStates();
  EXPECT_NE(kept[0], "");

  // Made with another role table: replayed, and kept again by the next
  // program that writes.
  ASSERT_EQ(Sql("UPDATE panel_states SET role_version = role_version + 1000").status, 0);
  const Strings replayed = AllStates();
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], replayed[i]) << "output " << i;
  // An import of a reading archived already opens the archive for writing.
  const std::string r3 = (dir_.Path() / "r3.bin").string();
  ASSERT_EQ(Cli({"import", "--model", "7300", "--panel", "reopen", r3}).status, 0);
  EXPECT_EQ(SqlValue("SELECT count(*) FROM panel_states WHERE role_version = " + current), panels);
  EXPECT_EQ(AllStates(), kept);

  // None kept (an archive made before them, read by a role that may not
  // write them): replayed; kept once a program writes.
  ASSERT_EQ(Sql("DELETE FROM panel_states").status, 0);
  EXPECT_EQ(AllStates(), kept);
  ASSERT_EQ(Cli({"import", "--model", "7300", "--panel", "reopen", r3}).status, 0);
  EXPECT_EQ(SqlValue("SELECT count(*) FROM panel_states"), panels);
  EXPECT_EQ(AllStates(), kept);

  // The kept states are what state --all prints: with no kind kept open it
  // prints nothing ...
  ASSERT_EQ(Sql("UPDATE panel_states SET kinds = 0").status, 0);
  EXPECT_EQ(Cli({"state", "--all"}).out, "");
  // ... but a history changed behind its kept state is replayed, never
  // printed from a state that is not its own.
  ASSERT_EQ(Sql("UPDATE panel_states SET events = events - 1 WHERE panel_id = (SELECT id FROM "
                "panels WHERE name = 'reopen')")
                .status,
            0);
  const std::string text = Cli({"state", "--all"}).out;
  EXPECT_EQ(text.rfind("reopen (KELVO 7300)", 0), 0u) << text;
  EXPECT_EQ(text, kept[0].substr(kept[0].find("reopen (KELVO 7300)"), text.size()));
}

INSTANTIATE_TEST_SUITE_P(Engines, KeptStateTest, test::EngineParams(), test::EngineParamName);

}  // namespace
}  // namespace kelvo::archive
