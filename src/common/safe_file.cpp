/*
 * Replaces and reads whole files through POSIX calls, turning a failure into the step and its
 * errno. A write checks the target, fills and syncs a temporary file beside it, renames it only if
 * all went well, then syncs the folder. A read checks the opened descriptor rather than the path,
 * then loops until end of file. Folder creation stands apart and reports through std::error_code.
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
    // No progress and no errno from write: EIO gives the caller a reason, and returning keeps the
    // loop from spinning.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The error comes by value, so errno is captured before a later close or unlink can change it.
TFileStatus Failed(TFileStep step, int error) {
  TFileStatus status;
  status.step = step;
  status.error = error;
  return status;
}

mode_t NewFileMode() {
  // The mask can only be read by setting it, so it is put back at once. Mask 022 gives 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

const char* StepName(TFileStep step) {
  switch (step) {
    case TFileStep::kNone:
      return "";
    case TFileStep::kCheckTarget:
      return "check target";
    case TFileStep::kCreateTemp:
      return "create temporary file";
    case TFileStep::kWrite:
      return "write";
    case TFileStep::kSync:
      return "sync";
    case TFileStep::kClose:
      return "close";
    case TFileStep::kRename:
      return "rename";
    case TFileStep::kSyncFolder:
      return "sync folder";
    case TFileStep::kOpen:
      return "open";
    case TFileStep::kNotRegular:
      return "not a regular file";
    case TFileStep::kTooLarge:
      return "too large";
    case TFileStep::kRead:
      return "read";
  }
  return "";
}

std::string TFileStatus::Describe() const {
  switch (step) {
    case TFileStep::kNone:
      return {};
    case TFileStep::kNotRegular:
      return StepName(step);
    case TFileStep::kTooLarge:
      return std::string(StepName(step)) + " (" + std::to_string(size) + " bytes)";
    default:
      return std::string(StepName(step)) + ": " + std::strerror(error);
  }
}

TFileStatus WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                TFileAccess access) {
  // The target as it is now: a symbolic link is not followed.
  mode_t mode = NewFileMode() & (access == TFileAccess::kOwnerOnly ? 0600 : 0666);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Failed(TFileStep::kCheckTarget, EISDIR);
    if (S_ISREG(st.st_mode)) {
      // A file that may not be written keeps its contents, as it would with
      // an in-place write.
      if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        return Failed(TFileStep::kCheckTarget, errno);
      }
      // Overrides the access argument, which therefore counts only when no regular file is there
      // yet.
      mode = st.st_mode & 07777;
    }
  } else if (errno != ENOENT) {
    return Failed(TFileStep::kCheckTarget, errno);
  }

  // A short name in the same folder: a target whose name is as long as the
  // file system allows still gets its temporary file.
  const std::filesystem::path folder = path.parent_path();
  std::string temp =
      (folder.empty() ? std::filesystem::path(".kvXXXXXX") : folder / ".kvXXXXXX").string();
  // Replaces the X's in place, so temp then holds the real name that rename and unlink need.
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Failed(TFileStep::kCreateTemp, errno);

  TFileStatus status;
  // mkostemp creates the file with mode 0600, and fchmod ignores the umask, which is why
  // NewFileMode has already taken it off.
  if (::fchmod(fd, mode) != 0) {
    status = Failed(TFileStep::kCreateTemp, errno);
  } else if (!WriteAll(fd, bytes)) {
    status = Failed(TFileStep::kWrite, errno);
  } else if (::fsync(fd) != 0) {
    status = Failed(TFileStep::kSync, errno);
  }
  // Close runs whatever happened before, but its error must not hide an earlier one.
  if (::close(fd) != 0 && status.Ok()) status = Failed(TFileStep::kClose, errno);
  // Renaming only after the sync keeps the target's name from pointing at contents not yet
  // flushed.
  if (status.Ok() && ::rename(temp.c_str(), path.c_str()) != 0) {
    status = Failed(TFileStep::kRename, errno);
  }
  if (!status.Ok()) {
    ::unlink(temp.c_str());
    return status;
  }

  // The new name must reach the disk too.
  const int dirFd =
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The target is already replaced here: kSyncFolder means the new contents are in place, but the
  // rename may not outlast a power failure.
  if (dirFd < 0) return Failed(TFileStep::kSyncFolder, errno);
  // EINVAL comes from file systems that cannot sync a folder, and is accepted.
  if (::fsync(dirFd) != 0 && errno != EINVAL) status = Failed(TFileStep::kSyncFolder, errno);
  ::close(dirFd);
  return status;
}

TFileStatus ReadOwnFile(const std::filesystem::path& path, std::uint64_t maxBytes,
                        std::string& bytes) {
  bytes.clear();
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Failed(TFileStep::kOpen, errno);

  TFileStatus status;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    status = Failed(TFileStep::kOpen, errno);
  } else if (!S_ISREG(st.st_mode)) {
    status.step = TFileStep::kNotRegular;
  } else if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
    status.step = TFileStep::kTooLarge;
    status.size = static_cast<std::uint64_t>(st.st_size);
  } else {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    // One byte more than the limit would tell a file that grew meanwhile.
    for (;;) {
      // A 100-byte file with limit 1000 fills its buffer, which grows to min(8292, 1001) = 1001;
      // the next read returns 0 and the buffer is cut back to 100.
      if (done == bytes.size()) {
        if (done > maxBytes) break;
        bytes.resize(std::min<std::uint64_t>(done + 8192, maxBytes + 1));
      }
      const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        status = Failed(TFileStep::kRead, errno);
        break;
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    if (status.Ok() && done > maxBytes) {
      status.step = TFileStep::kTooLarge;
      // At most maxBytes + 1, since reading stops there; the file itself may be larger.
      status.size = done;
    }
  }
  ::close(fd);
  if (!status.Ok()) bytes.clear();
  return status;
}

}  // namespace kelvo

namespace kelvo {

// Goes down from the first part: a/b/c tries a, then a/b, then a/b/c. EEXIST also comes back for a
// plain file, hence the folder check at the end.
std::error_code CreatePrivateFolders(const std::filesystem::path& folder) {
  std::filesystem::path made;
  for (const std::filesystem::path& part : folder) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return {errno, std::generic_category()};
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec))
    return std::make_error_code(std::errc::not_a_directory);
  return {};
}

}  // namespace kelvo
