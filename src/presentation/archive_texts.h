#pragma once
// The Polish texts (UTF-8) the window shows about the archive: readings,
// gaps, the continuation of a history, naming a reading's panel, an archive
// that cannot be reached, a reading that could not be archived.

#include <cstddef>
#include <string>
#include <string_view>

#include "capture/archiver.h"
#include "capture/naming.h"
#include "capture/panel_edits.h"
#include "insight/panel_state.h"

namespace kelvo::presentation {

// A panel's model as every view names it: "KELVO 7300" (the model's traits,
// acquisition/panel_model.h); "bez typu" for a panel of no known model.
std::string PanelModelName(int number);

// "poprawny", "zła długość", "zła suma kontrolna".
std::string VerdictLabel(kelvo::Verdict verdict);

// "1 nowe zdarzenie", "3 nowe zdarzenia", "37 nowych zdarzeń".
std::string NewEventsPhrase(std::size_t count);

// The gap row of a history list, in plain words.
std::string GapRowText(kelvo::archive::GapKind kind);

// What a gap before a reading's events means, for the panel named.
std::string GapMessage(const std::string& panel, kelvo::archive::GapKind kind);

// What the naming field says about a reading just archived: the history it
// continues ("Ciąg dalszy historii: NAME, 37 nowych zdarzeń"), the panels it
// fits equally well, or nothing.
std::string ProposalMessage(const kelvo::archive::NamingProposal& proposal);

// What naming a reading came to, or why it was refused; an archive's
// failure by its Polish cause (ArchiveCause).
std::string NamingMessage(const kelvo::archive::NamingResult& result);

// What renaming a panel came to: "Zmieniono nazwę obiektu „A” na „B”.", or
// why not, in Polish ("Obiekt „B” już istnieje i jest innego typu (KELVO
// 7100): nazwy nie zmieniono."). MergeOffered: that the two can be merged.
std::string RenameMessage(const kelvo::archive::EditResult& result);

// What merging two panels came to: "Połączono: 1 odczyt z obiektu „A” w
// obiekcie „B” (zmiana nr 7; cofnięcie: kelvo-archive unmerge 7).", or
// "Nie połączono obiektów: " and why.
std::string MergeMessage(const kelvo::archive::EditResult& result);

// What undoing a merge came to: "Cofnięto połączenie: z obiektu „B” do
// obiektu „A” przeniesiono z powrotem 1 odczyt (zmiana nr 8).", or "Nie
// cofnięto połączenia nr 7: " and why.
std::string UnmergeMessage(const kelvo::archive::EditResult& result);

// A reading filed by itself to the one panel whose history it continues:
// "Dopisano do: NAME, 20 nowych zdarzeń"; the gap before its events, if any.
std::string FiledMessage(const kelvo::archive::NamingResult& result);

// What is open at a panel, kind by kind: "Otwarte: 2 wyłączenia,
// 1 uszkodzenie", or "Otwarte: nic". `disabled`: something is switched off,
// which the window shows in red.
struct OpenSummary {
  std::string text;
  bool disabled = false;
};
OpenSummary OpenConditionsSummary(const kelvo::insight::PanelState& state);

// Complete readings the archive holds in no panel: "1 odczyt bez obiektu",
// "5 odczytów bez obiektu".
std::string UnassignedReadingsMessage(std::size_t count);

// "Archiwum niedostępne: " and why (the archive's message).
std::string ArchiveUnavailable(std::string_view cause);

// A short Polish cause for an error text of the archive or the spool (the
// library's English words): "serwer archiwum niedostępny", "brak miejsca na
// dysku", "brak uprawnień do zapisu", "archiwum zajęte przez inny program",
// "błędne hasło lub użytkownik", "archiwum uszkodzone", else "błąd archiwum".
std::string ArchiveCause(std::string_view error);

// What the window says about a reading or the readings waiting: a short
// text that fits one line of the bar (more only for a copy's path), and the
// whole story (the libraries' own texts) for its tooltip.
struct ArchiveNotice {
  std::string text;     // empty: nothing to say
  std::string details;  // the tooltip
  bool failure = false;
};

// A capture that was not archived: waiting in the spool ("Odczyt zachowany
// w kolejce: …"), or kept nowhere but in memory ("Odczyt NIE został
// zachowany: …" and where its copy is).
ArchiveNotice StoreNotice(const kelvo::archive::StoreOutcome& outcome);

// What a retry came to: readings that reached the archive ("Odczyty z
// kolejki trafiły do archiwum: N"), or those still waiting and why.
ArchiveNotice RetryNotice(const kelvo::archive::RetryOutcome& outcome);

// For the log at the program's end: a capture still held in memory only,
// and where its copy is (or that there is none).
std::string HeldAtExitMessage(const kelvo::archive::HeldCapture& held);

}  // namespace kelvo::presentation
