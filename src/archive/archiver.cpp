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
  lastImport_ = ImportSpool(*archive_, spool_);
  return {};
}

StoreOutcome Archiver::Store(const Capture& capture) {
  StoreOutcome outcome;
  outcome.error = Open();
  if (archive_) {
    try {
      outcome.result = archive_->Store(capture);
      outcome.archived = true;
      return outcome;
    } catch (const ArchiveError& error) {
      outcome.error = error.what();
      archive_.reset();
    } catch (const std::invalid_argument& error) {
      outcome.error = error.what();
    }
  }
  try {
    outcome.spooled = SpoolCapture(spool_, capture);
  } catch (const ArchiveError& error) {
    outcome.error += "; " + std::string(error.what());
  }
  return outcome;
}

}  // namespace kelvo::archive
