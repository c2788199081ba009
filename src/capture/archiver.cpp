#include "capture/archiver.h"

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
  if (options_.write) {
    lastImport_ = ImportSpool(*archive_, spool_, unaddressed_);
    reachedArchive_ += lastImport_.imported;
  }
  return {};
}

StoreOutcome Archiver::Store(const Capture& capture) {
  StoreOutcome outcome;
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
  const SpoolTarget target{identity_, location_.Address()};
  try {
    outcome.spooled = SpoolCapture(spool_, capture, target);
    return outcome;
  } catch (const ArchiveError& error) {
    outcome.spoolError = error.what();
  }
  // Nowhere to keep it on the disk as meant: it stays in memory for the
  // next Retry(), with a copy elsewhere for the case the program ends first.
  outcome.held = true;
  outcome.copy = CopyToFallback(capture, target);
  held_.push_back({capture, target, outcome.copy});
  return outcome;
}

std::optional<UnsavedCopy> Archiver::CopyToFallback(const Capture& capture,
                                                    const SpoolTarget& target) {
  for (const std::filesystem::path& folder : fallbacks_) {
    try {
      return WriteUnsavedCopy(folder, capture, target);
    } catch (const ArchiveError&) {
      // The next folder, if any.
    }
  }
  return std::nullopt;
}

std::string Archiver::StoreHeld() {
  while (!held_.empty()) {
    const HeldCapture& first = held_.front();
    try {
      archive_->Store(first.capture);
    } catch (const ArchiveError& error) {
      archive_.reset();
      return error.what();
    } catch (const std::invalid_argument& error) {
      return error.what();  // the spool takes it, and says so when imported
    }
    if (first.copy) RemoveUnsavedCopy(*first.copy);
    held_.erase(held_.begin());
    ++reachedArchive_;
  }
  return {};
}

std::size_t Archiver::WaitingInSpool() const {
  std::size_t waiting = 0;
  for (const std::filesystem::path& file : SpoolFiles(spool_)) {
    SpoolTarget target;
    try {
      ReadSpoolFile(file, target);
    } catch (const ArchiveError&) {
      continue;  // damaged: no retry mends it
    }
    if (target.address.empty() ? unaddressed_ : target.address == location_.Address()) ++waiting;
  }
  return waiting;
}

RetryOutcome Archiver::Retry() {
  RetryOutcome outcome;
  const bool wasOpen = archive_ != nullptr;
  outcome.error = Open();
  if (archive_ && wasOpen && options_.write) {
    lastImport_ = ImportSpool(*archive_, spool_, unaddressed_);
    reachedArchive_ += lastImport_.imported;
  }
  if (archive_) outcome.error = StoreHeld();
  // A connection kept from before may have died meanwhile: a fresh one.
  if (!archive_ && wasOpen) {
    outcome.error = Open();
    if (archive_) outcome.error = StoreHeld();
  }
  while (!held_.empty()) {
    const HeldCapture& first = held_.front();
    try {
      SpoolCapture(spool_, first.capture, first.target);
    } catch (const ArchiveError& error) {
      outcome.spoolError = error.what();
      break;
    }
    if (first.copy) RemoveUnsavedCopy(*first.copy);
    held_.erase(held_.begin());
  }
  for (HeldCapture& held : held_) {
    if (!held.copy) held.copy = CopyToFallback(held.capture, held.target);
    if (held.copy) outcome.copies.push_back(held.copy->raw);
  }
  outcome.held = held_.size();
  outcome.spooled = WaitingInSpool();
  outcome.archived = std::exchange(reachedArchive_, 0);
  return outcome;
}

}  // namespace kelvo::archive
