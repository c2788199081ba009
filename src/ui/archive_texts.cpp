/*
 * Builds the Polish sentences about archive results from plain values and keeps no state.
 * `ProposalMessage` and `NamingMessage` put the longer sentences together from `NewEventsPhrase`,
 * `GapMessage` and `ArchiveUnavailable`. Panel names and error texts go in unchanged.
 */
#include "ui/archive_texts.h"

using kelvo::archive::GapKind;
using kelvo::archive::NamingOutcome;

std::string VerdictLabel(kelvo::Verdict verdict) {
  switch (verdict) {
    case kelvo::Verdict::Complete:
      return "poprawny";
    case kelvo::Verdict::WrongLength:
      return "zła długość";
    case kelvo::Verdict::ChecksumFailure:
      return "zła suma kontrolna";
  }
  // Reached when the value is none of the enumerators above.
  return "?";
}

std::string NewEventsPhrase(std::size_t count) {
  // Polish takes "nowe zdarzenia" after 2 to 4, except when the last two digits are 12 to 14. So
  // 22 (ones 2, tens 22) gives "22 nowe zdarzenia", while 112 (ones 2, tens 12) gives "112 nowych
  // zdarzeń"; 0, 5 and 21 also take the last form.
  const std::size_t tens = count % 100;
  const std::size_t ones = count % 10;
  std::string words;
  if (count == 1)
    words = "nowe zdarzenie";
  else if (ones >= 2 && ones <= 4 && (tens < 12 || tens > 14))
    words = "nowe zdarzenia";
  else
    words = "nowych zdarzeń";
  return std::to_string(count) + " " + words;
}

std::string GapRowText(GapKind kind) {
  return kind == GapKind::Overflow
             ? "PRZERWA: pamięć centrali zapełniła się od nowa, zdarzenia mogły przepaść"
             : "PRZERWA: pamięć centrali skasowana albo inna centrala";
}

std::string GapMessage(const std::string& panel, GapKind kind) {
  if (kind == GapKind::Overflow)
    return "Przerwa w historii " + panel +
           ": od poprzedniego odczytu pamięć centrali zapełniła się od nowa, część zdarzeń mogła "
           "przepaść";
  return "Przerwa w historii " + panel +
         ": odczyt nie łączy się z poprzednim (pamięć centrali skasowana albo inna centrala)";
}

std::string ProposalMessage(const kelvo::archive::NamingProposal& proposal) {
  const auto& suggestions = proposal.suggestions;
  if (suggestions.size() == 1)
    return "Ciąg dalszy historii: " + suggestions.front().panel + ", " +
           NewEventsPhrase(suggestions.front().newEvents);
  std::string message;
  // With no suggestion at all the message stays empty. With several, the first name follows a
  // space and the others a comma, and no event counts are given.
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
      // A gap takes precedence: its warning replaces the count of new events, although the reading
      // was assigned.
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
    case NamingOutcome::Failed:
      return "Nie zapisano: " + result.error;
    case NamingOutcome::Unavailable:
      return ArchiveUnavailable(result.error);
  }
  return {};
}

std::string ArchiveUnavailable(std::string_view cause) {
  return "Archiwum niedostępne: " + std::string(cause);
}
