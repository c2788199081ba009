// The window's Polish texts about the archive: number forms, what a naming
// proposal and a naming came to, and what became of a reading not archived.

#include "presentation/archive_texts.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

using kelvo::presentation::ArchiveCause;
using kelvo::presentation::ArchiveNotice;
using kelvo::presentation::FiledMessage;
using kelvo::presentation::GapMessage;
using kelvo::presentation::NamingMessage;
using kelvo::presentation::NewEventsPhrase;
using kelvo::presentation::OpenConditionsSummary;
using kelvo::presentation::OpenSummary;
using kelvo::presentation::ProposalMessage;
using kelvo::presentation::RetryNotice;
using kelvo::presentation::StoreNotice;
using kelvo::presentation::UnassignedReadingsMessage;

namespace {

using kelvo::archive::GapKind;
using kelvo::archive::NamingOutcome;
using kelvo::archive::NamingProposal;
using kelvo::archive::NamingResult;

// One count and the full phrase expected for it. The count also becomes the test's name in the
// table below, so a count listed twice would give two tests the same name, which GoogleTest
// rejects.
struct PhraseCase {
  std::size_t count;
  const char* text;
};
class NewEventsPhraseTest : public ::testing::TestWithParam<PhraseCase> {};
TEST_P(NewEventsPhraseTest, PolishNumberForms) {
  EXPECT_EQ(NewEventsPhrase(GetParam().count), GetParam().text);
}
// The counts reach each Polish number form. 1 takes the singular; 2, 4 and 22 take the form for
// endings 2 to 4; 0, 5 and 37 take the "nowych zdarzeń" form. The last two digits decide before
// the last one does: 12, 14, 112 and 512 end in 2 or 4 but still take the form of 5, so a rule
// that looks at the last digit alone would fail here.
INSTANTIATE_TEST_SUITE_P(
    Counts, NewEventsPhraseTest,
    ::testing::Values(PhraseCase{0, "0 nowych zdarzeń"}, PhraseCase{1, "1 nowe zdarzenie"},
                      PhraseCase{2, "2 nowe zdarzenia"}, PhraseCase{4, "4 nowe zdarzenia"},
                      PhraseCase{5, "5 nowych zdarzeń"}, PhraseCase{12, "12 nowych zdarzeń"},
                      PhraseCase{14, "14 nowych zdarzeń"}, PhraseCase{22, "22 nowe zdarzenia"},
                      PhraseCase{37, "37 nowych zdarzeń"}, PhraseCase{112, "112 nowych zdarzeń"},
                      PhraseCase{512, "512 nowych zdarzeń"}),
    [](const auto& info) { return std::to_string(info.param.count); });

// A naming's result and the message expected for it. The name becomes part of the test's name, so
// it has to be unique in the table and made of letters, digits or underscores.
struct NamingCase {
  const char* name;
  NamingResult result;
  const char* text;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NamingCase. Without it a failing parameter would be printed as the raw bytes of the struct.
void PrintTo(const NamingCase& c, std::ostream* os) {
  *os << c.name;
}

// Fills the same fields whatever the outcome, so each expected text also shows what the message
// leaves out. For example, the result for NoName carries 37 new events and an error, yet the
// message must mention neither.
NamingResult Result(NamingOutcome outcome, std::string panel = "Hala") {
  NamingResult r;
  r.outcome = outcome;
  r.panel = std::move(panel);
  r.readingId = 42;
  // The two models differ so that a swap would show: the OtherModel case expects the panel to be
  // the 7100 and the reading to come from the 7300.
  r.readingModel = 7300;
  r.panelModel = 7100;
  r.newEvents = 37;
  // The raw English error that the Failed and Unavailable cases expect to see shortened to "brak
  // miejsca na dysku"; no expected text repeats the path or the English words.
  r.error = "archive /x/archive.sqlite: the disk is full";
  return r;
}

// An assigned reading of the panel "Hala" that did not join the history before it. It keeps the 37
// new events from Result, which lets the table show that the gap's text takes the place of the
// count.
NamingResult WithGap(GapKind kind) {
  NamingResult r = Result(NamingOutcome::Assigned);
  r.gap = kind;
  return r;
}

class NamingMessageTest : public ::testing::TestWithParam<NamingCase> {};
TEST_P(NamingMessageTest, SaysWhatNamingCameTo) {
  EXPECT_EQ(NamingMessage(GetParam().result), GetParam().text);
}
// Assigned has two shapes. Without a gap the message gives the panel and the number of new events;
// with one, the "Przerwa w historii" sentence replaces that line entirely, and its wording depends
// on the kind of gap. Failed and Unavailable get the same error and differ in their opening words
// alone.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, NamingMessageTest,
    ::testing::Values(
        NamingCase{"Assigned", Result(NamingOutcome::Assigned, "Szpital Miejski, budynek B"),
                   "Zapisano w obiekcie Szpital Miejski, budynek B: 37 nowych zdarzeń"},
        NamingCase{"AssignedAfterOverflow", WithGap(GapKind::Overflow),
                   "Przerwa w historii Hala: od poprzedniego odczytu pamięć centrali zapełniła "
                   "się od nowa, część zdarzeń mogła przepaść"},
        NamingCase{"AssignedAfterDiscontinuity", WithGap(GapKind::Discontinuity),
                   "Przerwa w historii Hala: odczyt nie łączy się z poprzednim (pamięć centrali "
                   "skasowana albo inna centrala)"},
        NamingCase{"NoName", Result(NamingOutcome::NoName, ""), "Podaj nazwę obiektu"},
        NamingCase{"NoSuchReading", Result(NamingOutcome::NoSuchReading),
                   "Nie ma odczytu 42 w archiwum"},
        NamingCase{"Disturbed", Result(NamingOutcome::Disturbed),
                   "Zakłócony odczyt nie należy do historii żadnego obiektu"},
        NamingCase{"OtherModel", Result(NamingOutcome::OtherModel, "Apteka"),
                   "Obiekt Apteka to KELVO 7100, a odczyt jest z KELVO 7300"},
        NamingCase{"Failed", Result(NamingOutcome::Failed), "Nie zapisano: brak miejsca na dysku"},
        NamingCase{"Unavailable", Result(NamingOutcome::Unavailable),
                   "Archiwum niedostępne: brak miejsca na dysku"}),
    [](const auto& info) { return std::string(info.param.name); });

// The number of suggestions picks the wording: none gives an empty text, one is named as the
// history being continued, together with its new events, and two are listed by name as panels the
// reading fits.
TEST(ProposalMessageTest, NamesTheHistoryOrThePanelsTheReadingFits) {
  NamingProposal p;
  EXPECT_EQ(ProposalMessage(p), "");
  // Of the suggestion's two numbers the message shows the last: 37 appears as "37 nowych zdarzeń",
  // while 200 is in neither expected text.
  p.suggestions = {{"Szpital Miejski, budynek B", 200, 37}};
  EXPECT_EQ(ProposalMessage(p),
            "Ciąg dalszy historii: Szpital Miejski, budynek B, 37 nowych zdarzeń");
  // With a second suggestion the count goes away, although both entries carry the same 37. The
  // names follow the order of the vector.
  p.suggestions.push_back({"Urząd Gminy", 200, 37});
  EXPECT_EQ(ProposalMessage(p),
            "Odczyt pasuje do kilku obiektów: Szpital Miejski, budynek B, Urząd Gminy");
}

// The libraries' own texts (SQLite, libpq, the file system through the
// spool), as the archive passes them on, and the short cause shown.
struct CauseCase {
  const char* name;
  // The whole error, led by the archive's location or by the word "spool", so the cause has to be
  // recognised inside the text rather than at its start.
  const char* error;
  const char* cause;
};
// Prints the case by name, as for NamingCase; the default output would be the bytes of three
// pointers.
void PrintTo(const CauseCase& c, std::ostream* os) {
  *os << c.name;
}
class ArchiveCauseTest : public ::testing::TestWithParam<CauseCase> {};
TEST_P(ArchiveCauseTest, NamesTheCauseInShortPolish) {
  EXPECT_EQ(ArchiveCause(GetParam().error), GetParam().cause);
}
// Several wordings lead to one cause, and shared words must not mislead: "database or disk is
// full" means no space, while "database disk image is malformed" means damage, though both speak
// of a database and a disk. Likewise "failed" occurs both in a refused connection and in a wrong
// password. A text that matches nothing, and an empty one, end in the general "błąd archiwum".
INSTANTIATE_TEST_SUITE_P(
    Errors, ArchiveCauseTest,
    ::testing::Values(
        CauseCase{"ConnectionRefused",
                  "archive postgresql://localhost:1/kelvo: connection to server at "
                  "\"localhost\" (127.0.0.1), port 1 failed: Connection refused",
                  "serwer archiwum niedostępny"},
        CauseCase{"CouldNotConnect",
                  "archive postgresql://db/kelvo: could not connect to server: No such file",
                  "serwer archiwum niedostępny"},
        CauseCase{"Timeout", "archive postgresql://10.0.0.9/kelvo: timeout expired",
                  "serwer archiwum niedostępny"},
        CauseCase{"ServerClosed",
                  "archive postgresql://db/kelvo: server closed the connection unexpectedly",
                  "serwer archiwum niedostępny"},
        CauseCase{"NoAnswer",
                  "archive postgresql://db/kelvo: the server did not answer within 30 s",
                  "serwer archiwum niedostępny"},
        CauseCase{"DiskFull",
                  "archive /x/archive.sqlite: the disk is full (database or disk is full)",
                  "brak miejsca na dysku"},
        CauseCase{"NoSpaceInSpool",
                  "spool: cannot write /s/a.kelvo-spool: write: No space left on device",
                  "brak miejsca na dysku"},
        CauseCase{"ReadOnly",
                  "archive /x/archive.sqlite: the archive is on a read-only file system",
                  "brak uprawnień do zapisu"},
        CauseCase{"ReadonlyDatabase",
                  "archive /x/a.sqlite: the archive is read-only (attempt to write a readonly "
                  "database)",
                  "brak uprawnień do zapisu"},
        CauseCase{"PermissionDenied", "spool: cannot create the folder /s/spool: Permission denied",
                  "brak uprawnień do zapisu"},
        CauseCase{"Locked",
                  "archive /x/a.sqlite: the archive is locked by another program (database is "
                  "locked)",
                  "archiwum zajęte przez inny program"},
        CauseCase{"Busy", "archive /x/a.sqlite: database is busy",
                  "archiwum zajęte przez inny program"},
        CauseCase{"Authentication",
                  "archive postgresql://u@db/kelvo: FATAL:  password authentication failed for "
                  "user \"u\"",
                  "błędne hasło lub użytkownik"},
        CauseCase{"Malformed", "archive /x/a.sqlite: database disk image is malformed",
                  "archiwum uszkodzone"},
        CauseCase{"NotADatabase",
                  "archive /x/a.sqlite: the archive file is damaged or not an archive (file is "
                  "not a database)",
                  "archiwum uszkodzone"},
        CauseCase{"Unknown", "archive /x/a.sqlite: something else went wrong", "błąd archiwum"},
        CauseCase{"Empty", "", "błąd archiwum"}),
    [](const auto& info) { return std::string(info.param.name); });

// Goes through three fates of a reading: kept in the queue, held in memory because the queue
// failed too, and archived. The first two are failures, even though a queued reading is kept.
TEST(StoreNoticeTest, SaysWhereTheReadingIsAndNeverMore) {
  using kelvo::archive::StoreOutcome;
  StoreOutcome spooled;
  spooled.error = "archive /x/a.sqlite: the archive is on a read-only file system";
  // The queue file's path must stay out of the notice: the text is compared in full, and the
  // details have to equal the archive's error exactly.
  spooled.spooled = "/s/20260301T000100.000Z-0123456789abcdef.kelvo-spool";
  ArchiveNotice notice = StoreNotice(spooled);
  EXPECT_EQ(notice.text, "Odczyt zachowany w kolejce: brak uprawnień do zapisu");
  EXPECT_EQ(notice.details, spooled.error);
  EXPECT_TRUE(notice.failure);

  StoreOutcome held;
  held.error = spooled.error;
  // Both errors are now set, and the text gives their short causes in a fixed order, the archive's
  // first: the read-only file system becomes "brak uprawnień do zapisu", the full device "brak
  // miejsca na dysku".
  held.spoolError = "spool: cannot write /s/x.kelvo-spool: write: No space left on device";
  held.held = true;
  notice = StoreNotice(held);
  EXPECT_EQ(notice.text,
            "Odczyt NIE został zachowany: brak uprawnień do zapisu, brak miejsca na dysku");
  // The details are searched for parts rather than compared whole, so their layout may change as
  // long as both raw errors and the warning that the reading is in memory only remain.
  EXPECT_NE(notice.details.find(held.error), std::string::npos) << notice.details;
  EXPECT_NE(notice.details.find(held.spoolError), std::string::npos) << notice.details;
  EXPECT_NE(notice.details.find("tylko w pamięci"), std::string::npos) << notice.details;
  // A copy does not turn the outcome into a success: the text still says "NIE", the failure flag
  // stays set, and the first of the two paths, the .bin file, is added at the end.
  held.copy = kelvo::archive::UnsavedCopy{"/run/user/1000/kelvo/kelvo-unsaved-X.bin",
                                          "/run/user/1000/kelvo/kelvo-unsaved-X.kelvo-spool"};
  notice = StoreNotice(held);
  EXPECT_EQ(notice.text,
            "Odczyt NIE został zachowany: brak uprawnień do zapisu, brak miejsca na dysku; "
            "kopia: /run/user/1000/kelvo/kelvo-unsaved-X.bin");
  EXPECT_TRUE(notice.failure);

  // An empty text is how the function says there is nothing to tell, so an archived reading yields
  // no message.
  StoreOutcome archived;
  archived.archived = true;
  EXPECT_EQ(StoreNotice(archived).text, "");
}

// One outcome object is filled step by step and earlier fields stay set, so the order of the
// assignments matters: each check sees everything assigned above it.
TEST(RetryNoticeTest, SaysWhatWentInAndWhatStillWaits) {
  kelvo::archive::RetryOutcome r;
  EXPECT_EQ(RetryNotice(r).text, "");
  r.archived = 3;
  EXPECT_EQ(RetryNotice(r).text, "Odczyty z kolejki trafiły do archiwum: 3");
  EXPECT_FALSE(RetryNotice(r).failure);
  // Readings still waiting turn the notice into a failure, although three went in. Both facts
  // share one text, and the cause in brackets comes from the error by the same short wording as in
  // ArchiveCause.
  r.spooled = 2;
  r.error = "archive postgresql://db/kelvo: timeout expired";
  EXPECT_EQ(RetryNotice(r).text,
            "Odczyty z kolejki trafiły do archiwum: 3; w kolejce czeka: 2 odczyty (serwer "
            "archiwum niedostępny)");
  EXPECT_TRUE(RetryNotice(r).failure);
  // Readings that could not be kept push the rest aside: archived is still 3 and spooled still 2,
  // but the expected text no longer mentions the archive's gains or the queue.
  r.held = 2;
  r.spoolError = "spool: cannot write /s/x: write: No space left on device";
  // Both copies lie in one folder, so the text names "/r/kelvo" once instead of listing the two
  // files.
  r.copies = {"/r/kelvo/kelvo-unsaved-A.bin", "/r/kelvo/kelvo-unsaved-B.bin"};
  EXPECT_EQ(RetryNotice(r).text,
            "Odczyty NIE zostały zachowane (2): serwer archiwum niedostępny, brak miejsca na "
            "dysku; kopie: /r/kelvo");
  EXPECT_TRUE(RetryNotice(r).failure);
}

TEST(FiledMessageTest, NamesThePanelTheNewEventsAndAGap) {
  NamingResult r;
  r.outcome = NamingOutcome::Assigned;
  r.panel = "Szkoła";
  r.newEvents = 20;
  EXPECT_EQ(FiledMessage(r), "Dopisano do: Szkoła, 20 nowych zdarzeń");
  // The same result with a count of 1 and a gap. Unlike NamingMessage, which lets the gap replace
  // the count, this message keeps "1 nowe zdarzenie" and appends the gap after a semicolon. The
  // expected text is built with GapMessage, so the two wordings cannot drift apart.
  r.newEvents = 1;
  r.gap = GapKind::Overflow;
  EXPECT_EQ(FiledMessage(r),
            "Dopisano do: Szkoła, 1 nowe zdarzenie; " + GapMessage("Szkoła", GapKind::Overflow));
}

// Kinds counted in the line's order with their number forms; red only when
// something is switched off.
TEST(OpenConditionsSummaryTest, CountsEachKindInPolish) {
  using kelvo::insight::ConditionKind;
  const ConditionKind D = ConditionKind::Disablement, F = ConditionKind::Fault,
                      T = ConditionKind::Test, A = ConditionKind::Alarm, M = ConditionKind::Mode,
                      Z = ConditionKind::Activation;
  struct Case {
    std::vector<ConditionKind> open;
    const char* text;
    // Expected to be true exactly where the list holds a disablement; faults and alarms alone
    // leave it false.
    bool disabled;
  };
  // The order of kinds in the text does not follow the order in which they are open: {F, D, D}
  // still names the two disablements before the fault, and {T, T, A} puts the alarm first. Kinds
  // with nothing open are left out, and an empty list reads "nic". The counts 1, 2, 5 and 12 reach
  // the number forms.
  const std::vector<Case> cases = {
      {{}, "Otwarte: nic", false},
      {{F, D, D}, "Otwarte: 2 wyłączenia, 1 uszkodzenie", true},
      {{D}, "Otwarte: 1 wyłączenie", true},
      {{D, D, D, D, D}, "Otwarte: 5 wyłączeń", true},
      {{F, F, F, F, F, F, F, F, F, F, F, F}, "Otwarte: 12 uszkodzeń", false},
      {{T, T, A}, "Otwarte: 1 alarm, 2 testy", false},
      {{T, T, T, T, T, A, A, A, A, A}, "Otwarte: 5 alarmów, 5 testów", false},
      {{Z, M, M, Z}, "Otwarte: 2 tryby, 2 zadziałania", false},
      {{M, M, M, M, M, Z, Z, Z, Z, Z}, "Otwarte: 5 trybów, 5 zadziałań", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    kelvo::insight::PanelState state;
    for (ConditionKind kind : c.open) {
      // Just the kind is set, as the summary expected here names no subject, event or time.
      kelvo::insight::OpenCondition condition;
      condition.kind = kind;
      state.open.push_back(condition);
    }
    const OpenSummary summary = OpenConditionsSummary(state);
    EXPECT_EQ(summary.text, c.text);
    EXPECT_EQ(summary.disabled, c.disabled);
  }
}

// The same three-way choice as for new events, with another noun: 12 takes "odczytów" although it
// ends in 2, while 22 goes back to "odczyty".
TEST(UnassignedReadingsMessageTest, PolishNumberForms) {
  for (const auto& [count, text] :
       std::vector<std::pair<std::size_t, const char*>>{{1, "1 odczyt bez obiektu"},
                                                        {2, "2 odczyty bez obiektu"},
                                                        {4, "4 odczyty bez obiektu"},
                                                        {5, "5 odczytów bez obiektu"},
                                                        {12, "12 odczytów bez obiektu"},
                                                        {22, "22 odczyty bez obiektu"}})
    EXPECT_EQ(UnassignedReadingsMessage(count), text);
}

}  // namespace
