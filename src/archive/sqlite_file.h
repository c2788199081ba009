#pragma once
// The SQLite archive as a file: the mark beside it of whether its writers
// closed it, whether it can be written, how it is opened read-only. Only for
// sqlite_statements.cpp (and sqlite_file.cpp, with the messages of
// statements.h about the file).

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelvo::archive::sqlite {

// The file beside the archive ("archive.sqlite-lock") that tells whether the
// programs that wrote the archive last closed it: every program writing it
// holds the file with a shared lock and it reads "open" while any does; the
// last one to close the archive (the only one left holding the lock) writes
// "closed". A program that stopped on the way (killed, a power cut) leaves
// "open" behind with no lock held: the next one to write the archive checks
// it for damage first, holding the lock alone meanwhile, so nobody writes
// into it before the check is done. An archive without the file (made
// before it, or a copy) is checked once too.
class CloseMark {
 public:
  CloseMark() = default;
  CloseMark(const CloseMark&) = delete;
  CloseMark& operator=(const CloseMark&) = delete;
  ~CloseMark() {
    if (fd_ < 0) return;
    // Closed cleanly when the archive opened; the last one out says so.
    if (opened_ && ::flock(fd_, LOCK_EX | LOCK_NB) == 0) Write("closed\n");
    ::close(fd_);
  }

  // Takes part; true when the archive must be checked before it is written
  // (the lock is then held alone until Opened()). `fresh`: the archive file
  // is new. Nothing to check where the file cannot be made (a read-only
  // folder: nothing is written there either).
  bool Enter(const std::filesystem::path& archive, bool fresh) {
    const std::string path = archive.string() + "-lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return false;
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      // Others write it now: it was checked when they came.
      while (::flock(fd_, LOCK_SH) != 0 && errno == EINTR) {
      }
      return false;
    }
    char text[16] = {};
    const ssize_t n = ::pread(fd_, text, sizeof text - 1, 0);
    const bool closed = n > 0 && std::string_view(text, static_cast<std::size_t>(n)) == "closed\n";
    Write("open\n");
    return !closed && !fresh;
  }

  // The archive is open (and sound): the lock is shared with other writers.
  void Opened() {
    if (fd_ < 0) return;
    opened_ = true;
    ::flock(fd_, LOCK_SH);
  }

 private:
  void Write(std::string_view text) {
    if (::ftruncate(fd_, 0) == 0 &&
        ::pwrite(fd_, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()))
      ::fdatasync(fd_);
  }

  int fd_ = -1;
  bool opened_ = false;
};

// "a character device", for a file that is no archive.
std::string FileKind(mode_t mode);

// An archive file that cannot be written: on a read-only medium, or without
// write permission (the folder aside: see SqliteFolderProblem).
bool FileUnwritable(const std::filesystem::path& file);

// The connection string that opens an archive read-only. A file with no
// write-ahead log beside it (closed cleanly, or a copy of the file alone)
// is opened as immutable: SQLite needs to make nothing beside it, even the
// -shm of an archive in WAL mode. A log is read through its -shm (read-only
// too); a log that holds changes without a -shm, where none can be made,
// could not be read, and the archive is refused rather than shown without
// them.
std::string ReadOnlyConnection(const std::filesystem::path& path, const std::string& where);

}  // namespace kelvo::archive::sqlite
