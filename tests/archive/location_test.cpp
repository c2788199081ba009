// Where the archive is: --archive, else the "archive" setting of the
// program's settings file, else the default file; passwords never shown.
// kelvo-archive is run with a real settings file in a temporary
// $XDG_CONFIG_HOME.

#include "archive/location/location.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "run_captured.h"
#include "test_files.h"

namespace kelvo::archive {
namespace {

namespace fs = std::filesystem;
using kelvo::test::ReadBytes;
using kelvo::test::TempDir;
using kelvo::test::WriteBytes;

// Sets an environment variable for the test's life.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct IniCase {
  const char* name;
  std::string file;                  // the settings file's text
  std::optional<std::string> value;  // of "archive"
};

void PrintTo(const IniCase& c, std::ostream* os) {
  *os << c.name;
}

class IniSetting : public ::testing::TestWithParam<IniCase> {};

// Files as QSettings writes them and as a technician may edit them.
TEST_P(IniSetting, ReadsTheValueAsQSettingsDoes) {
  TempDir dir;
  const fs::path file = dir.Path() / "kelvo-reader.conf";
  WriteBytes(file, GetParam().file);
  EXPECT_EQ(ReadIniSetting(file, "archive"), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IniSetting,
    ::testing::Values(
        IniCase{"Plain", "[General]\narchive=/srv/kelvo/archive.sqlite\n",
                "/srv/kelvo/archive.sqlite"},
        IniCase{"NoSectionCrLf", "archive=postgresql://tech1@server/kelvo\r\n",
                "postgresql://tech1@server/kelvo"},
        IniCase{"SpacesAroundTheEqualsSign", "[General]\n  archive  =  /a b/c.sqlite  \n",
                "/a b/c.sqlite"},
        IniCase{"QuotedWithSemicolonAndComma",
                "[General]\narchive=\"postgresql://u@h/db?application_name=a;b,c\"\n",
                "postgresql://u@h/db?application_name=a;b,c"},
        IniCase{"UnquotedSemicolonStartsAComment",
                "[General]\narchive=/data/archive.sqlite ; the office copy\n",
                "/data/archive.sqlite"},
        IniCase{"Escapes", "[General]\narchive=\"C:\\\\kelvo\\\\a \\\"b\\\".sqlite\"\n",
                "C:\\kelvo\\a \"b\".sqlite"},
        IniCase{"HexEscapeOfALetter",
                "[General]\narchive=/srv/\\x142\xc3\xb3"
                "d\xc5\xba\n",
                "/srv/\xc5\x82\xc3\xb3"
                "d\xc5\xba"},
        IniCase{"DoubledAtSign", "[General]\narchive=@@home\n", "@home"},
        IniCase{"OtherSectionIgnored", "[ports]\narchive=/wrong\n[General]\nreportDir=/r\n",
                std::nullopt},
        IniCase{"CommentLine", "[General]\n;archive=/wrong\n", std::nullopt},
        IniCase{"LastOneCounts", "[General]\narchive=/first\narchive=/second\n", "/second"},
        IniCase{"UnquotedCommaMakesAListNoText", "[General]\narchive=a,b\n", ""},
        IniCase{"KeyWithoutValue", "[General]\narchive=\n", ""},
        IniCase{"ByteOrderMark", "\xEF\xBB\xBF[General]\narchive=/bom\n", "/bom"}),
    [](const ::testing::TestParamInfo<IniCase>& info) { return std::string(info.param.name); });

TEST(IniSettingFile, MissingOrUnreadableFileHasNoValue) {
  TempDir dir;
  EXPECT_EQ(ReadIniSetting(dir.Path() / "none.conf", "archive"), std::nullopt);
  EXPECT_EQ(ReadIniSetting(dir.Path(), "archive"), std::nullopt);  // a folder
}

TEST(ChooseArchive, CommandLineThenTheFirstSettingsFileWithTheKeyThenTheDefault) {
  TempDir dir;
  const ScopedEnv data("XDG_DATA_HOME", (dir.Path() / "data").string());
  const fs::path user = dir.Path() / "user.conf", org = dir.Path() / "org.conf",
                 system = dir.Path() / "system.conf";
  const std::vector<fs::path> files = {user, org, system};
  const std::string fallback = (dir.Path() / "data" / "kelvo" / "archive.sqlite").string();

  EXPECT_EQ(ChooseArchive("", files).where, fallback);
  EXPECT_EQ(ChooseArchive("", files).source, "default");
  WriteBytes(system, "[General]\narchive=postgresql://office/kelvo\n");
  EXPECT_EQ(ChooseArchive("", files).where, "postgresql://office/kelvo");
  EXPECT_EQ(ChooseArchive("", files).source, system.string());
  WriteBytes(org, "[General]\nother=1\n");  // no key: looked past
  EXPECT_EQ(ChooseArchive("", files).where, "postgresql://office/kelvo");
  WriteBytes(user, "[General]\narchive=\"  /home/jan/archiwum.sqlite \"\n");
  EXPECT_EQ(ChooseArchive("", files).where, "/home/jan/archiwum.sqlite");  // trimmed
  EXPECT_EQ(ChooseArchive("/given.sqlite", files).where, "/given.sqlite");
  EXPECT_EQ(ChooseArchive("/given.sqlite", files).source, "--archive");
  // An empty setting in the user's file means the default, as in the window.
  WriteBytes(user, "[General]\narchive=\n");
  EXPECT_EQ(ChooseArchive("", files).where, fallback);
}

TEST(SettingsFiles, FollowXdgConfigHomeLikeQt) {
  {
    const ScopedEnv config("XDG_CONFIG_HOME", "/tmp/cfg");
    const auto files = SettingsFiles("/etc/xdg");
    EXPECT_EQ(files,
              (std::vector<fs::path>{"/tmp/cfg/KELVO/kelvo-reader.conf", "/tmp/cfg/KELVO.conf",
                                     "/etc/xdg/KELVO/kelvo-reader.conf", "/etc/xdg/KELVO.conf"}));
  }
  const ScopedEnv home("HOME", "/home/jan");
  const ScopedEnv config("XDG_CONFIG_HOME", "");
  EXPECT_EQ(SettingsFiles().front(), fs::path("/home/jan/.config/KELVO/kelvo-reader.conf"));
}

TEST(MaskPassword, HidesEveryPasswordAndNothingElse) {
  const struct {
    std::string given, shown;
  } cases[] = {
      {"postgresql://jan:tajne@server/kelvo", "postgresql://jan:***@server/kelvo"},
      {"postgres://jan:p%40ss:w@rd@server:5433/kelvo?sslmode=require",
       "postgres://jan:***@server:5433/kelvo?sslmode=require"},
      {"postgresql://server/kelvo?user=jan&password=tajne&sslmode=require",
       "postgresql://server/kelvo?user=jan&password=***&sslmode=require"},
      {"postgresql://jan@server/kelvo", "postgresql://jan@server/kelvo"},
      {"postgresql://server:5432/kelvo?application_name=a@b:c",
       "postgresql://server:5432/kelvo?application_name=a@b:c"},
      {"/home/jan/a:b@c.sqlite", "/home/jan/a:b@c.sqlite"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskPassword(c.given), c.shown) << c.given;
  const Location location{Engine::Postgresql, "postgresql://jan:tajne@server/kelvo"};
  EXPECT_EQ(location.Display().find("tajne"), std::string::npos);
}

// Names SQLite takes for a database in memory or for a URI with options: an
// archive there would be gone when the program ends.
const char* const kNotAFile[] = {
    ":memory:",
    "file::memory:",
    "file:archive.sqlite?mode=memory&cache=shared",
    "file:/tmp/kelvo/archive.sqlite",
    "FILE:archive.sqlite",
    "file:archive.sqlite?vfs=unix-none",
};

TEST(ParseLocation, RefusesEveryInMemoryOrUriForm) {
  for (const char* text : kNotAFile) {
    try {
      ParseLocation(text);
      ADD_FAILURE() << text << " accepted";
    } catch (const ArchiveError& error) {
      EXPECT_NE(std::string(error.what()).find(text), std::string::npos) << error.what();
    }
  }
  // Such names inside a path are plain file names.
  EXPECT_EQ(ParseLocation("./file:archive.sqlite").target, "./file:archive.sqlite");
  EXPECT_EQ(ParseLocation("/data/:memory:").engine, Engine::Sqlite);
}

// kelvo-archive run with a settings file in a temporary configuration folder.
using ToolRun = kelvo::test::Captured;

ToolRun RunTool(const std::vector<std::string>& args, const fs::path& dir) {
  std::vector<std::string> argv = {KELVO_ARCHIVE_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  return kelvo::test::RunCaptured(argv, dir);
}

class KelvoArchiveSettings : public ::testing::Test {
 protected:
  TempDir dir_;
  const ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.Path() / "config").string()};
  const ScopedEnv data_{"XDG_DATA_HOME", (dir_.Path() / "data").string()};
  const ScopedEnv state_{"XDG_STATE_HOME", (dir_.Path() / "state").string()};
  const fs::path settings_ = dir_.Path() / "config" / "KELVO" / "kelvo-reader.conf";

  void Setting(const std::string& line) {
    fs::create_directories(settings_.parent_path());
    WriteBytes(settings_, "[General]\n" + line + "\n");
  }
};

TEST_F(KelvoArchiveSettings, UsesTheWindowsArchiveSettingUnlessGivenOne) {
  // A file name QSettings writes quoted (';', ',', '=').
  const fs::path named = dir_.Path() / "biuro; kopia, nr=2" / "archiwum.sqlite";
  Setting("archive=\"" + named.string() + "\"");
  // A command that only reads makes no archive: it names the one it looked for.
  ToolRun run = RunTool({"panels"}, dir_.Path());
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find("no archive at " + named.string()), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(named.parent_path()));
  const fs::path dump = dir_.Path() / "d.bin";
  WriteBytes(dump, std::string(4096, '\x11'));
  run = RunTool({"import", "--model", "7300", dump.string()}, dir_.Path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::exists(named));
  EXPECT_EQ(RunTool({"panels"}, dir_.Path()).status, 0);
  EXPECT_FALSE(fs::exists(dir_.Path() / "data" / "kelvo" / "archive.sqlite"));

  const fs::path given = dir_.Path() / "given.sqlite";
  run = RunTool({"--archive", given.string(), "import", "--model", "7300", dump.string()},
                dir_.Path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::exists(given));

  // The default file, made by the first import only.
  fs::remove(settings_);
  const fs::path fallback = dir_.Path() / "data" / "kelvo" / "archive.sqlite";
  run = RunTool({"readings"}, dir_.Path());
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find("no archive at " + fallback.string()), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir_.Path() / "data"));
  run = RunTool({"import", "--model", "7300", dump.string()}, dir_.Path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::exists(fallback));
}

// Given on the command line or in the settings file, an archive in memory
// is refused before anything is imported: nothing is said to be archived,
// and no stray file or folder is made.
TEST_F(KelvoArchiveSettings, AnArchiveInMemoryIsRefusedWhereverItIsNamed) {
  const fs::path dump = dir_.Path() / "d.bin";
  WriteBytes(dump, std::string(4096, '\x11'));
  const fs::path work = dir_.Path() / "work";
  fs::create_directories(work);
  // Relative names are looked for in the working folder.
  const fs::path before = fs::current_path();
  fs::current_path(work);
  struct Back {
    fs::path to;
    ~Back() { fs::current_path(to); }
  } back{before};
  for (const char* text : kNotAFile) {
    for (const bool inSettings : {false, true}) {
      std::vector<std::string> args = {"import", "--model", "7300", dump.string()};
      if (inSettings)
        Setting(std::string("archive=") + text);
      else
        args.insert(args.begin(), {"--archive", text});
      const ToolRun run = RunTool(args, work);
      EXPECT_EQ(run.status, 2) << text;
      EXPECT_EQ(run.out, "") << text;
      EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
      if (inSettings) {
        EXPECT_NE(run.err.find(settings_.string()), std::string::npos) << run.err;
      }
    }
  }
  std::vector<fs::path> made;
  for (const auto& entry : fs::directory_iterator(work))
    if (entry.path().filename() != "stdout" && entry.path().filename() != "stderr")
      made.push_back(entry.path());
  EXPECT_TRUE(made.empty()) << made.front();
  EXPECT_FALSE(fs::exists(dir_.Path() / "data"));
}

// A relative archive setting is the settings file's: found beside it,
// from whatever folder the program starts in (the window starts in the
// report folder), by import and by the commands that only read.
TEST_F(KelvoArchiveSettings, ARelativeSettingIsTakenFromTheSettingsFilesFolder) {
  Setting("archive=archiwa/../archiwa/biuro.sqlite");
  const fs::path expected = settings_.parent_path() / "archiwa" / "biuro.sqlite";
  EXPECT_EQ(ChooseArchive("", {settings_}).where, expected.string());
  EXPECT_EQ(ChooseArchive("", {settings_}).source, settings_.string());
  const fs::path dump = dir_.Path() / "d.bin";
  WriteBytes(dump, std::string(4096, '\x11'));
  const fs::path before = fs::current_path();
  struct Back {
    fs::path to;
    ~Back() { fs::current_path(to); }
  } back{before};
  for (const char* work : {"work", "elsewhere"}) {
    fs::create_directories(dir_.Path() / work);
    fs::current_path(dir_.Path() / work);
    const ToolRun run =
        RunTool({"import", "--model", "7300", "--panel", "A", dump.string()}, dir_.Path() / work);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(fs::exists(dir_.Path() / work / "archiwa")) << work;
    const ToolRun panels = RunTool({"panels"}, dir_.Path() / work);
    EXPECT_EQ(panels.status, 0) << panels.err;
    EXPECT_NE(panels.out.find("1 readings"), std::string::npos) << panels.out;
  }
  EXPECT_TRUE(fs::exists(expected));
}

// A NUL in the setting (QSettings writes it as \0) would end the path there
// and open another file than the one written: refused, naming the settings
// file, with nothing made.
TEST_F(KelvoArchiveSettings, ANulInTheSettingIsRefused) {
  const fs::path cut = dir_.Path() / "cut.sqlite";
  Setting("archive=" + cut.string() + "\\0.kopia");
  const fs::path dump = dir_.Path() / "d.bin";
  WriteBytes(dump, std::string(4096, '\x11'));
  for (const char* command : {"import", "panels"}) {
    std::vector<std::string> args = {command};
    if (std::string(command) == "import") args = {"import", "--model", "7300", dump.string()};
    const ToolRun run = RunTool(args, dir_.Path());
    EXPECT_EQ(run.status, 2) << command << ": " << run.err;
    EXPECT_EQ(run.out, "") << command;
    EXPECT_NE(run.err.find("the archive setting in " + settings_.string()), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("NUL"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(cut)) << command;
  }
  EXPECT_THROW(ParseLocation(std::string("a.sqlite\0b", 10)), ArchiveError);
}

TEST_F(KelvoArchiveSettings, APasswordInTheSettingIsRefusedAndNeverShown) {
  Setting("archive=postgresql://jan:Tajne123@127.0.0.1:1/kelvo");
  const ToolRun run = RunTool({"panels"}, dir_.Path());
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err.find("Tajne123"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("Tajne123"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find(settings_.string()), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("postgresql://jan:***@127.0.0.1:1/kelvo"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("~/.pgpass"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace kelvo::archive
