#pragma once
// Naming the panel a reading belongs to, and the texts (UTF-8) the window
// shows about readings, gaps and the continuation of a history.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive.h"

namespace kelvo::archive {

// "poprawny", "zła długość", "zła suma kontrolna".
std::string VerdictLabel(Verdict verdict);

// "1 nowe zdarzenie", "3 nowe zdarzenia", "37 nowych zdarzeń".
std::string NewEventsPhrase(std::size_t count);

// The gap row of a history list, in plain words.
std::string GapRowText(GapKind kind);

// "Ciąg dalszy historii: NAME, 37 nowych zdarzeń".
std::string ContinuationMessage(const std::string& panel, std::size_t newEvents);

// What a gap before a reading's events means, for the panel named.
std::string GapMessage(const std::string& panel, GapKind kind);

// What the naming field offers for a reading just archived.
struct NamingProposal {
  std::int64_t readingId = 0;
  int model = 0;
  std::string prefill;             // the suggestion, else the last name used (same model)
  std::vector<std::string> names;  // the known panels of the reading's model, by name
  std::string message;             // e.g. the continuation of a known history
};

// The suggestion for a reading (the panel whose history it continues), else
// `lastName` when that panel has the reading's model or is not known yet.
// Throws ArchiveError when the archive cannot be read.
NamingProposal ProposeNaming(Archive& archive, std::int64_t readingId, const std::string& lastName);

struct NamingResult {
  bool assigned = false;
  std::string panel;
  std::string message;  // what happened, or why it was refused
};

// Assigns the reading to the panel `name` (created when new). Never throws:
// a refusal or an archive failure comes back as the message.
NamingResult NameReading(Archive& archive, std::int64_t readingId, const std::string& name);

}  // namespace kelvo::archive
