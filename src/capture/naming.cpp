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
  if (reading->verdict != Verdict::Complete) return proposal;

  proposal.suggestions = archive.Suggest(readingId);
  if (proposal.suggestions.size() == 1)
    proposal.prefill = proposal.suggestions.front().panel;
  else if (proposal.suggestions.empty() && !lastName.empty() &&
           (!last || last->model == proposal.model))
    proposal.prefill = lastName;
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
  if (suggestions.size() == 1 && filing.proposal.panel.empty())
    filing.filed = NameReading(archive, readingId, suggestions.front().panel);
  return filing;
}

NamingResult NameReading(Archive& archive, std::int64_t readingId, const std::string& name) {
  NamingResult result;
  result.readingId = readingId;
  result.panel = name;
  if (name.empty()) {
    result.outcome = NamingOutcome::NoName;
    return result;
  }
  try {
    const auto reading = archive.FindReading(readingId);
    if (!reading) {
      result.outcome = NamingOutcome::NoSuchReading;
      return result;
    }
    result.readingModel = reading->model;
    if (reading->verdict != Verdict::Complete) {
      result.outcome = NamingOutcome::Disturbed;
      return result;
    }
    if (const auto panel = archive.FindPanel(name); panel && panel->model != reading->model) {
      result.outcome = NamingOutcome::OtherModel;
      result.panelModel = panel->model;
      return result;
    }
    const StoreResult r = archive.Assign(readingId, name);
    result.outcome = NamingOutcome::Assigned;
    result.newEvents = r.newEvents;
    result.gap = r.gap;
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
