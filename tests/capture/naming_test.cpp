// Naming a reading's panel: the proposal (the archive's suggestion, else the
// last name used) and the assignment, with what each came to.

#include "capture/naming.h"

#include <gtest/gtest.h>

#include "archive_fixture.h"
#include "panelring/panel_ring.h"

namespace kelvo::archive {
namespace {

// Builds a capture received `minutes` after midnight UTC on 1 May 2026, so 60 means 01:00. The
// tests pass rising minutes in the order they store, which keeps the readings in time order.
// Leaving out `panel` stores the reading with no name, the state that naming and filing start
// from.
Capture CaptureOf(std::vector<Byte> raw, int model, int minutes,
                  std::optional<std::string> panel = std::nullopt) {
  Capture c;
  c.raw = std::move(raw);
  c.model = ModelOfNumber(model);
  c.receivedUtc =
      TimePoint(std::chrono::sys_days(std::chrono::year{2026} / 5 / 1).time_since_epoch() +
                std::chrono::minutes(minutes));
  c.device = "/dev/ttyS0";
  c.programVersion = "kelvo-reader test";
  c.panel = std::move(panel);
  return c;
}

using NamingTest = test::ArchiveTest;

// The first ring is read twice, with 200 events and then with 37 more, and the second reading is
// stored without a name. What ties it to its panel is the events themselves, among two other
// panels that share none of them.
TEST_P(NamingTest, ReadingThatContinuesAKnownPanelIsProposedForIt) {
  auto archive = Open();
  PanelRing ring(121, 21);
  ring.AddEvents(200);
  archive->Store(CaptureOf(ring.Dump(true), 7300, 0, "Szpital Miejski, budynek B"));
  PanelRing other(121, 22);
  other.AddEvents(50);
  archive->Store(CaptureOf(other.Dump(true), 7300, 5, "Urząd Gminy"));
  PanelRing small(52, 23);
  small.AddEvents(10);
  archive->Store(CaptureOf(small.Dump(), 7100, 6, "Apteka"));
  ring.AddEvents(37);
  const auto id = archive->Store(CaptureOf(ring.Dump(true), 7300, 60)).readingId;

  // The last name passed is an existing panel of the same model, so it could be proposed too; the
  // suggestion drawn from the events has to win over it. "Apteka" is not among the names because
  // it is a 7100 and the reading a 7300.
  const NamingProposal p = ProposeNaming(*archive, id, "Urząd Gminy");
  EXPECT_EQ(p.prefill, "Szpital Miejski, budynek B");
  ASSERT_EQ(p.suggestions.size(), 1u);
  EXPECT_EQ(p.suggestions[0].panel, "Szpital Miejski, budynek B");
  EXPECT_EQ(p.suggestions[0].newEvents, 37u);
  EXPECT_EQ(p.names, (std::vector<std::string>{"Szpital Miejski, budynek B", "Urząd Gminy"}));

  // Accepting the prefill must give what the suggestion announced: the same 37 new events, and no
  // gap.
  const NamingResult r = NameReading(*archive, id, p.prefill);
  EXPECT_TRUE(r.Assigned());
  EXPECT_EQ(r.panel, "Szpital Miejski, budynek B");
  EXPECT_EQ(r.newEvents, 37u);
  EXPECT_FALSE(r.gap);
  // 200 stored events plus 37 new ones: the events that both dumps hold count once.
  EXPECT_EQ(archive->History("Szpital Miejski, budynek B")->events.size(), 237u);
}

TEST_P(NamingTest, WithoutASuggestionTheLastNameOfTheSameModelIsProposed) {
  auto archive = Open();
  PanelRing small(52, 31);
  small.AddEvents(10);
  archive->Store(CaptureOf(small.Dump(), 7100, 0, "Apteka"));
  PanelRing ring(121, 32);
  ring.AddEvents(80);
  const auto id = archive->Store(CaptureOf(ring.Dump(true), 7300, 10)).readingId;

  struct Case {
    const char* last;
    const char* prefill;
  };
  // The reading is a 7300 and the one panel on file a 7100. A last name that no panel has yet is
  // proposed as it stands, "Apteka" gives way to a blank because its model differs, and an empty
  // last name stays empty.
  for (const Case& c : {Case{"Nowa szkoła", "Nowa szkoła"}, Case{"Apteka", ""}, Case{"", ""}}) {
    SCOPED_TRACE(c.last);
    const NamingProposal p = ProposeNaming(*archive, id, c.last);
    EXPECT_EQ(p.prefill, c.prefill);
    EXPECT_TRUE(p.suggestions.empty());
    EXPECT_TRUE(p.names.empty());
  }
}

TEST_P(NamingTest, NamingAReadingThatDoesNotContinueThePanelTellsTheGapKind) {
  auto archive = Open();
  PanelRing ring(121, 41);
  ring.AddEvents(100);
  archive->Store(CaptureOf(ring.Dump(true), 7300, 0, "Hala"));
  ring.AddEvents(700);  // round the ring: events lost between the readings
  const auto full = archive->Store(CaptureOf(ring.Dump(true), 7300, 60)).readingId;
  // After the clear the dump has five new events and nothing to join to the panel's history, hence
  // a discontinuity and not an overflow.
  ring.Clear();
  ring.AddEvents(5);
  const auto cleared = archive->Store(CaptureOf(ring.Dump(true), 7300, 120)).readingId;

  // Named in the order received, so the second reading is judged against a panel that already
  // holds the first. A gap is reported beside the assignment and does not stop it.
  NamingResult r = NameReading(*archive, full, "Hala");
  EXPECT_TRUE(r.Assigned());
  EXPECT_EQ(r.gap, GapKind::Overflow);
  r = NameReading(*archive, cleared, "Hala");
  EXPECT_TRUE(r.Assigned());
  EXPECT_EQ(r.gap, GapKind::Discontinuity);
}

TEST_P(NamingTest, RefusalsSayWhyAndChangeNothing) {
  auto archive = Open();
  PanelRing small(52, 51);
  small.AddEvents(10);
  archive->Store(CaptureOf(small.Dump(), 7100, 0, "Apteka"));
  PanelRing ring(121, 52);
  ring.AddEvents(30);
  const auto id = archive->Store(CaptureOf(ring.Dump(true), 7300, 10)).readingId;
  std::vector<Byte> cut = ring.Dump(true);
  // Cut to 1000 bytes, the dump is still stored and gets an id, but it counts as disturbed and
  // cannot be named.
  cut.resize(1000);
  const auto disturbed = archive->Store(CaptureOf(cut, 7300, 20)).readingId;

  NamingResult r = NameReading(*archive, id, "Apteka");
  EXPECT_EQ(r.outcome, NamingOutcome::OtherModel);
  EXPECT_EQ(r.panelModel, 7100);
  EXPECT_EQ(r.readingModel, 7300);
  r = NameReading(*archive, id, "");
  EXPECT_EQ(r.outcome, NamingOutcome::NoName);
  r = NameReading(*archive, disturbed, "Hala");
  EXPECT_EQ(r.outcome, NamingOutcome::Disturbed);
  r = NameReading(*archive, 9999, "Hala");
  EXPECT_EQ(r.outcome, NamingOutcome::NoSuchReading);
  // `id` and `disturbed` are both still unassigned, and the refused attempts with "Hala" created
  // no such panel.
  EXPECT_EQ(archive->UnassignedReadings().size(), 2u);
  EXPECT_FALSE(archive->FindPanel("Hala"));
}

// A reading is filed by itself only where exactly one panel's history goes
// on with it; a new panel, a reading filed already and a disturbed one wait
// for a name (or need none).
TEST_P(NamingTest, AReadingThatContinuesOnePanelAloneIsFiledToIt) {
  auto archive = Open();
  PanelRing ring(121, 61);
  ring.AddEvents(200);
  archive->Store(CaptureOf(ring.Dump(true), 7300, 0, "Szkoła"));
  ring.AddEvents(20);
  const auto continuing = archive->Store(CaptureOf(ring.Dump(true), 7300, 10)).readingId;
  PanelRing fresh(121, 62);
  fresh.AddEvents(40);
  const auto unknown = archive->Store(CaptureOf(fresh.Dump(true), 7300, 20)).readingId;
  ring.AddEvents(5);
  // These events go on from those of "Szkoła" as well, but the reading already has a name, so
  // filing must leave it where it is.
  const auto named = archive->Store(CaptureOf(ring.Dump(true), 7300, 30, "Hala")).readingId;
  std::vector<Byte> cut = ring.Dump(true);
  cut.resize(1000);
  const auto disturbed = archive->Store(CaptureOf(cut, 7300, 40)).readingId;

  struct Case {
    std::int64_t reading;
    const char* filedTo;  // nullptr: left as it is
    std::size_t newEvents;
    const char* panelAfter;  // nullptr: unassigned
  };
  for (const Case& c :
       {Case{continuing, "Szkoła", 20, "Szkoła"}, Case{unknown, nullptr, 0, nullptr},
        Case{named, nullptr, 0, "Hala"}, Case{disturbed, nullptr, 0, nullptr}}) {
    SCOPED_TRACE(c.reading);
    // The same existing 7300 name is passed in all four cases, yet `unknown` stays unassigned: a
    // last name alone files nothing.
    const Filing filing = FileReading(*archive, c.reading, "Szkoła");
    if (c.filedTo) {
      ASSERT_TRUE(filing.filed);
      EXPECT_TRUE(filing.filed->Assigned());
      EXPECT_EQ(filing.filed->panel, c.filedTo);
      EXPECT_EQ(filing.filed->newEvents, c.newEvents);
    } else {
      EXPECT_FALSE(filing.filed);
    }
    const auto reading = archive->FindReading(c.reading);
    ASSERT_TRUE(reading);
    // A missing panel on either side becomes an empty string, so one comparison covers assigned
    // and unassigned readings.
    EXPECT_EQ(reading->panel ? *reading->panel : std::string(), c.panelAfter ? c.panelAfter : "");
  }
  // The first 200 events and the 20 filed with `continuing`; the 5 after them belong to "Hala".
  EXPECT_EQ(archive->History("Szkoła")->events.size(), 220u);
  EXPECT_EQ(ReadingsToName(*archive), 1u);  // the new panel's; the disturbed one waits for none
  // Filed by itself, it is moved like any other reading.
  EXPECT_TRUE(NameReading(*archive, continuing, "Przedszkole").Assigned());
  // Moving the reading takes its 20 events out of the history again: 220 - 20 = 200.
  EXPECT_EQ(archive->History("Szkoła")->events.size(), 200u);
  EXPECT_EQ(archive->FindReading(continuing)->panel, "Przedszkole");
}

INSTANTIATE_TEST_SUITE_P(Engines, NamingTest, test::EngineParams(), test::EngineParamName);

}  // namespace
}  // namespace kelvo::archive
