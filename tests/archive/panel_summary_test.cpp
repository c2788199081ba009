// What the panel list reads of each panel (Archive::PanelSummaries) is what
// the panels and their readings give, on both engines.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive_fixture.h"
#include "panelring/panel_ring.h"

namespace kelvo::archive {
namespace {

using test::ArchiveTest;

TimePoint At(int minutes) {
  return TimePoint(std::chrono::sys_days(std::chrono::year{2026} / 1 / 15).time_since_epoch() +
                   std::chrono::minutes(minutes));
}

// The summary as the list made it before from every reading: the device of
// the panel's last reading (the last one received at its last receive time,
// in the order Readings() gives), and its last `count` complete readings of
// its model.
PanelSummary FromReadings(Archive& archive, const PanelInfo& info, std::size_t count) {
  PanelSummary summary;
  summary.info = info;
  std::vector<PanelSummary::Stitched> stitched;
  for (const ReadingInfo& r : archive.Readings(info.name)) {
    if (info.lastReading && r.receivedUtc == *info.lastReading) summary.device = r.device;
    if (r.verdict == Verdict::Complete && r.model == info.model)
      stitched.push_back({r.id, r.receivedUtc, r.newEvents});
  }
  if (stitched.size() > count) stitched.erase(stitched.begin(), stitched.end() - count);
  summary.lastStitched = stitched;
  return summary;
}

void ExpectSame(const PanelSummary& got, const PanelSummary& want) {
  const std::string panel = want.info.name;
  EXPECT_EQ(got.info.id, want.info.id) << panel;
  EXPECT_EQ(got.info.name, want.info.name) << panel;
  EXPECT_EQ(got.info.model, want.info.model) << panel;
  EXPECT_EQ(got.info.readings, want.info.readings) << panel;
  EXPECT_EQ(got.info.events, want.info.events) << panel;
  EXPECT_EQ(got.info.lastReading, want.info.lastReading) << panel;
  EXPECT_EQ(got.device, want.device) << panel;
  ASSERT_EQ(got.lastStitched.size(), want.lastStitched.size()) << panel;
  for (std::size_t i = 0; i < got.lastStitched.size(); ++i) {
    EXPECT_EQ(got.lastStitched[i].id, want.lastStitched[i].id) << panel << " " << i;
    EXPECT_EQ(got.lastStitched[i].receivedUtc, want.lastStitched[i].receivedUtc)
        << panel << " " << i;
    EXPECT_EQ(got.lastStitched[i].newEvents, want.lastStitched[i].newEvents) << panel << " " << i;
  }
}

struct PanelCase {
  const char* name;
  int model;
  int complete;  // readings stitched into the history
};

// Panels with 0, 1, 2 and 7 complete readings; each has a disturbed reading
// too (the last one received for some), two readings received in the same
// minute, one reading stored after a later one; and a reading of no panel.
TEST_P(ArchiveTest, PanelSummariesAreWhatThePanelsAndTheirReadingsGive) {
  auto archive = Open();
  const PanelCase cases[] = {
      {"Bez odczytów pełnych", 7300, 0}, {"Jeden", 7100, 1}, {"Dwa", 7400, 2}, {"Siedem", 7300, 7}};
  int device = 0;
  auto store = [&](std::vector<Byte> raw, int model, int minute, std::optional<std::string> panel) {
    Capture c;
    c.raw = std::move(raw);
    c.model = ModelOfNumber(model);
    c.receivedUtc = At(minute);
    c.device = "/dev/ttyUSB" + std::to_string(device++);
    c.programVersion = "kelvo-reader test";
    c.panel = std::move(panel);
    archive->Store(c);
  };
  std::uint32_t seed = 1;
  for (const PanelCase& c : cases) {
    PanelRing ring(c.model == 7100 ? 52 : c.model == 7400 ? 256 : 121, seed++);
    const int disturbedAt = c.complete % 2 == 0 ? 1000 : 30;  // last, or among the others
    ring.AddEvents(3);  // no two panels' disturbed readings are the same bytes
    std::vector<Byte> disturbed = ring.Dump(true);
    disturbed.resize(4000);
    store(disturbed, c.model, disturbedAt, c.name);
    std::vector<std::vector<Byte>> dumps;
    for (int i = 0; i < c.complete; ++i) {
      ring.AddEvents(20 + 5 * i);
      dumps.push_back(ring.Dump(true));
    }
    // Received 60 minutes apart, the 3rd to 5th in the same minute (their
    // order is then by their newest events); the 2nd stored last.
    auto minuteOf = [](int i) { return i == 3 || i == 4 ? 120 : 60 * i; };
    for (int i = 0; i < c.complete; ++i)
      if (i != 1) store(dumps[i], c.model, minuteOf(i), c.name);
    if (c.complete > 1) store(dumps[1], c.model, minuteOf(1), c.name);
  }
  PanelRing loose(121, 99);
  loose.AddEvents(10);
  store(loose.Dump(true), 7300, 2000, std::nullopt);

  const std::vector<PanelInfo> panels = archive->Panels();
  ASSERT_EQ(panels.size(), std::size(cases));
  for (const std::size_t count : {std::size_t{6}, std::size_t{1}}) {
    SCOPED_TRACE("last " + std::to_string(count));
    const std::vector<PanelSummary> summaries = archive->PanelSummaries(count);
    ASSERT_EQ(summaries.size(), panels.size());
    for (std::size_t p = 0; p < panels.size(); ++p)
      ExpectSame(summaries[p], FromReadings(*archive, panels[p], count));
  }
  // The table's panels are what it says they are.
  const std::vector<PanelSummary> summaries = archive->PanelSummaries(6);
  for (const PanelCase& c : cases) {
    const auto it = std::find_if(summaries.begin(), summaries.end(),
                                 [&](const PanelSummary& s) { return s.info.name == c.name; });
    ASSERT_NE(it, summaries.end()) << c.name;
    EXPECT_EQ(it->info.readings, c.complete + 1) << c.name;
    EXPECT_EQ(it->lastStitched.size(), std::min<std::size_t>(c.complete, 6)) << c.name;
    EXPECT_FALSE(it->device.empty()) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, ArchiveTest, test::EngineParams(), test::EngineParamName);

}  // namespace
}  // namespace kelvo::archive
