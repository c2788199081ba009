#pragma once
// Writing and reading the program's own files safely.
//
// A file is written whole or not at all: the bytes go to a temporary file with
// a short name in the target's folder, are flushed to the disk, and the
// temporary file is then renamed over the target. A failure at any step
// removes the temporary file and leaves the previous file as it was. A
// symbolic link at the target is replaced by the new file; its target is
// never written.
//
// A file read back is opened without following a symbolic link and without
// waiting on a FIFO; anything but a regular file is refused, and so is a file
// larger than the caller's limit.
//
// Nothing here throws for a file system failure: every function returns a
// FileStatus naming the step that failed and the system's error number.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kelvo {

enum class FileStep {
  None,         // no failure
  CheckTarget,  // the existing target is a folder or may not be written
  CreateTemp,   // creating the temporary file
  Write,        // writing the bytes
  Sync,         // flushing the file to the disk
  Close,        // closing the file
  Rename,       // renaming the temporary file over the target
  SyncFolder,   // flushing the folder entry to the disk
  Open,         // opening a file to read it
  NotRegular,   // the file to read is not a regular file (FIFO, device, ...)
  TooLarge,     // the file to read is larger than the limit
  Read,         // reading the bytes
};

struct FileStatus {
  FileStep step = FileStep::None;
  int error = 0;           // errno of the failed step (0 for kNotRegular, kTooLarge)
  std::uint64_t size = 0;  // kTooLarge: the file's size in bytes

  bool Ok() const { return step == FileStep::None; }
  // "write: No space left on device", "not a regular file",
  // "too large (2097152 bytes)", ... ; empty when Ok().
  std::string Describe() const;
};

// The name of a step, as Describe() uses it ("rename", "create temporary file").
const char* StepName(FileStep step);

// Who may read a new file: everybody the umask lets (reports, meant to be
// shared), or its owner alone (the spool: a customer's data).
enum class FileAccess { Umask, OwnerOnly };

// Replaces the file at `path` by exactly `bytes` (see above). A new file gets
// mode 0666 (kOwnerOnly: 0600) less the umask; an existing regular file
// keeps its permission bits. An existing regular file that this process may not write (access W_OK)
// is refused as writing it in place would be (kCheckTarget, EACCES), and so is
// a folder at `path` (EISDIR).
FileStatus WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                               FileAccess access = FileAccess::Umask);

// Creates a folder and its missing parents for the owner alone (0700 less
// the umask); folders already there keep their modes.
std::error_code CreatePrivateFolders(const std::filesystem::path& folder);

// Reads the regular file at `path` into `bytes` (replacing its contents).
// Refuses a symbolic link (kOpen, ELOOP), a file that is not regular
// (kNotRegular) and a file of more than `maxBytes` bytes (kTooLarge with its
// size); `bytes` is then empty.
FileStatus ReadOwnFile(const std::filesystem::path& path, std::uint64_t maxBytes,
                       std::string& bytes);

}  // namespace kelvo
