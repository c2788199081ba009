#pragma once
// The archive's errors: thrown inside the archive and by its functions, and
// turned into a message (or a spooled capture) where the archive is used.

#include <stdexcept>

namespace kelvo::archive {

// Every failure of the archive: a message for the technician, naming the
// archive (without any password) and the cause.
class ArchiveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A request the archive turns down (a reading of another model for a panel,
// no such reading): the archive itself is fine.
class Refusal : public ArchiveError {
 public:
  using ArchiveError::ArchiveError;
};

// A batch that learnt, when it next waited for the server, that another
// program had stored one of its captures, or renamed one of its panels,
// meanwhile (it had taken the capture for new and the name for that
// panel's, see Archive::StoreBatch): the batch must be undone and stored
// again, which then finds things as they are.
class StoredMeanwhile : public ArchiveError {
 public:
  using ArchiveError::ArchiveError;
};

// A transaction the server ended because it conflicted with another
// program's: the two waited for each other's locks (a deadlock), or it
// could not be kept apart from the other (a serialization failure). Nothing
// of it was kept, and the archive is fine: run from its start again, it
// normally succeeds (the archive does so a few times by itself).
class ServerConflict : public ArchiveError {
 public:
  using ArchiveError::ArchiveError;
};

}  // namespace kelvo::archive
