// Captures are never lost: an archive that cannot be written sends them to
// the spool with the reason, and the spool is imported when the archive
// opens again. Real faults: read-only and full file systems (tmpfs mounted
// here), a lock held by another process, damaged files, a server away or a
// wrong password.

#include "capture/archiver.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "archive_fixture.h"
#include "lock_holder.h"
#include "panelring/panel_ring.h"
#include "run_captured.h"

namespace kelvo::archive {
namespace {

using namespace std::chrono_literals;

Capture CaptureOf(std::uint32_t seed, int events, std::optional<std::string> panel = "Site") {
  PanelRing ring(121, seed);
  ring.AddEvents(events);
  Capture c;
  c.raw = ring.Dump(true);
  c.model = PanelModel::Kelvo7300;
  c.receivedUtc =
      TimePoint(std::chrono::sys_days(std::chrono::year{2026} / 3 / 1).time_since_epoch() +
                std::chrono::minutes(seed));
  c.device = "/dev/ttyUSB0";
  c.programVersion = "kelvo-reader test";
  c.panel = std::move(panel);
  return c;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A tmpfs mounted on a folder for one test; unmounted at the end.
class Tmpfs {
 public:
  Tmpfs(const std::filesystem::path& at, const std::string& size) : at_(at) {
    std::filesystem::create_directories(at);
    mounted_ = test::Run({"mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", at.string()}) == 0;
  }
  ~Tmpfs() {
    if (mounted_) test::Run({"umount", "-l", at_.string()});
  }
  bool Mounted() const { return mounted_; }
  bool RemountReadOnly() { return test::Run({"mount", "-o", "remount,ro", at_.string()}) == 0; }
  bool RemountWritable() { return test::Run({"mount", "-o", "remount,rw", at_.string()}) == 0; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

// A test of the PostgreSQL archive only: skipped without a server, failed
// in CI.
#define REQUIRE_SERVER()                                                              \
  do {                                                                                \
    if (!test::ServerConfigured()) {                                                  \
      if (test::InCi()) FAIL() << "CI=true but no PostgreSQL server (PGHOST unset)";  \
      GTEST_SKIP() << "no PostgreSQL server (PGHOST unset); run under pg_virtualenv"; \
    }                                                                                 \
  } while (0)

#define REQUIRE_MOUNT(fs)                                               \
  do {                                                                  \
    if (!(fs).Mounted()) {                                              \
      if (test::InCi()) FAIL() << "cannot mount a tmpfs (run as root)"; \
      GTEST_SKIP() << "cannot mount a tmpfs here (not root)";           \
    }                                                                   \
  } while (0)

class ArchiverTest : public ::testing::Test {
 protected:
  std::filesystem::path Spool() const { return dir_.Path() / "state" / "kelvo" / "spool"; }

  // After the fault is gone the next open imports the spool: the capture is
  // in the archive and the spool is empty.
  void ExpectImportedOnNextOpen(const Location& location, const Capture& capture) {
    Archiver again(location, Spool());
    ASSERT_EQ(again.Open(), "");
    EXPECT_EQ(again.LastSpoolImport().imported, 1u);
    EXPECT_TRUE(again.LastSpoolImport().problems.empty());
    EXPECT_TRUE(SpoolFiles(Spool()).empty());
    const auto readings = again.Opened()->Readings();
    ASSERT_EQ(readings.size(), 1u);
    EXPECT_EQ(again.Opened()->Raw(readings[0].id), capture.raw);
    EXPECT_EQ(readings[0].panel, capture.panel);
    EXPECT_EQ(readings[0].receivedUtc, capture.receivedUtc);
  }

  // The capture waits in the spool, whole.
  void ExpectSpooled(const StoreOutcome& outcome, const Capture& capture) {
    EXPECT_FALSE(outcome.archived);
    ASSERT_TRUE(outcome.spooled);
    const Capture back = ReadSpoolFile(*outcome.spooled);
    EXPECT_EQ(back.raw, capture.raw);
    EXPECT_EQ(back.model, capture.model);
    EXPECT_EQ(back.panel, capture.panel);
    EXPECT_EQ(back.device, capture.device);
    EXPECT_EQ(back.receivedUtc, capture.receivedUtc);
  }

  kelvo::test::TempDir dir_;
};

TEST_F(ArchiverTest, AReadingFromTheReceptionIsArchivedWithItsBytesAndModel) {
  PanelRing ring(121, 50);
  ring.AddEvents(80);
  const std::vector<Byte> raw = ring.Dump(true);
  const Reading reading = DecodeDump(raw, PanelModel::Kelvo7300);
  const TimePoint at = TimePoint(std::chrono::milliseconds(1767225600123));
  Archiver archiver({Engine::Sqlite, (dir_.Path() / "a.sqlite").string()}, Spool());
  const StoreOutcome outcome =
      archiver.Store(CaptureOfReading(reading, at, "/dev/ttyS0", "kelvo-reader 1.3"));
  ASSERT_TRUE(outcome.archived) << outcome.error;
  EXPECT_TRUE(outcome.result.isNew);
  EXPECT_EQ(outcome.result.verdict, Verdict::Complete);
  EXPECT_EQ(outcome.result.events, 80u);
  const auto info = archiver.Opened()->FindReading(outcome.result.readingId);
  EXPECT_EQ(info->model, 7300);
  EXPECT_EQ(info->receivedUtc, at);
  EXPECT_EQ(info->device, "/dev/ttyS0");
  EXPECT_EQ(info->programVersion, "kelvo-reader 1.3");
  EXPECT_FALSE(info->panel);
  EXPECT_EQ(archiver.Opened()->Raw(info->id), raw);
}

TEST_F(ArchiverTest, SpoolFileIsNamedByTimeAndHashAndReadsBackWhole) {
  const Capture capture = CaptureOf(1, 30);
  const auto file = SpoolCapture(Spool(), capture);
  EXPECT_EQ(file.filename().string().substr(0, 21), "20260301T000100.000Z-");
  EXPECT_EQ(file.extension(), ".kelvo-spool");
  EXPECT_EQ(SpoolCapture(Spool(), capture), file);  // the same capture: the same file
  const Capture back = ReadSpoolFile(file);
  EXPECT_EQ(back.raw, capture.raw);
  EXPECT_EQ(back.programVersion, capture.programVersion);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Spool()), {}), 1);
}

TEST_F(ArchiverTest, DamagedSpoolFilesAreReportedAndKept) {
  const auto good = SpoolCapture(Spool(), CaptureOf(2, 30));
  std::string text = kelvo::test::ReadBytes(good);
  const std::size_t raw = text.find("\"raw\":\"") + 7;
  text[raw + 10] = text[raw + 10] == '0' ? '1' : '0';  // one nibble changed
  const auto edited = Spool() / "20260301T000000.000Z-edited.kelvo-spool";
  kelvo::test::WriteBytes(edited, text);
  const auto junk = Spool() / "20260301T000000.000Z-junk.kelvo-spool";
  kelvo::test::WriteBytes(junk, std::string("not json at all"));
  EXPECT_THROW(ReadSpoolFile(edited), ArchiveError);
  EXPECT_THROW(ReadSpoolFile(junk), ArchiveError);

  // A file of kilobytes of no JSON: its text is not repeated.
  const auto big = Spool() / "20260301T000000.000Z-big.kelvo-spool";
  kelvo::test::WriteBytes(big, "{\"raw\": \"" + std::string(20000, 'x'));

  const auto open = [&] {
    Archiver archiver({Engine::Sqlite, (dir_.Path() / "a.sqlite").string()}, Spool());
    EXPECT_EQ(archiver.Open(), "");
    return archiver.LastSpoolImport();
  };
  SpoolImport first = open();
  EXPECT_EQ(first.imported, 1u);
  ASSERT_EQ(first.problems.size(), 3u);
  for (const std::string& problem : first.problems) {
    EXPECT_LT(problem.size(), 200u) << problem;
    EXPECT_TRUE(Contains(problem, "damaged")) << problem;
  }
  EXPECT_TRUE(Contains(first.problems[0] + first.problems[1] + first.problems[2], big.string()));
  EXPECT_TRUE(std::filesystem::exists(edited));
  EXPECT_TRUE(std::filesystem::exists(junk));
  EXPECT_FALSE(std::filesystem::exists(good));
  // Said once: the next opens are quiet about the same files, until one
  // changes.
  EXPECT_TRUE(open().problems.empty());
  EXPECT_TRUE(open().problems.empty());
  kelvo::test::WriteBytes(junk, std::string("still not json"));
  const SpoolImport changed = open();
  ASSERT_EQ(changed.problems.size(), 1u);
  EXPECT_TRUE(Contains(changed.problems[0], junk.string())) << changed.problems[0];
  EXPECT_TRUE(std::filesystem::exists(junk));
}

// Spool files the spool cannot take as they are: each is named in its
// problem. A model that is no panel's, and a link in place of a file, are
// damage: the file is left where it is and nothing is archived. A blank
// panel name is a refusal of the name only: the reading is archived
// unassigned, and the file that asked for the name is named.
TEST_F(ArchiverTest, SpoolFilesThatCannotBeTakenAsTheyAreAreNamed) {
  struct Case {
    const char* name;
    std::function<std::filesystem::path()> make;  // the spool file
    std::string said;
    bool archived;
  };
  const auto spooled = [&](std::uint32_t seed, std::optional<std::string> panel) {
    return SpoolCapture(Spool(), CaptureOf(seed, 30, std::move(panel)));
  };
  const auto withModel = [&](std::uint32_t seed, const std::string& model) {
    const std::filesystem::path file = spooled(seed, "Site");
    std::string text = kelvo::test::ReadBytes(file);
    const std::size_t at = text.find("\"model\":7300");
    EXPECT_NE(at, std::string::npos) << text;
    text.replace(at, 12, "\"model\":" + model);
    kelvo::test::WriteBytes(file, text);
    return file;
  };
  const std::vector<Case> cases = {
      {"Model9999", [&] { return withModel(61, "9999"); }, "damaged (model 9999 is no panel model)",
       false},
      {"ModelMinusOne", [&] { return withModel(62, "-1"); }, "damaged (model -1 is no panel model)",
       false},
      {"Link",
       [&] {
         const std::filesystem::path file = spooled(63, "Site");
         const std::filesystem::path outside = dir_.Path() / "outside.kelvo-spool";
         std::filesystem::rename(file, outside);
         std::filesystem::create_symlink(outside, file);
         return file;
       },
       "is a symbolic link, which is refused", false},
      {"BlankPanel", [&] { return spooled(64, "   "); }, "a panel needs a name", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_.Path() / "state");
    std::filesystem::remove(dir_.Path() / "outside.kelvo-spool");
    const Location location{Engine::Sqlite,
                            (dir_.Path() / (std::string(c.name) + ".sqlite")).string()};
    const std::filesystem::path file = c.make();
    Archiver archiver(location, Spool());
    ASSERT_EQ(archiver.Open(), "");
    const SpoolImport import = archiver.LastSpoolImport();
    EXPECT_EQ(import.problems.size(), 1u);
    const std::string problem = import.problems.empty() ? "" : import.problems[0];
    EXPECT_TRUE(Contains(problem, "spool: " + file.string())) << problem;
    EXPECT_TRUE(Contains(problem, c.said)) << problem;
    const auto readings = archiver.Opened()->Readings();
    EXPECT_EQ(import.imported, c.archived ? 1u : 0u);
    EXPECT_EQ(readings.size(), c.archived ? 1u : 0u);
    if (c.archived && readings.size() == 1) {
      EXPECT_FALSE(readings[0].panel);
      EXPECT_TRUE(Contains(
          problem, "(reading " + std::to_string(readings[0].id) + " is archived unassigned)"))
          << problem;
    }
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(file)), !c.archived);
    if (std::string(c.name) == "Link") {
      EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "outside.kelvo-spool"));
    }
  }
}

// A new archive (with its folders), its companions and the spool hold
// customers' site names and dumps: they are made for their owner alone,
// whatever the umask lets others read. Another user (nobody) tries to read
// them; the same attempt on a copy with the usual mode shows that the test
// would see a mode that lets them.
TEST_F(ArchiverTest, ANewArchiveAndTheSpoolAreForTheirOwnerAlone) {
  const mode_t umask = ::umask(022);
  struct Restore {
    mode_t mask;
    ~Restore() { ::umask(mask); }
  } restore{umask};
  // The test's folder is open to all: only the modes below can keep anyone out.
  std::filesystem::permissions(dir_.Path(), std::filesystem::perms(0755));
  const std::filesystem::path data = dir_.Path() / "data";
  const Location location{Engine::Sqlite, (data / "kelvo" / "archive.sqlite").string()};
  Archiver archiver(location, Spool());
  ASSERT_TRUE(archiver.Store(CaptureOf(3, 40)).archived);
  // A second archive that cannot be opened (its folder is a file): spooled.
  kelvo::test::WriteBytes(dir_.Path() / "blocker", std::string("x"));
  Archiver blocked({Engine::Sqlite, (dir_.Path() / "blocker" / "a.sqlite").string()}, Spool());
  const StoreOutcome spooled = blocked.Store(CaptureOf(4, 40));
  ASSERT_TRUE(spooled.spooled) << spooled.error;

  const auto mode = [](const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
  };
  for (const std::filesystem::path& folder :
       {data, data / "kelvo", dir_.Path() / "state", dir_.Path() / "state" / "kelvo", Spool()})
    EXPECT_EQ(mode(folder), 0700u) << folder;
  for (const std::string suffix : {"", "-wal", "-shm", "-lock"})
    EXPECT_EQ(mode(location.target + suffix), 0600u) << suffix;
  EXPECT_EQ(mode(*spooled.spooled), 0600u);

  if (::geteuid() != 0) GTEST_SKIP() << "reading as another user needs root (setpriv)";
  const auto readAsNobody = [&](const std::filesystem::path& file) {
    return test::Run({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "/bin/sh",
                      "-c", "exec cat \"$0\" >/dev/null 2>&1", file.string()});
  };
  const std::filesystem::path shared = dir_.Path() / "shared-copy";
  std::filesystem::copy_file(location.target, shared);
  std::filesystem::permissions(shared, std::filesystem::perms(0644));
  ASSERT_EQ(readAsNobody(shared), 0) << "the test cannot tell a readable file";
  // The files themselves, and through their folders.
  std::filesystem::copy_file(location.target, data / "kelvo" / "copy-0644");
  std::filesystem::permissions(data / "kelvo" / "copy-0644", std::filesystem::perms(0644));
  EXPECT_NE(readAsNobody(data / "kelvo" / "copy-0644"), 0) << "its folder lets others in";
  EXPECT_NE(readAsNobody(location.target), 0);
  EXPECT_NE(readAsNobody(*spooled.spooled), 0);
  std::filesystem::permissions(data, std::filesystem::perms(0755));
  std::filesystem::permissions(data / "kelvo", std::filesystem::perms(0755));
  EXPECT_NE(readAsNobody(location.target), 0) << "the file itself keeps others out";
}

TEST_F(ArchiverTest, ReadOnlyArchiveSpoolsWithTheReason) {
  Tmpfs fs(dir_.Path() / "ro", "8M");
  REQUIRE_MOUNT(fs);
  const Location location{Engine::Sqlite, (dir_.Path() / "ro" / "archive.sqlite").string()};
  Archive::Open(location).reset();
  ASSERT_TRUE(fs.RemountReadOnly());
  const Capture capture = CaptureOf(3, 100);
  Archiver archiver(location, Spool());
  const StoreOutcome outcome = archiver.Store(capture);
  ExpectSpooled(outcome, capture);
  EXPECT_TRUE(Contains(outcome.error, "read-only") || Contains(outcome.error, "readonly"))
      << outcome.error;
  EXPECT_TRUE(Contains(outcome.error, location.target)) << outcome.error;
  ASSERT_TRUE(fs.RemountWritable());
  ExpectImportedOnNextOpen(location, capture);
}

TEST_F(ArchiverTest, FullDiskSpoolsWithTheReasonAndTheArchiveStaysSound) {
  Tmpfs fs(dir_.Path() / "full", "1M");
  REQUIRE_MOUNT(fs);
  const Location location{Engine::Sqlite, (dir_.Path() / "full" / "archive.sqlite").string()};
  {
    auto archive = Archive::Open(location);
    archive->Store(CaptureOf(4, 50, "Before"));
  }
  // Fill the file system to the last byte.
  {
    std::ofstream filler(dir_.Path() / "full" / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size())) {
    }
  }
  const Capture capture = CaptureOf(5, 512);
  Archiver archiver(location, Spool());
  StoreOutcome outcome = archiver.Store(capture);
  ExpectSpooled(outcome, capture);
  EXPECT_TRUE(Contains(outcome.error, "full")) << outcome.error;
  std::filesystem::remove(dir_.Path() / "full" / "filler");
  Archiver again(location, Spool());
  ASSERT_EQ(again.Open(), "");
  EXPECT_EQ(again.LastSpoolImport().imported, 1u);
  EXPECT_EQ(again.Opened()->Readings().size(), 2u);
  EXPECT_EQ(again.Opened()->History("Before")->events.size(), 50u);
  EXPECT_EQ(again.Opened()->History("Site")->events.size(), 512u);
}

// Fills a file system to its last byte; the filler is removed to free it.
void FillUp(const std::filesystem::path& filler) {
  std::ofstream out(filler, std::ios::binary);
  const std::string block(4096, 'x');
  while (out.write(block.data(), block.size())) {
  }
}

mode_t ModeOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// The archive's folder read-only and the spool's disk full: the capture is
// neither archived nor spooled. It is held in memory, copied into the first
// fallback folder that takes it, and said so; once a cause is gone a retry
// takes it into the spool or the archive and removes the copy.
struct UnsavedCase {
  std::string name;
  bool fallbackWritable;  // else no fallback folder can be written
  bool spoolFirst;        // the spool's disk is freed before the archive
};

void PrintTo(const UnsavedCase& c, std::ostream* os) {
  *os << c.name;
}

class UnsavedCaptureTest : public ArchiverTest,
                           public ::testing::WithParamInterface<UnsavedCase> {};

TEST_P(UnsavedCaptureTest, IsHeldAndARetryArchivesItByteForByte) {
  Tmpfs archiveDisk(dir_.Path() / "ro", "8M");
  REQUIRE_MOUNT(archiveDisk);
  Tmpfs spoolDisk(dir_.Path() / "spooldisk", "256k");
  REQUIRE_MOUNT(spoolDisk);
  const Location location{Engine::Sqlite, (dir_.Path() / "ro" / "archive.sqlite").string()};
  Archive::Open(location).reset();
  ASSERT_TRUE(archiveDisk.RemountReadOnly());
  const std::filesystem::path spool = dir_.Path() / "spooldisk" / "spool";
  std::filesystem::create_directories(spool);
  FillUp(dir_.Path() / "spooldisk" / "filler");
  // A fallback that is no folder (a file stands there), then one that is.
  kelvo::test::WriteBytes(dir_.Path() / "blocker", std::string("x"));
  const std::filesystem::path fallback = dir_.Path() / "fallback";
  std::vector<std::filesystem::path> fallbacks{dir_.Path() / "blocker" / "kelvo"};
  if (GetParam().fallbackWritable) fallbacks.push_back(fallback);

  const Capture capture = CaptureOf(21, 300);
  Archiver archiver(location, spool);
  archiver.SetFallbackFolders(fallbacks);
  const StoreOutcome outcome = archiver.Store(capture);
  EXPECT_FALSE(outcome.archived);
  EXPECT_FALSE(outcome.spooled);
  EXPECT_TRUE(outcome.held);
  EXPECT_TRUE(Contains(outcome.error, "read-only") || Contains(outcome.error, "readonly"))
      << outcome.error;
  EXPECT_TRUE(Contains(outcome.spoolError, "No space left")) << outcome.spoolError;
  ASSERT_EQ(archiver.Held().size(), 1u);
  EXPECT_EQ(archiver.Held()[0].capture.raw, capture.raw);
  EXPECT_TRUE(SpoolFiles(spool).empty());
  if (GetParam().fallbackWritable) {
    ASSERT_TRUE(outcome.copy);
    EXPECT_EQ(outcome.copy->raw.parent_path(), fallback);
    EXPECT_EQ(outcome.copy->raw.filename().string().substr(0, 35),
              "kelvo-unsaved-20260301T002100.000Z-");
    EXPECT_EQ(outcome.copy->raw.extension(), ".bin");
    const std::string bytes = kelvo::test::ReadBytes(outcome.copy->raw);
    EXPECT_EQ(std::vector<Byte>(bytes.begin(), bytes.end()), capture.raw);
    EXPECT_EQ(ReadSpoolFile(outcome.copy->spoolFile).raw, capture.raw);
    EXPECT_EQ(outcome.copy->spoolFile.stem(), outcome.copy->raw.stem());
    EXPECT_EQ(ModeOf(outcome.copy->raw), 0600u);
    EXPECT_EQ(ModeOf(outcome.copy->spoolFile), 0600u);
    EXPECT_EQ(ModeOf(fallback), 0700u);
  } else {
    EXPECT_FALSE(outcome.copy);
  }

  // Nothing changed: still held, the copy where it was.
  RetryOutcome retry = archiver.Retry();
  EXPECT_EQ(retry.held, 1u);
  EXPECT_EQ(retry.archived, 0u);
  EXPECT_TRUE(retry.Pending());
  EXPECT_FALSE(retry.error.empty());
  EXPECT_FALSE(retry.spoolError.empty());
  if (outcome.copy) {
    EXPECT_TRUE(std::filesystem::exists(outcome.copy->raw));
  }

  if (GetParam().spoolFirst) {
    std::filesystem::remove(dir_.Path() / "spooldisk" / "filler");
    retry = archiver.Retry();
    EXPECT_EQ(retry.held, 0u);
    EXPECT_EQ(retry.spooled, 1u);
    EXPECT_EQ(retry.archived, 0u);
    EXPECT_TRUE(retry.Pending());
    ASSERT_EQ(SpoolFiles(spool).size(), 1u);
    EXPECT_EQ(ReadSpoolFile(SpoolFiles(spool)[0]).raw, capture.raw);
  }
  ASSERT_TRUE(archiveDisk.RemountWritable());
  retry = archiver.Retry();
  EXPECT_EQ(retry.archived, 1u);
  EXPECT_EQ(retry.held, 0u);
  EXPECT_EQ(retry.spooled, 0u);
  EXPECT_EQ(retry.error, "");
  EXPECT_FALSE(retry.Pending());
  EXPECT_TRUE(archiver.Held().empty());
  EXPECT_TRUE(SpoolFiles(spool).empty());
  if (GetParam().fallbackWritable) {
    EXPECT_TRUE(std::filesystem::is_empty(fallback));
  }

  const auto readings = archiver.Opened()->Readings();
  ASSERT_EQ(readings.size(), 1u);
  EXPECT_EQ(archiver.Opened()->Raw(readings[0].id), capture.raw);
  EXPECT_EQ(readings[0].panel, capture.panel);
  EXPECT_EQ(readings[0].receivedUtc, capture.receivedUtc);
  // Said once: the next retry has nothing more to tell.
  EXPECT_EQ(archiver.Retry().archived, 0u);
}

INSTANTIATE_TEST_SUITE_P(Faults, UnsavedCaptureTest,
                         ::testing::Values(UnsavedCase{"ArchiveBackFirst", true, false},
                                           UnsavedCase{"SpoolBackFirst", true, true},
                                           UnsavedCase{"NoFallbackFolder", false, false}),
                         [](const auto& info) { return info.param.name; });

// A copy left in a fallback folder (the program ended before a retry) is
// imported once it is moved into the spool.
TEST_F(ArchiverTest, AnUnsavedCopyMovedIntoTheSpoolIsImported) {
  const Capture capture = CaptureOf(22, 60);
  const Location location{Engine::Sqlite, (dir_.Path() / "a.sqlite").string()};
  const UnsavedCopy copy =
      WriteUnsavedCopy(dir_.Path() / "fallback", capture, {"", location.Address()});
  std::filesystem::create_directories(Spool());
  std::filesystem::rename(copy.spoolFile, Spool() / copy.spoolFile.filename());
  ExpectImportedOnNextOpen(location, capture);
}

TEST(RetryBackoffTest, DoublesUpToFiveMinutesAndStartsOverAfterASuccess) {
  RetryBackoff backoff;
  std::vector<std::chrono::milliseconds> waits;
  for (int i = 0; i < 7; ++i) waits.push_back(backoff.Next());
  EXPECT_EQ(waits,
            (std::vector<std::chrono::milliseconds>{30s, 60s, 120s, 240s, 300s, 300s, 300s}));
  backoff.Reset();
  EXPECT_EQ(backoff.Next(), 30s);
}

TEST_F(ArchiverTest, ArchiveLockedByAnotherProcessSpoolsWithTheReason) {
  const Location location{Engine::Sqlite, (dir_.Path() / "archive.sqlite").string()};
  Archive::Open(location).reset();
  const Capture capture = CaptureOf(6, 20);
  {
    test::LockHolder other(location.target);
    ASSERT_TRUE(other.Held());
    OpenOptions impatient;
    impatient.busyTimeout = 300ms;
    Archiver archiver(location, Spool(), impatient);
    const StoreOutcome outcome = archiver.Store(capture);
    ExpectSpooled(outcome, capture);
    EXPECT_TRUE(Contains(outcome.error, "locked")) << outcome.error;
  }
  ExpectImportedOnNextOpen(location, capture);
}

// A capture spooled while its archive was held by another program names
// that archive (its identity and address): a copy of it (the same identity
// at another place), another archive and a read-only open leave it in the
// spool; only the archive itself takes it.
TEST_F(ArchiverTest, TheSpoolGoesOnlyIntoTheArchiveItWasMeantFor) {
  const Location office{Engine::Sqlite, (dir_.Path() / "office.sqlite").string()};
  const Capture capture = CaptureOf(8, 25);
  std::string identity;
  {
    OpenOptions impatient;
    impatient.busyTimeout = 300ms;
    Archiver archiver(office, Spool(), impatient);
    ASSERT_EQ(archiver.Open(), "");
    identity = archiver.Opened()->Identity();
    ASSERT_EQ(identity.size(), 36u) << identity;
    test::LockHolder other(office.target);
    ASSERT_TRUE(other.Held());
    const StoreOutcome outcome = archiver.Store(capture);
    ExpectSpooled(outcome, capture);
    SpoolTarget target;
    ReadSpoolFile(*outcome.spooled, target);
    EXPECT_EQ(target.identity, identity);
    EXPECT_EQ(target.address, office.target);
  }
  const Location copy{Engine::Sqlite, (dir_.Path() / "backup-copy.sqlite").string()};
  std::filesystem::copy_file(office.target, copy.target);
  const Location other{Engine::Sqlite, (dir_.Path() / "other.sqlite").string()};
  OpenOptions readOnly;
  readOnly.write = false;
  for (const auto& [location, options] :
       std::vector<std::pair<Location, OpenOptions>>{{copy, {}}, {other, {}}, {office, readOnly}}) {
    Archiver archiver(location, Spool(), options);
    ASSERT_EQ(archiver.Open(), "") << location.target;
    EXPECT_EQ(archiver.LastSpoolImport().imported, 0u) << location.target;
    EXPECT_TRUE(archiver.Opened()->Readings().empty()) << location.target;
    EXPECT_EQ(SpoolFiles(Spool()).size(), 1u) << location.target;
  }
  EXPECT_EQ(Archive::Open(copy)->Identity(), identity) << "a copy keeps the identity";
  ExpectImportedOnNextOpen(office, capture);
}

TEST_F(ArchiverTest, TwoProgramsArchiveIntoOneFileAtOnce) {
  const Location location{Engine::Sqlite, (dir_.Path() / "shared.sqlite").string()};
  Archive::Open(location).reset();
  constexpr int kEach = 15;
  pid_t children[2];
  for (int p = 0; p < 2; ++p) {
    children[p] = ::fork();
    ASSERT_GE(children[p], 0);
    if (children[p] == 0) {
      Archiver archiver(location, dir_.Path() / ("spool" + std::to_string(p)));
      int stored = 0;
      for (int i = 0; i < kEach; ++i)
        stored += archiver.Store(CaptureOf(static_cast<std::uint32_t>(100 * (p + 1) + i), 60 + i,
                                           "Panel " + std::to_string(p)))
                          .archived
                      ? 1
                      : 0;
      ::_exit(stored == kEach ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto archive = Archive::Open(location);
  EXPECT_EQ(archive->Readings().size(), 2u * kEach);
  EXPECT_EQ(archive->Readings("Panel 0").size(), static_cast<std::size_t>(kEach));
  EXPECT_EQ(archive->Readings("Panel 1").size(), static_cast<std::size_t>(kEach));
}

struct DamagedFile {
  std::string name;
  std::function<void(const std::filesystem::path&)> damage;
};

void PrintTo(const DamagedFile& d, std::ostream* os) {
  *os << d.name;
}

class DamagedArchiveTest : public ArchiverTest,
                           public ::testing::WithParamInterface<DamagedFile> {};

TEST_P(DamagedArchiveTest, IsReportedAndTheCaptureSpooled) {
  const std::filesystem::path path = dir_.Path() / "archive.sqlite";
  {
    auto archive = Archive::Open({Engine::Sqlite, path.string()});
    for (std::uint32_t seed = 10; seed < 20; ++seed)
      archive->Store(CaptureOf(seed, 400, "P" + std::to_string(seed)));
  }
  GetParam().damage(path);
  const std::string before =
      std::filesystem::is_regular_file(path) ? kelvo::test::ReadBytes(path) : "";
  const Capture capture = CaptureOf(7, 30);
  Archiver archiver({Engine::Sqlite, path.string()}, Spool());
  const StoreOutcome outcome = archiver.Store(capture);
  ExpectSpooled(outcome, capture);
  EXPECT_TRUE(Contains(outcome.error, path.string())) << outcome.error;
  EXPECT_TRUE(Contains(outcome.error, "damaged") || Contains(outcome.error, "folder"))
      << outcome.error;
  // The damaged file is left as it was, for whoever repairs it.
  if (std::filesystem::is_regular_file(path)) {
    EXPECT_EQ(kelvo::test::ReadBytes(path), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedArchiveTest,
    ::testing::Values(DamagedFile{"NotADatabase",
                                  [](const std::filesystem::path& p) {
                                    std::filesystem::remove(p.string() + "-wal");
                                    std::filesystem::remove(p.string() + "-shm");
                                    kelvo::test::WriteBytes(p, std::string(8192, 'k'));
                                  }},
                      DamagedFile{"Truncated",
                                  [](const std::filesystem::path& p) {
                                    std::filesystem::remove(p.string() + "-wal");
                                    std::filesystem::remove(p.string() + "-shm");
                                    std::filesystem::resize_file(p,
                                                                 std::filesystem::file_size(p) / 3);
                                  }},
                      DamagedFile{"AFolder",
                                  [](const std::filesystem::path& p) {
                                    std::filesystem::remove(p);
                                    std::filesystem::remove(p.string() + "-wal");
                                    std::filesystem::remove(p.string() + "-shm");
                                    std::filesystem::create_directory(p);
                                  }}),
    [](const auto& info) { return info.param.name; });

// The server cases: a port where nothing listens, and a wrong password.
TEST_F(ArchiverTest, ServerAwaySpoolsWithTheReason) {
  const Location location = ParseLocation("postgresql://localhost:1/kelvo");
  const Capture capture = CaptureOf(8, 20);
  Archiver archiver(location, Spool());
  const StoreOutcome outcome = archiver.Store(capture);
  ExpectSpooled(outcome, capture);
  EXPECT_TRUE(Contains(outcome.error, "postgresql://localhost:1/kelvo")) << outcome.error;
  EXPECT_TRUE(Contains(outcome.error, "refused") || Contains(outcome.error, "connect"))
      << outcome.error;
}

TEST_F(ArchiverTest, WrongPasswordSpoolsAndNeverShowsThePassword) {
  REQUIRE_SERVER();
  test::ScratchDatabase database;
  ASSERT_TRUE(database.Created());
  const std::string real = std::getenv("PGPASSWORD") ? std::getenv("PGPASSWORD") : "";
  ::setenv("PGPASSWORD", "not-the-password-x1", 1);
  const Capture capture = CaptureOf(9, 20);
  StoreOutcome outcome;
  {
    Archiver archiver({Engine::Postgresql, database.Uri()}, Spool());
    outcome = archiver.Store(capture);
  }
  ::setenv("PGPASSWORD", real.c_str(), 1);
  ExpectSpooled(outcome, capture);
  EXPECT_TRUE(Contains(outcome.error, "password authentication failed")) << outcome.error;
  EXPECT_FALSE(Contains(outcome.error, "not-the-password-x1"));
  ExpectImportedOnNextOpen({Engine::Postgresql, database.Uri()}, capture);
}

TEST_F(ArchiverTest, ServerConnectionLostMidPushResumesWithoutDuplicates) {
  REQUIRE_SERVER();
  test::ScratchDatabase database;
  ASSERT_TRUE(database.Created());
  auto local = Archive::Open({Engine::Sqlite, (dir_.Path() / "local.sqlite").string()});
  PanelRing ring(121, 60);
  for (int i = 0; i < 6; ++i) {
    ring.AddEvents(70);
    Capture c = CaptureOf(0, 0);
    c.raw = ring.Dump(true);
    c.receivedUtc = TimePoint(std::chrono::hours(500000 + i));
    local->Store(c);
  }
  {
    auto server = Archive::Open({Engine::Postgresql, database.Uri()});
    try {
      local->PushTo(*server, [&](const PushProgress& progress) {
        if (progress.copied == 2)  // the server drops every connection to the database
          test::Run({"psql", "-q", "-d", database.Name(), "-c",
                     "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = "
                     "current_database() AND pid <> pg_backend_pid()"});
      });
      FAIL() << "push went on after the connection was lost";
    } catch (const ArchiveError& error) {
      EXPECT_TRUE(Contains(error.what(), database.Uri())) << error.what();
    }
  }
  auto server = Archive::Open({Engine::Postgresql, database.Uri()});
  EXPECT_EQ(server->Readings().size(), 2u);  // no half reading
  const PushProgress resumed = local->PushTo(*server);
  EXPECT_EQ(resumed.copied, 4u);
  EXPECT_EQ(resumed.present, 2u);
  EXPECT_EQ(server->Readings().size(), 6u);
  EXPECT_EQ(server->History("Site")->events.size(), 420u);
}

// A password libpq would read is refused wherever it hides in the address,
// and no message shows it: not the refusal, nor libpq's own text about an
// address it cannot read, nor a connection error of an address given to the
// archive directly.
// The server's process for a connection, found by the connection's
// application name; 0 when there is none.
pid_t BackendOf(const std::string& database, const std::string& application) {
  kelvo::test::TempDir dir;
  const auto r = kelvo::test::RunCaptured(
      {"/usr/bin/psql", "-XAtq", "-d", database, "-c",
       "SELECT pid FROM pg_stat_activity WHERE application_name = '" + application + "'"},
      dir.Path());
  return r.out.empty() ? 0 : static_cast<pid_t>(std::stol(r.out));
}

// A server process stopped (kill -STOP) answers nothing while its system
// keeps the connection: a look-up and a push each fail after their
// deadline with that said, instead of waiting for ever; once the server
// runs again, the push run again resumes where it stopped.
TEST_F(ArchiverTest, AFrozenServerFailsTheCommandAndARetryResumes) {
  REQUIRE_SERVER();
  test::ScratchDatabase database;
  ASSERT_TRUE(database.Created());
  const std::string application = "kelvo_frozen_" + std::to_string(::getpid());
  const Location server{Engine::Postgresql, database.Uri() + "?application_name=" + application};
  OpenOptions brief;
  brief.lookupDeadline = 2s;
  brief.bulkDeadline = 3s;
  auto local = Archive::Open({Engine::Sqlite, (dir_.Path() / "local.sqlite").string()});
  for (std::uint32_t i = 0; i < 6; ++i) local->Store(CaptureOf(30 + i, 60 + static_cast<int>(i)));

  // Resumes a stopped process whatever happens in the test.
  struct Frozen {
    pid_t pid = 0;
    void Stop(pid_t which) {
      pid = which;
      ASSERT_GT(pid, 0);
      ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    }
    void Resume() {
      if (pid > 0) ::kill(pid, SIGCONT);
      pid = 0;
    }
    ~Frozen() { Resume(); }
  } frozen;

  {
    auto archive = Archive::Open(server, brief);
    frozen.Stop(BackendOf(database.Name(), application));
    try {
      archive->Panels();
      ADD_FAILURE() << "a look-up on a stopped server returned";
    } catch (const ArchiveError& error) {
      EXPECT_TRUE(Contains(error.what(), "did not answer within 2 s")) << error.what();
      EXPECT_TRUE(Contains(error.what(), database.Uri())) << error.what();
    }
    frozen.Resume();
  }
  {
    auto target = Archive::Open(server, brief);
    try {
      local->PushTo(*target, [&](const PushProgress& progress) {
        if (progress.copied == 2) frozen.Stop(BackendOf(database.Name(), application));
      });
      ADD_FAILURE() << "push to a stopped server returned";
    } catch (const ArchiveError& error) {
      EXPECT_TRUE(Contains(error.what(), "did not answer within 3 s")) << error.what();
    }
    frozen.Resume();
  }
  auto again = Archive::Open(server, brief);
  const PushProgress resumed = local->PushTo(*again);
  EXPECT_EQ(resumed.copied, 4u);
  EXPECT_EQ(resumed.present, 2u);
  EXPECT_EQ(again->Readings().size(), 6u);
}

TEST(ArchiveLocation, EveryFormOfAPasswordIsRefusedAndNeverShown) {
  const struct {
    std::string uri, shown;
  } cases[] = {
      {"postgresql://u@h/db?pass%77ord=Sekret9", "postgresql://u@h/db?pass%77ord=***"},
      {"postgresql://u@h/db?%70%61%73%73%77%6F%72%64=Sekret9",
       "postgresql://u@h/db?%70%61%73%73%77%6F%72%64=***"},
      {"postgresql://h/db?sslmode=require&PASSWORD=x&password=Sekret9",
       "postgresql://h/db?sslmode=require&PASSWORD=x&password=***"},
      {"postgresql://owner1:se/cret9@h/db", "postgresql://owner1:***@h/db"},
      {"postgresql://owner1:Sek%2Fret9@h/db", "postgresql://owner1:***@h/db"},
      {"postgres://u:Sekret9@h:5432/db?application_name=a@b",
       "postgres://u:***@h:5432/db?application_name=a@b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MaskPassword(c.uri), c.shown) << c.uri;
    try {
      ParseLocation(c.uri);
      ADD_FAILURE() << c.uri << " accepted";
    } catch (const ArchiveError& error) {
      EXPECT_TRUE(Contains(error.what(), c.shown)) << error.what();
      EXPECT_TRUE(Contains(error.what(), "must not carry a password")) << error.what();
      EXPECT_FALSE(Contains(error.what(), "ekret9") || Contains(error.what(), "cret9"))
          << error.what();
    }
  }
  // An address libpq cannot read: its own message, the password masked.
  try {
    ParseLocation("postgresql://h/db?password=Sek=ret9");
    ADD_FAILURE() << "accepted";
  } catch (const ArchiveError& error) {
    EXPECT_FALSE(Contains(error.what(), "ret9")) << error.what();
  }
  try {
    ParseLocation("postgresql://h/db?x=%zzSekret9");
    ADD_FAILURE() << "accepted";
  } catch (const ArchiveError& error) {
    EXPECT_TRUE(Contains(error.what(), "is no PostgreSQL address")) << error.what();
  }
  // Given to the archive directly: the connection fails without showing it.
  for (const std::string uri : {"postgresql://owner1:se/cret9@127.0.0.1:1/db",
                                "postgresql://u:Sekret9@127.0.0.1:1/db?connect_timeout=2"}) {
    try {
      Archive::Open({Engine::Postgresql, uri});
      ADD_FAILURE() << uri << " opened";
    } catch (const ArchiveError& error) {
      EXPECT_FALSE(Contains(error.what(), "ekret9") || Contains(error.what(), "cret9"))
          << error.what();
    }
  }
}

TEST(ArchiveLocation, UriWithAPasswordIsRefusedAndPathsAreFiles) {
  EXPECT_THROW(ParseLocation("postgresql://user:secret@host/db"), ArchiveError);
  EXPECT_THROW(ParseLocation("postgresql://host/db?sslmode=require&password=secret"), ArchiveError);
  EXPECT_EQ(ParseLocation("postgresql://user@host:5432/db").engine, Engine::Postgresql);
  EXPECT_EQ(ParseLocation("postgres:///db").engine, Engine::Postgresql);
  EXPECT_EQ(ParseLocation("/srv/kelvo/archive.sqlite").engine, Engine::Sqlite);
  EXPECT_EQ(ParseLocation("postgresql.sqlite").engine, Engine::Sqlite);
  try {
    ParseLocation("postgresql://user:secret@host/db");
  } catch (const ArchiveError& error) {
    EXPECT_FALSE(Contains(error.what(), "secret"));
  }
}

TEST(ArchiveLocation, DefaultsFollowTheXdgVariables) {
  ::setenv("XDG_DATA_HOME", "/data/x", 1);
  ::setenv("XDG_STATE_HOME", "/state/y", 1);
  EXPECT_EQ(DefaultArchivePath(), "/data/x/kelvo/archive.sqlite");
  EXPECT_EQ(DefaultSpoolDir(), "/state/y/kelvo/spool");
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_STATE_HOME");
  ::setenv("HOME", "/home/tech", 1);
  EXPECT_EQ(DefaultArchivePath(), "/home/tech/.local/share/kelvo/archive.sqlite");
  EXPECT_EQ(DefaultSpoolDir(), "/home/tech/.local/state/kelvo/spool");
}

}  // namespace
}  // namespace kelvo::archive
