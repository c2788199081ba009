/*
 * Puts a capture into an archive opened on demand, and into a spool folder when that fails. A
 * successful open for writing imports the spool at once, before the new capture is stored. An
 * ArchiveError while storing drops the connection, and the null archive_ is what makes a later
 * call reopen it.
 */
#include "archive/archiver.h"

#include <utility>

namespace kelvo::archive {

Archiver::Archiver(Location location, std::filesystem::path spoolFolder, OpenOptions options)
    : location_(std::move(location)), spool_(std::move(spoolFolder)), options_(options) {}

std::string Archiver::Open() {
  if (archive_) return {};
  try {
    archive_ = Archive::Open(location_, options_);
  } catch (const ArchiveError& error) {
    return error.what();
  }
  identity_ = archive_->Identity();
  if (options_.write) lastImport_ = ImportSpool(*archive_, spool_, unaddressed_);
  return {};
}

StoreOutcome Archiver::Store(const Capture& capture) {
  StoreOutcome outcome;
  // Must be read before Open(), which may fill archive_: only a connection that predates this call
  // earns the second attempt.
  const bool keptOpen = archive_ != nullptr;
  outcome.error = Open();
  const auto tryStore = [&] {
    try {
      outcome.result = archive_->Store(capture);
      outcome.archived = true;
    } catch (const ArchiveError& error) {
      outcome.error = error.what();
      archive_.reset();
    } catch (const std::invalid_argument& error) {
      // The connection stays open here, so no reopening follows and the capture goes straight to
      // the spool.
      outcome.error = error.what();
    }
  };
  if (archive_) tryStore();
  // A connection kept from an earlier capture may have died since (the
  // server restarted): a fresh one is tried before the capture is spooled.
  if (!outcome.archived && keptOpen && !archive_) {
    const std::string reopened = Open();
    if (archive_)
      tryStore();
    else
      outcome.error = reopened;
  }
  if (outcome.archived) return outcome;
  try {
    // identity_ outlives a dropped connection; it is empty if no open has succeeded yet.
    outcome.spooled = SpoolCapture(spool_, capture, {identity_, location_.Address()});
  } catch (const ArchiveError& error) {
    outcome.error += "; " + std::string(error.what());
  }
  return outcome;
}

}  // namespace kelvo::archive
