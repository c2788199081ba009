// Where the report files go: the choice of folder, entering it, the notices.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>

#include "test_files.h"
#include "ui/report_dir.h"

namespace {

namespace fs = std::filesystem;
using kelvo::ReportDirInputs;
using kelvo::ReportDirSource;

struct ChoiceCase {
  const char* name;
  ReportDirInputs in;
  const char* dir;
  ReportDirSource source;
};
void PrintTo(const ChoiceCase& c, std::ostream* os) {
  *os << c.name;
}

class ReportDirChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(ReportDirChoice, FollowsTheOrderOfOptionSettingWorkingDirDocuments) {
  const auto choice = kelvo::ChooseReportDir(GetParam().in);
  EXPECT_EQ(choice.dir, GetParam().dir);
  EXPECT_EQ(choice.source, GetParam().source);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ReportDirChoice,
    testing::Values(ChoiceCase{"option_wins",
                               {"/srv/raporty", "/home/jan/KELVO", "/tmp/x", true, "/home/jan", ""},
                               "/srv/raporty",
                               ReportDirSource::CommandLine},
                    ChoiceCase{"relative_option_from_the_working_dir",
                               {"raporty/", "", "/home/jan/praca", true, "/home/jan", ""},
                               "/home/jan/praca/raporty",
                               ReportDirSource::CommandLine},
                    ChoiceCase{"setting_next",
                               {"", "/home/jan/Raporty KELVO", "/tmp/x", true, "/home/jan", ""},
                               "/home/jan/Raporty KELVO",
                               ReportDirSource::Saved},
                    ChoiceCase{
                        "writable_working_dir",
                        {"", "", "/home/jan/serwis", true, "/home/jan", "/home/jan/Dokumenty"},
                        "/home/jan/serwis",
                        ReportDirSource::WorkingDir},
                    ChoiceCase{"started_from_the_menu_in_home",
                               {"", "", "/home/jan", true, "/home/jan", "/home/jan/Dokumenty"},
                               "/home/jan/Dokumenty/KELVO",
                               ReportDirSource::Documents},
                    ChoiceCase{"home_spelt_with_a_trailing_slash",
                               {"", "", "/home/jan", true, "/home/jan/", "/home/jan/Dokumenty"},
                               "/home/jan/Dokumenty/KELVO",
                               ReportDirSource::Documents},
                    ChoiceCase{"read_only_working_dir",
                               {"", "", "/", false, "/home/jan", "/home/jan/Dokumenty"},
                               "/home/jan/Dokumenty/KELVO",
                               ReportDirSource::Documents},
                    ChoiceCase{"no_documents_folder_known",
                               {"", "", "/home/jan", true, "/home/jan", ""},
                               "/home/jan/Documents/KELVO",
                               ReportDirSource::Documents}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

class ReportDirEnter : public testing::Test {
 protected:
  ~ReportDirEnter() override { fs::current_path(previous_); }
  fs::path previous_ = fs::current_path();
  kelvo::test::TempDir tmp_;
};

TEST_F(ReportDirEnter, CreatesTheFolderWithItsParentsAndWorksThere) {
  const fs::path dir = tmp_.Path() / "Dokumenty" / "KELVO";
  ASSERT_EQ(kelvo::EnterReportDir(dir.string()), std::nullopt);
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(fs::current_path(), fs::canonical(dir));
}

TEST_F(ReportDirEnter, AFileInPlaceOfTheFolderIsRefusedAndTheWorkingDirStays) {
  const fs::path file = tmp_.Path() / "KELVO";
  kelvo::test::WriteBytes(file, std::string_view("not a folder"));
  const auto error = kelvo::EnterReportDir(file.string());
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find(file.string()), std::string::npos) << *error;
  EXPECT_EQ(fs::current_path(), previous_);
  EXPECT_EQ(kelvo::test::ReadBytes(file), "not a folder");
}

// A folder on a read-only file system: refused even for root, and a working
// directory there is not taken as the report folder.
TEST_F(ReportDirEnter, AReadOnlyFileSystemIsRefused) {
  const fs::path mnt = tmp_.Path() / "ro";
  fs::create_directory(mnt);
  if (::mount("kelvo-ro", mnt.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a read-only tmpfs here (needs root): " << std::strerror(errno);
  }
  EXPECT_FALSE(kelvo::DirWritable(mnt.string()));
  const auto error = kelvo::EnterReportDir(mnt.string());
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find(mnt.string()), std::string::npos) << *error;
  EXPECT_EQ(fs::current_path(), previous_);
  const auto nested = kelvo::EnterReportDir((mnt / "KELVO").string());
  EXPECT_TRUE(nested.has_value()) << "a folder cannot be created on a read-only file system";
  ::umount(mnt.c_str());
}

TEST(ReportDirNotice, NamesTheFullPathOfTheFile) {
  EXPECT_EQ(kelvo::NoticeWithFolder("Zdarzenia zostaly zapisane w zbiorze kv7100zd.txt",
                                    "/home/jan/Dokumenty/KELVO"),
            "Zdarzenia zostaly zapisane w zbiorze /home/jan/Dokumenty/KELVO/kv7100zd.txt");
  EXPECT_EQ(kelvo::NoticeWithFolder("Zdarzenia zostaly zapisane w zbiorze: kv7300zd.txt", "/"),
            "Zdarzenia zostaly zapisane w zbiorze: /kv7300zd.txt");
}

}  // namespace
