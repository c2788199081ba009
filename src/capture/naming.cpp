/*
 * Works out which panel name to offer for a reading and assigns the reading to a panel.
 * FileReading builds the proposal and passes a sole suggestion on to NameReading, which also takes
 * a name directly. NameReading checks the reading and panel through Refused, before assigning and
 * again if the archive refuses.
 */
#include "capture/naming.h"

#include <algorithm>

namespace kelvo::archive {

NamingProposal ProposeNaming(Archive& archive, std::int64_t readingId,
                             const std::string& lastName) {
  NamingProposal proposal;
  proposal.readingId = readingId;
  const auto reading = archive.FindReading(readingId);
  if (!reading) return proposal;
  proposal.model = reading->model;
  std::optional<PanelInfo> last;
  for (const PanelInfo& panel : archive.Panels()) {
    if (panel.model == proposal.model) proposal.names.push_back(panel.name);
    if (panel.name == lastName) last = panel;
  }
  std::sort(proposal.names.begin(), proposal.names.end());
  // An incomplete reading still gets its model and the list of names, but no suggestion or
  // prefill.
  if (reading->verdict != Verdict::Complete) return proposal;

  proposal.suggestions = archive.Suggest(readingId);
  // Two or more suggestions leave the prefill empty, and lastName is not used either. With no
  // suggestions, a lastName known as a model 2 panel is not offered for a model 1 reading, while
  // an unknown name is.
  if (proposal.suggestions.size() == 1)
    proposal.prefill = proposal.suggestions.front().panel;
  else if (proposal.suggestions.empty() && !lastName.empty() &&
           (!last || last->model == proposal.model))
    proposal.prefill = lastName;
  // The panel the reading is already in overrides both the suggestion and lastName.
  if (reading->panel) {
    proposal.prefill = *reading->panel;
    proposal.panel = *reading->panel;
  }
  return proposal;
}

Filing FileReading(Archive& archive, std::int64_t readingId, const std::string& lastName) {
  Filing filing;
  filing.proposal = ProposeNaming(archive, readingId, lastName);
  const auto& suggestions = filing.proposal.suggestions;
  // A reading already in a panel is not moved, even when another panel is the only suggestion;
  // `filed` then stays empty.
  if (suggestions.size() == 1 && filing.proposal.panel.empty())
    filing.filed = NameReading(archive, readingId, suggestions.front().panel);
  return filing;
}

namespace {

// Why `readingId` cannot go to panel `name`, in `result`; false when nothing
// stands in the way.
bool Refused(Archive& archive, std::int64_t readingId, const std::string& name,
             NamingResult& result) {
  const auto reading = archive.FindReading(readingId);
  if (!reading) {
    result.outcome = NamingOutcome::NoSuchReading;
    return true;
  }
  result.readingModel = reading->model;
  if (reading->verdict != Verdict::Complete) {
    result.outcome = NamingOutcome::Disturbed;
    return true;
  }
  // A name with no panel yet is no obstacle, so a new name passes.
  if (const auto panel = archive.FindPanel(name); panel && panel->model != reading->model) {
    result.outcome = NamingOutcome::OtherModel;
    result.panelModel = panel->model;
    return true;
  }
  return false;
}

}  // namespace

NamingResult NameReading(Archive& archive, std::int64_t readingId, const std::string& name) {
  NamingResult result;
  result.readingId = readingId;
  result.panel = name;
  // Only blanks are no name either.
  if (name.find_first_not_of(" \t\n\r\v\f") == std::string::npos) {
    result.outcome = NamingOutcome::NoName;
    return result;
  }
  try {
    if (Refused(archive, readingId, name, result)) return result;
    try {
      const StoreResult r = archive.Assign(readingId, name);
      result.outcome = NamingOutcome::Assigned;
      result.newEvents = r.newEvents;
      result.gap = r.gap;
    } catch (const Refusal& refusal) {
      // Another program changed the reading or the panel meanwhile: why,
      // as it stands now.
      result.error = refusal.what();
      // The second check sets the specific outcome if it now finds a reason, and Failed otherwise;
      // the refusal's text stays in `error` both ways. If this check itself throws ArchiveError,
      // the outer handler takes it.
      if (!Refused(archive, readingId, name, result)) result.outcome = NamingOutcome::Failed;
    }
  } catch (const ArchiveError& error) {
    result.outcome = NamingOutcome::Failed;
    result.error = error.what();
  }
  return result;
}

std::size_t ReadingsToName(Archive& archive) {
  const std::vector<ReadingInfo> readings = archive.UnassignedReadings();
  return static_cast<std::size_t>(
      std::count_if(readings.begin(), readings.end(),
                    [](const ReadingInfo& r) { return r.verdict == Verdict::Complete; }));
}

}  // namespace kelvo::archive
