// kelvo-archive as a technician runs it: real dump files, a real archive
// file (or server), the program's output read back with a JSON parser and a
// CSV reader.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>

#include "archive_fixture.h"
#include "capture/spool.h"
#include "kelvo_archive_tool.h"
#include "lock_holder.h"
#include "panelring/panel_ring.h"
#include "presentation/history_format.h"
#include "run_captured.h"
#include "tmpfs_mount.h"

namespace kelvo::archive {
namespace {

using Result = kelvo::test::Captured;
using kelvo::test::RunCaptured;

// RFC 4180 records: fields split at commas, quoted fields with doubled quotes,
// records ended by CR LF.
std::vector<std::vector<std::string>> ReadCsv(const std::string& text) {
  // A finished cell moves from field to row at a comma, and a finished record moves from row to
  // rows at CR LF. Text after the last CR LF therefore stays behind in row and field, where the
  // check at the end finds it; it is not returned as a record.
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Inside quotes two quotes in a row stand for one, so the look-ahead must come before the
      // test for a closing quote. The cell "Hala; ""B""" gives Hala; "B": the pair before B adds
      // one quote, the first two of the three after B add another, and the third closes the field.
      // Without the look-ahead the pair would close and reopen the field and its quote would be
      // lost.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field.push_back('"');
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field.push_back(c);
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(field);
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // CR LF ends a record outside quotes; within them both bytes belong to the cell. A lone CR
      // or a lone LF is kept as an ordinary character, so output with bare LF line ends would not
      // split into records and the tests' row counts would fail.
      row.push_back(field);
      rows.push_back(row);
      row.clear();
      field.clear();
      ++i;
    } else {
      field.push_back(c);
    }
    any = true;
  }
  // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT. The
  // failure is recorded and the caller still gets the complete records. A quote that is left open
  // ends here too, as the rest of the text has gone into field.
  EXPECT_TRUE(row.empty() && field.empty()) << "last record not ended by CR LF";
  (void)any;
  return rows;
}

// Starts a program without waiting for it, its standard output and error
// into the files named (when named); returns its process id, 0 when it did
// not start.
pid_t Start(std::vector<std::string> args, const std::string& out = {},
            const std::string& err = {}) {
  // The file actions are carried out in the child before the program starts, so the test's own
  // output is not redirected. A descriptor whose name is empty gets no action and is inherited
  // from the test.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!out.empty())
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!err.empty())
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // posix_spawn wants writable char pointers ended by a null. They point into the strings of args,
  // which is taken by value and so lives until the call is over. No search along PATH is made:
  // args[0] has to be a path to the program.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns an error number and leaves pid unspecified on failure, hence the reset to
  // 0, which the callers' "greater than 0" checks reject. On success the caller owns the child and
  // has to wait for it, or it stays behind as a zombie.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Gives the suite its name; the working folder, the archive's location and the helpers Cli, Dump
// and Sql are inherited. GetParam() is the engine under test, so each TEST_P body must hold for
// every engine in the instantiation further down. The tests count on starting without any
// readings, since they expect the first import to become reading 1.
class KelvoArchiveTest : public test::KelvoArchiveTool {};

TEST_P(KelvoArchiveTest, ImportExitStatusAndOneLinePerDump) {
  PanelRing ring(121, 1);
  ring.AddEvents(300);
  const std::string first = Dump("first.bin", ring.Dump(true));
  ring.AddEvents(40);
  const std::string second = Dump("second.bin", ring.Dump(true));
  std::vector<Byte> shortRead = ring.Dump(true);
  shortRead.resize(3000);
  const std::string disturbed = Dump("short.bin", shortRead);
  const std::string empty = Dump("empty.bin", {});
  const std::filesystem::path folder = dir_.Path() / "folder.bin";
  std::filesystem::create_directory(folder);
  // 2 GB, sparse: refused by its size without being read.
  const std::string huge = (dir_.Path() / "huge.bin").string();
  { std::ofstream(huge).close(); }
  std::filesystem::resize_file(huge, 2LL * 1024 * 1024 * 1024);

  Result r = Cli({"import", "--model", "7300", "--panel", "Szpital Miejski, budynek B", first,
                  second, disturbed});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("first.bin: reading 1, complete, panel \"Szpital Miejski, budynek B\", "
                       "300 new events"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("second.bin: reading 2, complete, panel \"Szpital Miejski, budynek B\", "
                       "40 new events"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("short.bin: reading 3, wrong-length"), std::string::npos) << r.out;

  // Already archived counts as archived.
  r = Cli({"import", "--model", "7300", "--panel", "Szpital Miejski, budynek B", first});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("reading 1, complete, panel \"Szpital Miejski, budynek B\", 0 new events "
                       "(already archived)"),
            std::string::npos)
      << r.out;

  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;
  } refused[] = {
      {{"import", "--model", "7300", empty}, 1, "empty"},
      {{"import", "--model", "7300", folder.string()}, 1, "not a regular file"},
      {{"import", "--model", "7300", huge}, 1, "2147483648 bytes"},
      {{"import", "--model", "7300", (dir_.Path() / "missing.bin").string()}, 2, "No such file"},
      {{"import", "--model", "7300", "--panel", "Other name", first},
       1,
       "already archived in panel \"Szpital Miejski, budynek B\""},
      {{"import", "--model", "7100", "--panel", "Szpital Miejski, budynek B", first},
       1,
       "KELVO 7300"},
  };
  for (const auto& c : refused) {
    r = Cli(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  auto archive = Archive::Open(location_);
  EXPECT_EQ(archive->Readings().size(), 4u);  // the 7100 reading kept, unassigned
  EXPECT_EQ(archive->History("Szpital Miejski, budynek B")->events.size(), 340u);
}

// The PostgreSQL client library (and the TLS, Kerberos and LDAP libraries it
// brings) is loaded for a server's archive only: a command on an SQLite file
// starts without it. The dynamic linker's own account says what it loaded.
TEST_P(KelvoArchiveTest, TheServerLibrariesAreLoadedForAServerArchiveOnly) {
  ASSERT_EQ(
      Cli({"import", "--model", "7300", Dump("one.bin", PanelRing(121, 3).Dump(true))}).status, 0);
  const kelvo::test::Captured run =
      kelvo::test::RunCaptured({"/usr/bin/env", "LD_DEBUG=files", KELVO_ARCHIVE_PROGRAM,
                                "--archive", location_.target, "panels"},
                               dir_.Path());
  ASSERT_EQ(run.status, 0) << run.err;
  const bool server = GetParam() == Engine::Postgresql;
  EXPECT_EQ(run.err.find("libkelvo-archive-pg.so") != std::string::npos, server) << run.err;
  EXPECT_EQ(run.err.find("libpq.so") != std::string::npos, server) << run.err;
}

TEST_P(KelvoArchiveTest, UsageMistakesAreNamedAndStoreNothing) {
  PanelRing ring(121, 1);
  ring.AddEvents(30);
  const std::string dump = Dump("d.bin", ring.Dump(true));
  ASSERT_EQ(Cli({"import", "--model", "7300", "--panel", "Hala", dump}).status, 0);
  const struct {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> says;
  } mistakes[] = {
      // Without a model a reading could belong to no history.
      {{"import", "--panel", "Hala B", dump}, 2, {"--model", "required"}},
      {{"histroy", "Hala"}, 2, {"unknown command 'histroy'", "history", "search"}},
      {{"search", "--panel", "Nie ma takiej", "--text", "alarm"},
       1,
       {"no panel \"Nie ma takiej\""}},
  };
  for (const auto& c : mistakes) {
    const Result r = Cli(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.front() << ": " << r.err;
    for (const std::string& text : c.says)
      EXPECT_NE(r.err.find(text), std::string::npos) << text << " not in: " << r.err;
    EXPECT_EQ(r.out, "") << c.args.front();
  }
  auto archive = Archive::Open(location_);
  EXPECT_EQ(archive->Readings().size(), 1u);
  EXPECT_EQ(archive->Panels().size(), 1u);
}

TEST_P(KelvoArchiveTest, APanelIsFoundInAnyLetterCaseAndWithoutPolishLetters) {
  PanelRing a(121, 1), b(121, 2), c(121, 3);
  a.AddEvents(20);
  b.AddEvents(30);
  c.AddEvents(40);
  ASSERT_EQ(
      Cli({"import", "--model", "7300", "--panel", "Hala Północ", Dump("a", a.Dump())}).status, 0);
  ASSERT_EQ(Cli({"import", "--model", "7300", "--panel", "ŁÓDŹ 1", Dump("b", b.Dump())}).status, 0);
  ASSERT_EQ(Cli({"import", "--model", "7300", "--panel", "łódź 1", Dump("c", c.Dump())}).status, 0);
  const struct {
    std::vector<std::string> args;
    int status;
    std::string says;  // in the output, or in the error when refused
  } cases[] = {
      {{"history", "hala polnoc"}, 0, "Hala Północ"},
      {{"history", "HALA PÓŁNOC", "--format", "csv"}, 0, ",1,1:1,"},  // reading 1 is its
      {{"readings", "--panel", "hala północ"}, 0, "Hala Północ"},
      {{"state", "Hala polnoc"}, 0, "Hala Północ"},
      {{"recurring", "hala polnoc"}, 0, ""},
      {{"search", "--panel", "hala polnoc"}, 0, "Hala Północ"},
      // Spelled exactly: that one, though another reads the same.
      {{"history", "łódź 1", "--format", "json"}, 0, "\"events\""},
      // Two panels read the same: neither is chosen.
      {{"history", "lodz 1"}, 1, "no panel \"lodz 1\""},
      {{"history", "hala"}, 1, "no panel \"hala\""},
  };
  for (const auto& c : cases) {
    const Result r = Cli(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1] << ": " << r.err;
    const std::string& where = c.status == 0 ? r.out : r.err;
    EXPECT_NE(where.find(c.says), std::string::npos) << c.args[1] << ": " << where;
  }
  // The exact spelling of the json case above: 40 events, the third panel's.
  const Result exact = Cli({"history", "łódź 1", "--format", "csv"});
  EXPECT_EQ(std::count(exact.out.begin(), exact.out.end(), '\n'), 41) << exact.out;
}

TEST_P(KelvoArchiveTest, ControlCharactersInNamesNeverReachTheTerminal) {
  PanelRing ring(121, 9);
  ring.AddEvents(5);
  const std::string name = "Hala\x1b]2;pwned\x07\nB";
  Result r = Cli({"import", "--model", "7300", "--panel", name, Dump("d.bin", ring.Dump())});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"panels"}, {"readings"}, {"history", name}, {"search"}}) {
    r = Cli(args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << args[0];
    EXPECT_NE(r.out.find("Hala\\x1B]2;pwned\\x07\\nB"), std::string::npos) << args[0] << r.out;
  }
  // The data formats keep the name as it is (JSON escapes it itself).
  r = Cli({"history", name, "--format", "json"});
  EXPECT_EQ(nlohmann::json::parse(r.out)["panel"], name);
}

TEST_P(KelvoArchiveTest, PanelFromFolderNamesEachDumpsPanelInOneCommand) {
  std::vector<std::string> args = {"import", "--model", "7300", "--panel-from-folder"};
  for (const std::string site : {"Szkoła nr 5", "Hala; \"B\""}) {
    std::filesystem::create_directory(dir_.Path() / site);
    PanelRing ring(121, static_cast<std::uint32_t>(site.size()));
    for (int r = 1; r <= 3; ++r) {
      ring.AddEvents(30);
      args.push_back(Dump(site + "/r" + std::to_string(r) + ".bin", ring.Dump()));
    }
  }
  const Result r = Cli(args);
  EXPECT_EQ(r.status, 0) << r.err;
  auto archive = Archive::Open(location_);
  EXPECT_EQ(archive->History("Szkoła nr 5")->events.size(), 90u);
  EXPECT_EQ(archive->History("Hala; \"B\"")->events.size(), 90u);
}

// A second, empty archive of the test's engine, and kelvo-archive run on it:
// the same dumps imported another way must give the same archive.
class OtherArchive {
 public:
  OtherArchive(Engine engine, const std::filesystem::path& dir) : dir_(dir) {
    if (engine == Engine::Postgresql) {
      database_ = std::make_unique<test::ScratchDatabase>();
      EXPECT_TRUE(database_->Created()) << "createdb failed";
      target_ = database_->Uri();
    } else {
      target_ = (dir / "other.sqlite").string();
    }
  }
  Result Cli(std::vector<std::string> args, const std::filesystem::path& input = {}) {
    args.insert(args.begin(), {KELVO_ARCHIVE_PROGRAM, "--archive", target_});
    return RunCaptured(args, dir_, input);
  }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<test::ScratchDatabase> database_;
  std::string target_;
};

// Dumps of a few sites in a tree of folders, as a technician keeps them:
// two sites side by side, one a level deeper, names with spaces and Polish
// letters. Returns every dump's path, in the order of the paths.
std::vector<std::string> SiteTree(const std::filesystem::path& root) {
  std::vector<std::string> dumps;
  const std::vector<std::pair<std::string, int>> sites = {
      {"Hala B", 2}, {"Szkoła nr 5", 3}, {"region/Zakład Ćma", 2}};
  std::uint32_t seed = 40;
  for (const auto& [site, readings] : sites) {
    std::filesystem::create_directories(root / site);
    PanelRing ring(121, seed++);
    for (int r = 1; r <= readings; ++r) {
      ring.AddEvents(40 + 30 * r);
      const std::filesystem::path path = root / site / ("r" + std::to_string(r) + ".bin");
      kelvo::test::WriteBytes(path, ring.Dump(true));
      dumps.push_back(path.string());
    }
  }
  return dumps;
}

// A folder named to import is walked whole: every dump under it, in the
// order of their names, gives the archive that naming each of them gives
// (the same panels, the same readings under the same numbers). What is
// left out is said: hidden files and folders (an editor's lock file, a
// sync tool's folder) silently, a symbolic link (here a loop back to the
// top) named and refused, not followed.
TEST_P(KelvoArchiveTest, AFolderIsImportedWholeAsItsFilesNamedOneByOne) {
  const std::filesystem::path root = dir_.Path() / "sites";
  const std::vector<std::string> dumps = SiteTree(root);
  OtherArchive named(GetParam(), dir_.Path());
  std::vector<std::string> args = {"import", "--model", "7300", "--panel-from-folder"};
  args.insert(args.end(), dumps.begin(), dumps.end());
  Result r = named.Cli(args);
  ASSERT_EQ(r.status, 0) << r.err;

  std::filesystem::create_directories(root / ".sync");
  PanelRing other(121, 77);
  other.AddEvents(90);
  kelvo::test::WriteBytes(root / ".sync" / "r1.bin", other.Dump(true));
  kelvo::test::WriteBytes(root / "Hala B" / ".~lock.r1.bin#", {0x01, 0x02});
  std::filesystem::create_directory_symlink("..", root / "region" / "up");
  r = Cli({"import", "--model", "7300", "--panel-from-folder", root.string()});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "kelvo-archive: " + (root / "region" / "up").string() +
                       ": a symbolic link, not followed (name what it points to)\n");
  // Each said in the order of the walk (the order of their names).
  std::size_t at = 0;
  for (const std::string& dump : dumps) {
    const std::size_t found = r.out.find(dump + ": reading");
    EXPECT_NE(found, std::string::npos) << dump << "\n" << r.out;
    EXPECT_GE(found, at) << dump << "\n" << r.out;
    at = found == std::string::npos ? at : found;
  }
  for (const char* what : {"panels", "readings"}) {
    const Result walked = Cli({what}), each = named.Cli({what});
    EXPECT_EQ(walked.status, 0) << walked.err;
    EXPECT_EQ(walked.out, each.out) << what;
  }
  EXPECT_NE(Cli({"panels"}).out.find("Zakład Ćma"), std::string::npos);

  // A folder with nothing to import in it is said as such, as a file that
  // is not a dump is.
  std::filesystem::create_directories(dir_.Path() / "empty" / ".hidden");
  r = Cli({"import", "--model", "7300", (dir_.Path() / "empty").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("empty: not a regular file, and no regular file under it"),
            std::string::npos)
      << r.err;
}

// The dumps named in a list, as `find -print0` writes it to standard input
// (names with spaces, a newline, a leading dash) or one a line in a file,
// after the DUMP arguments: the archive of the same dumps named on the
// command line. A name that is not there is said and the rest imported.
TEST_P(KelvoArchiveTest, FilesFromAListOnStandardInputOrInAFile) {
  const std::filesystem::path root = dir_.Path() / "sites";
  std::vector<std::string> dumps = SiteTree(root);
  std::filesystem::create_directories(root / "Hala\nPółnoc");
  PanelRing ring(121, 60);
  ring.AddEvents(120);
  dumps.push_back((root / "Hala\nPółnoc" / "-r 1\n.bin").string());
  kelvo::test::WriteBytes(dumps.back(), ring.Dump(true));
  OtherArchive named(GetParam(), dir_.Path());
  std::vector<std::string> args = {"import", "--model", "7300", "--panel-from-folder"};
  args.insert(args.end(), dumps.begin(), dumps.end());
  ASSERT_EQ(named.Cli(args).status, 0);

  // The first dump named as an argument, the rest (and a folder) listed.
  std::string list;
  for (std::size_t i = 1; i < 5; ++i) list += dumps[i] + '\0';
  list += (root / "region").string() + '\0' + dumps.back() + '\0';
  kelvo::test::WriteBytes(dir_.Path() / "list0", std::vector<Byte>(list.begin(), list.end()));
  Result r = RunCaptured({KELVO_ARCHIVE_PROGRAM, "--archive", location_.target, "import", "--model",
                          "7300", "--panel-from-folder", "--files-from", "-", "-0", dumps[0]},
                         dir_.Path(), dir_.Path() / "list0");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const char* what : {"panels", "readings"}) {
    const Result listed = Cli({what}), each = named.Cli({what});
    EXPECT_EQ(listed.out, each.out) << what;
  }
  EXPECT_NE(Cli({"panels"}).out.find("Hala\\nPółnoc\n"), std::string::npos);  // shown escaped

  // One a line, from a file, into a third archive: an empty line and a name
  // that is not there are passed over, the second said.
  OtherArchive third(GetParam(), dir_.Path() / "third");
  std::filesystem::create_directories(dir_.Path() / "third");
  list.clear();
  for (std::size_t i = 0; i + 1 < dumps.size(); ++i)
    list += dumps[i] + (i == 2 ? "\n\n" + (root / "missing.bin").string() + "\n" : "\n");
  kelvo::test::WriteBytes(dir_.Path() / "list", std::vector<Byte>(list.begin(), list.end()));
  r = third.Cli({"import", "--model", "7300", "--panel-from-folder", "--files-from",
                 (dir_.Path() / "list").string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find((root / "missing.bin").string() + ": "), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'),
            static_cast<std::ptrdiff_t>(dumps.size() - 1))
      << r.out;

  // A list that is not there is said before anything is done.
  r = Cli({"import", "--model", "7300", "--files-from", (dir_.Path() / "nolist").string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--files-from " + (dir_.Path() / "nolist").string() + ": cannot be read"),
            std::string::npos)
      << r.err;
}

TEST_P(KelvoArchiveTest, MatchAssignsTheContinuedPanelOrRefuses) {
  PanelRing a(121, 2), b(121, 3);
  a.AddEvents(100);
  b.AddEvents(100);
  ASSERT_EQ(Cli({"import", "--model", "7300", "--panel", "A", Dump("a1", a.Dump())}).status, 0);
  ASSERT_EQ(Cli({"import", "--model", "7300", "--panel", "B", Dump("b1", b.Dump())}).status, 0);
  a.AddEvents(25);
  Result r = Cli({"import", "--model", "7300", "--match", Dump("a2", a.Dump())});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("panel \"A\", 25 new events"), std::string::npos) << r.out;
  PanelRing c(121, 4);
  c.AddEvents(10);
  r = Cli({"import", "--model", "7300", "--match", Dump("c1", c.Dump())});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no known panel"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("unassigned"), std::string::npos) << r.out;
  // Then named by hand.
  r = Cli({"assign", "4", "--panel", "C"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("reading 4: panel \"C\", 10 new events"), std::string::npos) << r.out;
  r = Cli({"assign", "77", "--panel", "C"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no reading 77"), std::string::npos) << r.err;
}

TEST_P(KelvoArchiveTest, HistoryJsonHasTheDocumentedShapeAndOrder) {
  PanelRing ring(121, 5);
  ring.AddEvents(30);
  ASSERT_EQ(Cli({"import", "--model", "7300", "--panel", "Hala \"Północ\"", Dump("1", ring.Dump())})
                .status,
            0);
  ring.AddEvents(600);
  ASSERT_EQ(Cli({"import", "--model", "7300", "--panel", "Hala \"Północ\"", Dump("2", ring.Dump())})
                .status,
            0);
  const Result r = Cli({"history", "Hala \"Północ\"", "--format", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::ordered_json json = nlohmann::ordered_json::parse(r.out);
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"panel", "model", "events", "gaps"}));
  EXPECT_EQ(json["panel"], "Hala \"Północ\"");
  EXPECT_EQ(json["model"], 7300);
  const auto& events = json["events"];
  ASSERT_EQ(events.size(), 30u + 512u);
  keys.clear();
  for (const auto& item : events[0].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"seq", "stamp", "time", "code", "category", "text",
                                            "reading", "id"}));
  const auto history = Archive::Open(location_)->History("Hala \"Północ\"");
  for (std::size_t i = 0; i < events.size(); ++i) {
    const presentation::EventView v = presentation::ViewOf(7300, history->events[i].key);
    ASSERT_EQ(events[i]["seq"], i + 1);
    ASSERT_EQ(events[i]["stamp"], v.stamp);
    ASSERT_EQ(events[i]["time"], *v.time);
    ASSERT_EQ(events[i]["code"], v.code);
    ASSERT_EQ(events[i]["category"], CategoryKey(v.category));
    ASSERT_EQ(events[i]["text"], v.text);
    ASSERT_EQ(events[i]["reading"], i < 30 ? 1 : 2);
  }
  // Catalogue text in UTF-8 without the dots that fill the report's column.
  const std::string text = events[0]["text"];
  EXPECT_NE(text.back(), '.');
  EXPECT_NE(text.back(), ' ');
  ASSERT_EQ(json["gaps"].size(), 1u);
  keys.clear();
  for (const auto& item : json["gaps"][0].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"after_seq", "kind", "reading"}));
  EXPECT_EQ(json["gaps"][0]["after_seq"], 30);
  EXPECT_EQ(json["gaps"][0]["kind"], "overflow");
  EXPECT_EQ(json["gaps"][0]["reading"], 2);
}

TEST_P(KelvoArchiveTest, CsvReadsBackFieldByField) {
  PanelRing ring(256, 6);
  ring.AddEvents(20);
  ASSERT_EQ(Cli({"import", "--model", "7400", "--panel", "Biuro, \"A\"; piętro 2",
                 Dump("1", ring.Dump())})
                .status,
            0);
  ring.Clear();
  ring.AddEvents(5);
  ASSERT_EQ(Cli({"import", "--model", "7400", "--panel", "Biuro, \"A\"; piętro 2", "--received",
                 "2030-01-01T00:00:00Z", Dump("2", ring.Dump())})
                .status,
            0);
  const auto history = Archive::Open(location_)->History("Biuro, \"A\"; piętro 2");
  Result r = Cli({"history", "Biuro, \"A\"; piętro 2", "--format", "csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto rows = ReadCsv(r.out);
  ASSERT_EQ(rows.size(), 1u + 25u + 1u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"seq", "stamp", "time", "code", "category", "text",
                                               "reading", "id", "gap"}));
  for (std::size_t i = 0; i < 20; ++i) {
    const presentation::EventView v = presentation::ViewOf(7400, history->events[i].key);
    EXPECT_EQ(rows[1 + i], (std::vector<std::string>{std::to_string(i + 1), v.stamp, *v.time,
                                                     std::to_string(v.code),
                                                     std::string(CategoryKey(v.category)), v.text,
                                                     "1", "1:" + std::to_string(i + 1), ""}));
  }
  EXPECT_EQ(rows[21],
            (std::vector<std::string>{"20", "", "", "", "", "", "2", "", "discontinuity"}));
  EXPECT_EQ(rows[22][0], "21");

  r = Cli({"search", "--panel", "Biuro, \"A\"; piętro 2", "--format", "csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  rows = ReadCsv(r.out);
  ASSERT_EQ(rows.size(), 26u);
  EXPECT_EQ(rows[1][0], "Biuro, \"A\"; piętro 2");
  EXPECT_EQ(rows[1][1], "7400");
}

TEST_P(KelvoArchiveTest, ShowGivesTheReportFileBytesAndTheRawBytes) {
  PanelRing ring(121, 7);
  ring.AddEvents(700);
  const std::string dump = Dump("d.bin", ring.Dump(true));
  ASSERT_EQ(Cli({"import", "--model", "7300", dump}).status, 0);
  // kelvo-decode writes what the program saves as kv7300zd.txt.
  const std::string decoded = (dir_.Path() / "kv7300zd.txt").string();
  ASSERT_EQ(test::Run({KELVO_DECODE_PROGRAM, "--model", "7300", "-o", decoded, dump}), 0);
  Result r = Cli({"show", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kelvo::test::ReadBytes(decoded));
  r = Cli({"show", "1", "--raw"});
  EXPECT_EQ(r.out, kelvo::test::ReadBytes(dump));
  r = Cli({"show", "1", "--utf8"});
  EXPECT_NE(r.out.find("KELVO 7300"), std::string::npos);
  std::vector<Byte> bad = ring.Dump(true);
  bad.resize(4000);
  ASSERT_EQ(Cli({"import", "--model", "7300", Dump("bad.bin", bad)}).status, 0);
  r = Cli({"show", "2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("wrong-length"), std::string::npos) << r.err;
  EXPECT_EQ(Cli({"show", "3"}).status, 1);
}

TEST_P(KelvoArchiveTest, PushFromALocalArchiveResumesWithoutDuplicates) {
  kelvo::test::TempDir local;
  const std::string localArchive = (local.Path() / "local.sqlite").string();
  PanelRing ring(121, 8);
  std::vector<std::string> dumps;
  for (int i = 0; i < 4; ++i) {
    ring.AddEvents(50);
    dumps.push_back(Dump("r" + std::to_string(i), ring.Dump()));
  }
  auto local_cli = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {KELVO_ARCHIVE_PROGRAM, "--archive", localArchive});
    return RunCaptured(args, local.Path());
  };
  ASSERT_EQ(local_cli({"import", "--model", "7300", "--panel", "Site", dumps[0], dumps[1]}).status,
            0);
  Result r = local_cli({"push", "--to", location_.target});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("2 readings copied, 0 already there"), std::string::npos) << r.out;
  ASSERT_EQ(local_cli({"import", "--model", "7300", "--panel", "Site", dumps[2], dumps[3]}).status,
            0);
  r = local_cli({"push", "--to", location_.target});
  EXPECT_NE(r.out.find("2 readings copied, 2 already there"), std::string::npos) << r.out;
  r = local_cli({"push", "--to", location_.target});
  EXPECT_NE(r.out.find("0 readings copied, 4 already there"), std::string::npos) << r.out;
  auto server = Archive::Open(location_);
  EXPECT_EQ(server->Readings().size(), 4u);
  EXPECT_EQ(server->History("Site")->events.size(), 200u);
}

TEST_P(KelvoArchiveTest, SearchTextIgnoresCaseAndPolishDiacritics) {
  PanelRing ring(256, 10);
  ring.AddEvents(400);
  ASSERT_EQ(Cli({"import", "--model", "7400", "--panel", "P", Dump("d", ring.Dump())}).status, 0);
  const auto history = Archive::Open(location_)->History("P");
  // Every event whose text holds both words, found the slow way.
  auto expected = [&](const std::string& a, const std::string& b) {
    std::size_t n = 0;
    for (const HistoryEntry& e : history->events) {
      const std::string text = presentation::ViewOf(7400, e.key).text;
      n += text.find(a) != std::string::npos && text.find(b) != std::string::npos ? 1 : 0;
    }
    return n;
  };
  const struct {
    std::string query;
    std::size_t count;
  } cases[] = {
      {"przekaznik", expected("PRZEKAŹNIK", "")},
      {"PRZEKAŹNIK", expected("PRZEKAŹNIK", "")},
      {"zadzialanie przekaznik", expected("ZADZIAŁANIE", "PRZEKAŹNIK")},
      {"uszkodzenie", expected("USZKODZENIE", "")},
  };
  for (const auto& c : cases) {
    ASSERT_GT(c.count, 0u) << c.query;
    const Result r = Cli({"search", "--text", c.query, "--format", "json", "--all"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["events"].size(), c.count) << c.query;
  }
  EXPECT_EQ(nlohmann::json::parse(
                Cli({"search", "--text", "nicniemaszukaj", "--format", "json"}).out)["events"]
                .size(),
            0u);
}

TEST_P(KelvoArchiveTest, RenameMovesTheNameOrRefusesClearly) {
  const std::string before = "Szkoła \"A\"; piętro 2";
  const std::string after = "Łódź; ul. O'Hara \"7\"";
  PanelRing a(121, 11), b(121, 12);
  a.AddEvents(40);
  b.AddEvents(15);
  ASSERT_EQ(Cli({"import", "--model", "7300", "--panel", before, Dump("a", a.Dump())}).status, 0);
  ASSERT_EQ(Cli({"import", "--model", "7300", "--panel", "Inny", Dump("b", b.Dump())}).status, 0);

  Result r = Cli({"rename", before, after});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(after), std::string::npos) << r.out;
  r = Cli({"history", after, "--format", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["events"].size(), 40u);
  EXPECT_EQ(Cli({"history", before}).status, 1);

  const struct {
    std::vector<std::string> args;
    int status;
    std::string says;
  } refused[] = {
      {{"rename", before, "X"}, 1, "no panel \"" + before + "\""},
      {{"rename", after, "Inny"}, 1, "\"Inny\" exists already; merge the two panels"},
      {{"rename", after, "Inny"}, 1, "kelvo-archive merge 'Łódź; ul. O'\\''Hara \"7\"' Inny"},
      {{"rename", after, "   "}, 1, "needs a name"},
      {{"rename", after}, 2, "NEW"},
  };
  for (const auto& c : refused) {
    r = Cli(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  auto archive = Archive::Open(location_);
  EXPECT_EQ(archive->History(after)->events.size(), 40u);
  EXPECT_EQ(archive->History("Inny")->events.size(), 15u);
}

TEST_P(KelvoArchiveTest, SearchPrintsTheNewestHundredAndSaysHowManyMore) {
  PanelRing a(121, 61), b(121, 62);
  a.AddEvents(300);
  b.AddEvents(200);
  ASSERT_EQ(Cli({"import", "--model", "7300", "--panel", "A", Dump("a", a.Dump())}).status, 0);
  ASSERT_EQ(Cli({"import", "--model", "7300", "--panel", "B", Dump("b", b.Dump())}).status, 0);
  const auto all = nlohmann::json::parse(Cli({"search", "--all", "--format", "json"}).out);
  ASSERT_EQ(all["events"].size(), 500u);
  const Result r = Cli({"search", "--format", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto newest = nlohmann::json::parse(r.out)["events"];
  ASSERT_EQ(newest.size(), 100u);
  for (std::size_t i = 0; i < newest.size(); ++i) EXPECT_EQ(newest[i], all["events"][i]) << i;
  EXPECT_NE(r.err.find("the newest 100 of 500 matching events shown; --limit N or --all"),
            std::string::npos)
      << r.err;
  const Result few = Cli({"search", "--limit", "600"});
  EXPECT_EQ(few.status, 0);
  EXPECT_EQ(few.err, "") << "no note when every match is shown";
}

// --all writes every match as it reads it; the bytes are those of the same
// matches sorted whole and printed at once (a limit as large as the result),
// in each format: with a panel whose clock was set back and two panels with
// the same events.
TEST_P(KelvoArchiveTest, SearchAllWritesWhatTheWholeSortGives) {
  PanelRing a(121, 63), b(121, 63), c(121, 64);
  a.AddEvents(250);
  b.AddEvents(250);
  c.AddEvents(250);
  std::vector<Byte> back = c.Dump();
  for (std::size_t slot = 100; slot < 140; ++slot) back[8 * slot + kYearByte] = 0x23;
  ASSERT_EQ(Cli({"import", "--model", "7300", "--panel", "Beta", Dump("a", a.Dump())}).status, 0);
  ASSERT_EQ(Cli({"import", "--model", "7300", "--panel", "alfa", Dump("b", b.Dump(true))}).status,
            0);
  ASSERT_EQ(Cli({"import", "--model", "7300", "--panel", "Ćma", Dump("c", back)}).status, 0);
  for (const std::vector<std::string>& filter :
       {std::vector<std::string>{}, {"--text", "linii"}, {"--from", "2024-01-05"}}) {
    for (const char* format : {"text", "csv", "json"}) {
      SCOPED_TRACE(std::string(format) + (filter.empty() ? "" : " " + filter[0]));
      std::vector<std::string> all = {"search", "--all", "--format", format};
      std::vector<std::string> sorted = {"search", "--limit", "100000", "--format", format};
      all.insert(all.end(), filter.begin(), filter.end());
      sorted.insert(sorted.end(), filter.begin(), filter.end());
      const Result streamed = Cli(all);
      const Result whole = Cli(sorted);
      ASSERT_EQ(streamed.status, 0) << streamed.err;
      EXPECT_EQ(streamed.err, "");
      EXPECT_GT(streamed.out.size(), 200u);
      EXPECT_EQ(streamed.out, whole.out);
    }
  }
}

// The archive's disk fills up half way through an import: the batch is
// undone whole, no line claims a dump archived, and every dump is named as
// not archived. A real full file system: a small tmpfs (we run as root).
TEST(KelvoArchiveImport, AFullDiskUndoesTheBatchAndNamesEveryDumpNotArchived) {
  kelvo::test::TempDir dir;
  KELVO_MOUNT_TMPFS_OR_SKIP(tmpfs, "1m");
  const std::filesystem::path& disk = tmpfs.Path();
  const std::string archive = (disk / "archive.sqlite").string();
  std::vector<std::string> args = {
      KELVO_ARCHIVE_PROGRAM, "--archive", archive, "import", "--model", "7300",
      "--panel-from-folder"};
  for (int p = 0; p < 60; ++p) {  // 60 panels of a full ring each: far more than 1 MiB
    PanelRing ring(121, 90 + static_cast<std::uint32_t>(p));
    ring.AddEvents(512);
    const std::filesystem::path site = dir.Path() / ("site" + std::to_string(p));
    std::filesystem::create_directories(site);
    kelvo::test::WriteBytes(site / "r1.bin", ring.Dump(true));
    args.push_back((site / "r1.bin").string());
  }
  const Result r = RunCaptured(args, dir.Path());
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "") << "no dump is said to be archived";
  EXPECT_NE(r.err.find("disk is full"), std::string::npos) << r.err;
  for (std::size_t i = 7; i < args.size(); ++i)
    EXPECT_NE(r.err.find(args[i] + ": not archived"), std::string::npos) << args[i];
  // Nothing of the batch is in the archive: it still opens, empty.
  EXPECT_TRUE(Archive::Open({Engine::Sqlite, archive})->Readings().empty());
}

// The same with a folder of more dumps than one batch holds: the first
// batch fails, and the dumps read meanwhile and those the walk had not
// reached yet are named as not archived too, every one of them.
TEST(KelvoArchiveImport, AFullDiskNamesEveryDumpOfAWalkedFolderNotArchived) {
  kelvo::test::TempDir dir;
  KELVO_MOUNT_TMPFS_OR_SKIP(tmpfs, "1m");
  const std::filesystem::path& disk = tmpfs.Path();
  std::vector<std::string> dumps;
  for (int p = 0; p < 1100; ++p) {  // 1,100 different readings of 40 sites
    PanelRing ring(121, 300 + static_cast<std::uint32_t>(p));
    ring.AddEvents(200);
    char site[16], file[16];
    std::snprintf(site, sizeof site, "s%02d", p % 40);
    std::snprintf(file, sizeof file, "r%04d.bin", p);
    std::filesystem::create_directories(dir.Path() / "sites" / site);
    dumps.push_back((dir.Path() / "sites" / site / file).string());
    kelvo::test::WriteBytes(dumps.back(), ring.Dump(true));
  }
  const Result r =
      RunCaptured({KELVO_ARCHIVE_PROGRAM, "--archive", (disk / "archive.sqlite").string(), "import",
                   "--model", "7300", "--panel-from-folder", (dir.Path() / "sites").string()},
                  dir.Path());
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "") << "no dump is said to be archived";
  EXPECT_NE(r.err.find("disk is full"), std::string::npos) << r.err;
  std::size_t named = 0;
  for (const std::string& dump : dumps)
    if (r.err.find(dump + ": not archived") != std::string::npos) ++named;
  EXPECT_EQ(named, dumps.size());
}

// Each history event carries an id "R:S" that names it for good: the event
// number S in reading R's own report (as kelvo-decode numbers that
// reading's dump), the same in history and search. An older reading that
// arrives later renumbers the history (seq), never these ids.
TEST_P(KelvoArchiveTest, EventIdsNameTheEventInItsReadingAndStayWhenTheHistoryIsRenumbered) {
  PanelRing ring(121, 24);
  ring.AddEvents(300);
  const std::string d1 = Dump("r1.bin", ring.Dump());
  ring.AddEvents(150);
  const std::string d2 = Dump("r2.bin", ring.Dump());
  ASSERT_EQ(
      Cli({"import", "--model", "7300", "--panel", "P", "--received", "2024-03-01T00:00:00Z", d1})
          .status,
      0);
  ASSERT_EQ(
      Cli({"import", "--model", "7300", "--panel", "P", "--received", "2024-04-01T00:00:00Z", d2})
          .status,
      0);
  // Each reading's events as kelvo-decode numbers them: number -> line.
  const auto decoded = [&](const std::string& dump) {
    const std::string csv = (dir_.Path() / "decoded.csv").string();
    EXPECT_EQ(
        test::Run({KELVO_DECODE_PROGRAM, "--model", "7300", "--format", "csv", "-o", csv, dump}),
        0);
    std::map<std::string, std::vector<std::string>> byNumber;
    for (const auto& row : ReadCsv(kelvo::test::ReadBytes(csv)))
      if (row[0] != "seq") byNumber[row[0]] = row;
    return byNumber;
  };
  const std::map<std::string, std::map<std::string, std::vector<std::string>>> readings = {
      {"1", decoded(d1)}, {"2", decoded(d2)}};
  const auto ids = [&] {
    const auto json = nlohmann::json::parse(Cli({"history", "P", "--format", "json"}).out);
    std::map<std::string, nlohmann::json> byId;
    for (const auto& e : json["events"]) {
      const std::string id = e["id"];
      EXPECT_EQ(byId.count(id), 0u) << "two events with id " << id;
      byId[id] = e;
    }
    return byId;
  };
  const auto before = ids();
  ASSERT_EQ(before.size(), 450u);
  for (const auto& [id, e] : before) {
    const std::string reading = id.substr(0, id.find(':'));
    EXPECT_EQ(reading, std::to_string(e["reading"].get<int>()));
    const auto& line = readings.at(reading).at(id.substr(id.find(':') + 1));
    EXPECT_EQ(line[1], e["stamp"]) << id;
    EXPECT_EQ(line[3], std::to_string(e["code"].get<int>())) << id;
  }
  // An older reading of the panel, imported last: every seq moves, no id.
  PanelRing older(121, 25);
  older.AddEvents(100);
  ASSERT_EQ(Cli({"import", "--model", "7300", "--panel", "P", "--received", "2024-01-01T00:00:00Z",
                 Dump("r0.bin", older.Dump())})
                .status,
            0);
  const auto after = ids();
  EXPECT_EQ(after.size(), 550u);
  for (const auto& [id, e] : before) {
    ASSERT_EQ(after.count(id), 1u) << id;
    EXPECT_EQ(after.at(id)["seq"], e["seq"].get<int>() + 100) << id;
    EXPECT_EQ(after.at(id)["stamp"], e["stamp"]) << id;
  }
  // search gives the same ids.
  const auto hits = nlohmann::json::parse(Cli({"search", "--all", "--format", "json"}).out);
  ASSERT_EQ(hits["events"].size(), 550u);
  for (const auto& h : hits["events"]) {
    ASSERT_EQ(after.count(h["id"]), 1u) << h["id"];
    EXPECT_EQ(after.at(h["id"])["seq"], h["seq"]);
  }
}

// A mistyped archive (a path that is not there, a database with no archive
// in it) is said to be missing by every command that does not store; only
// import makes it.
TEST_P(KelvoArchiveTest, OnlyImportMakesAnArchiveTheOthersSayItIsMissing) {
  if (GetParam() == Engine::Sqlite)
    location_.target = (dir_.Path() / "nie" / "ma" / "folderu" / "a.sqlite").string();
  const std::string target = (dir_.Path() / "copy.sqlite").string();
  const std::vector<std::vector<std::string>> commands = {{"panels"},
                                                          {"readings"},
                                                          {"readings", "--unassigned"},
                                                          {"history", "Site"},
                                                          {"search"},
                                                          {"show", "1"},
                                                          {"show", "1", "--raw"},
                                                          {"assign", "1", "--panel", "Site"},
                                                          {"rename", "Site", "Other"},
                                                          {"push", "--to", target}};
  for (const auto& args : commands) {
    const Result r = Cli(args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_NE(r.err.find("no archive at " + location_.target), std::string::npos)
        << args[0] << ": " << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(target));
  if (GetParam() == Engine::Sqlite) {
    EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "nie"));
  } else {
    // No table was made in the empty database.
    const Result tables =
        Sql("SELECT count(*) FROM information_schema.tables WHERE table_schema = 'public'");
    EXPECT_EQ(tables.out, "0\n") << tables.err;
  }
  PanelRing ring(121, 13);
  ring.AddEvents(20);
  Result r = Cli({"import", "--model", "7300", "--panel", "Site", Dump("d.bin", ring.Dump())});
  EXPECT_EQ(r.status, 0) << r.err;
  r = Cli({"history", "Site"});
  EXPECT_EQ(r.status, 0) << r.err;
}

// A schema version no program wrote (a damaged or edited archive) is
// refused with a message; none crashes the program.
TEST_P(KelvoArchiveTest, ASchemaVersionOutOfRangeIsRefused) {
  PanelRing ring(121, 14);
  ring.AddEvents(20);
  ASSERT_EQ(
      Cli({"import", "--model", "7300", "--panel", "Site", Dump("d.bin", ring.Dump())}).status, 0);
  const struct {
    std::string value, says;
  } cases[] = {{"-1", "no valid schema version"}, {"-2147483648", "no valid schema version"},
               {"0", "no valid schema version"},  {"3x", "no valid schema version"},
               {"", "no valid schema version"},   {"99", "newer than this program's"}};
  for (const auto& c : cases) {
    ASSERT_EQ(Sql("UPDATE archive_meta SET value = '" + c.value + "' WHERE name = 'schema_version'")
                  .status,
              0);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"panels"}, {"import", "--model", "7300", Dump("e.bin", ring.Dump())}}) {
      const Result r = Cli(args);
      EXPECT_EQ(r.status, 2) << c.value << " " << args[0] << ": " << r.err;
      EXPECT_NE(r.err.find(c.says), std::string::npos) << c.value << ": " << r.err;
    }
  }
}

// Bytes changed in the archive after they were stored (a damaged disk, a
// hand edit) are never given out as the capture: show and push say so, and
// check finds them.
TEST_P(KelvoArchiveTest, RawBytesThatNoLongerMatchTheirHashAreReported) {
  PanelRing ring(121, 15);
  ring.AddEvents(200);
  ASSERT_EQ(Cli({"import", "--model", "7300", "--panel", "Site", Dump("a.bin", ring.Dump()),
                 Dump("b.bin", ring.Dump(true))})
                .status,
            0);
  Result r = Cli({"check"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("no damage found"), std::string::npos) << r.out;
  // One byte of reading 1 changed.
  ASSERT_EQ(Sql(GetParam() == Engine::Sqlite
                    ? "UPDATE readings SET raw = substr(raw, 1, 99) || x'5a' || substr(raw, 101) "
                      "WHERE id = 1"
                    : "UPDATE readings SET raw = set_byte(raw, 99, 90) WHERE id = 1")
                .status,
            0);
  r = Cli({"show", "1", "--raw"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("reading 1 is damaged: its bytes no longer match the SHA-256"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Cli({"show", "1"}).status, 2);
  EXPECT_EQ(Cli({"show", "2", "--raw"}).status, 0);
  r = Cli({"check"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("reading 1: its bytes no longer match their SHA-256"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("reading 2"), std::string::npos) << r.err;
  // push copies the sound reading and names the damaged one.
  const std::string copy = (dir_.Path() / "copy.sqlite").string();
  r = Cli({"push", "--to", copy});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("1 readings copied"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("reading 1 is damaged"), std::string::npos) << r.err;
}

// The roles of a shared archive on PostgreSQL with the privileges of the
// file we ship: a technician's (write) does every command, an office
// viewer's (read) reads and is refused writing.
TEST_P(KelvoArchiveTest, TheShippedGrantsSufficeForEachRole) {
  if (GetParam() != Engine::Postgresql) GTEST_SKIP() << "PostgreSQL roles";
  PanelRing a(121, 18), b(121, 19);
  a.AddEvents(100);
  ASSERT_EQ(Cli({"import", "--model", "7300", "--panel", "A", Dump("a1", a.Dump())}).status, 0);
  const std::string suffix = std::to_string(::getpid());
  const std::string tech = "kelvo_tech_" + suffix, office = "kelvo_office_" + suffix;
  const char* password = std::getenv("PGPASSWORD");
  const std::string secret = password != nullptr ? password : "";
  for (const std::string& role : {tech, office}) {
    Sql("DROP ROLE IF EXISTS " + role);
    ASSERT_EQ(Sql("CREATE ROLE " + role + " LOGIN PASSWORD '" + secret + "'").status, 0);
  }
  struct Finally {
    std::function<void()> run;
    ~Finally() { run(); }
  } drop{[&] {
    for (const std::string& role : {tech, office})
      Sql("DROP OWNED BY " + role + "; DROP ROLE " + role);
  }};
  for (const auto& [role, access] :
       std::vector<std::pair<std::string, std::string>>{{tech, "write"}, {office, "read"}}) {
    const Result r = RunCaptured({"/usr/bin/psql", "-Xq", "-d", database_->Name(), "-v",
                                  "role=" + role, "-v", "access=" + access, "-f", KELVO_GRANTS_SQL},
                                 dir_.Path());
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const auto as = [&](const std::string& role, std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/env", "PGUSER=" + role, KELVO_ARCHIVE_PROGRAM, "--archive",
                               location_.target});
    return RunCaptured(args, dir_.Path());
  };
  // Newer, then an older reading (the history built again), a new panel,
  // a move, a renaming, a push from a technician's own archive.
  a.AddEvents(50);
  const std::string a2 = Dump("a2", a.Dump());
  b.AddEvents(30);
  const std::string b1 = Dump("b1", b.Dump());
  PanelRing first(121, 18);
  first.AddEvents(40);
  const std::string early = Dump("early", first.Dump());
  const std::string local = (dir_.Path() / "local.sqlite").string();
  PanelRing c(121, 20);
  c.AddEvents(10);
  ASSERT_EQ(RunCaptured({KELVO_ARCHIVE_PROGRAM, "--archive", local, "import", "--model", "7300",
                         "--panel", "C", Dump("c1", c.Dump())},
                        dir_.Path())
                .status,
            0);
  const std::vector<std::vector<std::string>> writes = {
      {"import", "--model", "7300", "--panel", "A", a2},
      {"import", "--model", "7300", "--panel", "B", b1},
      {"import", "--model", "7300", "--panel", "A", "--received", "2000-01-01T00:00:00Z", early},
      {"assign", "3", "--panel", "B2"},
      {"rename", "B2", "B3"},
  };
  const std::vector<std::vector<std::string>> reads = {
      {"panels"},    {"readings"}, {"history", "A"},  {"search", "--text", "alarm"},
      {"show", "1"}, {"check"},    {"state", "--all"}};
  for (const auto& args : reads) {
    const Result r = as(office, args);
    EXPECT_EQ(r.status, 0) << "office " << args[0] << ": " << r.err;
  }
  const Result refused = as(office, writes[0]);
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("permission denied"), std::string::npos) << refused.err;
  for (const auto& args : writes) {
    const Result r = as(tech, args);
    EXPECT_EQ(r.status, 0) << "tech " << args[0] << ": " << r.err;
  }
  for (const auto& args : reads) {
    const Result r = as(tech, args);
    EXPECT_EQ(r.status, 0) << "tech " << args[0] << ": " << r.err;
  }
  const Result push = RunCaptured({"/usr/bin/env", "PGUSER=" + tech, KELVO_ARCHIVE_PROGRAM,
                                   "--archive", local, "push", "--to", location_.target},
                                  dir_.Path());
  EXPECT_EQ(push.status, 0) << push.err;
  EXPECT_NE(push.out.find("1 readings copied"), std::string::npos) << push.out;
}

// A technician's role with a schema of its own name (as the web's role
// kelvo_web has one) reads and stores to the archive in public, and makes no
// second archive in its own schema; another program's database is refused
// all the same, whoever opens it.
TEST_P(KelvoArchiveTest, ARoleWithASchemaOfItsNameUsesTheArchiveInPublic) {
  if (GetParam() != Engine::Postgresql) GTEST_SKIP() << "PostgreSQL schemas";
  PanelRing a(121, 21), b(121, 22);
  a.AddEvents(60);
  b.AddEvents(40);
  ASSERT_EQ(Cli({"import", "--model", "7300", "--panel", "A", Dump("a1", a.Dump())}).status, 0);
  const std::string tech = "kelvo_own_" + std::to_string(::getpid());
  const char* password = std::getenv("PGPASSWORD");
  Sql("DROP ROLE IF EXISTS " + tech);
  ASSERT_EQ(
      Sql("CREATE ROLE " + tech + " LOGIN PASSWORD '" + (password != nullptr ? password : "") + "'")
          .status,
      0);
  struct Finally {
    std::function<void()> run;
    ~Finally() { run(); }
  } drop{[&] {
    Sql("DROP SCHEMA " + tech + " CASCADE; DROP OWNED BY " + tech + "; DROP ROLE " + tech);
  }};
  ASSERT_EQ(Sql("CREATE SCHEMA " + tech + " AUTHORIZATION " + tech).status, 0);
  const Result granted = RunCaptured({"/usr/bin/psql", "-Xq", "-d", database_->Name(), "-v",
                                      "role=" + tech, "-v", "access=write", "-f", KELVO_GRANTS_SQL},
                                     dir_.Path());
  ASSERT_EQ(granted.status, 0) << granted.err;
  const auto as = [&](const std::string& archive, std::vector<std::string> args) {
    args.insert(args.begin(),
                {"/usr/bin/env", "PGUSER=" + tech, KELVO_ARCHIVE_PROGRAM, "--archive", archive});
    return RunCaptured(args, dir_.Path());
  };
  Result r = as(location_.target, {"panels"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("A"), std::string::npos) << r.out;
  r = as(location_.target, {"import", "--model", "7300", "--panel", "B", Dump("b1", b.Dump())});
  EXPECT_EQ(r.status, 0) << r.err;
  r = Cli({"history", "B"});
  EXPECT_EQ(r.status, 0) << "the owner finds what the technician stored: " << r.err;
  const Result own =
      Sql("SELECT count(*) FROM information_schema.tables WHERE table_schema = '" + tech + "'");
  EXPECT_EQ(own.out, "0\n") << own.err;

  // Another program's tables in public, the role's own schema empty.
  kelvo::archive::test::ScratchDatabase other;
  ASSERT_TRUE(other.Created());
  const auto otherSql = [&](const std::string& statement) {
    return RunCaptured(
        {"/usr/bin/psql", "-XAtq", "-v", "ON_ERROR_STOP=1", "-d", other.Name(), "-c", statement},
        dir_.Path());
  };
  ASSERT_EQ(otherSql("CREATE TABLE invoices (id int); CREATE SCHEMA " + tech + " AUTHORIZATION " +
                     tech + "; GRANT CREATE ON SCHEMA public TO " + tech)
                .status,
            0);
  for (const bool asTech : {false, true}) {
    SCOPED_TRACE(asTech ? "the technician" : "the owner");
    const std::vector<std::string> import = {"import",  "--model", "7300",
                                             "--panel", "C",       Dump("c1", a.Dump())};
    r = asTech ? as(other.Uri(), import)
               : RunCaptured({KELVO_ARCHIVE_PROGRAM, "--archive", other.Uri(), import[0], import[1],
                              import[2], import[3], import[4], import[5]},
                             dir_.Path());
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("another program's database"), std::string::npos) << r.err;
  }
  const Result tables =
      otherSql("SELECT count(*) FROM information_schema.tables WHERE table_schema IN ('public', '" +
               tech + "')");
  EXPECT_EQ(tables.out, "1\n") << "no archive made beside it: " << tables.err;
  otherSql("DROP OWNED BY " + tech);
}

// Six technicians import the same folders of dumps into one archive at
// once: every import waits its turn instead of failing, and every dump is
// archived exactly once, each panel's history whole.
TEST_P(KelvoArchiveTest, SixImportsOfTheSameDumpsAtOnceArchiveEachDumpOnce) {
  constexpr int kPanels = 10, kReadings = 30, kEvents = 20, kImports = 6;
  std::vector<std::string> args = {
      KELVO_ARCHIVE_PROGRAM, "--archive", location_.target, "import", "--model", "7300",
      "--panel-from-folder"};
  for (int p = 0; p < kPanels; ++p) {
    const std::string site = "Obiekt " + std::to_string(p);
    std::filesystem::create_directory(dir_.Path() / site);
    PanelRing ring(121, 300 + static_cast<std::uint32_t>(p));
    for (int r = 0; r < kReadings; ++r) {
      ring.AddEvents(kEvents);
      char name[16];
      std::snprintf(name, sizeof name, "r%02d.bin", r);
      args.push_back(Dump(site + "/" + name, ring.Dump()));
    }
  }
  std::vector<pid_t> pids;
  for (int i = 0; i < kImports; ++i) {
    const std::string out = (dir_.Path() / ("out" + std::to_string(i))).string();
    pids.push_back(Start(args, out, out + ".err"));
    EXPECT_GT(pids.back(), 0);
  }
  for (int i = 0; i < kImports; ++i) {
    int status = 0;
    ::waitpid(pids[static_cast<std::size_t>(i)], &status, 0);
    const std::string out = (dir_.Path() / ("out" + std::to_string(i))).string();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "import " << i << ": " << kelvo::test::ReadBytes(out + ".err");
    // Every dump has its line: archived by this import or by another one.
    const std::string lines = kelvo::test::ReadBytes(out);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), kPanels * kReadings) << i;
  }
  auto archive = Archive::Open(location_);
  EXPECT_EQ(archive->Readings().size(), static_cast<std::size_t>(kPanels * kReadings));
  ASSERT_EQ(archive->Panels().size(), static_cast<std::size_t>(kPanels));
  for (const PanelInfo& panel : archive->Panels()) {
    EXPECT_EQ(panel.readings, kReadings) << panel.name;
    const auto history = archive->History(panel.name);
    EXPECT_EQ(history->events.size(), static_cast<std::size_t>(kReadings * kEvents)) << panel.name;
    EXPECT_TRUE(history->gaps.empty()) << panel.name;
  }
}

// Eight technicians import the same dumps at once, each naming the folders
// in another order (and the dumps of one folder backwards), while a ninth
// pushes the same readings from a laptop's archive: on a server their
// transactions would wait for each other in a circle, which the server
// ends by failing one. Every program ends well, says no archive was
// locked, and every dump is archived exactly once, each history whole.
TEST_P(KelvoArchiveTest, EightImportsInOtherOrdersAndAPushArchiveEachDumpOnce) {
  constexpr int kPanels = 8, kReadings = 25, kEvents = 20, kImports = 8;
  std::vector<std::vector<std::string>> sites(kPanels);
  for (int p = 0; p < kPanels; ++p) {
    const std::string site = "Obiekt " + std::to_string(p);
    std::filesystem::create_directory(dir_.Path() / site);
    PanelRing ring(121, 500 + static_cast<std::uint32_t>(p));
    for (int r = 0; r < kReadings; ++r) {
      ring.AddEvents(kEvents);
      char name[16];
      std::snprintf(name, sizeof name, "r%02d.bin", r);
      sites[static_cast<std::size_t>(p)].push_back(Dump(site + "/" + name, ring.Dump()));
    }
  }
  // Import i takes the folders from the i-th on, round; the odd ones take
  // them backwards, and the dumps of each folder too.
  const auto importArgs = [&](const std::string& archive, int i) {
    std::vector<std::string> args = {
        KELVO_ARCHIVE_PROGRAM, "--archive", archive, "import", "--model", "7300",
        "--panel-from-folder"};
    for (int k = 0; k < kPanels; ++k) {
      const int p = i % 2 == 0 ? (i + k) % kPanels : (kPanels + i - k) % kPanels;
      std::vector<std::string> dumps = sites[static_cast<std::size_t>(p)];
      if (i % 2 == 1) std::reverse(dumps.begin(), dumps.end());
      args.insert(args.end(), dumps.begin(), dumps.end());
    }
    return args;
  };
  kelvo::test::TempDir laptop;
  const std::string local = (laptop.Path() / "local.sqlite").string();
  const Result prepared = RunCaptured(importArgs(local, 3), laptop.Path());
  ASSERT_EQ(prepared.status, 0) << prepared.err;

  std::vector<pid_t> pids;
  std::vector<std::string> outs;
  for (int i = 0; i <= kImports; ++i) {
    outs.push_back((dir_.Path() / ("run" + std::to_string(i))).string());
    pids.push_back(Start(i < kImports
                             ? importArgs(location_.target, i)
                             : std::vector<std::string>{KELVO_ARCHIVE_PROGRAM, "--archive", local,
                                                        "push", "--to", location_.target},
                         outs.back(), outs.back() + ".err"));
    EXPECT_GT(pids.back(), 0);
  }
  for (std::size_t i = 0; i < pids.size(); ++i) {
    int status = 0;
    ::waitpid(pids[i], &status, 0);
    const std::string err = kelvo::test::ReadBytes(outs[i] + ".err");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "program " << i << ": " << err;
    EXPECT_EQ(err.find("locked by another program"), std::string::npos) << i << ": " << err;
    if (i < kImports) {
      const std::string lines = kelvo::test::ReadBytes(outs[i]);
      EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), kPanels * kReadings) << i;
    }
  }
  auto archive = Archive::Open(location_);
  EXPECT_EQ(archive->Readings().size(), static_cast<std::size_t>(kPanels * kReadings));
  ASSERT_EQ(archive->Panels().size(), static_cast<std::size_t>(kPanels));
  for (const PanelInfo& panel : archive->Panels()) {
    EXPECT_EQ(panel.readings, kReadings) << panel.name;
    const auto history = archive->History(panel.name);
    EXPECT_EQ(history->events.size(), static_cast<std::size_t>(kReadings * kEvents)) << panel.name;
    EXPECT_TRUE(history->gaps.empty()) << panel.name;
  }
}

// Without this line no TEST_P above would run. It creates every test once for each engine that
// EngineParams() gives, with EngineParamName making the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Engines, KelvoArchiveTest, test::EngineParams(), test::EngineParamName);

// The spool holds a reading meant for the office archive. A command that
// only reads, on any archive, never takes it; a command that writes takes
// it only into the office archive (import, or push to it), never into a
// backup copy or another archive.
TEST(KelvoArchiveSpool, OnlyAWritingCommandOnItsOwnArchiveTakesASpooledReading) {
  kelvo::test::TempDir dir;
  const std::filesystem::path spool = dir.Path() / "state" / "kelvo" / "spool";
  const std::string previous = std::getenv("XDG_STATE_HOME") ? std::getenv("XDG_STATE_HOME") : "";
  ::setenv("XDG_STATE_HOME", (dir.Path() / "state").c_str(), 1);
  struct Restore {
    std::string value;
    ~Restore() {
      if (value.empty())
        ::unsetenv("XDG_STATE_HOME");
      else
        ::setenv("XDG_STATE_HOME", value.c_str(), 1);
    }
  } restore{previous};
  const Location office{Engine::Sqlite, (dir.Path() / "office.sqlite").string()};
  const std::string backup = (dir.Path() / "backup-copy.sqlite").string();
  const std::string other = (dir.Path() / "other.sqlite").string();
  const std::string local = (dir.Path() / "local.sqlite").string();
  PanelRing ring(121, 22);
  ring.AddEvents(40);
  const std::string dump = (dir.Path() / "d.bin").string();
  kelvo::test::WriteBytes(dump, ring.Dump());
  const auto cli = [&](std::vector<std::string> args, const std::string& at) {
    args.insert(args.begin(), {KELVO_ARCHIVE_PROGRAM, "--archive", at});
    return RunCaptured(args, dir.Path());
  };
  for (const std::string& at : {office.target, other, local})
    ASSERT_EQ(cli({"import", "--model", "7300", "--panel", "Dump", dump}, at).status, 0);
  std::filesystem::copy_file(office.target, backup);
  // The reading the window could not archive into the office archive.
  PanelRing site(121, 23);
  site.AddEvents(30);
  Capture capture;
  capture.raw = site.Dump();
  capture.model = PanelModel::Kelvo7300;
  capture.receivedUtc = TimePoint(std::chrono::hours(490000));
  capture.panel = "Spooled";
  const std::filesystem::path file =
      SpoolCapture(spool, capture, {Archive::Open(office)->Identity(), office.Address()});
  const auto spooledIn = [&](const std::string& at) {
    const auto archive = Archive::Open({Engine::Sqlite, at});
    return archive->History("Spooled").has_value();
  };
  const std::vector<std::vector<std::string>> reads = {
      {"panels"}, {"readings"}, {"search"}, {"history", "Dump"}, {"show", "1"}, {"check"}};
  for (const std::string& at : {backup, other, office.target})
    for (const auto& args : reads) EXPECT_EQ(cli(args, at).status, 0) << at << " " << args[0];
  EXPECT_TRUE(std::filesystem::exists(file)) << "taken by a command that only reads";
  for (const std::string& at : {backup, other}) {
    EXPECT_EQ(cli({"import", "--model", "7300", "--panel", "Dump", dump}, at).status, 0);
    EXPECT_TRUE(std::filesystem::exists(file)) << "taken into " << at;
    EXPECT_FALSE(spooledIn(at)) << at;
  }
  // push to the office archive takes it in, as an import there would.
  const Result pushed = cli({"push", "--to", office.target}, local);
  EXPECT_EQ(pushed.status, 0) << pushed.err;
  EXPECT_NE(pushed.err.find("1 spooled reading(s) archived"), std::string::npos) << pushed.err;
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(spooledIn(office.target));
}

// Another program holds the archive's write lock for longer than the
// usual few seconds: the import waits, says that it waits, and archives.
TEST(KelvoArchiveWait, AnImportWaitsForAnotherWriterAndSaysSo) {
  kelvo::test::TempDir dir;
  const std::string archive = (dir.Path() / "archive.sqlite").string();
  PanelRing ring(121, 21);
  ring.AddEvents(50);
  const std::string dump = (dir.Path() / "d.bin").string();
  kelvo::test::WriteBytes(dump, ring.Dump());
  ASSERT_EQ(RunCaptured({KELVO_ARCHIVE_PROGRAM, "--archive", archive, "import", "--model", "7300",
                         "--panel", "A", dump},
                        dir.Path())
                .status,
            0);
  ring.AddEvents(50);
  kelvo::test::WriteBytes(dump, ring.Dump());
  const std::string err = (dir.Path() / "wait.err").string();
  pid_t pid = 0;
  {
    test::LockHolder other(archive);
    ASSERT_TRUE(other.Held());
    pid = Start({KELVO_ARCHIVE_PROGRAM, "--archive", archive, "import", "--model", "7300",
                 "--panel", "A", dump},
                {}, err);
    ASSERT_GT(pid, 0);
    ::sleep(7);  // longer than an archive used to be waited for
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << kelvo::test::ReadBytes(err);
  EXPECT_NE(
      kelvo::test::ReadBytes(err).find("waiting for another program writing archive " + archive),
      std::string::npos)
      << kelvo::test::ReadBytes(err);
  EXPECT_EQ(Archive::Open({Engine::Sqlite, archive})->History("A")->events.size(), 100u);
}

// A program writing the archive stops on the way (killed), and the file is
// found damaged afterwards: the next program to write it checks it first and
// refuses it, saying how to recover what it holds; check says the same. The
// advice works: the recovered file takes the import.
TEST(KelvoArchiveDamage, AFileLeftOpenIsCheckedBeforeItIsWrittenAndRefusedWhenDamaged) {
  kelvo::test::TempDir dir;
  const std::string archive = (dir.Path() / "archive.sqlite").string();
  const auto cli = [&](std::vector<std::string> args, const std::string& at) {
    args.insert(args.begin(), {KELVO_ARCHIVE_PROGRAM, "--archive", at});
    return RunCaptured(args, dir.Path());
  };
  const auto dump = [&](const std::string& name, PanelRing& ring) {
    const std::filesystem::path path = dir.Path() / name;
    kelvo::test::WriteBytes(path, ring.Dump());
    return path.string();
  };
  // Panel A's history over many pages; panel B, written later, touches none
  // of A's first pages.
  PanelRing a(121, 16), b(121, 17);
  std::vector<std::string> args = {"import", "--model", "7300", "--panel", "A"};
  for (int i = 0; i < 4; ++i) {
    a.AddEvents(500);
    args.push_back(dump("a" + std::to_string(i), a));
  }
  ASSERT_EQ(cli(args, archive).status, 0);
  EXPECT_EQ(kelvo::test::ReadBytes(archive + "-lock"), "closed\n");

  // An import waiting for another program's write lock is killed.
  {
    test::LockHolder other(archive);
    ASSERT_TRUE(other.Held());
    b.AddEvents(30);
    const std::string bDump = dump("b0", b);
    const pid_t pid = Start({KELVO_ARCHIVE_PROGRAM, "--archive", archive, "import", "--model",
                             "7300", "--panel", "B", bDump});
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 500 && kelvo::test::ReadBytes(archive + "-lock") != "open\n"; ++i)
      ::usleep(10000);
    ::usleep(200000);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  EXPECT_EQ(kelvo::test::ReadBytes(archive + "-lock"), "open\n");

  // A's first page of events is damaged.
  const Result page = RunCaptured({"/usr/bin/sqlite3", archive,
                                   "SELECT pageno FROM dbstat WHERE name = 'history_events' AND "
                                   "pagetype = 'leaf' ORDER BY path LIMIT 1"},
                                  dir.Path());
  const long pageNo = std::stol(page.out);
  {
    std::fstream file(archive, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp((pageNo - 1) * 4096);
    const std::string garbage(4096, '\xA5');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  const std::string damaged = kelvo::test::ReadBytes(archive);
  b.AddEvents(30);
  Result r = cli({"import", "--model", "7300", "--panel", "B", dump("b1", b)}, archive);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("archive " + archive + " is damaged"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("sqlite3 '" + archive + "' .recover | sqlite3 '" + archive + ".recovered'"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(kelvo::test::ReadBytes(archive), damaged) << "nothing written into it";
  r = cli({"check"}, archive);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(".recover"), std::string::npos) << r.err;

  ASSERT_EQ(
      RunCaptured({"/bin/sh", "-c",
                   "sqlite3 '" + archive + "' .recover | sqlite3 '" + archive + ".recovered'"},
                  dir.Path())
          .status,
      0);
  r = cli({"import", "--model", "7300", "--panel", "B", dump("b1", b)}, archive + ".recovered");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(cli({"check"}, archive + ".recovered").status, 0);
}

}  // namespace
}  // namespace kelvo::archive
