// The SQLite archive as a file (see sqlite_file.h), and what is said of a
// file found damaged or that cannot be written (statements.h).

#include "archive/sqlite_file.h"

#include <soci/sqlite3/soci-sqlite3.h>
#include <sys/statvfs.h>

#include "archive/statements.h"
#include "common/hex.h"

namespace kelvo::archive {

namespace sqlite {
namespace {

// A path as the path of an SQLite URI: every byte but letters, digits,
// "-._~" and "/" percent-encoded.
std::string UriPath(const std::string& path) {
  std::string out;
  for (const char c : path) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '.' || b == '_' || b == '~' || b == '/') {
      out += c;
    } else {
      out += '%';
      out += UpperHexOf(std::span(&b, 1));
    }
  }
  return out;
}

}  // namespace

std::string FileKind(mode_t mode) {
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

bool FileUnwritable(const std::filesystem::path& file) {
  struct statvfs fs {};
  if (::statvfs(file.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0) return true;
  return ::access(file.c_str(), W_OK) != 0 && errno != ENOENT;
}

std::string ReadOnlyConnection(const std::filesystem::path& path, const std::string& where) {
  if (sqlite_api::sqlite3_compileoption_used("USE_URI") == 0)
    throw ArchiveError("archive " + where +
                       " cannot be written, and this SQLite library opens no file read-only "
                       "by name (it takes no URI file names)");
  std::error_code ec;
  std::filesystem::path real = std::filesystem::canonical(path, ec);
  if (ec) real = std::filesystem::absolute(path, ec);
  const std::string wal = real.string() + "-wal", shm = real.string() + "-shm";
  struct stat st {};
  const bool walThere = ::stat(wal.c_str(), &st) == 0;
  const bool logged = walThere && st.st_size > 0;
  const bool shmThere = ::access(shm.c_str(), F_OK) == 0;
  std::string uri = "file:" + UriPath(real.string()) + "?mode=ro";
  // A log with its -shm: a program may have the archive open and write on
  // while it is read, which only the log's own locks keep apart.
  if (walThere && shmThere) return "db=\"" + uri + "\"";
  if (!logged) {
    uri += "&immutable=1";
  } else if (::access(real.parent_path().c_str(), W_OK) != 0) {
    throw ArchiveError("archive " + where + ": its write-ahead log " + wal +
                       " holds changes not yet in the file, and they can only be read with its "
                       "-shm file, which is not there and cannot be made in a folder that "
                       "cannot be written: copy the archive with its -wal file into a folder "
                       "you can write and open the copy");
  }
  return "db=\"" + uri + "\"";
}

}  // namespace sqlite

namespace {

// A word for a POSIX shell: in single quotes, a quote in it written '\''.
std::string ShellWord(const std::string& text) {
  std::string word = "'";
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

}  // namespace

std::string DamagedArchiveMessage(const Location& location,
                                  const std::vector<std::string>& problems) {
  std::string found;
  for (const std::string& problem : problems) found += (found.empty() ? "" : "; ") + problem;
  if (found.size() > 300) found = found.substr(0, 300) + "…";
  const std::string recovered = location.target + ".recovered";
  return "archive " + location.Display() + " is damaged (" + found +
         "); nothing was written into it. Keep the file as it is, recover what it holds into a "
         "new one with: sqlite3 " +
         ShellWord(location.target) + " .recover | sqlite3 " + ShellWord(recovered) +
         " and use that one (--archive or the archive setting)";
}

std::string SqliteFolderProblem(const std::filesystem::path& file) {
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0)
    return "the archive is on a read-only file system";
  if (::access(folder.c_str(), W_OK) != 0) return "the archive's folder is read-only";
  if (::access(file.c_str(), F_OK) == 0 && ::access(file.c_str(), W_OK) != 0)
    return "the archive file is read-only";
  return {};
}

}  // namespace kelvo::archive
