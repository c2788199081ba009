#pragma once
// Naming the panel a reading belongs to: what to propose for a reading just
// archived, and assigning it to the name chosen. What comes back is data;
// the window words it (presentation/archive_texts.h).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"

namespace kelvo::archive {

// What the naming field offers for a reading just archived.
struct NamingProposal {
  std::int64_t readingId = 0;
  int model = 0;
  std::string prefill;             // the suggestion, else the last name used (same model)
  std::vector<std::string> names;  // the known panels of the reading's model, by name
  // The panels whose history the reading continues (several: equally well),
  // by name.
  std::vector<Suggestion> suggestions;
  std::string panel;  // the panel the reading is in already, if any
};

// The suggestion for a reading (the panel whose history it continues), else
// `lastName` when that panel has the reading's model or is not known yet.
// Throws ArchiveError when the archive cannot be read.
NamingProposal ProposeNaming(Archive& archive, std::int64_t readingId, const std::string& lastName);

enum class NamingOutcome {
  Assigned,       // the reading is in the panel now
  NoName,         // no name was given
  NoSuchReading,  // the archive has no such reading
  Disturbed,      // a disturbed reading belongs to no history
  OtherModel,     // the panel is of another model than the reading
  Failed,         // the archive refused or failed: `error`
  Unavailable,    // the archive could not be reached: `error`
};

struct NamingResult {
  NamingOutcome outcome = NamingOutcome::Failed;
  std::int64_t readingId = 0;
  std::string panel;
  int readingModel = 0;
  int panelModel = 0;          // OtherModel: the panel's
  std::size_t newEvents = 0;   // Assigned: events it brought to the history
  std::optional<GapKind> gap;  // Assigned: a gap before them
  std::string error;           // Failed, Unavailable: the archive's message
  bool Assigned() const { return outcome == NamingOutcome::Assigned; }
};

// Assigns the reading to the panel `name` (created when new). Never throws:
// a refusal or an archive failure comes back as the outcome.
NamingResult NameReading(Archive& archive, std::int64_t readingId, const std::string& name);

// A reading just archived and what became of it: a complete reading that
// continues exactly one panel's history is filed to that panel at once;
// for a new panel, or when several fit, the name is asked for.
struct Filing {
  NamingProposal proposal;
  std::optional<NamingResult> filed;  // filed to the one panel it continues
};

// Proposes a name for the reading (ProposeNaming) and files it to the panel
// whose history it alone continues. Throws ArchiveError when the archive
// cannot be read; a failure to file it comes back in `filed`.
Filing FileReading(Archive& archive, std::int64_t readingId, const std::string& lastName);

// The complete readings the archive holds in no panel: those waiting for a
// name (a disturbed reading belongs to no history and waits for none).
std::size_t ReadingsToName(Archive& archive);

}  // namespace kelvo::archive
