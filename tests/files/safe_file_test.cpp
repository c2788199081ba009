// Whole-or-nothing writing and careful reading of the program's own files,
// with real links, FIFOs, folders and a full tmpfs.

#include "common/safe_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "test_files.h"
#include "tmpfs_mount.h"

namespace kelvo {

void PrintTo(FileStep step, std::ostream* os) {
  *os << '"' << StepName(step) << '"';
}

namespace {

namespace fs = std::filesystem;
using test::ReadBytes;
using test::WriteBytes;

// Sorted because directory_iterator gives no fixed order. Hidden files are listed too, so a
// forgotten temporary file shows up whatever its name.
std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Uses lstat, so a symbolic link reports itself and not the file it points to.
mode_t ModeOf(const fs::path& p) {
  // Zeroed first, so if lstat fails the mode is 0 and S_ISREG is false.
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode;
}

struct WriteCase {
  const char* name;
  // Prepares `dir` (the work folder) and `outside` (a folder the write must
  // not touch); returns the target's file name.
  std::string (*prepare)(const fs::path& dir, const fs::path& outside);
  FileStep step;  // kNone: the write succeeds
  int error;
  std::vector<std::string> entriesAfter;  // of `dir`, sorted
};

void PrintTo(const WriteCase& c, std::ostream* os) {
  *os << c.name;
}

// The CR LF ending would expose a write that translates line ends.
const std::string kNew = "new contents\r\n";

const WriteCase kWriteCases[] = {
    {"NewFile",
     [](const fs::path&, const fs::path&) { return std::string("kv7300zd.txt"); },
     FileStep::None,
     0,
     {"kv7300zd.txt"}},
    {"ExistingFileReplaced",
     [](const fs::path& dir, const fs::path&) {
       // Far longer than the 14 bytes of kNew, so a tail of the old contents would be noticed.
       WriteBytes(dir / "kv7300zd.txt", std::string(100000, 'o'));
       return std::string("kv7300zd.txt");
     },
     FileStep::None,
     0,
     {"kv7300zd.txt"}},
    {"LinkToOutsideFileReplacedNotFollowed",
     [](const fs::path& dir, const fs::path& outside) {
       // Writing through the link would change "precious"; the link itself has to give way to a
       // regular file.
       fs::create_symlink(outside / "precious", dir / "kvzd.txt");
       return std::string("kvzd.txt");
     },
     FileStep::None,
     0,
     {"kvzd.txt"}},
    {"DanglingLinkCreatesNothingOutside",
     [](const fs::path& dir, const fs::path& outside) {
       // Opening this link for creation would make "not-there" in the outside folder, which the
       // listing after the write would show.
       fs::create_symlink(outside / "not-there", dir / "kvzd.txt");
       return std::string("kvzd.txt");
     },
     FileStep::None,
     0,
     {"kvzd.txt"}},
    {"LongestNameWorks",
     [](const fs::path&, const fs::path&) { return std::string(250, 'n') + ".txt"; },
     FileStep::None,
     0,
     {std::string(250, 'n') + ".txt"}},
    {"FolderInTheWay",
     [](const fs::path& dir, const fs::path&) {
       fs::create_directory(dir / "kv7100zd.txt");
       return std::string("kv7100zd.txt");
     },
     FileStep::CheckTarget,
     EISDIR,
     {"kv7100zd.txt"}},
    {"MissingFolder",
     [](const fs::path&, const fs::path&) { return std::string("no-such-folder/kvzd.txt"); },
     FileStep::CreateTemp,
     ENOENT,
     {}},
};

class SafeWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(SafeWriteTest, WritesWholeFileOrLeavesEverythingAsItWas) {
  const WriteCase& c = GetParam();
  test::TempDir dir;
  test::TempDir outside;
  WriteBytes(outside.Path() / "precious", "keep me");
  const std::string name = c.prepare(dir.Path(), outside.Path());
  const fs::path target = dir.Path() / name;

  const FileStatus status = WriteFileAtomically(target, kNew);
  EXPECT_EQ(status.step, c.step) << status.Describe();
  EXPECT_EQ(status.error, c.error) << status.Describe();
  if (c.step == FileStep::None) {
    EXPECT_TRUE(status.Ok());
    EXPECT_TRUE(S_ISREG(ModeOf(target)));
    EXPECT_EQ(ReadBytes(target), kNew);
  } else {
    EXPECT_FALSE(status.Ok());
    EXPECT_NE(status.Describe(), "");
  }
  // Nothing outside the work folder changed; no temporary file is left.
  EXPECT_EQ(Entries(outside.Path()), std::vector<std::string>{"precious"});
  EXPECT_EQ(ReadBytes(outside.Path() / "precious"), "keep me");
  EXPECT_EQ(Entries(dir.Path()), c.entriesAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, SafeWriteTest, ::testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SafeWrite, NewFileTakesUmaskExistingFileKeepsItsMode) {
  test::TempDir dir;
  const mode_t old = ::umask(027);
  ASSERT_TRUE(WriteFileAtomically(dir.Path() / "a", "1").Ok());
  ::umask(old);
  EXPECT_EQ(ModeOf(dir.Path() / "a") & 07777, 0640u);

  WriteBytes(dir.Path() / "b", "old");
  fs::permissions(dir.Path() / "b", fs::perms(0604));
  ASSERT_TRUE(WriteFileAtomically(dir.Path() / "b", "new").Ok());
  EXPECT_EQ(ModeOf(dir.Path() / "b") & 07777, 0604u);
  EXPECT_EQ(ReadBytes(dir.Path() / "b"), "new");
}

TEST(SafeWrite, RelativeNameWritesInWorkingFolder) {
  test::TempDir dir;
  const fs::path before = fs::current_path();
  fs::current_path(dir.Path());
  const FileStatus status = WriteFileAtomically("kvzd.txt", "x");
  fs::current_path(before);
  EXPECT_TRUE(status.Ok()) << status.Describe();
  EXPECT_EQ(ReadBytes(dir.Path() / "kvzd.txt"), "x");
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"kvzd.txt"});
}

TEST(SafeWrite, FullDiskKeepsPreviousFileByteForByte) {
  KELVO_MOUNT_TMPFS_OR_SKIP(disk, "64k");
  const fs::path target = disk.Path() / "kv7300zd.txt";
  const std::string previous(20000, 'p');
  WriteBytes(target, previous);
  ASSERT_EQ(ReadBytes(target), previous);
  const std::string tooBig(disk.FreeBytes() + 4096, 'n');

  const FileStatus status = WriteFileAtomically(target, tooBig);
  EXPECT_EQ(status.step, FileStep::Write) << status.Describe();
  EXPECT_EQ(status.error, ENOSPC);
  EXPECT_EQ(status.Describe(), "write: No space left on device");
  EXPECT_EQ(ReadBytes(target), previous);
  EXPECT_EQ(Entries(disk.Path()), std::vector<std::string>{"kv7300zd.txt"});

  // What fits is still written.
  EXPECT_TRUE(WriteFileAtomically(target, "short").Ok());
  EXPECT_EQ(ReadBytes(target), "short");
}

struct ReadCase {
  const char* name;
  // Makes `path` (in a fresh folder that also holds "outside", 5 bytes).
  void (*make)(const fs::path& path);
  std::uint64_t limit;
  FileStep step;
  int error;
  std::uint64_t size;  // kTooLarge: the size reported
  std::string bytes;   // read on success
};

void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

const ReadCase kReadCases[] = {
    {"RegularFile", [](const fs::path& p) { WriteBytes(p, "A\r\nB\r\n"); }, 100, FileStep::None, 0,
     0, "A\r\nB\r\n"},
    {"EmptyFile", [](const fs::path& p) { WriteBytes(p, ""); }, 100, FileStep::None, 0, 0, ""},
    {"ExactlyAtLimit", [](const fs::path& p) { WriteBytes(p, std::string(10, 'x')); }, 10,
     FileStep::None, 0, 0, std::string(10, 'x')},
    {"OneByteOverLimit", [](const fs::path& p) { WriteBytes(p, std::string(11, 'x')); }, 10,
     FileStep::TooLarge, 0, 11, ""},
    {"TwoMebibytes", [](const fs::path& p) { WriteBytes(p, std::string(2 << 20, '\n')); }, 1 << 20,
     FileStep::TooLarge, 0, 2 << 20, ""},
    {"Missing", [](const fs::path&) {}, 100, FileStep::Open, ENOENT, 0, ""},
    {"SymbolicLink", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "outside", p); },
     100, FileStep::Open, ELOOP, 0, ""},
    {"Fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, 100,
     FileStep::NotRegular, 0, 0, ""},
    {"Folder", [](const fs::path& p) { fs::create_directory(p); }, 100, FileStep::NotRegular, 0, 0,
     ""},
};

class SafeReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SafeReadTest, ReadsOnlyRegularFilesWithinLimit) {
  const ReadCase& c = GetParam();
  test::TempDir dir;
  WriteBytes(dir.Path() / "outside", "12345");
  const fs::path path = dir.Path() / "kv7300zd.txt";
  c.make(path);
  std::string bytes = "stale";
  const FileStatus status = ReadOwnFile(path, c.limit, bytes);
  EXPECT_EQ(status.step, c.step) << status.Describe();
  EXPECT_EQ(status.error, c.error);
  EXPECT_EQ(status.size, c.size);
  EXPECT_EQ(bytes, c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, SafeReadTest, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SafeRead, CharacterDeviceRefused) {
  std::string bytes;
  EXPECT_EQ(ReadOwnFile("/dev/zero", 100, bytes).step, FileStep::NotRegular);
  EXPECT_EQ(bytes, "");
}

TEST(SafeRead, DescribesTooLargeWithSize) {
  FileStatus s;
  s.step = FileStep::TooLarge;
  s.size = 2097152;
  EXPECT_EQ(s.Describe(), "too large (2097152 bytes)");
  s.step = FileStep::Open;
  s.error = ELOOP;
  EXPECT_EQ(s.Describe(), "open: Too many levels of symbolic links");
}

}  // namespace
}  // namespace kelvo
