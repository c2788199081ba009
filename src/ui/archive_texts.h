#pragma once
// The Polish texts (UTF-8) the window shows about the archive.

#include <string>
#include <string_view>

// "Archiwum niedostępne: " and why (the archive's message).
std::string ArchiveUnavailable(std::string_view cause);
