/*
 * Builds the Polish texts shown for readings, new events and gaps in a panel's history, and takes
 * a reading from a proposed name to an assigned one. ProposeNaming looks the reading up in the
 * archive and fills in a name to offer; NameReading checks the name finally chosen and assigns the
 * reading to it. Nothing is kept here between the two calls, so NameReading looks the reading up
 * afresh.
 */
#include "archive/naming.h"

#include <algorithm>

#include "common/polish_plural.h"

namespace kelvo::archive {

std::string VerdictLabel(Verdict verdict) {
  switch (verdict) {
    case Verdict::Complete:
      return "poprawny";
    case Verdict::WrongLength:
      return "zła długość";
    case Verdict::ChecksumFailure:
      return "zła suma kontrolna";
  }
  // Reached by a value that matches no case, such as one cast from an integer.
  return "?";
}

std::string NewEventsPhrase(std::size_t count) {
  return CountOf(count, kNewEventNoun);
}

// Any kind other than Overflow gets the second text, here and in GapMessage: a new GapKind needs a
// branch in both.
std::string GapRowText(GapKind kind) {
  return kind == GapKind::Overflow
             ? "PRZERWA: pamięć centrali zapełniła się od nowa, zdarzenia mogły przepaść"
             : "PRZERWA: pamięć centrali skasowana albo inna centrala";
}

std::string ContinuationMessage(const std::string& panel, std::size_t newEvents) {
  return "Ciąg dalszy historii: " + panel + ", " + NewEventsPhrase(newEvents);
}

std::string GapMessage(const std::string& panel, GapKind kind) {
  if (kind == GapKind::Overflow)
    return "Przerwa w historii " + panel +
           ": od poprzedniego odczytu pamięć centrali zapełniła się od nowa, część zdarzeń mogła "
           "przepaść";
  return "Przerwa w historii " + panel +
         ": odczyt nie łączy się z poprzednim (pamięć centrali skasowana albo inna centrala)";
}

// An unknown reading returns with its id alone; one whose verdict is not Complete still gets the
// model and the sorted names, but no prefill or message.
NamingProposal ProposeNaming(Archive& archive, std::int64_t readingId,
                             const std::string& lastName) {
  NamingProposal proposal;
  proposal.readingId = readingId;
  const auto reading = archive.FindReading(readingId);
  if (!reading) return proposal;
  proposal.model = reading->model;
  // Looked for among panels of all models, to tell a name held by another model from one not in
  // the archive yet.
  std::optional<PanelInfo> last;
  for (const PanelInfo& panel : archive.Panels()) {
    if (panel.model == proposal.model) proposal.names.push_back(panel.name);
    if (panel.name == lastName) last = panel;
  }
  std::sort(proposal.names.begin(), proposal.names.end());
  if (reading->verdict != Verdict::Complete) return proposal;

  const std::vector<Suggestion> suggestions = archive.Suggest(readingId);
  if (suggestions.size() == 1) {
    proposal.prefill = suggestions.front().panel;
    proposal.message =
        ContinuationMessage(suggestions.front().panel, suggestions.front().newEvents);
  } else if (suggestions.size() > 1) {
    // With several matches nothing is prefilled from them: panels A and B give "Odczyt pasuje do
    // kilku obiektów: A, B".
    proposal.message = "Odczyt pasuje do kilku obiektów:";
    for (std::size_t i = 0; i < suggestions.size(); ++i)
      proposal.message += (i == 0 ? " " : ", ") + suggestions[i].panel;
  } else if (!lastName.empty() && (!last || last->model == proposal.model)) {
    proposal.prefill = lastName;
  }
  // A panel the reading already has overrides the prefill chosen above; the message stays as
  // built.
  if (reading->panel) proposal.prefill = *reading->panel;
  return proposal;
}

NamingResult NameReading(Archive& archive, std::int64_t readingId, const std::string& name) {
  NamingResult result;
  result.panel = name;
  if (name.empty()) {
    result.message = "Podaj nazwę obiektu";
    return result;
  }
  try {
    const auto reading = archive.FindReading(readingId);
    if (!reading) {
      result.message = "Nie ma odczytu " + std::to_string(readingId) + " w archiwum";
      return result;
    }
    if (reading->verdict != Verdict::Complete) {
      result.message = "Zakłócony odczyt nie należy do historii żadnego obiektu";
      return result;
    }
    // A name the archive does not know passes this check and goes on to Assign.
    if (const auto panel = archive.FindPanel(name); panel && panel->model != reading->model) {
      result.message = "Obiekt " + name + " to KELVO " + std::to_string(panel->model) +
                       ", a odczyt jest z KELVO " + std::to_string(reading->model);
      return result;
    }
    // If this throws, assigned is not set and the catch below supplies the message; a gap still
    // counts as assigned.
    const StoreResult r = archive.Assign(readingId, name);
    result.assigned = true;
    if (r.gap)
      result.message = GapMessage(name, *r.gap);
    else
      result.message = "Zapisano w obiekcie " + name + ": " + NewEventsPhrase(r.newEvents);
  } catch (const ArchiveError& error) {
    result.message = std::string("Nie zapisano: ") + error.what();
  }
  return result;
}

}  // namespace kelvo::archive
