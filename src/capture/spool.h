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

// The archive a spooled capture is meant for: its identity (when it was
// known) and its address (Location::Address).
struct SpoolTarget {
  std::string identity;
  std::string address;
};

// Writes a capture to the folder (created when missing); returns the file.
// Throws ArchiveError when it cannot be written. Writing the same capture
// twice gives the same file.
std::filesystem::path SpoolCapture(const std::filesystem::path& folder, const Capture& capture,
                                   const SpoolTarget& target = {});

// A capture that could be neither archived nor spooled, written elsewhere
// (a fallback folder): its raw bytes exactly, and beside them its spool file,
// which the spool takes once it is moved there.
struct UnsavedCopy {
  std::filesystem::path raw;        // "kelvo-unsaved-<time>-<hash>.bin"
  std::filesystem::path spoolFile;  // "kelvo-unsaved-<time>-<hash>.kelvo-spool"
};

inline constexpr std::string_view kUnsavedPrefix = "kelvo-unsaved-";

// Writes both files of an unsaved copy into the folder (created when
// missing, for its owner alone). Throws ArchiveError when either cannot be
// written; neither is left then.
UnsavedCopy WriteUnsavedCopy(const std::filesystem::path& folder, const Capture& capture,
                             const SpoolTarget& target = {});
// Removes both files (those still there).
void RemoveUnsavedCopy(const UnsavedCopy& copy);

// Reads one spool file back. Throws ArchiveError when it is not one.
Capture ReadSpoolFile(const std::filesystem::path& file);
// The same with the archive it is meant for (empty in files written before
// that was kept).
Capture ReadSpoolFile(const std::filesystem::path& file, SpoolTarget& target);

// Spool files in the folder, oldest receive time first.
std::vector<std::filesystem::path> SpoolFiles(const std::filesystem::path& folder);

struct SpoolImport {
  std::size_t imported = 0;           // stored (or found already there) and removed from the spool
  std::vector<std::string> problems;  // files left in the spool, each with its reason
  std::size_t elsewhere = 0;          // captures left for another archive
};

// Stores the spooled captures meant for this archive: those that name its
// identity and its address, or (a capture spooled before it could be opened)
// its address alone; files that name no archive (written before that was
// kept) only when `unaddressed`. A capture is removed from the spool only
// once the archive holds it. Stops at the first archive failure (the rest
// wait for the next time).
SpoolImport ImportSpool(Archive& archive, const std::filesystem::path& folder,
                        bool unaddressed = true);

}  // namespace kelvo::archive
