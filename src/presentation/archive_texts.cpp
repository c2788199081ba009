/*
 * Builds the Polish sentences shown for readings, gaps, panel edits, open conditions and archive
 * failures from result structs filled elsewhere. The wording follows the outcome, with names and
 * counts put in, and CountOf picks the Polish plural form. Raw error texts go through
 * ArchiveCause, which reduces them to one of a few short causes by the words they hold, while the
 * notices keep the raw texts as details. Nothing is remembered between calls, so the functions may
 * be called in any order.
 */
#include "presentation/archive_texts.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "acquisition/panel_model.h"
#include "common/polish_plural.h"

namespace kelvo::presentation {

using kelvo::archive::GapKind;
using kelvo::archive::NamingOutcome;

// A number of no known model gives an empty optional, which has to be tested before Traits may
// read it.
std::string PanelModelName(int number) {
  const std::optional<kelvo::PanelModel> model = kelvo::PanelModelFromNumber(number);
  return model ? std::string(kelvo::Traits(*model).name) : "bez typu";
}

std::string VerdictLabel(kelvo::Verdict verdict) {
  switch (verdict) {
    case kelvo::Verdict::Complete:
      return "poprawny";
    case kelvo::Verdict::WrongLength:
      return "zła długość";
    case kelvo::Verdict::ChecksumFailure:
      return "zła suma kontrolna";
  }
  // Reached only by a value outside the cases above; a new verdict needs its own case or it is
  // shown as "?".
  return "?";
}

std::string NewEventsPhrase(std::size_t count) {
  return kelvo::CountOf(count, kelvo::kNewEventNoun);
}

// Here and in GapMessage, a kind other than Overflow gets the second text, so a new GapKind would
// be described as a cleared memory or another panel until both functions know it.
std::string GapRowText(GapKind kind) {
  return kind == GapKind::Overflow
             ? "PRZERWA: pamięć centrali zapełniła się od nowa, zdarzenia mogły przepaść"
             : "PRZERWA: pamięć centrali skasowana albo inna centrala";
}

// Has no closing full stop, because FiledMessage sets it after a semicolon while NamingMessage
// returns it on its own.
std::string GapMessage(const std::string& panel, GapKind kind) {
  if (kind == GapKind::Overflow)
    return "Przerwa w historii " + panel +
           ": od poprzedniego odczytu pamięć centrali zapełniła się od nowa, część zdarzeń mogła "
           "przepaść";
  return "Przerwa w historii " + panel +
         ": odczyt nie łączy się z poprzednim (pamięć centrali skasowana albo inna centrala)";
}

// One suggestion gives the panel and its count of new events; several give the names alone, so
// panels A and B make "Odczyt pasuje do kilku obiektów: A, B". Without suggestions the text stays
// empty.
std::string ProposalMessage(const kelvo::archive::NamingProposal& proposal) {
  const auto& suggestions = proposal.suggestions;
  if (suggestions.size() == 1)
    return "Ciąg dalszy historii: " + suggestions.front().panel + ", " +
           NewEventsPhrase(suggestions.front().newEvents);
  std::string message;
  if (suggestions.size() > 1) {
    message = "Odczyt pasuje do kilku obiektów:";
    for (std::size_t i = 0; i < suggestions.size(); ++i)
      message += (i == 0 ? " " : ", ") + suggestions[i].panel;
  }
  return message;
}

std::string NamingMessage(const kelvo::archive::NamingResult& result) {
  switch (result.outcome) {
    case NamingOutcome::Assigned:
      // A gap takes the place of the saved message, count of new events included. FiledMessage, by
      // contrast, gives both.
      if (result.gap) return GapMessage(result.panel, *result.gap);
      return "Zapisano w obiekcie " + result.panel + ": " + NewEventsPhrase(result.newEvents);
    case NamingOutcome::NoName:
      return "Podaj nazwę obiektu";
    case NamingOutcome::NoSuchReading:
      return "Nie ma odczytu " + std::to_string(result.readingId) + " w archiwum";
    case NamingOutcome::Disturbed:
      return "Zakłócony odczyt nie należy do historii żadnego obiektu";
    case NamingOutcome::OtherModel:
      return "Obiekt " + result.panel + " to KELVO " + std::to_string(result.panelModel) +
             ", a odczyt jest z KELVO " + std::to_string(result.readingModel);
    // Failed and Unavailable both shorten the raw error with ArchiveCause and differ only in the
    // words before it.
    case NamingOutcome::Failed:
      return "Nie zapisano: " + ArchiveCause(result.error);
    case NamingOutcome::Unavailable:
      return ArchiveUnavailable(ArchiveCause(result.error));
  }
  return {};
}

namespace {

using kelvo::archive::EditOutcome;
using kelvo::archive::EditResult;

// „NAME”: a panel's name as the window's texts quote it.
std::string InQuotes(const std::string& name) {
  return "„" + name + "”";
}

// A change of the log by what it did.
std::string ChangeActionName(const std::string& action) {
  // Actions are compared as exact lower-case strings. One that is not listed still gives a
  // readable sentence through "inna zmiana".
  if (action == "assign") return "przypisanie odczytu do obiektu";
  if (action == "rename") return "zmiana nazwy obiektu";
  if (action == "merge") return "połączenie obiektów";
  if (action == "unmerge") return "cofnięcie połączenia";
  return "inna zmiana";
}

// Why a change to the panels was refused or failed, in a few words.
std::string EditReason(const EditResult& r) {
  // The reason is a clause that the callers put after a colon and close with a full stop, so it
  // must not end with one itself. Done has no reason; the three callers deal with success before
  // they come here.
  switch (r.outcome) {
    case EditOutcome::Done:
      return {};
    case EditOutcome::BadName:
      return "nowa nazwa jest pusta, z samych odstępów albo zawiera niedozwolone znaki";
    case EditOutcome::NoSuchPanel:
      return "obiektu " + InQuotes(r.missing) + " nie ma już w archiwum";
    case EditOutcome::MergeOffered:
      return "obiekt " + InQuotes(r.into) + " już istnieje";
    case EditOutcome::OtherModel:
      return "obiekt " + InQuotes(r.from) + " to " + PanelModelName(r.fromModel) + ", a obiekt " +
             InQuotes(r.into) + " to " + PanelModelName(r.intoModel) +
             ": połączyć można tylko obiekty jednego typu";
    case EditOutcome::SamePanel:
      return "obiektu nie można połączyć z nim samym";
    case EditOutcome::NothingToMerge:
      return "obiekt " + InQuotes(r.from) + " nie ma odczytów: nie ma czego łączyć";
    case EditOutcome::NoSuchChange:
      return "w dzienniku zmian nie ma zmiany nr " + std::to_string(r.change);
    case EditOutcome::NotAMerge:
      return "zmiana nr " + std::to_string(r.change) + " to " + ChangeActionName(r.action) +
             ", a cofnąć można tylko połączenie obiektów";
    case EditOutcome::UndoneAlready:
      return "połączenie nr " + std::to_string(r.change) + " cofnięto już wcześniej (zmiana nr " +
             std::to_string(r.undoneBy) + ")";
    // The cast to an unsigned type needs a count of zero or more; a negative one would be shown as
    // a huge number.
    case EditOutcome::MovedSince:
      return "od tego czasu przeniesiono " +
             kelvo::CountOf(static_cast<std::uint64_t>(r.movedSince), kelvo::kReadingNoun) +
             " z tych, które trafiły do obiektu " + InQuotes(r.into) +
             "; najpierw przypisz je z powrotem do obiektu " + InQuotes(r.into);
    case EditOutcome::Refused:
      return "archiwum nie pozwoliło na tę zmianę";
    case EditOutcome::Unavailable:
      return ArchiveUnavailable(ArchiveCause(r.error));
  }
  return {};
}

}  // namespace

std::string RenameMessage(const EditResult& r) {
  switch (r.outcome) {
    case EditOutcome::Done:
      return "Zmieniono nazwę obiektu " + InQuotes(r.from) + " na " + InQuotes(r.into) + ".";
    case EditOutcome::NoSuchPanel:
      return "Obiektu " + InQuotes(r.missing) + " już nie ma w archiwum.";
    case EditOutcome::OtherModel:
      return "Obiekt " + InQuotes(r.into) + " już istnieje i jest innego typu (" +
             PanelModelName(r.intoModel) + "): nazwy nie zmieniono.";
    case EditOutcome::MergeOffered:
      return "Obiekt " + InQuotes(r.into) + " już istnieje: można połączyć z nim obiekt " +
             InQuotes(r.from) + ".";
    // NoSuchPanel, OtherModel and MergeOffered do not get to EditReason from here: the cases above
    // word them for a rename, while EditReason's versions of them serve merging and undoing.
    default:
      return "Nazwy nie zmieniono: " + EditReason(r) + ".";
  }
}

std::string MergeMessage(const EditResult& r) {
  if (r.Done()) {
    // The number is used twice, as the number of this change and inside the command that undoes
    // it, so the two must stay the same.
    const std::string change = std::to_string(r.change);
    return "Połączono: " +
           kelvo::CountOf(static_cast<std::uint64_t>(r.readings), kelvo::kReadingNoun) +
           " z obiektu " + InQuotes(r.from) + " w obiekcie " + InQuotes(r.into) + " (zmiana nr " +
           change + "; cofnięcie: kelvo-archive unmerge " + change + ").";
  }
  return "Nie połączono obiektów: " + EditReason(r) + ".";
}

// On success r.change is the number of the undo itself, on refusal that of the merge which was to
// be undone. Undoing merge 7 may thus report "zmiana nr 8", while a refusal speaks of "połączenia
// nr 7".
std::string UnmergeMessage(const EditResult& r) {
  if (r.Done()) {
    return "Cofnięto połączenie: z obiektu " + InQuotes(r.from) + " do obiektu " +
           InQuotes(r.into) + " przeniesiono z powrotem " +
           kelvo::CountOf(static_cast<std::uint64_t>(r.readings), kelvo::kReadingNoun) +
           " (zmiana nr " + std::to_string(r.change) + ").";
  }
  return "Nie cofnięto połączenia nr " + std::to_string(r.change) + ": " + EditReason(r) + ".";
}

std::string FiledMessage(const kelvo::archive::NamingResult& result) {
  std::string message = "Dopisano do: " + result.panel + ", " + NewEventsPhrase(result.newEvents);
  // With a gap the panel is named a second time, since GapMessage is worded to stand alone as
  // well.
  if (result.gap) message += "; " + GapMessage(result.panel, *result.gap);
  return message;
}

namespace {

using kelvo::insight::ConditionKind;

// Pairs a kind with the three forms its noun takes after a number, as in "1 alarm", "2 alarmy" and
// "5 alarmów".
struct KindNoun {
  ConditionKind kind;
  kelvo::PolishNoun noun;
};

// In the order the line names them: what keeps the panel from protecting
// first.
constexpr std::array<KindNoun, 6> kKindNouns{{
    {ConditionKind::Disablement, {"wyłączenie", "wyłączenia", "wyłączeń"}},
    {ConditionKind::Fault, {"uszkodzenie", "uszkodzenia", "uszkodzeń"}},
    {ConditionKind::Alarm, {"alarm", "alarmy", "alarmów"}},
    {ConditionKind::Test, {"test", "testy", "testów"}},
    {ConditionKind::Mode, {"tryb", "tryby", "trybów"}},
    {ConditionKind::Activation, {"zadziałanie", "zadziałania", "zadziałań"}},
}};

}  // namespace

// Counts state.open once for each table entry, so the table and not the panel's own list sets the
// order of the text. Two faults and one disablement give "Otwarte: 1 wyłączenie, 2 uszkodzenia". A
// kind without an entry in kKindNouns is not mentioned, so a new ConditionKind needs one there.
OpenSummary OpenConditionsSummary(const kelvo::insight::PanelState& state) {
  OpenSummary summary;
  std::string kinds;
  for (const KindNoun& k : kKindNouns) {
    const auto count = static_cast<std::uint64_t>(
        std::count_if(state.open.begin(), state.open.end(),
                      [&](const kelvo::insight::OpenCondition& c) { return c.kind == k.kind; }));
    if (count == 0) continue;
    // Set after the check for zero, so the flag is true exactly when the text names a disablement.
    if (k.kind == ConditionKind::Disablement) summary.disabled = true;
    kinds += (kinds.empty() ? "" : ", ") + kelvo::CountOf(count, k.noun);
  }
  summary.text = "Otwarte: " + (kinds.empty() ? std::string("nic") : kinds);
  return summary;
}

std::string UnassignedReadingsMessage(std::size_t count) {
  return kelvo::CountOf(count, kelvo::kReadingNoun) + " bez obiektu";
}

// Puts the cause in as it is. NamingMessage and EditReason pass it through ArchiveCause first,
// since the raw texts are in English.
std::string ArchiveUnavailable(std::string_view cause) {
  return "Archiwum niedostępne: " + std::string(cause);
}

namespace {

// Compares bytes exactly, so the text must already be in lower case and the words must be written
// that way too.
bool Says(const std::string& lower, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

// The causes of both failures, each once: "brak uprawnień do zapisu, brak
// miejsca na dysku".
std::string Causes(std::string_view archiveError, std::string_view spoolError) {
  std::string causes = ArchiveCause(archiveError);
  // An empty spool error has to be skipped: ArchiveCause would turn it into "błąd archiwum" and
  // add a cause that did not occur.
  if (!spoolError.empty()) {
    const std::string spool = ArchiveCause(spoolError);
    // Compares the Polish causes, not the raw texts: "disk is full" and "No space left on device"
    // both become "brak miejsca na dysku", which is then named once.
    if (spool != causes) causes += ", " + spool;
  }
  return causes;
}

// Joins the raw texts with a line break, which is put in only when both hold something, so that no
// blank line appears.
std::string Details(std::string_view archiveError, std::string_view spoolError) {
  std::string details(archiveError);
  if (spoolError.empty()) return details;
  if (!details.empty()) details += '\n';
  details += spoolError;
  return details;
}

}  // namespace

// Tries the groups from top to bottom and returns at the first hit, so their order decides for a
// text with words of two groups: "could not connect: password authentication failed" is put down
// to the password, not to the server. Words added here must be in lower case. A text that fits no
// group, an empty one included, becomes "błąd archiwum".
std::string ArchiveCause(std::string_view error) {
  std::string lower(error);
  // std::tolower is undefined for negative values other than EOF and char may be signed, hence the
  // way through unsigned char.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (Says(lower, {"authentication failed", "no password supplied", "role \""}))
    return "błędne hasło lub użytkownik";
  if (Says(lower, {"no space left", "disk is full", "disk quota exceeded"}))
    return "brak miejsca na dysku";
  if (Says(lower, {"read-only", "readonly", "permission denied", "access denied"}))
    return "brak uprawnień do zapisu";
  if (Says(lower, {"locked", "busy"})) return "archiwum zajęte przez inny program";
  if (Says(lower, {"damaged", "malformed", "not a database", "not an archive"}))
    return "archiwum uszkodzone";
  if (Says(lower, {"could not connect", "connection refused", "timeout", "timed out",
                   "server closed", "did not answer", "could not translate host name",
                   "no route to host", "network is unreachable"}))
    return "serwer archiwum niedostępny";
  return "błąd archiwum";
}

namespace {

// Captures held in memory only: how many, why, and where their copies are.
ArchiveNotice UnsavedNotice(std::size_t count, std::string_view archiveError,
                            std::string_view spoolError,
                            const std::vector<std::filesystem::path>& copies) {
  ArchiveNotice notice{count == 1
                           ? std::string("Odczyt NIE został zachowany: ")
                           : "Odczyty NIE zostały zachowane (" + std::to_string(count) + "): ",
                       Details(archiveError, spoolError), true};
  notice.text += Causes(archiveError, spoolError);
  // One reading with one copy gets the full path. Otherwise the line names only the folder of the
  // first copy, and the details list each path.
  if (count == 1 && copies.size() == 1) {
    notice.text += "; kopia: " + copies.front().string();
  } else if (!copies.empty()) {
    notice.text += "; kopie: " + copies.front().parent_path().string();
  }
  for (const std::filesystem::path& copy : copies) notice.details += "\nkopia: " + copy.string();
  // The comparison also keeps the unsigned subtraction from wrapping: 3 captures with 2 copies
  // leave 1 in memory only, and as many copies as captures add no line.
  if (copies.size() < count)
    notice.details += "\nbez kopii na dysku: " + std::to_string(count - copies.size()) +
                      " tylko w pamięci programu";
  return notice;
}

}  // namespace

// Goes from the best outcome to the worst: an archived reading gives an empty notice, a spooled
// one waits and is still marked as a failure, and what remains is held in memory only.
ArchiveNotice StoreNotice(const kelvo::archive::StoreOutcome& outcome) {
  if (outcome.archived) return {};
  if (outcome.spooled)
    return {"Odczyt zachowany w kolejce: " + ArchiveCause(outcome.error), outcome.error, true};
  // Holds at most one path, so UnsavedNotice shows it in full; with none, the details say that the
  // reading is only in memory.
  std::vector<std::filesystem::path> copies;
  if (outcome.copy) copies.push_back(outcome.copy->raw);
  return UnsavedNotice(1, outcome.error, outcome.spoolError, copies);
}

// Captures held only in memory come first: while there are some, the counts of archived and
// spooled readings are not mentioned. A retry with nothing held, spooled or archived gives an
// empty notice.
ArchiveNotice RetryNotice(const kelvo::archive::RetryOutcome& outcome) {
  if (outcome.held > 0)
    return UnsavedNotice(outcome.held, outcome.error, outcome.spoolError, outcome.copies);
  const std::string reached =
      "Odczyty z kolejki trafiły do archiwum: " + std::to_string(outcome.archived);
  // Anything still waiting makes the notice a failure, even when other readings got through. With
  // 2 archived, 1 spooled and the error "database is locked" the text is "Odczyty z kolejki
  // trafiły do archiwum: 2; w kolejce czeka: 1 odczyt (archiwum zajęte przez inny program)". With
  // none archived the sentence starts at "W kolejce", hence the capital letter.
  if (outcome.spooled > 0)
    return {(outcome.archived > 0 ? reached + "; " : std::string()) +
                (outcome.archived > 0 ? "w" : "W") + std::string(" kolejce czeka: ") +
                kelvo::CountOf(outcome.spooled, kelvo::kReadingNoun) +
                (outcome.error.empty() ? "" : " (" + ArchiveCause(outcome.error) + ")"),
            Details(outcome.error, outcome.spoolError), true};
  if (outcome.archived > 0) return {reached, reached, false};
  return {};
}

std::string HeldAtExitMessage(const kelvo::archive::HeldCapture& held) {
  const std::string reading = "odczyt z " + kelvo::archive::FormatUtc(held.capture.receivedUtc) +
                              " NIE został zachowany w archiwum ani w kolejce";
  // Both names of the copy are given, the raw file and the one meant for the spool. Without a copy
  // the capture ends with the program, and the text says that it is lost.
  if (held.copy)
    return reading + "; kopia: " + held.copy->raw.string() +
           " (do kolejki: " + held.copy->spoolFile.string() + ")";
  return reading + " i nie ma jego kopii na dysku: przepadł";
}

}  // namespace kelvo::presentation
