// An SQLite archive file as kelvo-archive finds it: a copy that cannot be
// written (no write permission, a read-only mount, a copy with its
// write-ahead log), and names that are no archive file (a device, a FIFO,
// another program's database), which must be refused with nothing made
// beside them.

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive_fixture.h"
#include "capture/archiver.h"
#include "panelring/panel_ring.h"
#include "run_captured.h"
#include "test_files.h"

namespace kelvo::archive {
namespace {

namespace fs = std::filesystem;
using kelvo::test::Captured;
using kelvo::test::RunCaptured;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The names in a folder, sorted.
std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ArchiveFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Others (nobody) may come in; only the modes set below keep them out.
    fs::permissions(dir_.Path(), fs::perms(0755));
    for (int i = 0; i < 3; ++i) {
      ring_.AddEvents(40);
      const fs::path dump = dir_.Path() / ("r" + std::to_string(i) + ".bin");
      kelvo::test::WriteBytes(dump, ring_.Dump());
      dumps_.push_back(dump.string());
      raws_.push_back(ring_.Dump());
    }
  }

  // kelvo-archive --archive `at` args..., as the test's user, or as nobody
  // when `asNobody` and the test runs as root.
  Captured Cli(const std::string& at, std::vector<std::string> args, bool asNobody = false) {
    args.insert(args.begin(), {KELVO_ARCHIVE_PROGRAM, "--archive", at});
    if (asNobody && ::geteuid() == 0)
      args.insert(args.begin(),
                  {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                   "/usr/bin/env", "HOME=" + (dir_.Path() / "home").string()});
    return RunCaptured(args, dir_.Path());
  }

  // An archive of panel A made by importing the dumps `from` to `to`.
  void Import(const std::string& at, std::size_t from, std::size_t to) {
    std::vector<std::string> args = {"import", "--model", "7300", "--panel", "A"};
    for (std::size_t i = from; i < to; ++i) args.push_back(dumps_[i]);
    const Captured r = Cli(at, args);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // The commands that only read, each with what it gives on the original.
  std::vector<std::vector<std::string>> Reads() const {
    return {{"panels"},     {"readings"},      {"history", "A"}, {"show", "--raw", "1"},
            {"show", "2"},  {"check"},         {"log"},          {"search", "--all"},
            {"state", "A"}, {"recurring", "A"}};
  }

  kelvo::test::TempDir dir_;
  PanelRing ring_{121, 31};
  std::vector<std::string> dumps_;
  std::vector<std::vector<Byte>> raws_;
};

// A cleanly closed archive copied into a folder, file and folder without
// write permission, read by another user (nobody; as the test's own user
// when it is not root): every command that only reads gives what it gives on
// the original and says that it opened the archive read-only; a command that
// writes is refused, and nothing is made beside the file.
TEST_F(ArchiveFileTest, ACopyWithoutWritePermissionIsReadAndNeverWritten) {
  const std::string original = (dir_.Path() / "archive.sqlite").string();
  Import(original, 0, 3);
  const fs::path folder = dir_.Path() / "copy";
  fs::create_directory(folder);
  const fs::path copy = folder / "archive.sqlite";
  fs::copy_file(original, copy);
  fs::permissions(copy, fs::perms(0444));
  fs::permissions(folder, fs::perms(0555));
  struct Writable {
    fs::path folder;
    ~Writable() { fs::permissions(folder, fs::perms(0755)); }
  } writable{folder};
  const std::string bytes = kelvo::test::ReadBytes(copy);

  for (const auto& args : Reads()) {
    SCOPED_TRACE(args[0]);
    const Captured expected = Cli(original, args);
    ASSERT_EQ(expected.status, 0) << expected.err;
    const Captured r = Cli(copy.string(), args, true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, args[0] == "check" ? "archive " + copy.string() + ": no damage found\n"
                                        : expected.out);
    EXPECT_TRUE(Has(r.err, "archive " + copy.string() + " opened read-only: ")) << r.err;
  }
  EXPECT_EQ(Cli(copy.string(), {"show", "--raw", "3"}, true).out,
            kelvo::test::ReadBytes(dumps_[2]));

  const std::vector<std::vector<std::string>> writes = {
      {"import", "--model", "7300", "--panel", "A", dumps_[0]},
      {"rename", "A", "B"},
      {"assign", "1", "--panel", "B"}};
  for (const auto& args : writes) {
    SCOPED_TRACE(args[0]);
    const Captured r = Cli(copy.string(), args, true);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Has(r.err, "archive " + copy.string() + ": the archive")) << r.err;
    EXPECT_TRUE(Has(r.err, "read-only")) << r.err;
  }
  EXPECT_EQ(Entries(folder), std::vector<std::string>{"archive.sqlite"});
  EXPECT_EQ(kelvo::test::ReadBytes(copy), bytes);
}

// The archive's folder mounted read-only (a bind mount in a mount namespace
// of the command's own, so nothing outlives it): read as it is, by root too.
TEST_F(ArchiveFileTest, AnArchiveOnAReadOnlyMountIsReadAsItIs) {
  if (::geteuid() != 0 ||
      RunCaptured({"/usr/bin/unshare", "-m", "/bin/true"}, dir_.Path()).status != 0) {
    if (test::InCi()) FAIL() << "a mount namespace is needed in CI";
    GTEST_SKIP() << "no mount namespace can be made here (run as root)";
  }
  const fs::path folder = dir_.Path() / "medium";
  fs::create_directory(folder);
  const std::string archive = (folder / "archive.sqlite").string();
  Import(archive, 0, 3);
  const std::vector<std::string> before = Entries(folder);
  const auto onReadOnlyMount = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {
        "/usr/bin/unshare",
        "-m",
        "/bin/sh",
        "-c",
        "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$@\"",
        folder.string(),
        KELVO_ARCHIVE_PROGRAM,
        "--archive",
        archive};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCaptured(argv, dir_.Path());
  };
  for (const auto& args : Reads()) {
    SCOPED_TRACE(args[0]);
    const Captured expected = Cli(archive, args);
    const Captured r = onReadOnlyMount(args);
    EXPECT_EQ(r.status, 0) << r.err;
    if (args[0] != "check") {
      EXPECT_EQ(r.out, expected.out);
    }
    EXPECT_TRUE(Has(r.err, "opened read-only: the archive is on a read-only file system")) << r.err;
  }
  const Captured r = onReadOnlyMount({"import", "--model", "7300", "--panel", "A", dumps_[0]});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(Has(r.err, "read-only file system")) << r.err;
  EXPECT_EQ(Entries(folder), before);
}

// A copy of an archive in WAL mode taken while a program had it open: the
// last readings are only in its write-ahead log. With the log and its -shm
// beside it every reading is read; with the log alone, in a folder where no
// -shm can be made, it is refused, never shown without them.
TEST_F(ArchiveFileTest, ACopyWithItsWriteAheadLogIsReadWholeOrRefused) {
  const std::string original = (dir_.Path() / "archive.sqlite").string();
  Import(original, 0, 1);
  const std::unique_ptr<Archive> open = Archive::Open({Engine::Sqlite, original});
  for (std::size_t i = 1; i < 3; ++i) {
    Capture capture;
    capture.raw = raws_[i];
    capture.model = PanelModel::Kelvo7300;
    capture.receivedUtc = TimePoint(std::chrono::hours(480000 + static_cast<int>(i)));
    capture.panel = "A";
    ASSERT_TRUE(open->Store(capture).isNew);
  }
  ASSERT_GT(fs::file_size(original + "-wal"), 0u);
  const Captured expected = Cli(original, {"readings"});
  ASSERT_EQ(std::count(expected.out.begin(), expected.out.end(), '\n'), 3);

  const auto copyWith = [&](const std::string& name, std::vector<std::string> suffixes) {
    const fs::path folder = dir_.Path() / name;
    fs::create_directory(folder);
    for (const std::string& suffix : suffixes) {
      fs::copy_file(original + suffix, folder / ("archive.sqlite" + suffix));
      fs::permissions(folder / ("archive.sqlite" + suffix), fs::perms(0444));
    }
    fs::permissions(folder, fs::perms(0555));
    return folder;
  };
  const fs::path whole = copyWith("whole", {"", "-wal", "-shm"});
  const fs::path logOnly = copyWith("log-only", {"", "-wal"});
  struct Writable {
    std::vector<fs::path> folders;
    ~Writable() {
      for (const fs::path& folder : folders) fs::permissions(folder, fs::perms(0755));
    }
  } writable{{whole, logOnly}};
  // The file alone holds the first reading only.
  const Captured fileAlone = RunCaptured(
      {"/usr/bin/sqlite3", "file:" + (whole / "archive.sqlite").string() + "?immutable=1",
       "SELECT count(*) FROM readings"},
      dir_.Path());
  ASSERT_EQ(fileAlone.out, "1\n") << fileAlone.err;

  Captured r = Cli((whole / "archive.sqlite").string(), {"readings"}, true);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected.out);
  EXPECT_TRUE(Has(r.err, "opened read-only")) << r.err;
  r = Cli((whole / "archive.sqlite").string(), {"history", "A"}, true);
  EXPECT_EQ(r.out, Cli(original, {"history", "A"}).out);

  r = Cli((logOnly / "archive.sqlite").string(), {"readings"}, true);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Has(r.err, "write-ahead log " + (logOnly / "archive.sqlite-wal").string())) << r.err;
  EXPECT_EQ(Entries(logOnly), (std::vector<std::string>{"archive.sqlite", "archive.sqlite-wal"}));
}

// Names that are no archive file: refused by every command, reading or
// writing, and by the window's opening (the Archiver), before anything is
// made beside them (SQLite would make its journal there, the close mark its
// -lock file: as root beside /dev/null, mode 0666).
TEST_F(ArchiveFileTest, WhatIsNoRegularFileIsRefusedWithNothingMadeBesideIt) {
  struct Case {
    std::string name, said;
  };
  const fs::path folder = dir_.Path() / "odd";
  fs::create_directory(folder);
  std::vector<Case> cases = {{"fifo", "is a FIFO, not an archive file"},
                             {"folder", "is a folder, not an archive file"},
                             {"dangling", "is a symbolic link to nothing"}};
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  fs::create_directory(folder / "folder");
  fs::create_symlink(folder / "nowhere", folder / "dangling");
  if (::geteuid() == 0) {
    ASSERT_EQ(::mknod((folder / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    cases.push_back({"null", "is a character device, not an archive file"});
  }
  const std::vector<std::string> before = Entries(folder);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string at = (folder / c.name).string();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"import", "--model", "7300", dumps_[0]},
          std::vector<std::string>{"panels"}}) {
      std::vector<std::string> argv = {"/usr/bin/timeout", "20", KELVO_ARCHIVE_PROGRAM, "--archive",
                                       at};
      argv.insert(argv.end(), args.begin(), args.end());
      const Captured r = RunCaptured(argv, dir_.Path());
      EXPECT_EQ(r.status, 2) << args[0] << ": " << r.err;
      // A command that only reads finds nothing at a link to nothing.
      const std::string said = c.name == "dangling" && args[0] == "panels"
                                   ? "no archive at " + at
                                   : "archive " + at + " " + c.said;
      EXPECT_TRUE(Has(r.err, said)) << args[0] << ": " << r.err;
    }
    Archiver archiver({Engine::Sqlite, at}, dir_.Path() / "spool");
    EXPECT_TRUE(Has(archiver.Open(), c.said));
    EXPECT_EQ(Entries(folder), before);
  }
}

// Another program's SQLite database, and a file that is no database at all:
// an import is refused, and the file is left exactly as it was, with nothing
// beside it (no close mark, no journal).
TEST_F(ArchiveFileTest, AnotherProgramsFileIsRefusedAndLeftAsItWas) {
  const fs::path folder = dir_.Path() / "theirs";
  fs::create_directory(folder);
  const std::string database = (folder / "notes.db").string();
  ASSERT_EQ(RunCaptured({"/usr/bin/sqlite3", database,
                         "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('mine')"},
                        dir_.Path())
                .status,
            0);
  const std::string text = (folder / "notes.txt").string();
  kelvo::test::WriteBytes(text, std::string(8192, 'n'));
  const std::vector<std::string> before = Entries(folder);
  for (const std::string& at : {database, text}) {
    SCOPED_TRACE(at);
    const std::string bytes = kelvo::test::ReadBytes(at);
    const Captured r = Cli(at, {"import", "--model", "7300", "--panel", "A", dumps_[0]});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Has(r.err, at == database ? "archive " + at + " is another program's database"
                                          : "archive " + at +
                                                ": the archive file is damaged or "
                                                "not an archive"))
        << r.err;
    EXPECT_EQ(kelvo::test::ReadBytes(at), bytes);
    EXPECT_EQ(Entries(folder), before);
  }
}

}  // namespace
}  // namespace kelvo::archive
