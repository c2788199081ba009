// The archive on both engines: identity, panels, stitched histories,
// assignment, suggestion, search, migration and push.

#include "archive/archive.h"

#include <gtest/gtest.h>

#include <chrono>

#include <cstdio>
#include <mutex>
#include <thread>

#include <algorithm>
#include <random>
#include <tuple>

#include "archive_fixture.h"
#include "panelring/panel_ring.h"
#include "run_captured.h"

namespace kelvo::archive {
namespace {

using test::ArchiveTest;
using namespace std::chrono_literals;

TimePoint At(int minutes) {
  return TimePoint(std::chrono::sys_days(std::chrono::year{2026} / 1 / 15).time_since_epoch() +
                   std::chrono::minutes(minutes));
}

Capture CaptureOf(std::vector<Byte> raw, int model, int minutes,
                  std::optional<std::string> panel = std::nullopt) {
  Capture c;
  c.raw = std::move(raw);
  c.model = ModelOfNumber(model);
  c.receivedUtc = At(minutes);
  c.device = "/dev/ttyS0";
  c.programVersion = "kelvo-reader test";
  c.panel = std::move(panel);
  return c;
}

std::vector<RecordKey> Keys(const std::vector<TEventRecord>& records, std::size_t first,
                            std::size_t last) {
  std::vector<RecordKey> keys;
  for (std::size_t i = first; i < last; ++i) keys.push_back(KeyOf(records[i]));
  return keys;
}

std::vector<RecordKey> Keys(const PanelHistory& history) {
  std::vector<RecordKey> keys;
  for (const HistoryEntry& e : history.events) keys.push_back(e.key);
  return keys;
}

// The same events in the same order, and the same gaps at the same places.
void ExpectSameHistory(const PanelHistory& got, const PanelHistory& want,
                       const std::string& what = "") {
  EXPECT_EQ(Keys(got), Keys(want)) << what;
  ASSERT_EQ(got.gaps.size(), want.gaps.size()) << what;
  for (std::size_t g = 0; g < got.gaps.size(); ++g) {
    EXPECT_EQ(got.gaps[g].afterSeq, want.gaps[g].afterSeq) << what;
    EXPECT_EQ(got.gaps[g].kind, want.gaps[g].kind) << what;
  }
}

// Four readings of one panel: 300 events; 100 more; 600 more (the ring went
// round: overflow); memory cleared and 20 new events (discontinuity).
struct FourReadings {
  std::vector<Capture> captures;
  std::vector<TEventRecord> written;  // every event the panel wrote
};

FourReadings MakeFourReadings(const std::string& panel) {
  PanelRing ring(121, 7);
  FourReadings f;
  ring.AddEvents(300);
  f.captures.push_back(CaptureOf(ring.Dump(true), 7300, 0, panel));
  ring.AddEvents(100);
  f.captures.push_back(CaptureOf(ring.Dump(true), 7300, 60, panel));
  ring.AddEvents(600);
  f.captures.push_back(CaptureOf(ring.Dump(true), 7300, 120, panel));
  ring.Clear();
  ring.AddEvents(20);
  f.captures.push_back(CaptureOf(ring.Dump(true), 7300, 180, panel));
  f.written = ring.Written();
  return f;
}

TEST_P(ArchiveTest, SameBytesTwiceAddNothingAndNameTheFirstReading) {
  auto archive = Open();
  PanelRing ring(52, 1);
  ring.AddEvents(40);
  const Capture capture = CaptureOf(ring.Dump(), 7100, 0);
  const StoreResult first = archive->Store(capture);
  EXPECT_TRUE(first.isNew);
  EXPECT_EQ(first.verdict, Verdict::Complete);
  EXPECT_EQ(first.events, 40u);
  const StoreResult again = archive->Store(CaptureOf(ring.Dump(), 7100, 99));
  EXPECT_FALSE(again.isNew);
  EXPECT_EQ(again.readingId, first.readingId);
  EXPECT_EQ(archive->Readings().size(), 1u);
  // The identity includes the model: the same bytes read as a 7200 are another reading.
  const StoreResult other = archive->Store(CaptureOf(ring.Dump(), 7200, 5));
  EXPECT_TRUE(other.isNew);
  EXPECT_NE(other.readingId, first.readingId);
}

TEST_P(ArchiveTest, KeepsEveryCaptureWithItsRawBytesAndMetadata) {
  auto archive = Open();
  PanelRing ring(121, 2);
  ring.AddEvents(512 + 37);
  std::vector<Byte> badChecksum = ring.Dump(true);
  badChecksum[4102] ^= 0x01;
  std::vector<Byte> shortRead = ring.Dump();
  shortRead.resize(4000);
  std::vector<Byte> allBytes(4103);
  for (std::size_t i = 0; i < allBytes.size(); ++i) allBytes[i] = static_cast<Byte>(i * 7);
  const struct {
    std::vector<Byte> raw;
    Verdict verdict;
  } cases[] = {{ring.Dump(true), Verdict::Complete},
               {badChecksum, Verdict::ChecksumFailure},
               {shortRead, Verdict::WrongLength},
               {allBytes, Verdict::WrongLength}};
  int minute = 0;
  for (const auto& c : cases) {
    Capture capture = CaptureOf(c.raw, 7300, ++minute, "Site");
    capture.device = "/dev/ttyUSB0";
    const StoreResult stored = archive->Store(capture);
    ASSERT_TRUE(stored.isNew);
    EXPECT_EQ(stored.verdict, c.verdict);
    EXPECT_EQ(archive->Raw(stored.readingId), c.raw);
    const auto info = archive->FindReading(stored.readingId);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->verdict, c.verdict);
    EXPECT_EQ(info->size, c.raw.size());
    EXPECT_EQ(info->events, c.verdict == Verdict::Complete ? 512u : 0u);
    EXPECT_EQ(info->receivedUtc, At(minute));
    EXPECT_EQ(info->device, "/dev/ttyUSB0");
    EXPECT_EQ(info->programVersion, "kelvo-reader test");
    EXPECT_EQ(info->panel, "Site");
  }
  // Disturbed captures are kept but never enter the history.
  EXPECT_EQ(archive->History("Site")->events.size(), 512u);
}

TEST_P(ArchiveTest, HistoryStitchesReadingsWithOverflowAndDiscontinuityGaps) {
  auto archive = Open();
  const FourReadings f = MakeFourReadings("Szpital Miejski, budynek B");
  std::vector<StoreResult> results;
  for (const Capture& c : f.captures) results.push_back(archive->Store(c));
  EXPECT_EQ(results[0].newEvents, 300u);
  EXPECT_EQ(results[1].newEvents, 100u);
  EXPECT_EQ(results[2].newEvents, 512u);
  EXPECT_EQ(results[2].gap, GapKind::Overflow);
  EXPECT_EQ(results[3].newEvents, 20u);
  EXPECT_EQ(results[3].gap, GapKind::Discontinuity);

  const auto history = archive->History("Szpital Miejski, budynek B");
  ASSERT_TRUE(history);
  EXPECT_EQ(history->model, 7300);
  // Events 0..399 from the first two readings, the last 512 of the first
  // 1000 written, then the 20 after the reset.
  std::vector<RecordKey> expected = Keys(f.written, 0, 400);
  const std::vector<RecordKey> ring = Keys(f.written, 1000 - 512, 1000);
  expected.insert(expected.end(), ring.begin(), ring.end());
  const std::vector<RecordKey> reset = Keys(f.written, 1000, 1020);
  expected.insert(expected.end(), reset.begin(), reset.end());
  EXPECT_EQ(Keys(*history), expected);
  for (std::size_t i = 0; i < history->events.size(); ++i)
    ASSERT_EQ(history->events[i].seq, static_cast<std::int64_t>(i + 1));
  EXPECT_EQ(history->events[0].reading, results[0].readingId);
  EXPECT_EQ(history->events[300].reading, results[1].readingId);
  EXPECT_EQ(history->events[400].reading, results[2].readingId);
  ASSERT_EQ(history->gaps.size(), 2u);
  EXPECT_EQ(history->gaps[0].afterSeq, 400u);
  EXPECT_EQ(history->gaps[0].kind, GapKind::Overflow);
  EXPECT_EQ(history->gaps[0].reading, results[2].readingId);
  EXPECT_EQ(history->gaps[1].afterSeq, 912u);
  EXPECT_EQ(history->gaps[1].kind, GapKind::Discontinuity);

  const auto panels = archive->Panels();
  ASSERT_EQ(panels.size(), 1u);
  EXPECT_EQ(panels[0].readings, 4);
  EXPECT_EQ(panels[0].events, 932);
  EXPECT_EQ(panels[0].lastReading, At(180));
}

TEST_P(ArchiveTest, OutOfOrderImportsGiveTheInOrderHistory) {
  const FourReadings f = MakeFourReadings("P");
  auto archive = Open();
  for (const Capture& c : f.captures) archive->Store(c);
  const auto inOrder = archive->History("P");

  // Same readings into a second panel name, in every other order tried.
  std::vector<std::size_t> order = {3, 1, 0, 2};
  std::mt19937 random(3);
  for (int round = 0; round < 3; ++round) {
    const std::string name = "Q" + std::to_string(round);
    for (std::size_t i : order) {
      Capture c = f.captures[i];
      c.model = PanelModel::Kelvo7300;
      c.panel = name;
      // Other bytes per round (the identity would otherwise find the
      // readings already in P): the same events with another trailer filler.
      c.raw.resize(4097);
      c.raw[4096] = static_cast<Byte>(round + 1);
      EXPECT_EQ(archive->Store(c).refusal, "");
    }
    const auto shuffled = archive->History(name);
    ASSERT_TRUE(shuffled) << name;
    ExpectSameHistory(*shuffled, *inOrder, name);
    std::shuffle(order.begin(), order.end(), random);
  }
}

// A batch keeps each panel's end in memory: an undone batch must leave
// nothing of it behind (SQLite gives the next panel the undone one's id),
// and a reading older than the end builds the history again mid-batch, after
// which the next reading continues the rebuilt end.
TEST_P(ArchiveTest, ABatchStitchesAsSingleStoresDoAfterAnUndoneBatchAndOutOfOrder) {
  const FourReadings f = MakeFourReadings("P");
  auto archive = Open();
  for (const Capture& c : f.captures) archive->Store(c);
  for (std::size_t i : {1u, 2u, 3u}) {
    Capture c = f.captures[i];
    c.panel = "Q";
    c.raw.resize(4097);  // other bytes, the same events
    c.raw[4096] = 0x51;
    archive->Store(c);
  }
  const auto inBatch = [&](std::size_t i, const std::string& panel, Byte filler) {
    Capture c = f.captures[i];
    c.panel = panel;
    c.raw.resize(4097);
    c.raw[4096] = filler;
    return c;
  };
  const auto expectSameHistory = [&](const std::string& batched, const std::string& single) {
    const auto b = archive->History(batched), s = archive->History(single);
    ASSERT_TRUE(b && s) << batched;
    ExpectSameHistory(*b, *s, batched);
  };

  archive->BeginBatch();
  EXPECT_EQ(archive->Store(inBatch(0, "B", 0x42)).newEvents, 300u);
  archive->AbandonBatch();
  EXPECT_FALSE(archive->History("B"));
  archive->BeginBatch();
  for (std::size_t i : {1u, 2u, 3u}) EXPECT_EQ(archive->Store(inBatch(i, "B", 0x42)).refusal, "");
  archive->CommitBatch();
  expectSameHistory("B", "Q");

  archive->BeginBatch();
  for (std::size_t i : {0u, 2u, 1u, 3u})
    EXPECT_EQ(archive->Store(inBatch(i, "D", 0x44)).refusal, "");
  archive->CommitBatch();
  expectSameHistory("D", "P");
}

TEST_P(ArchiveTest, AReadingOfAnotherModelIsRefusedWithAClearMessage) {
  auto archive = Open();
  PanelRing ring(52, 4);
  ring.AddEvents(10);
  archive->Store(CaptureOf(ring.Dump(true), 7300, 0, "Hala"));
  const StoreResult other = archive->Store(CaptureOf(ring.Dump(), 7100, 1, "Hala"));
  EXPECT_TRUE(other.isNew);  // kept, unassigned
  EXPECT_NE(other.refusal.find("model 7100"), std::string::npos) << other.refusal;
  EXPECT_NE(other.refusal.find("KELVO 7300"), std::string::npos) << other.refusal;
  EXPECT_FALSE(archive->FindReading(other.readingId)->panel);
  try {
    archive->Assign(other.readingId, "Hala");
    FAIL() << "assignment to a panel of another model accepted";
  } catch (const ArchiveError& error) {
    EXPECT_NE(std::string(error.what()).find("KELVO 7300"), std::string::npos) << error.what();
  }
  EXPECT_EQ(archive->Readings("Hala").size(), 1u);
}

// A name that is only blanks, or no UTF-8 text (a name typed in another
// encoding), makes no panel: the reading is kept unassigned with the reason,
// and assign and rename refuse it alike.
TEST_P(ArchiveTest, ANameOfBlanksOrNotUtf8MakesNoPanel) {
  auto archive = Open();
  PanelRing ring(256, 19);
  ring.AddEvents(5);
  archive->Store(CaptureOf(ring.Dump(), 7400, 1, "Hala"));
  const struct {
    std::string name, says;
  } cases[] = {
      {"   ", "needs a name"},
      {"\t \n", "needs a name"},
      {"Hala \xff", "UTF-8"},
      {"Hala \xb3\xf3"
       "d\x9f (Windows-1250)",
       "UTF-8"},
      {"\xc0\xaf overlong", "UTF-8"},
      {"\xed\xa0\x80 surrogate", "UTF-8"},
      {"cut \xe2\x82", "UTF-8"},
  };
  int minute = 1;
  for (const auto& c : cases) {
    ring.AddEvents(5);
    const StoreResult r = archive->Store(CaptureOf(ring.Dump(), 7400, ++minute, c.name));
    EXPECT_TRUE(r.isNew);
    EXPECT_FALSE(r.panel);
    EXPECT_NE(r.refusal.find(c.says), std::string::npos) << r.refusal;
    try {
      archive->Assign(r.readingId, c.name);
      ADD_FAILURE() << "assigned";
    } catch (const Refusal& error) {
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
    }
    EXPECT_THROW(archive->RenamePanel("Hala", c.name), Refusal);
  }
  ASSERT_EQ(archive->Panels().size(), 1u);
  EXPECT_EQ(archive->Panels()[0].name, "Hala");
  EXPECT_EQ(archive->UnassignedReadings().size(), std::size(cases));
}

// Each archive knows itself: a UUID made with it, the same on every open.
TEST_P(ArchiveTest, AnArchiveHasAnIdentityOfItsOwn) {
  std::string first;
  {
    auto archive = Open();
    first = archive->Identity();
  }
  EXPECT_EQ(first.size(), 36u) << first;
  EXPECT_EQ(Open()->Identity(), first);
  OpenOptions readOnly;
  readOnly.write = false;
  EXPECT_EQ(Open(readOnly)->Identity(), first);
  kelvo::test::TempDir other;
  EXPECT_NE(Archive::Open({Engine::Sqlite, (other.Path() / "b.sqlite").string()})->Identity(),
            first);
}

TEST_P(ArchiveTest, PanelNamesAreDataNeverSql) {
  auto archive = Open();
  const std::vector<std::string> names = {
      "O'Brien \"Hala\" 2",          "a; DROP TABLE readings; --",
      "x'); DELETE FROM panels; --", "Szpital Miejski, budynek B – ŻÓŁĆ gęślą jaźń",
      std::string(10000, 'n') + "ź", "100% _pattern_ \\ back",
  };
  PanelRing ring(256, 9);
  int minute = 0;
  for (const std::string& name : names) {
    ring.AddEvents(3);
    const StoreResult r = archive->Store(CaptureOf(ring.Dump(), 7400, ++minute, name));
    EXPECT_EQ(r.panel, name);
  }
  const auto panels = archive->Panels();
  ASSERT_EQ(panels.size(), names.size());
  std::vector<std::string> stored;
  for (const PanelInfo& p : panels) stored.push_back(p.name);
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, sorted);
  for (const std::string& name : names) {
    ASSERT_TRUE(archive->History(name)) << name.substr(0, 40);
    EXPECT_EQ(archive->Readings(name).size(), 1u);
  }
  // A pattern character in a name matches only itself.
  EXPECT_FALSE(archive->History("100% _pattern_ \\ bac_"));
  EXPECT_EQ(archive->Readings().size(), names.size());
}

TEST_P(ArchiveTest, AssignMovesAReadingAndBothHistoriesFollow) {
  auto archive = Open();
  PanelRing ring(121, 5);
  ring.AddEvents(50);
  const StoreResult a = archive->Store(CaptureOf(ring.Dump(), 7300, 0, "A"));
  ring.AddEvents(30);
  const StoreResult b = archive->Store(CaptureOf(ring.Dump(), 7300, 10, "A"));
  EXPECT_EQ(archive->History("A")->events.size(), 80u);
  // The first reading belonged to another panel after all.
  const StoreResult moved = archive->Assign(a.readingId, "B");
  EXPECT_EQ(moved.panel, "B");
  EXPECT_EQ(moved.newEvents, 50u);
  const auto historyA = archive->History("A");
  const auto historyB = archive->History("B");
  EXPECT_EQ(historyA->events.size(), 80u);  // now all brought by the second reading
  EXPECT_EQ(historyA->events.front().reading, b.readingId);
  EXPECT_TRUE(historyA->gaps.empty());
  EXPECT_EQ(historyB->events.size(), 50u);
  EXPECT_EQ(archive->Readings("A").size(), 1u);
  // Assigning to the panel it is in already changes nothing.
  EXPECT_EQ(archive->Assign(a.readingId, "B").panel, "B");
  EXPECT_EQ(archive->History("B")->events.size(), 50u);
  EXPECT_THROW(archive->Assign(99999, "B"), ArchiveError);
}

// What another connection commits (a store, an assignment, a rename) changes
// the change count a window watches; nothing committed, nothing changes.
TEST_P(ArchiveTest, ChangesOfAnotherConnectionChangeTheChangeCount) {
  auto watcher = Open();
  auto writer = Open();
  PanelRing ring(121, 6);
  ring.AddEvents(40);
  std::uint64_t seen = watcher->ChangeCount();
  // Notifications travel over the network: given a moment to arrive.
  const auto changed = [&] {
    for (int i = 0; i < 500; ++i) {
      const std::uint64_t now = watcher->ChangeCount();
      if (now != seen) {
        seen = now;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  const StoreResult stored = writer->Store(CaptureOf(ring.Dump(), 7300, 0));
  EXPECT_TRUE(changed()) << "store";
  writer->Assign(stored.readingId, "A");
  EXPECT_TRUE(changed()) << "assign";
  writer->RenamePanel("A", "B");
  EXPECT_TRUE(changed()) << "rename";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(watcher->ChangeCount(), seen) << "nothing was committed";
  writer->Panels();  // reading changes nothing
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(watcher->ChangeCount(), seen) << "nothing was committed";
}

// Runs SQL on the test's archive with the engine's own command-line client,
// as another program would.
int RunSql(const Location& location, const std::string& sql) {
  if (location.engine == Engine::Sqlite) return test::Run({"sqlite3", location.target, sql});
  return test::Run({"psql", "-q", "-v", "ON_ERROR_STOP=1", "-d", location.target, "-c", sql});
}

TEST_P(ArchiveTest, PanelsWithoutReadingsOrModelAreKeptButListedNowhere) {
  auto archive = Open();
  PanelRing ring(121, 6);
  ring.AddEvents(40);
  // A name mistyped, then the reading moved to the right one: the mistyped
  // panel stays (nothing is deleted), but no list offers it any more.
  const StoreResult typo = archive->Store(CaptureOf(ring.Dump(), 7300, 0, "Szpitla"));
  archive->Assign(typo.readingId, "Szpital");
  std::vector<std::string> listed;
  for (const PanelInfo& panel : archive->Panels()) listed.push_back(panel.name);
  EXPECT_EQ(listed, std::vector<std::string>{"Szpital"});
  ASSERT_TRUE(archive->FindPanel("Szpitla"));
  EXPECT_EQ(archive->FindPanel("Szpitla")->readings, 0);
  // Its reading can go back, and the panel is listed again.
  archive->Assign(typo.readingId, "Szpitla");
  EXPECT_EQ(archive->Panels().size(), 1u);
  EXPECT_EQ(archive->Panels().front().name, "Szpitla");

  // A panel of no model, as early imports that named no model made: left
  // out of the lists, its reading waiting for a panel like any unassigned.
  archive.reset();
  ASSERT_EQ(RunSql(location_,
                   "UPDATE panels SET model = 0 WHERE name = 'Szpitla'; "
                   "UPDATE readings SET model = 0;"),
            0);
  archive = Open();
  EXPECT_TRUE(archive->Panels().empty());
  const auto waiting = archive->UnassignedReadings();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting.front().id, typo.readingId);
}

TEST_P(ArchiveTest, UnassignedReadingIsSuggestedThePanelItContinues) {
  auto archive = Open();
  PanelRing first(121, 11), second(121, 12);
  first.AddEvents(200);
  second.AddEvents(200);
  archive->Store(CaptureOf(first.Dump(), 7300, 0, "First"));
  archive->Store(CaptureOf(second.Dump(), 7300, 1, "Second"));
  first.AddEvents(37);
  const StoreResult next = archive->Store(CaptureOf(first.Dump(), 7300, 60));
  EXPECT_FALSE(next.panel);
  const auto suggestions = archive->Suggest(next.readingId);
  ASSERT_EQ(suggestions.size(), 1u);
  EXPECT_EQ(suggestions[0].panel, "First");
  EXPECT_EQ(suggestions[0].overlap, 200u);
  EXPECT_EQ(suggestions[0].newEvents, 37u);
  // A panel never read before: no suggestion.
  PanelRing third(121, 13);
  third.AddEvents(5);
  EXPECT_TRUE(
      archive->Suggest(archive->Store(CaptureOf(third.Dump(), 7300, 61)).readingId).empty());
  // Same events read as another model: not suggested.
  EXPECT_TRUE(
      archive->Suggest(archive->Store(CaptureOf(first.Dump(), 7400, 62)).readingId).empty());
  // Unassigned readings are listed as such.
  EXPECT_EQ(archive->UnassignedReadings().size(), 3u);
}

TEST_P(ArchiveTest, SearchFiltersByPanelDateAndCodesNewestFirst) {
  auto archive = Open();
  PanelRing a(121, 21), b(121, 22);
  a.AddEvents(100);
  b.AddEvents(100);
  archive->Store(CaptureOf(a.Dump(), 7300, 0, "A"));
  archive->Store(CaptureOf(b.Dump(), 7300, 0, "B"));
  const auto all = archive->Search({});
  ASSERT_EQ(all.size(), 200u);
  for (std::size_t i = 1; i < all.size(); ++i)
    ASSERT_GE(*EventTimeOf(all[i - 1].key), *EventTimeOf(all[i].key));

  SearchQuery onlyA;
  onlyA.panel = "A";
  EXPECT_EQ(archive->Search(onlyA).size(), 100u);

  SearchQuery codes;
  codes.codes = std::vector<CatalogueCode>{{7300, 5}, {7300, 6}, {7100, 7}};
  const auto byCode = archive->Search(codes);
  std::size_t expected = 0;
  for (const auto& r : a.Written()) expected += (r[0] == 5 || r[0] == 6) ? 1 : 0;
  for (const auto& r : b.Written()) expected += (r[0] == 5 || r[0] == 6) ? 1 : 0;
  EXPECT_EQ(byCode.size(), expected);
  for (const SearchHit& hit : byCode) EXPECT_TRUE(CodeOf(hit.key) == 5 || CodeOf(hit.key) == 6);

  // A date range, inclusive at both ends, exactly on an event's time.
  const std::int64_t t10 = *EventTimeOf(KeyOf(a.Written()[10]));
  const std::int64_t t20 = *EventTimeOf(KeyOf(a.Written()[20]));
  SearchQuery range;
  range.panel = "A";
  range.from = t10;
  range.to = t20;
  const auto ranged = archive->Search(range);
  ASSERT_EQ(ranged.size(), 11u);
  EXPECT_EQ(ranged.front().seq, 21);
  EXPECT_EQ(ranged.back().seq, 11);
  range.limit = 3;
  EXPECT_EQ(archive->Search(range).size(), 3u);
  SearchQuery none;
  none.codes = std::vector<CatalogueCode>{};
  EXPECT_TRUE(archive->Search(none).empty());
}

TEST_P(ArchiveTest, EventsWithoutACalendarTimeNeverMatchADateRange) {
  auto archive = Open();
  PanelRing ring(121, 31);
  ring.AddEvents(10);
  std::vector<Byte> raw = ring.Dump();
  raw[8 * 3 + kMonthByte] = 0x13;  // month 13
  raw[8 * 4 + kDayByte] = 0x3A;    // not BCD
  archive->Store(CaptureOf(raw, 7300, 0, "T"));
  EXPECT_EQ(archive->Search({}).size(), 10u);
  SearchQuery range;
  range.from = 19000101000000;
  range.to = 29991231235959;
  EXPECT_EQ(archive->Search(range).size(), 8u);
}

// Searches with every kind of filter: the dates taken from the whole
// ordered result `all`, codes of two models, one panel, no code at all.
struct SearchCase {
  const char* name;
  SearchQuery query;
};
std::vector<SearchCase> SearchCases(const std::vector<SearchHit>& all, const std::string& panel) {
  const std::int64_t t0 = *EventTimeOf(all[all.size() / 2].key);
  const std::int64_t t1 = *EventTimeOf(all[all.size() / 8].key);
  return {
      {"everything", {}},
      {"a date range", {std::nullopt, t0, t1, std::nullopt, 0}},
      {"from a date on", {std::nullopt, t0, std::nullopt, std::nullopt, 0}},
      {"codes",
       {std::nullopt, std::nullopt, std::nullopt,
        std::vector<CatalogueCode>{{7300, 5}, {7300, 9}, {7200, 5}}, 0}},
      {"codes in a date range",
       {std::nullopt, t0, t1, std::vector<CatalogueCode>{{7300, 5}, {7200, 7}}, 0}},
      {"one panel", {panel, std::nullopt, std::nullopt, std::nullopt, 0}},
      {"no code at all",
       {std::nullopt, std::nullopt, std::nullopt, std::vector<CatalogueCode>{}, 0}},
  };
}

// The newest few over every panel are found in stretches of time before the
// newest event: whatever the limit and filters, they are exactly the first
// ones of the whole ordered result, and the count is the whole result's size.
TEST_P(ArchiveTest, NewestFewAndCountAgreeWithTheWholeResult) {
  auto archive = Open();
  for (int p = 0; p < 6; ++p) {
    PanelRing ring(121, 70 + p);
    ring.AddEvents(100 + 150 * p);  // spans of about 2 to 80 days
    archive->Store(
        CaptureOf(ring.Dump(), p % 2 == 0 ? 7300 : 7200, p, "Panel " + std::to_string(p)));
  }
  // Ties on the time: two panels with the very same events.
  PanelRing twin(121, 70);
  twin.AddEvents(100);
  archive->Store(CaptureOf(twin.Dump(true), 7300, 9, "Twin"));

  const auto all = archive->Search({});
  const std::vector<SearchCase> cases = SearchCases(all, "Panel 4");
  auto same = [](const SearchHit& a, const SearchHit& b) {
    return a.panel == b.panel && a.seq == b.seq && a.key == b.key && a.reading == b.reading;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SearchQuery query = c.query;
    const auto whole = archive->Search(query);
    EXPECT_EQ(archive->SearchCount(query), static_cast<std::int64_t>(whole.size()));
    for (std::size_t limit : {1u, 7u, 100u, 333u, 5000u}) {
      query.limit = limit;
      const auto few = archive->Search(query);
      ASSERT_EQ(few.size(), std::min(limit, whole.size())) << limit;
      for (std::size_t i = 0; i < few.size(); ++i)
        ASSERT_TRUE(same(few[i], whole[i])) << "limit " << limit << ", hit " << i;
    }
  }
}

// A search for every match merges the panels' own ordered events; it must
// give exactly what one ORDER BY over the whole archive gives (the path of a
// limit as large as the result): with a panel whose clock was set back (its
// seq no longer follows its time), events without a time, the very same
// times in several panels, and names whose order depends on the engine's
// collation (letter case, Polish letters).
TEST_P(ArchiveTest, EverySearchMatchComesInTheOrderOfTheWholeSort) {
  auto archive = Open();
  const std::vector<std::string> names = {"b-panel", "B-panel", "Ąbc", "abc", "Zakład 2"};
  for (std::size_t p = 0; p < names.size(); ++p) {
    // Panels 0 and 1: the very same events.
    PanelRing ring(121, 300 + static_cast<std::uint32_t>(p == 1 ? 0 : p));
    ring.AddEvents(150);
    std::vector<Byte> raw = ring.Dump(p == 1);
    if (p == 2)  // the clock set back a year for 30 events, then right again
      for (std::size_t slot = 60; slot < 90; ++slot) raw[8 * slot + kYearByte] = 0x23;
    if (p == 3)  // two events with no valid time
      for (std::size_t slot : {10u, 20u}) raw[8 * slot + kMonthByte] = 0x13;
    archive->Store(CaptureOf(raw, p % 2 == 0 ? 7300 : 7200, static_cast<int>(p), names[p]));
  }
  const auto whole = archive->Search({});
  std::vector<SearchCase> cases = SearchCases(whole, names[2]);
  cases.push_back({"no panel of that name",
                   {std::string("none"), std::nullopt, std::nullopt, std::nullopt, 0}});
  // Each panel's events read ahead a run at a time: as the program does,
  // one event at a time, and runs of 7 (ending inside the panels' events,
  // inside the set-back stretch and between events of the same time).
  for (const std::size_t ahead : {std::size_t{0}, std::size_t{1}, std::size_t{7}})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", read ahead " + std::to_string(ahead));
      OpenOptions options;
      options.searchReadAhead = ahead;
      SearchQuery query = c.query;
      const auto merged = Open(options)->Search(query);
      query.limit = static_cast<std::size_t>(archive->SearchCount(query)) + 1;
      const auto sorted = archive->Search(query);
      ASSERT_EQ(merged.size(), sorted.size());
      for (std::size_t i = 0; i < merged.size(); ++i) {
        const SearchHit& a = merged[i];
        const SearchHit& b = sorted[i];
        ASSERT_TRUE(a.panel == b.panel && a.model == b.model && a.seq == b.seq && a.key == b.key &&
                    a.reading == b.reading && a.slot == b.slot)
            << "hit " << i << ": " << a.panel << " " << a.seq << " against " << b.panel << " "
            << b.seq;
      }
    }
  // The clock set back: the panel's seq order is not its time order.
  ASSERT_EQ(whole.size(), 5u * 150u);
  SearchQuery setBack;
  setBack.panel = names[2];
  const auto back = archive->Search(setBack);
  EXPECT_FALSE(std::is_sorted(back.begin(), back.end(), [](const SearchHit& a, const SearchHit& b) {
    return a.seq > b.seq;
  }));
  // Stopped by the caller: no more is read.
  std::size_t seen = 0;
  archive->SearchEach({}, [&seen](const SearchHit&) { return ++seen < 7; });
  EXPECT_EQ(seen, 7u);
}

TEST_P(ArchiveTest, ArchivesOfEveryEarlierSchemaVersionAreMigrated) {
  const FourReadings f = MakeFourReadings("M");
  {
    // An empty archive of version 1 is brought to the current version.
    OpenOptions old;
    old.targetVersion = 1;
    EXPECT_EQ(Open(old)->SchemaVersion(), 1);
    EXPECT_EQ(Open()->SchemaVersion(), kSchemaVersion);
  }
  auto archive = Open();
  for (const Capture& c : f.captures) archive->Store(c);
  const auto before = archive->History("M");
  archive.reset();
  // What a version-1 program leaves: readings and panels, no histories.
  ASSERT_EQ(RunSql(location_,
                   "DROP TABLE change_log_readings; DROP TABLE change_log; "
                   "DROP TABLE panel_states; DROP TABLE history_readings; DROP TABLE history_gaps; "
                   "DROP TABLE history_events; ALTER TABLE panels DROP COLUMN last_record; "
                   "UPDATE archive_meta SET value = '1' WHERE name = 'schema_version';"),
            0);
  archive = Open();
  EXPECT_EQ(archive->SchemaVersion(), kSchemaVersion);
  const auto after = archive->History("M");
  ASSERT_TRUE(after);
  ExpectSameHistory(*after, *before);
  EXPECT_EQ(archive->Readings("M")[2].newEvents, 512u);
}

TEST_P(ArchiveTest, AVersion2ArchiveKeepsItsHistoriesAndSearches) {
  auto archive = Open();
  const FourReadings f = MakeFourReadings("M");
  for (const Capture& c : f.captures) archive->Store(c);
  PanelRing other(52, 41);
  other.AddEvents(80);
  archive->Store(CaptureOf(other.Dump(), 7100, 30, "N"));
  SearchQuery codes;
  codes.codes = std::vector<CatalogueCode>{{7300, 5}, {7100, 5}, {7100, 9}};
  const std::int64_t from = *EventTimeOf(KeyOf(f.written[700]));
  SearchQuery range;
  range.from = from;
  const auto before = archive->History("M");
  const auto byCode = archive->Search(codes);
  const auto byDate = archive->Search(range);
  archive.reset();
  // What a version-2 program leaves: a code index and a time index over
  // every panel, and the events' panels and readings checked on insert.
  ASSERT_EQ(RunSql(location_,
                   "DROP TABLE change_log_readings; DROP TABLE change_log; "
                   "DROP TABLE panel_states; "
                   "DROP INDEX history_events_by_code; DROP INDEX history_events_by_time; "
                   "CREATE INDEX history_events_time ON history_events (event_time); "
                   "CREATE INDEX history_events_code ON history_events (code, event_time); "
                   "UPDATE archive_meta SET value = '2' WHERE name = 'schema_version';"),
            0);
  archive = Open();
  EXPECT_EQ(archive->SchemaVersion(), kSchemaVersion);
  const auto after = archive->History("M");
  ASSERT_TRUE(after);
  ExpectSameHistory(*after, *before);
  auto keysOf = [](const std::vector<SearchHit>& hits) {
    std::vector<std::pair<std::string, RecordKey>> keys;
    for (const SearchHit& h : hits) keys.emplace_back(h.panel, h.key);
    return keys;
  };
  ASSERT_FALSE(byCode.empty());
  EXPECT_EQ(keysOf(archive->Search(codes)), keysOf(byCode));
  ASSERT_FALSE(byDate.empty());
  EXPECT_EQ(keysOf(archive->Search(range)), keysOf(byDate));
  // Each panel's state, kept from then on, is computed by the migration.
  const auto states = archive->PanelStates(KindsMask({}));
  ASSERT_EQ(states.size(), 2u);
  for (const PanelStateEntry& state : states) EXPECT_TRUE(state.fresh) << state.panel;
  // The migrated archive takes readings as before.
  other.AddEvents(10);
  EXPECT_EQ(archive->Store(CaptureOf(other.Dump(), 7100, 40, "N")).newEvents, 10u);
}

TEST_P(ArchiveTest, AVersion4ArchiveGainsTheLogOfChanges) {
  auto archive = Open();
  const FourReadings f = MakeFourReadings("M");
  for (const Capture& c : f.captures) archive->Store(c);
  const auto before = archive->History("M");
  archive.reset();
  // What a version-4 program leaves: no log of changes.
  ASSERT_EQ(RunSql(location_,
                   "DROP TABLE change_log_readings; DROP TABLE change_log; "
                   "UPDATE archive_meta SET value = '4' WHERE name = 'schema_version';"),
            0);
  archive = Open();
  EXPECT_EQ(archive->SchemaVersion(), kSchemaVersion);
  ExpectSameHistory(*archive->History("M"), *before);
  EXPECT_TRUE(archive->Changes().empty());
  archive->RenamePanel("M", "N");
  ASSERT_EQ(archive->Changes().size(), 1u);
  EXPECT_EQ(archive->Changes()[0].action, "rename");
}

TEST_P(ArchiveTest, AnArchiveOfANewerProgramIsNotTouched) {
  Open().reset();
  ASSERT_EQ(
      RunSql(location_, "UPDATE archive_meta SET value = '99' WHERE name = 'schema_version';"), 0);
  try {
    Open();
    FAIL() << "opened an archive of schema version 99";
  } catch (const ArchiveError& error) {
    EXPECT_NE(std::string(error.what()).find("newer"), std::string::npos) << error.what();
  }
}

TEST_P(ArchiveTest, PushCopiesOnlyWhatTheTargetLacksAndResumes) {
  // A technician's local archive pushed to this engine's archive.
  kelvo::test::TempDir local;
  auto source = Archive::Open({Engine::Sqlite, (local.Path() / "local.sqlite").string()});
  const FourReadings f = MakeFourReadings("Push");
  for (const Capture& c : f.captures) source->Store(c);
  PanelRing loose(52, 40);
  loose.AddEvents(12);
  source->Store(CaptureOf(loose.Dump(), 7100, 500));  // unassigned

  auto target = Open();
  // An earlier push stopped after the first reading.
  target->Store(f.captures[0]);
  const PushProgress progress = source->PushTo(*target);
  EXPECT_EQ(progress.copied, 4u);
  EXPECT_EQ(progress.present, 1u);
  EXPECT_TRUE(progress.refusals.empty());
  EXPECT_EQ(Keys(*target->History("Push")), Keys(*source->History("Push")));
  EXPECT_EQ(target->Readings().size(), 5u);
  EXPECT_EQ(target->UnassignedReadings().size(), 1u);
  const PushProgress again = source->PushTo(*target);
  EXPECT_EQ(again.copied, 0u);
  EXPECT_EQ(again.present, 5u);
  EXPECT_EQ(target->Readings().size(), 5u);
}

// A push copies in batches (1, 1, 2, ... readings): one that fails in its
// middle, even where the engine finds the failure only at the commit, is
// undone whole and said; the next push copies it again.
TEST_P(ArchiveTest, APushBatchFailingInItsMiddleIsUndoneWholeAndCopiedAgain) {
  kelvo::test::TempDir local;
  auto source = Archive::Open({Engine::Sqlite, (local.Path() / "local.sqlite").string()});
  const FourReadings f = MakeFourReadings("Push");
  for (const Capture& c : f.captures) source->Store(c);
  auto target = Open();
  // The target refuses the fourth reading's place in the history: the
  // third batch (readings 3 and 4) fails after its first reading.
  const bool sqlite = GetParam() == Engine::Sqlite;
  ASSERT_EQ(RunSql(location_,
                   sqlite ? "CREATE TRIGGER refuse BEFORE INSERT ON history_readings WHEN "
                            "NEW.position = 4 BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                          : "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ "
                            "BEGIN IF NEW.position = 4 THEN RAISE EXCEPTION 'refused'; END IF; "
                            "RETURN NEW; END $$; CREATE TRIGGER refuse BEFORE INSERT ON "
                            "history_readings FOR EACH ROW EXECUTE FUNCTION refuse();"),
            0);
  std::vector<std::size_t> committed;
  EXPECT_THROW(
      source->PushTo(*target, [&](const PushProgress& p) { committed.push_back(p.copied); }),
      ArchiveError);
  EXPECT_EQ(committed, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(target->Readings().size(), 2u);
  EXPECT_EQ(target->History("Push")->events.size(), 400u);  // the first two readings' events

  ASSERT_EQ(RunSql(location_,
                   sqlite ? "DROP TRIGGER refuse;" : "DROP TRIGGER refuse ON history_readings;"),
            0);
  const PushProgress resumed = source->PushTo(*target);
  EXPECT_EQ(resumed.copied, 2u);
  EXPECT_EQ(resumed.present, 2u);
  EXPECT_EQ(Keys(*target->History("Push")), Keys(*source->History("Push")));
  ExpectSameHistory(*target->History("Push"), *source->History("Push"), "resumed push");
}

// The open and fresh kinds of every panel's kept state.
std::vector<std::tuple<std::string, bool, unsigned>> KeptKinds(Archive& archive) {
  std::vector<std::tuple<std::string, bool, unsigned>> kinds;
  for (const PanelStateEntry& state : archive.PanelStates(~0u))
    kinds.emplace_back(state.panel, state.fresh, state.kinds);
  return kinds;
}

// A batch of captures, one archived before it and one twice in it: each is
// archived once, the second copy named as the first, and the history and
// kept state are those of the captures stored one by one.
TEST_P(ArchiveTest, ABatchStoresEachCaptureOnceWhateverWasArchivedBefore) {
  const FourReadings f = MakeFourReadings("Batch");
  auto archive = Open();
  ASSERT_TRUE(archive->Store(f.captures[1]).isNew);
  const std::vector<Capture> batch = {f.captures[0], f.captures[1], f.captures[0], f.captures[2],
                                      f.captures[3]};
  std::vector<StoreResult> results(batch.size());
  int restarts = 0;
  archive->StoreBatch(
      batch, [&](std::size_t i, const StoreResult& r) { results[i] = r; }, [&] { ++restarts; });
  EXPECT_EQ(restarts, 0);
  const std::vector<bool> isNew = {results[0].isNew, results[1].isNew, results[2].isNew,
                                   results[3].isNew, results[4].isNew};
  EXPECT_EQ(isNew, (std::vector<bool>{true, false, false, true, true}));
  EXPECT_EQ(results[2].readingId, results[0].readingId);
  for (const StoreResult& r : results) EXPECT_EQ(r.panel, std::optional<std::string>("Batch"));
  EXPECT_EQ(archive->Readings().size(), 4u);

  kelvo::test::TempDir other;
  auto reference = Archive::Open({Engine::Sqlite, (other.Path() / "one-by-one.sqlite").string()});
  for (const Capture& c : f.captures) reference->Store(c);
  ExpectSameHistory(*archive->History("Batch"), *reference->History("Batch"), "batch");
  EXPECT_EQ(KeptKinds(*archive), KeptKinds(*reference));
  // A new panel's first readings, in a batch of their own.
  PanelRing ring(121, 9);
  std::vector<Capture> fresh;
  for (int i = 0; i < 3; ++i) {
    ring.AddEvents(50);
    fresh.push_back(CaptureOf(ring.Dump(true), 7300, 300 + 60 * i, "New"));
  }
  archive->StoreBatch(fresh, {});
  for (const Capture& c : fresh) reference->Store(c);
  ExpectSameHistory(*archive->History("New"), *reference->History("New"), "new panel");
  EXPECT_EQ(KeptKinds(*archive), KeptKinds(*reference));
}

INSTANTIATE_TEST_SUITE_P(Engines, ArchiveTest, test::EngineParams(), test::EngineParamName);

// On a server another program may store a capture while a batch holding
// it is open (on SQLite the batch holds the file's write lock): the batch
// took it for new as it began and learns otherwise only when it next waits
// for the server. It is then undone and stored again, finding the capture
// archived: every capture is archived once, the history whole, and what
// the batch said of its first try is taken back (restart).
class OvertakenBatchTest : public test::ArchiveTest {};

TEST_P(OvertakenBatchTest, IsStoredAgainWithEveryCaptureOnce) {
  const FourReadings f = MakeFourReadings("Overtaken");
  auto archive = Open();
  auto otherProgram = Open();
  Capture unassigned = f.captures[2];
  unassigned.panel.reset();
  std::int64_t storedByOther = 0;
  std::vector<StoreResult> results(f.captures.size());
  int restarts = 0;
  archive->StoreBatch(
      f.captures,
      [&](std::size_t i, const StoreResult& r) {
        results[i] = r;
        if (i == 0 && storedByOther == 0) {
          const StoreResult other = otherProgram->Store(unassigned);
          ASSERT_TRUE(other.isNew);
          storedByOther = other.readingId;
        }
      },
      [&] { ++restarts; });
  EXPECT_EQ(restarts, 1);
  EXPECT_FALSE(results[2].isNew);
  EXPECT_EQ(results[2].readingId, storedByOther);
  EXPECT_EQ(results[2].panel, std::optional<std::string>("Overtaken"));
  EXPECT_TRUE(results[0].isNew && results[1].isNew && results[3].isNew);
  EXPECT_EQ(archive->Readings().size(), 4u);
  EXPECT_TRUE(archive->UnassignedReadings().empty());
  kelvo::test::TempDir other;
  auto reference = Archive::Open({Engine::Sqlite, (other.Path() / "one-by-one.sqlite").string()});
  for (const Capture& c : f.captures) reference->Store(c);
  ExpectSameHistory(*archive->History("Overtaken"), *reference->History("Overtaken"));
  EXPECT_EQ(KeptKinds(*archive), KeptKinds(*reference));
}

// A panel the batch found by name as it began is renamed by another program
// before the batch stores into it: the batch is stored again, and the
// reading goes to a panel of the name it asked for, as it would have had
// the rename come first, never to the renamed panel under the old name.
TEST_P(OvertakenBatchTest, APanelRenamedMeanwhileIsLookedUpAgain) {
  PanelRing a(121, 31), b(121, 32);
  a.AddEvents(40);
  b.AddEvents(40);
  auto archive = Open();
  auto otherProgram = Open();
  ASSERT_TRUE(archive->Store(CaptureOf(a.Dump(true), 7300, 0, "A")).isNew);
  a.AddEvents(10);
  const std::vector<Capture> batch = {CaptureOf(b.Dump(true), 7300, 60, "B"),
                                      CaptureOf(a.Dump(true), 7300, 60, "A")};
  std::vector<StoreResult> results(batch.size());
  int restarts = 0;
  bool renamed = false;
  archive->StoreBatch(
      batch,
      [&](std::size_t i, const StoreResult& r) {
        results[i] = r;
        if (i == 0 && !renamed) {
          otherProgram->RenamePanel("A", "A renamed");
          renamed = true;
        }
      },
      [&] { ++restarts; });
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(results[1].panel, std::optional<std::string>("A"));
  ASSERT_TRUE(archive->FindPanel("A"));
  EXPECT_EQ(archive->FindPanel("A")->readings, 1);
  EXPECT_EQ(archive->FindPanel("A renamed")->readings, 1);
  EXPECT_EQ(archive->FindPanel("B")->readings, 1);
}

// A panel the batch is to make is made by another program first: the batch
// is stored again and its reading joins that program's panel.
TEST_P(OvertakenBatchTest, APanelMadeMeanwhileIsJoined) {
  PanelRing a(121, 41), c(121, 42), other(121, 43);
  a.AddEvents(30);
  c.AddEvents(30);
  other.AddEvents(30);
  auto archive = Open();
  auto otherProgram = Open();
  const std::vector<Capture> batch = {CaptureOf(a.Dump(true), 7300, 0, "A"),
                                      CaptureOf(c.Dump(true), 7300, 0, "C")};
  std::vector<StoreResult> results(batch.size());
  int restarts = 0;
  bool made = false;
  archive->StoreBatch(
      batch,
      [&](std::size_t i, const StoreResult& r) {
        results[i] = r;
        if (i == 0 && !made) {
          ASSERT_TRUE(otherProgram->Store(CaptureOf(other.Dump(true), 7300, 0, "C")).isNew);
          made = true;
        }
      },
      [&] { ++restarts; });
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(results[1].panel, std::optional<std::string>("C"));
  EXPECT_EQ(archive->Panels().size(), 2u);
  ASSERT_TRUE(archive->FindPanel("C"));
  EXPECT_EQ(archive->FindPanel("C")->readings, 2);
  EXPECT_EQ(archive->FindPanel("A")->readings, 1);
}

INSTANTIATE_TEST_SUITE_P(Server, OvertakenBatchTest, ::testing::Values(Engine::Postgresql),
                         test::EngineParamName);

// The server plans a foreign-key check once per connection and keeps the
// plan until the statistics of the table change. Analysed while it held a
// panel or two, panels had its checks planned as a scan of the whole table,
// and a writer that kept that plan read every panel for each row it stored
// once the table had grown (a push into a new database 10 s slower). Each
// batch has them planned again.
class ServerPlansTest : public test::ArchiveTest {
 protected:
  // A figure of the server's statistics of the archive's tables.
  std::int64_t Statistic(const std::string& column, const std::string& table) {
    const kelvo::test::Captured r = kelvo::test::RunCaptured(
        {"/usr/bin/psql", "-XAtq", "-v", "ON_ERROR_STOP=1", "-d", database_->Name(), "-c",
         "SELECT " + column + " FROM pg_stat_user_tables WHERE relname = '" + table + "'"},
        dir_.Path());
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.empty() ? -1 : std::stoll(r.out);
  }
};

TEST_P(ServerPlansTest, ABatchChecksItsPanelsByTheirIndexOnceTheTableHasGrown) {
  PanelRing a(121, 51), b(121, 52), c(121, 53);
  for (PanelRing* ring : {&a, &b, &c}) ring->AddEvents(40);
  // `count` readings of `panel` a day apart, 5 new events each.
  const auto readingsOf = [](PanelRing& ring, int count, const std::string& panel) {
    std::vector<Capture> captures;
    for (int day = 0; day < count; ++day) {
      ring.AddEvents(5);
      captures.push_back(CaptureOf(ring.Dump(true), 7300, day * 24 * 60, panel));
    }
    return captures;
  };
  auto archive = Open();
  ASSERT_TRUE(archive->Store(CaptureOf(a.Dump(true), 7300, 0, "A")).isNew);
  ASSERT_EQ(RunSql(location_, "ANALYZE panels"), 0);
  // The checks planned now, with panels of two rows (a plan is kept from a
  // statement's sixth run on).
  archive->StoreBatch(readingsOf(b, 10, "B"), nullptr, nullptr);
  // Other programs' panels; the table's statistics not taken again.
  ASSERT_EQ(RunSql(location_,
                   "INSERT INTO panels (name, model, created_utc) SELECT 'P' || g, 7300, "
                   "'2024-01-01T00:00:00Z' FROM generate_series(1, 5000) g"),
            0);
  // A panel made after them, at the end of the table.
  archive->StoreBatch(readingsOf(c, 100, "C"), nullptr, nullptr);
  EXPECT_EQ(archive->FindPanel("C")->readings, 100);
  archive.reset();  // the connection's statistics reach the server as it closes

  for (int i = 0; i < 200 && Statistic("n_tup_ins", "readings") < 111; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(Statistic("n_tup_ins", "readings"), 111);
  // Some 400 checks: a scan of the table for each would read 2 million rows.
  EXPECT_LT(Statistic("seq_tup_read", "panels"), 50000);
}

INSTANTIATE_TEST_SUITE_P(Server, ServerPlansTest, ::testing::Values(Engine::Postgresql),
                         test::EngineParamName);

// Another program's transaction on the server, typed into psql as it goes
// (its output thrown away): statements are sent when the test says.
class OtherSession {
 public:
  explicit OtherSession(const std::string& database)
      : psql_(::popen(
            ("exec psql -XAtq -v ON_ERROR_STOP=1 -d '" + database + "' >/dev/null 2>&1").c_str(),
            "w")) {}
  ~OtherSession() {
    if (psql_ != nullptr) ::pclose(psql_);
  }
  OtherSession(const OtherSession&) = delete;
  OtherSession& operator=(const OtherSession&) = delete;
  bool Started() const { return psql_ != nullptr; }
  // Sends the statements and gives psql a moment to run them (or to start
  // waiting for a lock).
  void Send(const std::string& sql) {
    std::fputs((sql + "\n").c_str(), psql_);
    std::fflush(psql_);
    std::this_thread::sleep_for(400ms);
  }

 private:
  std::FILE* psql_;
};

// What a server does to two programs that wait for each other's locks, and
// to one that waits for a lock longer than the deadline of a statement.
class ServerConflictTest : public test::ArchiveTest {
 protected:
  // Whether `sql` gives a row on the test's database.
  bool Holds(const std::string& sql) {
    const kelvo::test::Captured r = kelvo::test::RunCaptured(
        {"/usr/bin/psql", "-XAtq", "-v", "ON_ERROR_STOP=1", "-d", database_->Name(), "-c", sql},
        dir_.Path());
    return r.status == 0 && !r.out.empty();
  }
};

// A batch holds panel P1 and asks for P2, which another program holds while
// it asks for P1: the server ends one of the two transactions (the batch's:
// the other waits longer before it looks). The batch is undone, said, and
// stored again once the other program is through: nothing of it lost.
TEST_P(ServerConflictTest, ABatchEndedForADeadlockIsStoredAgain) {
  PanelRing one(121, 61), two(121, 62);
  one.AddEvents(40);
  two.AddEvents(40);
  std::vector<std::string> notes;
  OpenOptions options;
  options.onWait = [&](const std::string& note) { notes.push_back(note); };
  auto archive = Open(options);
  ASSERT_TRUE(archive->Store(CaptureOf(one.Dump(true), 7300, 0, "P1")).isNew);
  ASSERT_TRUE(archive->Store(CaptureOf(two.Dump(true), 7300, 0, "P2")).isNew);
  one.AddEvents(10);
  two.AddEvents(10);
  const std::vector<Capture> batch = {CaptureOf(one.Dump(true), 7300, 60, "P1"),
                                      CaptureOf(two.Dump(true), 7300, 60, "P2")};
  OtherSession other(database_->Name());
  ASSERT_TRUE(other.Started());
  int restarts = 0;
  bool crossed = false;
  archive->StoreBatch(
      batch,
      [&](std::size_t i, const StoreResult&) {
        if (i != 0 || crossed) return;
        crossed = true;
        other.Send(
            "SET deadlock_timeout = '60s'; BEGIN; "
            "SELECT id FROM panels WHERE name = 'P2' FOR UPDATE;");
        other.Send("SELECT id FROM panels WHERE name = 'P1' FOR UPDATE; COMMIT;");
      },
      [&] { ++restarts; });
  EXPECT_TRUE(crossed);
  EXPECT_EQ(restarts, 1);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("deadlock"), std::string::npos) << notes[0];
  EXPECT_NE(notes[0].find("trying again"), std::string::npos) << notes[0];
  EXPECT_EQ(notes[0].find("locked by another"), std::string::npos) << notes[0];
  EXPECT_EQ(archive->FindPanel("P1")->readings, 2);
  EXPECT_EQ(archive->FindPanel("P2")->readings, 2);
  EXPECT_EQ(archive->History("P1")->events.size(), 50u);
  EXPECT_EQ(archive->History("P2")->events.size(), 50u);
}

// Another program holds the panels' table for longer than a statement may
// go unanswered: the server answers other questions and this connection
// only waits for that program's lock, so it is waited for (and said), not
// taken for a server that stopped.
TEST_P(ServerConflictTest, ALockHeldLongerThanTheDeadlineIsWaitedForNotTakenForADeadServer) {
  PanelRing ring(121, 63);
  ring.AddEvents(40);
  std::vector<std::string> notes;
  std::mutex noted;
  OpenOptions options;
  options.lookupDeadline = 1s;
  options.bulkDeadline = 1s;
  options.onWait = [&](const std::string& note) {
    std::lock_guard<std::mutex> lock(noted);
    notes.push_back(note);
  };
  auto archive = Open(options);
  ASSERT_TRUE(archive->Store(CaptureOf(ring.Dump(true), 7300, 0, "P1")).isNew);
  ring.AddEvents(10);
  std::thread holder([&] {
    RunSql(location_, "BEGIN; LOCK TABLE panels IN EXCLUSIVE MODE; SELECT pg_sleep(4); COMMIT;");
  });
  for (int i = 0; i < 100 && !Holds("SELECT 1 FROM pg_locks l JOIN pg_class c ON c.oid = "
                                    "l.relation WHERE c.relname = 'panels' AND l.mode = "
                                    "'ExclusiveLock' AND l.granted");
       ++i)
    std::this_thread::sleep_for(50ms);
  StoreResult stored;
  try {
    stored = archive->Store(CaptureOf(ring.Dump(true), 7300, 60, "P1"));
  } catch (const ArchiveError& error) {
    ADD_FAILURE() << error.what();
  }
  holder.join();
  EXPECT_TRUE(stored.isNew);
  EXPECT_EQ(archive->History("P1")->events.size(), 50u);
  std::lock_guard<std::mutex> lock(noted);
  ASSERT_FALSE(notes.empty());
  EXPECT_NE(notes[0].find("waiting for a lock another program holds"), std::string::npos)
      << notes[0];
}

// Every way of writing the archive, with the server ending its transaction
// (as it ends one of two that wait for each other) the first time it logs a
// change: each is undone, said and run again, and does what it was asked;
// ended every time, it gives up after a few tries, saying why, nothing kept.
TEST_P(ServerConflictTest, EveryWriteEndedForAConflictIsRunAgain) {
  // The next `times` transactions that log a change end with `state`.
  const auto arm = [&](int times, const std::string& state) {
    ASSERT_EQ(RunSql(location_,
                     "CREATE SEQUENCE IF NOT EXISTS test_conflicts; "
                     "CREATE OR REPLACE FUNCTION test_conflict() RETURNS trigger LANGUAGE plpgsql "
                     "AS $$ BEGIN IF nextval('test_conflicts') <= " +
                         std::to_string(times) +
                         " THEN RAISE EXCEPTION 'the test ends this transaction' USING ERRCODE "
                         "= '" +
                         state +
                         "'; END IF; RETURN NULL; END $$; "
                         "SELECT setval('test_conflicts', 1, false); "
                         "CREATE OR REPLACE TRIGGER test_conflict AFTER INSERT ON change_log FOR "
                         "EACH STATEMENT EXECUTE FUNCTION test_conflict();"),
              0);
  };
  PanelRing one(121, 71), two(121, 72), three(121, 73), four(121, 74);
  for (PanelRing* ring : {&one, &two, &three, &four}) ring->AddEvents(30);
  std::vector<std::string> notes;
  OpenOptions options;
  options.onWait = [&](const std::string& note) { notes.push_back(note); };
  auto archive = Open(options);
  ASSERT_TRUE(archive->Store(CaptureOf(one.Dump(true), 7300, 0, "P1")).isNew);
  ASSERT_TRUE(archive->Store(CaptureOf(two.Dump(true), 7300, 0, "P2")).isNew);
  const std::int64_t loose = archive->Store(CaptureOf(three.Dump(true), 7300, 0)).readingId;
  std::int64_t merge = 0;
  const struct {
    const char* what;
    const char* state;
    std::function<void()> write;
    std::function<bool()> done;
  } writes[] = {
      {"store", "40P01", [&] { archive->Store(CaptureOf(four.Dump(true), 7300, 0, "P4")); },
       [&] { return archive->FindPanel("P4") && archive->FindPanel("P4")->readings == 1; }},
      {"batch", "40001",
       [&] {
         four.AddEvents(5);
         const std::vector<Capture> batch = {CaptureOf(four.Dump(true), 7300, 60, "P4")};
         archive->StoreBatch(batch, nullptr);
       },
       [&] { return archive->FindPanel("P4")->readings == 2; }},
      {"assign", "40P01", [&] { archive->Assign(loose, "P1"); },
       [&] { return archive->FindReading(loose)->panel == std::optional<std::string>("P1"); }},
      {"rename", "40P01", [&] { archive->RenamePanel("P2", "P2 renamed"); },
       [&] { return archive->FindPanel("P2 renamed").has_value(); }},
      {"merge", "40001", [&] { merge = archive->MergePanels("P2 renamed", "P1").change; },
       [&] { return archive->FindPanel("P1")->readings == 3; }},
      {"unmerge", "40P01", [&] { archive->Unmerge(merge); },
       [&] { return archive->FindPanel("P1")->readings == 2; }},
  };
  for (const auto& w : writes) {
    notes.clear();
    arm(1, w.state);
    try {
      w.write();
    } catch (const ArchiveError& error) {
      ADD_FAILURE() << w.what << ": " << error.what();
    }
    EXPECT_TRUE(w.done()) << w.what;
    ASSERT_EQ(notes.size(), 1u) << w.what;
    EXPECT_NE(notes[0].find("trying again (2 of 5)"), std::string::npos) << notes[0];
  }
  notes.clear();
  arm(100, "40P01");
  try {
    archive->RenamePanel("P1", "P1 renamed");
    ADD_FAILURE() << "a rename ended every time returned";
  } catch (const ServerConflict& error) {
    EXPECT_NE(std::string(error.what()).find("deadlock"), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("tried 5 times"), std::string::npos) << error.what();
    EXPECT_EQ(std::string(error.what()).find("locked"), std::string::npos) << error.what();
  }
  EXPECT_EQ(notes.size(), 4u);
  EXPECT_TRUE(archive->FindPanel("P1").has_value());
  EXPECT_FALSE(archive->FindPanel("P1 renamed").has_value());
}

INSTANTIATE_TEST_SUITE_P(Server, ServerConflictTest, ::testing::Values(Engine::Postgresql),
                         test::EngineParamName);

// A path with a double quote must not open some other file: the part before
// the quote used to become the archive and the rest options of the database
// library. Refused with the reason; nothing is created anywhere.
TEST(ArchiveFile, APathWithAQuoteIsRefusedAndNothingIsCreated) {
  kelvo::test::TempDir dir;
  for (const std::string name : {"q\" timeout=\"1/a.sqlite", "a\"b.sqlite", "x\"/archive.sqlite"}) {
    const std::string target = (dir.Path() / name).string();
    try {
      Archive::Open({Engine::Sqlite, target});
      ADD_FAILURE() << "opened " << target;
    } catch (const ArchiveError& e) {
      EXPECT_NE(std::string(e.what()).find("double quote"), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "nothing created in " << dir.Path();
}

}  // namespace
}  // namespace kelvo::archive
