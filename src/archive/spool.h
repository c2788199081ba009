#pragma once
// The spool: captures waiting for an archive that could not be written.
// One file per capture in the spool folder, named from its receive time and
// a hash of its content ("20260115T104512.345Z-1a2b3c4d5e6f7a8b.kelvo-spool"),
// written under a temporary name and renamed. The file is JSON: the
// capture's metadata and its raw bytes in hexadecimal.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"

namespace kelvo::archive {

inline constexpr std::string_view kSpoolExtension = ".kelvo-spool";

// Writes a capture to the folder (created when missing); returns the file.
// Throws ArchiveError when it cannot be written. Writing the same capture
// twice gives the same file.
std::filesystem::path SpoolCapture(const std::filesystem::path& folder, const Capture& capture);

// Reads one spool file back. Throws ArchiveError when it is not one.
Capture ReadSpoolFile(const std::filesystem::path& file);

// Spool files in the folder, oldest receive time first.
std::vector<std::filesystem::path> SpoolFiles(const std::filesystem::path& folder);

struct SpoolImport {
  std::size_t imported = 0;           // stored (or found already there) and removed from the spool
  std::vector<std::string> problems;  // files left in the spool, each with its reason
};

// Stores every spooled capture in the archive; a capture is removed from the
// spool only once the archive holds it. Stops at the first archive failure
// (the rest wait for the next time).
SpoolImport ImportSpool(Archive& archive, const std::filesystem::path& folder);

}  // namespace kelvo::archive
