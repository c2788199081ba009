#pragma once
// The Polish texts (UTF-8) the window shows about the archive: readings,
// gaps, the continuation of a history, naming a reading's panel, an archive
// that cannot be reached.

#include <cstddef>
#include <string>
#include <string_view>

#include "archive/naming.h"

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

// What naming a reading came to, or why it was refused.
std::string NamingMessage(const kelvo::archive::NamingResult& result);

// "Archiwum niedostępne: " and why (the archive's message).
std::string ArchiveUnavailable(std::string_view cause);
