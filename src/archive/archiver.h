#pragma once
// Storing captures as they arrive: into the archive when it can be written,
// else into the spool, never lost. The reception hands every capture to
// Store(); the spool is imported whenever the archive opens.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "archive/archive.h"
#include "archive/spool.h"

namespace kelvo::archive {

struct StoreOutcome {
  bool archived = false;  // the archive holds the capture (new or already there)
  StoreResult result;     // what the archive did, when archived
  std::string error;      // why it could not be archived
  std::optional<std::filesystem::path> spooled;  // the spool file, when not archived
};

class Archiver {
 public:
  Archiver(Location location, std::filesystem::path spoolFolder, OpenOptions options = {});

  // Opens the archive when it is not open and then, when it is opened for
  // writing (OpenOptions::write), imports the spool meant for it. Returns
  // the reason when it cannot be opened (empty when open).
  std::string Open();

  // Whether spool files that name no archive (written before the archive
  // was kept with them) go into this one: the configured archive takes
  // them, one named for a single command does not.
  void TakeUnaddressedSpool(bool take) { unaddressed_ = take; }

  // Stores a capture, or spools it with the reason. A failing archive is
  // closed and tried again on the next call.
  StoreOutcome Store(const Capture& capture);

  Archive* Opened() { return archive_.get(); }
  const Location& Where() const { return location_; }
  const std::filesystem::path& SpoolFolder() const { return spool_; }
  // What the last import of the spool did.
  const SpoolImport& LastSpoolImport() const { return lastImport_; }

 private:
  Location location_;
  std::filesystem::path spool_;
  OpenOptions options_;
  std::unique_ptr<Archive> archive_;
  std::string identity_;  // of the archive as last opened
  bool unaddressed_ = true;
  SpoolImport lastImport_;
};

}  // namespace kelvo::archive
