// Naming a reading's panel: the proposal (the archive's suggestion, else the
// last name used), the assignment and the Polish texts about it.

#include "archive/naming.h"

#include <gtest/gtest.h>

#include "archive_fixture.h"
#include "panelring/panel_ring.h"

namespace kelvo::archive {
namespace {

// Builds a capture received the given number of minutes after midnight on 1 May 2026, so 60 means
// 01:00. Left without a panel name, the reading is stored unassigned, which is the state the
// naming functions are tested on.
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

struct PhraseCase {
  std::size_t count;
  const char* text;
};
class NewEventsPhraseTest : public ::testing::TestWithParam<PhraseCase> {};
TEST_P(NewEventsPhraseTest, PolishNumberForms) {
  EXPECT_EQ(NewEventsPhrase(GetParam().count), GetParam().text);
}
// The number 1 alone takes the singular. A last digit of 2 to 4 takes "nowe zdarzenia" unless the
// last two digits are 12 to 14, so 22 differs from 12, 112 and 512. The other counts, 0 included,
// take "nowych zdarzeń".
INSTANTIATE_TEST_SUITE_P(
    Counts, NewEventsPhraseTest,
    ::testing::Values(PhraseCase{0, "0 nowych zdarzeń"}, PhraseCase{1, "1 nowe zdarzenie"},
                      PhraseCase{2, "2 nowe zdarzenia"}, PhraseCase{4, "4 nowe zdarzenia"},
                      PhraseCase{5, "5 nowych zdarzeń"}, PhraseCase{12, "12 nowych zdarzeń"},
                      PhraseCase{14, "14 nowych zdarzeń"}, PhraseCase{22, "22 nowe zdarzenia"},
                      PhraseCase{37, "37 nowych zdarzeń"}, PhraseCase{112, "112 nowych zdarzeń"},
                      PhraseCase{512, "512 nowych zdarzeń"}),
    [](const auto& info) { return std::to_string(info.param.count); });

using NamingTest = test::ArchiveTest;

TEST_P(NamingTest, ReadingThatContinuesAKnownPanelIsProposedForIt) {
  auto archive = Open();
  TPanelRing ring(121, 21);
  ring.AddEvents(200);
  archive->Store(CaptureOf(ring.Dump(true), 7300, 0, "Szpital Miejski, budynek B"));
  TPanelRing other(121, 22);
  other.AddEvents(50);
  archive->Store(CaptureOf(other.Dump(true), 7300, 5, "Urząd Gminy"));
  TPanelRing small(52, 23);
  small.AddEvents(10);
  archive->Store(CaptureOf(small.Dump(), 7100, 6, "Apteka"));
  // The same ring goes on after its first dump, so the second reading repeats the 200 stored
  // events and adds 37. That shared part is what lets the archive recognise the panel.
  ring.AddEvents(37);
  const auto id = archive->Store(CaptureOf(ring.Dump(true), 7300, 60)).readingId;

  // The last name used is a real panel of the same model, yet it must give way to the archive's
  // suggestion.
  const NamingProposal p = ProposeNaming(*archive, id, "Urząd Gminy");
  EXPECT_EQ(p.prefill, "Szpital Miejski, budynek B");
  EXPECT_EQ(p.message, "Ciąg dalszy historii: Szpital Miejski, budynek B, 37 nowych zdarzeń");
  // The suggested panel comes first, then the other 7300 panel. Apteka is left out because it is a
  // 7100.
  EXPECT_EQ(p.names, (std::vector<std::string>{"Szpital Miejski, budynek B", "Urząd Gminy"}));

  const NamingResult r = NameReading(*archive, id, p.prefill);
  EXPECT_TRUE(r.assigned);
  EXPECT_EQ(r.message, "Zapisano w obiekcie Szpital Miejski, budynek B: 37 nowych zdarzeń");
  // The 200 shared events are kept once: 200 + 37 = 237.
  EXPECT_EQ(archive->History("Szpital Miejski, budynek B")->events.size(), 237u);
}

// A new ring shares no events with a stored panel, so only the last name can fill the proposal.
// The list of names stays empty because the one stored panel is of another model.
TEST_P(NamingTest, WithoutASuggestionTheLastNameOfTheSameModelIsProposed) {
  auto archive = Open();
  TPanelRing small(52, 31);
  small.AddEvents(10);
  archive->Store(CaptureOf(small.Dump(), 7100, 0, "Apteka"));
  TPanelRing ring(121, 32);
  ring.AddEvents(80);
  const auto id = archive->Store(CaptureOf(ring.Dump(true), 7300, 10)).readingId;

  struct Case {
    const char* last;
    const char* prefill;
  };
  // A name no panel has yet is proposed as it is. Apteka belongs to a 7100 while the reading is
  // from a 7300, so proposing it would lead to a refusal; the field is left empty, as it is with
  // no last name.
  for (const Case& c : {Case{"Nowa szkoła", "Nowa szkoła"}, Case{"Apteka", ""}, Case{"", ""}}) {
    SCOPED_TRACE(c.last);
    const NamingProposal p = ProposeNaming(*archive, id, c.last);
    EXPECT_EQ(p.prefill, c.prefill);
    EXPECT_TRUE(p.message.empty()) << p.message;
    EXPECT_TRUE(p.names.empty());
  }
}

TEST_P(NamingTest, NamingAReadingThatDoesNotContinueThePanelTellsTheGapKind) {
  auto archive = Open();
  TPanelRing ring(121, 41);
  ring.AddEvents(100);
  archive->Store(CaptureOf(ring.Dump(true), 7300, 0, "Hala"));
  ring.AddEvents(700);  // round the ring: events lost between the readings
  const auto full = archive->Store(CaptureOf(ring.Dump(true), 7300, 60)).readingId;
  // After clearing, the dump holds just 5 events and none that Hala has. The reading is far from
  // full, so the gap is told as a discontinuity and not as an overflow.
  ring.Clear();
  ring.AddEvents(5);
  const auto cleared = archive->Store(CaptureOf(ring.Dump(true), 7300, 120)).readingId;

  NamingResult r = NameReading(*archive, full, "Hala");
  EXPECT_TRUE(r.assigned);
  EXPECT_EQ(r.message, GapMessage("Hala", GapKind::Overflow));
  // Comparing with GapMessage alone would pass even if both kinds had the same text; the word
  // looked for here and the one below keep the two messages apart.
  EXPECT_NE(r.message.find("zapełniła"), std::string::npos);
  r = NameReading(*archive, cleared, "Hala");
  EXPECT_TRUE(r.assigned);
  EXPECT_EQ(r.message, GapMessage("Hala", GapKind::Discontinuity));
  EXPECT_NE(r.message.find("skasowana"), std::string::npos);
}

TEST_P(NamingTest, RefusalsAreToldInPolishAndChangeNothing) {
  auto archive = Open();
  TPanelRing small(52, 51);
  small.AddEvents(10);
  archive->Store(CaptureOf(small.Dump(), 7100, 0, "Apteka"));
  TPanelRing ring(121, 52);
  ring.AddEvents(30);
  const auto id = archive->Store(CaptureOf(ring.Dump(true), 7300, 10)).readingId;
  std::vector<Byte> cut = ring.Dump(true);
  // Cut short, the dump can still be stored, but it is no complete reading and so cannot be given
  // to a panel.
  cut.resize(1000);
  const auto disturbed = archive->Store(CaptureOf(cut, 7300, 20)).readingId;

  NamingResult r = NameReading(*archive, id, "Apteka");
  EXPECT_FALSE(r.assigned);
  EXPECT_EQ(r.message, "Obiekt Apteka to KELVO 7100, a odczyt jest z KELVO 7300");
  r = NameReading(*archive, id, "");
  EXPECT_FALSE(r.assigned);
  EXPECT_EQ(r.message, "Podaj nazwę obiektu");
  r = NameReading(*archive, disturbed, "Hala");
  EXPECT_FALSE(r.assigned);
  // An id that no reading has must come back as an unassigned result; an exception here would fail
  // the test.
  r = NameReading(*archive, 9999, "Hala");
  EXPECT_FALSE(r.assigned);
  // Both readings are still waiting, and Hala was not created although two refused requests named
  // it.
  EXPECT_EQ(archive->UnassignedReadings().size(), 2u);
  EXPECT_FALSE(archive->FindPanel("Hala"));
}

INSTANTIATE_TEST_SUITE_P(Engines, NamingTest, test::EngineParams(), test::EngineParamName);

}  // namespace
}  // namespace kelvo::archive
