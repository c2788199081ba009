#pragma once
// Storing captures as they arrive: into the archive when it can be written,
// else into the spool; when the spool cannot be written either, the capture
// is held in memory (and copied into a fallback folder when one takes it)
// until Retry() gets it into the archive or the spool. The reception hands
// every capture to Store(); the spool is imported whenever the archive opens.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "capture/spool.h"

namespace kelvo::archive {

// What became of a capture: exactly one of archived, spooled, held.
struct StoreOutcome {
  bool archived = false;  // the archive holds the capture (new or already there)
  StoreResult result;     // what the archive did, when archived
  std::string error;      // why it could not be archived
  std::optional<std::filesystem::path> spooled;  // the spool file, when not archived
  std::string spoolError;                        // why it could not be spooled either
  // Neither archived nor spooled: the Archiver holds it in memory (Held()).
  bool held = false;
  // Held: its copy in a fallback folder, when one could be written there.
  std::optional<UnsavedCopy> copy;
};

// A capture the archive and the spool could not take, kept in memory.
struct HeldCapture {
  Capture capture;
  SpoolTarget target;               // the archive it is meant for
  std::optional<UnsavedCopy> copy;  // in a fallback folder, when written
};

// What a Retry() came to.
struct RetryOutcome {
  // Spooled and held captures that went into the archive since the last
  // Retry() (also those an open of the archive imported meanwhile).
  std::size_t archived = 0;
  std::size_t spooled = 0;                    // captures meant for this archive still in the spool
  std::size_t held = 0;                       // captures still held in memory only
  std::vector<std::filesystem::path> copies;  // the fallback copies (.bin) of those held
  std::string error;       // why the archive could not be written (empty when it could)
  std::string spoolError;  // why held captures could not go into the spool either
  bool Pending() const { return spooled > 0 || held > 0; }
};

// How long to wait before each retry while captures wait: `first` after a
// failure, then twice as long each time, never longer than `longest`;
// after a success, `first` again.
class RetryBackoff {
 public:
  explicit RetryBackoff(std::chrono::milliseconds first = std::chrono::seconds(30),
                        std::chrono::milliseconds longest = std::chrono::minutes(5))
      : first_(first), longest_(longest), next_(first) {}

  // The wait before the next try; the one after it is longer.
  std::chrono::milliseconds Next() {
    const std::chrono::milliseconds wait = next_;
    next_ = std::min(next_ * 2, longest_);
    return wait;
  }
  void Reset() { next_ = first_; }

 private:
  std::chrono::milliseconds first_, longest_, next_;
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

  // Folders for a copy of a capture that can be neither archived nor
  // spooled, tried in order (UnsavedCopy).
  void SetFallbackFolders(std::vector<std::filesystem::path> folders) {
    fallbacks_ = std::move(folders);
  }

  // Stores a capture, or spools it with the reason, or else holds it. A
  // failing archive is closed and tried again on the next call.
  StoreOutcome Store(const Capture& capture);

  // Opens the archive again (importing the spool) and stores the held
  // captures; those it cannot take go into the spool when that can be
  // written. A held capture that reaches either loses its fallback copy; one
  // still held gets a copy when it had none.
  RetryOutcome Retry();

  // Captures neither archived nor spooled, oldest first.
  const std::vector<HeldCapture>& Held() const { return held_; }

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
  std::vector<std::filesystem::path> fallbacks_;
  std::vector<HeldCapture> held_;
  std::size_t reachedArchive_ = 0;  // since the last Retry()

  std::optional<UnsavedCopy> CopyToFallback(const Capture& capture, const SpoolTarget& target);
  // Stores the held captures in the open archive; the archive's error, if any.
  std::string StoreHeld();
  std::size_t WaitingInSpool() const;
};

}  // namespace kelvo::archive
