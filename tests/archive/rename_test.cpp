// Renaming a panel, on both engines: the readings and the history go with
// the new name, names are data (quotes, semicolons, Polish letters), and the
// requests that would lose or merge data are refused (a merge is a command
// of its own, offered when the name is taken by a panel of the same model).

#include <gtest/gtest.h>

#include "archive/archive.h"
#include "archive_fixture.h"
#include "panelring/panel_ring.h"

namespace kelvo::archive {
namespace {

using test::ArchiveTest;

Capture CaptureOf(std::vector<Byte> raw, int minutes, std::optional<std::string> panel) {
  Capture c;
  c.raw = std::move(raw);
  c.model = PanelModel::Kelvo7300;
  c.receivedUtc =
      TimePoint(std::chrono::sys_days(std::chrono::year{2026} / 2 / 1).time_since_epoch() +
                std::chrono::minutes(minutes));
  c.device = "/dev/ttyS0";
  c.programVersion = "kelvo-reader test";
  c.panel = std::move(panel);
  return c;
}

std::vector<RecordKey> Keys(const PanelHistory& history) {
  std::vector<RecordKey> keys;
  for (const HistoryEntry& e : history.events) keys.push_back(e.key);
  return keys;
}

const std::string kOld = "Szkoła \"A\"; DROP TABLE panels; --";
const std::string kNew = "Łódź, ul. O'Hara 7; \"Hala B\" -- źdźbło";

TEST_P(ArchiveTest, RenamedPanelKeepsItsReadingsAndHistoryAndGoesOn) {
  auto archive = Open();
  PanelRing ring(121, 31);
  ring.AddEvents(200);
  archive->Store(CaptureOf(ring.Dump(), 0, kOld));
  ring.AddEvents(600);  // the ring went round: an overflow gap
  archive->Store(CaptureOf(ring.Dump(), 60, kOld));
  const PanelHistory before = *archive->History(kOld);
  ASSERT_EQ(before.gaps.size(), 1u);

  archive->RenamePanel(kOld, kNew);

  EXPECT_FALSE(archive->History(kOld));
  EXPECT_FALSE(archive->FindPanel(kOld));
  const auto after = archive->History(kNew);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->panel, kNew);
  EXPECT_EQ(after->model, 7300);
  EXPECT_EQ(Keys(*after), Keys(before));
  ASSERT_EQ(after->gaps.size(), 1u);
  EXPECT_EQ(after->gaps[0].afterSeq, before.gaps[0].afterSeq);
  const auto readings = archive->Readings(kNew);
  ASSERT_EQ(readings.size(), 2u);
  for (const ReadingInfo& r : readings) EXPECT_EQ(r.panel, kNew);
  EXPECT_EQ(archive->FindPanel(kNew)->readings, 2);

  // Later readings continue the renamed panel, found by its new name.
  ring.AddEvents(30);
  const StoreResult next = archive->Store(CaptureOf(ring.Dump(), 120, std::nullopt));
  const auto suggestions = archive->Suggest(next.readingId);
  ASSERT_EQ(suggestions.size(), 1u);
  EXPECT_EQ(suggestions[0].panel, kNew);
  EXPECT_EQ(archive->Assign(next.readingId, kNew).newEvents, 30u);
  EXPECT_EQ(archive->History(kNew)->events.size(), before.events.size() + 30);

  // The old name is free for another panel.
  PanelRing other(121, 32);
  other.AddEvents(10);
  EXPECT_EQ(archive->Store(CaptureOf(other.Dump(), 180, kOld)).newEvents, 10u);
  EXPECT_EQ(archive->History(kOld)->events.size(), 10u);
  EXPECT_EQ(archive->History(kNew)->events.size(), before.events.size() + 30);

  // Seen the same way by another connection.
  EXPECT_EQ(Keys(*Open()->History(kNew)), Keys(*archive->History(kNew)));
}

TEST_P(ArchiveTest, RenameRefusesWhatWouldLoseOrMergeData) {
  auto archive = Open();
  PanelRing a(121, 33), b(121, 34);
  a.AddEvents(20);
  b.AddEvents(30);
  archive->Store(CaptureOf(a.Dump(), 0, kOld));
  archive->Store(CaptureOf(b.Dump(), 10, kNew));
  const struct {
    const char* what;
    std::string from, to, says;
  } cases[] = {
      {"unknown panel", "Nieznany; \"obiekt\"", "Cokolwiek", "there is no panel"},
      {"name taken", kOld, kNew, "exists already; merge the two panels"},
      {"empty name", kOld, "", "needs a name"},
      {"blank name", kOld, " \t \n", "needs a name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      archive->RenamePanel(c.from, c.to);
      ADD_FAILURE() << "not refused";
    } catch (const Refusal& refusal) {
      EXPECT_NE(std::string(refusal.what()).find(c.says), std::string::npos) << refusal.what();
    }
  }
  // Nothing changed.
  EXPECT_EQ(archive->History(kOld)->events.size(), 20u);
  EXPECT_EQ(archive->History(kNew)->events.size(), 30u);
  EXPECT_EQ(archive->Panels().size(), 2u);
  // The same name again is no change and no error.
  archive->RenamePanel(kOld, kOld);
  EXPECT_EQ(archive->History(kOld)->events.size(), 20u);
}

INSTANTIATE_TEST_SUITE_P(Engines, ArchiveTest, test::EngineParams(), test::EngineParamName);

}  // namespace
}  // namespace kelvo::archive
