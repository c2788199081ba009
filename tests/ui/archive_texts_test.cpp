// The window's Polish texts about the archive: number forms, and what a
// naming proposal and a naming came to.

#include "ui/archive_texts.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using kelvo::archive::GapKind;
using kelvo::archive::NamingOutcome;
using kelvo::archive::NamingProposal;
using kelvo::archive::NamingResult;

struct PhraseCase {
  std::size_t count;
  const char* text;
};
class NewEventsPhraseTest : public ::testing::TestWithParam<PhraseCase> {};
TEST_P(NewEventsPhraseTest, PolishNumberForms) {
  EXPECT_EQ(NewEventsPhrase(GetParam().count), GetParam().text);
}
INSTANTIATE_TEST_SUITE_P(
    Counts, NewEventsPhraseTest,
    ::testing::Values(PhraseCase{0, "0 nowych zdarzeń"}, PhraseCase{1, "1 nowe zdarzenie"},
                      PhraseCase{2, "2 nowe zdarzenia"}, PhraseCase{4, "4 nowe zdarzenia"},
                      PhraseCase{5, "5 nowych zdarzeń"}, PhraseCase{12, "12 nowych zdarzeń"},
                      PhraseCase{14, "14 nowych zdarzeń"}, PhraseCase{22, "22 nowe zdarzenia"},
                      PhraseCase{37, "37 nowych zdarzeń"}, PhraseCase{112, "112 nowych zdarzeń"},
                      PhraseCase{512, "512 nowych zdarzeń"}),
    [](const auto& info) { return std::to_string(info.param.count); });

struct NamingCase {
  const char* name;
  NamingResult result;
  const char* text;
};
void PrintTo(const NamingCase& c, std::ostream* os) {
  *os << c.name;
}

NamingResult Result(NamingOutcome outcome, std::string panel = "Hala") {
  NamingResult r;
  r.outcome = outcome;
  r.panel = std::move(panel);
  r.readingId = 42;
  r.readingModel = 7300;
  r.panelModel = 7100;
  r.newEvents = 37;
  r.error = "archive /x/archive.sqlite: the disk is full";
  return r;
}

NamingResult WithGap(GapKind kind) {
  NamingResult r = Result(NamingOutcome::Assigned);
  r.gap = kind;
  return r;
}

class NamingMessageTest : public ::testing::TestWithParam<NamingCase> {};
TEST_P(NamingMessageTest, SaysWhatNamingCameTo) {
  EXPECT_EQ(NamingMessage(GetParam().result), GetParam().text);
}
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
        NamingCase{"Failed", Result(NamingOutcome::Failed),
                   "Nie zapisano: archive /x/archive.sqlite: the disk is full"},
        NamingCase{"Unavailable", Result(NamingOutcome::Unavailable),
                   "Archiwum niedostępne: archive /x/archive.sqlite: the disk is full"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProposalMessageTest, NamesTheHistoryOrThePanelsTheReadingFits) {
  NamingProposal p;
  EXPECT_EQ(ProposalMessage(p), "");
  p.suggestions = {{"Szpital Miejski, budynek B", 200, 37}};
  EXPECT_EQ(ProposalMessage(p),
            "Ciąg dalszy historii: Szpital Miejski, budynek B, 37 nowych zdarzeń");
  p.suggestions.push_back({"Urząd Gminy", 200, 37});
  EXPECT_EQ(ProposalMessage(p),
            "Odczyt pasuje do kilku obiektów: Szpital Miejski, budynek B, Urząd Gminy");
}

}  // namespace
