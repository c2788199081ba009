// The changes to the panels as commands: each refusal comes back as its
// outcome with its facts (and a Polish wording), changing nothing; what was
// done comes back with what changed.

#include "capture/panel_edits.h"

#include <gtest/gtest.h>

#include <functional>

#include "archive_fixture.h"
#include "panelring/panel_ring.h"
#include "presentation/archive_texts.h"

namespace kelvo::archive {
namespace {

using presentation::MergeMessage;
using presentation::RenameMessage;
using presentation::UnmergeMessage;

// As the panel is required here, each reading is assigned as it is stored, and the tests start
// from named panels. `minutes` counts from midnight UTC on 1 May 2026.
Capture CaptureOf(std::vector<Byte> raw, int model, int minutes, std::string panel) {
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

// Every panel with its readings, and the log's length: what a refusal
// must leave as it was.
std::string Snapshot(Archive& archive) {
  // Two log entries and a 7300 panel "Hala" with readings 1 and 2 give "2
  // changes;Hala=7300:1,2,;". A panel without readings still shows its name and model, so one that
  // was added, dropped or emptied changes the text. Event contents are not part of it.
  std::string s = std::to_string(archive.Changes().size()) + " changes;";
  for (const PanelInfo& p : archive.Panels()) {
    s += p.name + "=" + std::to_string(p.model) + ":";
    for (const ReadingInfo& r : archive.Readings(p.name)) s += std::to_string(r.id) + ",";
    s += ";";
  }
  return s;
}

// The archive the refusals are tried on:
//   "Szpital" (7300): its own reading and the one merge m1 moved from
//     "Szpital B" (kept, empty); that one since assigned to "Inny" (7300);
//   "Urząd" (7300) merged into "Szpital" (m2) and that undone (u2);
//   "Apteka" (7100), renamed from "Apteka stara" (change `renamed`).
struct Fixture {
  // Ids of log entries, known only once Fill() has run; the cases take them from here instead of
  // assuming numbers.
  std::int64_t m1 = 0, m2 = 0, u2 = 0, renamed = 0;
};

// The order of the steps matters: each one sets up a state that a later refusal depends on, and
// the rename comes last so that its log entry can be picked up from the front.
Fixture Fill(Archive& archive) {
  Fixture f;
  PanelRing a(121, 31), b(121, 32), c(121, 33), d(52, 34);
  a.AddEvents(30);
  b.AddEvents(20);
  c.AddEvents(10);
  d.AddEvents(5);
  archive.Store(CaptureOf(a.Dump(true), 7300, 0, "Szpital"));
  // Kept because the reading is assigned by its id after the merge has moved it out of "Szpital
  // B".
  const std::int64_t moved =
      archive.Store(CaptureOf(b.Dump(true), 7300, 10, "Szpital B")).readingId;
  archive.Store(CaptureOf(c.Dump(true), 7300, 20, "Urząd"));
  archive.Store(CaptureOf(d.Dump(), 7100, 30, "Apteka stara"));
  f.m1 = archive.MergePanels("Szpital B", "Szpital").change;
  // Takes the one reading that m1 moved away from "Szpital" again. This is what makes undoing m1
  // fail with MovedSince, and it gives "Inny" its single reading.
  archive.Assign(moved, "Inny");
  f.m2 = archive.MergePanels("Urząd", "Szpital").change;
  // The undo is a change with its own id, which the UndoneAlready refusal must name as `undoneBy`.
  f.u2 = archive.Unmerge(f.m2).change;
  archive.RenamePanel("Apteka stara", "Apteka");
  // The log lists the newest change first, so this has to be read straight after the rename,
  // before anything else is recorded.
  f.renamed = archive.Changes().front().id;
  return f;
}

struct RefusalCase {
  const char* name;
  // Takes the fixture as well as the archive, since the unmerge cases need change ids that exist
  // only at run time.
  std::function<EditResult(Archive&, const Fixture&)> edit;
  EditOutcome outcome;
  // The facts it carries, and its Polish wording.
  std::function<void(const EditResult&, const Fixture&)> check;
  // A function and not a plain string, because some wordings contain those change ids.
  std::function<std::string(const Fixture&)> message;
};

using PanelEditsTest = test::ArchiveTest;

// All cases run on one archive that is filled once. That works because a refusal changes nothing:
// if one case did alter the archive, the snapshots of the cases after it would differ too.
TEST_P(PanelEditsTest, EveryRefusalComesBackWithItsFactsAndChangesNothing) {
  auto archive = Open();
  const Fixture fixture = Fill(*archive);
  // The returned lambda outlives this call, so it must hold its own copies of `from` and `to`;
  // references to the parameters would dangle by the time the loop runs the edit.
  const auto rename = [](std::string from, std::string to) {
    return [=](Archive& a, const Fixture&) { return RenamePanel(a, from, to); };
  };
  const auto merge = [](std::string from, std::string into) {
    return [=](Archive& a, const Fixture&) { return MergePanels(a, from, into); };
  };
  const std::vector<RefusalCase> cases{
      {"rename onto blanks",
       rename("Szpital", "   "),
       EditOutcome::BadName,
       {},
       [](const Fixture&) {
         return "Nazwy nie zmieniono: nowa nazwa jest pusta, z samych odstępów albo zawiera "
                "niedozwolone znaki.";
       }},
      {"rename of a panel not there", rename("Nieznany", "Inna nazwa"), EditOutcome::NoSuchPanel,
       [](const EditResult& r, const Fixture&) { EXPECT_EQ(r.missing, "Nieznany"); },
       [](const Fixture&) { return "Obiektu „Nieznany” już nie ma w archiwum."; }},
      {"rename onto another model", rename("Szpital", "Apteka"), EditOutcome::OtherModel,
       [](const EditResult& r, const Fixture&) {
         // "Szpital" is a 7300 and "Apteka" a 7100, so the taken name leads to a plain refusal and
         // not to the offer of a merge.
         EXPECT_EQ(r.fromModel, 7300);
         EXPECT_EQ(r.intoModel, 7100);
       },
       [](const Fixture&) {
         return "Obiekt „Apteka” już istnieje i jest innego typu (KELVO 7100): nazwy nie "
                "zmieniono.";
       }},
      {"rename onto the same model", rename("Inny", "Szpital"), EditOutcome::MergeOffered,
       [](const EditResult& r, const Fixture&) {
         // Both panels are 7300, so the refusal carries what a merge would need: the two names,
         // the model and the one reading that "Inny" holds.
         EXPECT_EQ(r.from, "Inny");
         EXPECT_EQ(r.into, "Szpital");
         EXPECT_EQ(r.readings, 1u);
         EXPECT_EQ(r.fromModel, 7300);
       },
       [](const Fixture&) {
         return "Obiekt „Szpital” już istnieje: można połączyć z nim obiekt „Inny”.";
       }},
      {"merge of a panel not there", merge("Nieznany", "Szpital"), EditOutcome::NoSuchPanel,
       [](const EditResult& r, const Fixture&) { EXPECT_EQ(r.missing, "Nieznany"); },
       [](const Fixture&) {
         return "Nie połączono obiektów: obiektu „Nieznany” nie ma już w archiwum.";
       }},
      {"merge into a panel not there", merge("Szpital", "Nieznany"), EditOutcome::NoSuchPanel,
       [](const EditResult& r, const Fixture&) { EXPECT_EQ(r.missing, "Nieznany"); },
       [](const Fixture&) {
         // The wording is the same whichever side is absent, because it is built around `missing`
         // and not around the order of the arguments.
         return "Nie połączono obiektów: obiektu „Nieznany” nie ma już w archiwum.";
       }},
      {"merge into itself",
       merge("Szpital", "Szpital"),
       EditOutcome::SamePanel,
       {},
       [](const Fixture&) {
         return "Nie połączono obiektów: obiektu nie można połączyć z nim samym.";
       }},
      {"merge of two models", merge("Szpital", "Apteka"), EditOutcome::OtherModel,
       [](const EditResult& r, const Fixture&) {
         EXPECT_EQ(r.fromModel, 7300);
         EXPECT_EQ(r.intoModel, 7100);
       },
       [](const Fixture&) {
         return "Nie połączono obiektów: obiekt „Szpital” to KELVO 7300, a obiekt „Apteka” to "
                "KELVO 7100: połączyć można tylko obiekty jednego typu.";
       }},
      {"merge of an empty panel",
       merge("Szpital B", "Szpital"),
       EditOutcome::NothingToMerge,
       {},
       [](const Fixture&) {
         // "Szpital B" still exists after m1 took its only reading, so the outcome is
         // NothingToMerge and not NoSuchPanel.
         return "Nie połączono obiektów: obiekt „Szpital B” nie ma odczytów: nie ma czego "
                "łączyć.";
       }},
      {"unmerge of no change", [](Archive& a, const Fixture&) { return UnmergePanel(a, 9999); },
       EditOutcome::NoSuchChange,
       [](const EditResult& r, const Fixture&) { EXPECT_EQ(r.change, 9999); },
       [](const Fixture&) {
         return "Nie cofnięto połączenia nr 9999: w dzienniku zmian nie ma zmiany nr 9999.";
       }},
      {"unmerge of a rename",
       [](Archive& a, const Fixture& f) { return UnmergePanel(a, f.renamed); },
       EditOutcome::NotAMerge,
       [](const EditResult& r, const Fixture& f) {
         // `action` is the log's own word for the change; the Polish message puts it as "zmiana
         // nazwy obiektu".
         EXPECT_EQ(r.change, f.renamed);
         EXPECT_EQ(r.action, "rename");
       },
       [](const Fixture& f) {
         const std::string n = std::to_string(f.renamed);
         return "Nie cofnięto połączenia nr " + n + ": zmiana nr " + n +
                " to zmiana nazwy obiektu, a cofnąć można tylko połączenie obiektów.";
       }},
      {"unmerge undone already", [](Archive& a, const Fixture& f) { return UnmergePanel(a, f.m2); },
       EditOutcome::UndoneAlready,
       [](const EditResult& r, const Fixture& f) {
         EXPECT_EQ(r.change, f.m2);
         EXPECT_EQ(r.undoneBy, f.u2);
       },
       [](const Fixture& f) {
         return "Nie cofnięto połączenia nr " + std::to_string(f.m2) + ": połączenie nr " +
                std::to_string(f.m2) + " cofnięto już wcześniej (zmiana nr " +
                std::to_string(f.u2) + ").";
       }},
      {"unmerge of readings moved since",
       [](Archive& a, const Fixture& f) { return UnmergePanel(a, f.m1); }, EditOutcome::MovedSince,
       [](const EditResult& r, const Fixture& f) {
         // m1 moved one reading and that one is now in "Inny", so the count is 1. `into` is the
         // panel the reading must be assigned back to before the merge can be undone.
         EXPECT_EQ(r.change, f.m1);
         EXPECT_EQ(r.movedSince, 1u);
         EXPECT_EQ(r.into, "Szpital");
       },
       [](const Fixture& f) {
         return "Nie cofnięto połączenia nr " + std::to_string(f.m1) +
                ": od tego czasu przeniesiono 1 odczyt z tych, które trafiły do obiektu "
                "„Szpital”; najpierw przypisz je z powrotem do obiektu „Szpital”.";
       }},
  };
  // Taken after Fill() and before the first edit, so each case is compared with the same starting
  // state.
  const std::string before = Snapshot(*archive);
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const EditResult r = c.edit(*archive, fixture);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_FALSE(r.refusal.empty());  // the archive's own words, for the command line
    // Cases with no facts to check pass {}, and calling an empty std::function would throw
    // std::bad_function_call.
    if (c.check) c.check(r, fixture);
    const std::string name = c.name;
    // The first word of the case name picks the wording under test, and any name that starts with
    // neither "unmerge" nor "merge" falls through to RenameMessage. A new case must therefore be
    // named after its command.
    const std::string message = name.starts_with("unmerge") ? UnmergeMessage(r)
                                : name.starts_with("merge") ? MergeMessage(r)
                                                            : RenameMessage(r);
    EXPECT_EQ(message, c.message(fixture));
    EXPECT_EQ(Snapshot(*archive), before);
  }
}

TEST_P(PanelEditsTest, WhatWasDoneComesBackWithWhatChanged) {
  auto archive = Open();
  Fill(*archive);
  // The baseline for the rename below that must leave the log as long as it was.
  const std::size_t changes = archive->Changes().size();

  // The same name again: done, and nothing to record.
  EXPECT_TRUE(RenamePanel(*archive, "Szpital", "Szpital").Done());
  EXPECT_EQ(archive->Changes().size(), changes);

  // No panel has the new name yet, so this is a real rename, and the one reading of "Inny" goes
  // along with it.
  const EditResult renamed = RenamePanel(*archive, "Inny", "Szpital, budynek B");
  ASSERT_TRUE(renamed.Done());
  EXPECT_EQ(RenameMessage(renamed), "Zmieniono nazwę obiektu „Inny” na „Szpital, budynek B”.");
  EXPECT_EQ(archive->Readings("Szpital, budynek B").size(), 1u);

  const EditResult merged = MergePanels(*archive, "Szpital, budynek B", "Szpital");
  ASSERT_TRUE(merged.Done());
  EXPECT_EQ(merged.readings, 1u);
  // The id handed back is that of the newest log entry, the same number that the message prints
  // twice, once inside the command that undoes the merge.
  EXPECT_EQ(merged.change, archive->Changes().front().id);
  EXPECT_EQ(MergeMessage(merged),
            "Połączono: 1 odczyt z obiektu „Szpital, budynek B” w obiekcie "
            "„Szpital” (zmiana nr " +
                std::to_string(merged.change) + "; cofnięcie: kelvo-archive unmerge " +
                std::to_string(merged.change) + ").");

  const EditResult undone = UnmergePanel(*archive, merged.change);
  ASSERT_TRUE(undone.Done());
  // `from` and `into` follow the way the readings travel now, so they are swapped compared with
  // the merge.
  EXPECT_EQ(undone.from, "Szpital");
  EXPECT_EQ(undone.into, "Szpital, budynek B");
  // "Szpital" holds two readings at this point, its own and the merged one; the undo moves back
  // just the one that came with the merge.
  EXPECT_EQ(undone.readings, 1u);
  EXPECT_EQ(UnmergeMessage(undone),
            "Cofnięto połączenie: z obiektu „Szpital” do obiektu „Szpital, budynek B” "
            "przeniesiono z powrotem 1 odczyt (zmiana nr " +
                std::to_string(undone.change) + ").");
  EXPECT_EQ(archive->Readings("Szpital, budynek B").size(), 1u);
  // The undo is recorded as a further log entry that points to the merge through `undoes`; the
  // merge's entry is not what stands at the front any more.
  EXPECT_EQ(archive->Changes().front().undoes, merged.change);
}

// TEST_P bodies run only for the parameters listed here, so this line is what makes both tests run
// on the engines that EngineParams() gives.
INSTANTIATE_TEST_SUITE_P(Engines, PanelEditsTest, test::EngineParams(), test::EngineParamName);

}  // namespace
}  // namespace kelvo::archive
