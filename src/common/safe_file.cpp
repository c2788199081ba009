/*
 * Replaces files through a temporary file and a rename, reads them back under a size limit, and
 * creates owner-only folders. Both file functions put a failure into a FileStatus, capturing errno
 * right at the failing call, and skip the remaining work. Cleanup still runs: descriptors are
 * closed, a leftover temporary file is unlinked, and a partly read buffer is emptied.
 */
#include "common/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kelvo {
namespace {

// Writes all of `bytes`, retrying short writes and interruptions.
bool WriteAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A zero return sets no errno, so EIO gives the caller, which reads errno after a false
    // result, a cause to report.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

FileStatus Failed(FileStep step, int error) {
  FileStatus status;
  status.step = step;
  status.error = error;
  return status;
}

// The umask can be read only by setting it, hence the second call to restore it. A umask of 022
// gives 0666 & ~022 = 0644.
mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

const char* StepName(FileStep step) {
  switch (step) {
    case FileStep::None:
      return "";
    case FileStep::CheckTarget:
      return "check target";
    case FileStep::CreateTemp:
      return "create temporary file";
    case FileStep::Write:
      return "write";
    case FileStep::Sync:
      return "sync";
    case FileStep::Close:
      return "close";
    case FileStep::Rename:
      return "rename";
    case FileStep::SyncFolder:
      return "sync folder";
    case FileStep::Open:
      return "open";
    case FileStep::NotRegular:
      return "not a regular file";
    case FileStep::TooLarge:
      return "too large";
    case FileStep::Read:
      return "read";
  }
  return "";
}

std::string FileStatus::Describe() const {
  switch (step) {
    case FileStep::None:
      return {};
    case FileStep::NotRegular:
      return StepName(step);
    case FileStep::TooLarge:
      return std::string(StepName(step)) + " (" + std::to_string(size) + " bytes)";
    default:
      return std::string(StepName(step)) + ": " + std::strerror(error);
  }
}

FileStatus WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                               FileAccess access) {
  // The target as it is now: a symbolic link is not followed.
  mode_t mode = NewFileMode() & (access == FileAccess::OwnerOnly ? 0600 : 0666);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Failed(FileStep::CheckTarget, EISDIR);
    if (S_ISREG(st.st_mode)) {
      // A file that may not be written keeps its contents, as it would with
      // an in-place write.
      if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        return Failed(FileStep::CheckTarget, errno);
      }
      // The existing permission bits win over `access`: a 0640 file stays 0640 even with
      // OwnerOnly.
      mode = st.st_mode & 07777;
    }
  } else if (errno != ENOENT) {
    return Failed(FileStep::CheckTarget, errno);
  }

  // A short name in the same folder: a target whose name is as long as the
  // file system allows still gets its temporary file.
  const std::filesystem::path folder = path.parent_path();
  // rename works only within one file system, hence the target's own folder. mkostemp overwrites
  // the X's in place, so temp then holds the real name.
  std::string temp =
      (folder.empty() ? std::filesystem::path(".kvXXXXXX") : folder / ".kvXXXXXX").string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Failed(FileStep::CreateTemp, errno);

  FileStatus status;
  // mkostemp creates the file with 0600; fchmod ignores the umask, which is why NewFileMode
  // already took it off.
  if (::fchmod(fd, mode) != 0) {
    status = Failed(FileStep::CreateTemp, errno);
  } else if (!WriteAll(fd, bytes)) {
    status = Failed(FileStep::Write, errno);
  } else if (::fsync(fd) != 0) {
    status = Failed(FileStep::Sync, errno);
  }
  if (::close(fd) != 0 && status.Ok()) status = Failed(FileStep::Close, errno);
  if (status.Ok() && ::rename(temp.c_str(), path.c_str()) != 0) {
    status = Failed(FileStep::Rename, errno);
  }
  if (!status.Ok()) {
    ::unlink(temp.c_str());
    return status;
  }

  // The new name must reach the disk too.
  const int dirFd =
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The rename has already happened, so a SyncFolder failure means the target holds the new bytes
  // though the folder entry may not be on disk.
  if (dirFd < 0) return Failed(FileStep::SyncFolder, errno);
  // EINVAL means the file system cannot sync a folder, which is not counted as a failure.
  if (::fsync(dirFd) != 0 && errno != EINVAL) status = Failed(FileStep::SyncFolder, errno);
  ::close(dirFd);
  return status;
}

FileStatus ReadOwnFile(const std::filesystem::path& path, std::uint64_t maxBytes,
                       std::string& bytes) {
  bytes.clear();
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Failed(FileStep::Open, errno);

  FileStatus status;
  struct stat st {};
  // Checking the open descriptor rather than the path ties type and size to the very file that is
  // read.
  if (::fstat(fd, &st) != 0) {
    status = Failed(FileStep::Open, errno);
  } else if (!S_ISREG(st.st_mode)) {
    status.step = FileStep::NotRegular;
  } else if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
    status.step = FileStep::TooLarge;
    status.size = static_cast<std::uint64_t>(st.st_size);
  } else {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    // One byte more than the limit would tell a file that grew meanwhile.
    for (;;) {
      if (done == bytes.size()) {
        if (done > maxBytes) break;
        // With maxBytes 100 and a 100-byte file, the full buffer grows to min(8292, 101) = 101. A
        // read of 0 then ends the loop; one more byte makes done 101, which is reported as
        // TooLarge.
        bytes.resize(std::min<std::uint64_t>(done + 8192, maxBytes + 1));
      }
      const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        status = Failed(FileStep::Read, errno);
        break;
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    if (status.Ok() && done > maxBytes) {
      status.step = FileStep::TooLarge;
      status.size = done;
    }
  }
  ::close(fd);
  if (!status.Ok()) bytes.clear();
  return status;
}

}  // namespace kelvo

namespace kelvo {

std::error_code CreatePrivateFolders(const std::filesystem::path& folder) {
  std::filesystem::path made;
  for (const std::filesystem::path& part : folder) {
    made /= part;
    // Each prefix is tried in turn: for a/b first a, then a/b. EEXIST also covers a plain file of
    // that name, so the directory check after the loop is needed.
    if (::mkdir(made.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return {errno, std::generic_category()};
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec))
    return std::make_error_code(std::errc::not_a_directory);
  return {};
}

}  // namespace kelvo
