// The archive setting as the window saves it (real QSettings, the window's
// organisation and application names) read back by the plain C++ reader the
// command-line tools use: the same text, whatever characters it holds.

#include <QSettings>
#include <QString>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "archive/location/location.h"
#include "test_files.h"

namespace kelvo::archive {
namespace {

const char* const kValues[] = {
    "postgresql://tech1@server/kelvo?sslmode=require&application_name=kelvo reader",
    "postgresql://u@h/db?options=-c%20search_path%3Dkelvo",
    "/home/jan/Archiwum KELVO/archiwum; kopia=1, 100%.sqlite",
    "  /spaces/around.sqlite  ",
    "@starts with an at sign",
    "back\\slash \"quoted\" tab\there",
    "/home/jan/Łódź/źdźbło ĘÓĄŚŁŻŹĆŃ.sqlite",
    "a,b",
    "semicolons;at;the;end;",
    "line1\nline2\r\n",
    "control \x01"
    "23 then hex digits",
    "",
};

TEST(ArchiveSettingFromQSettings, ThePlainReaderReadsWhatQSettingsWrote) {
  kelvo::test::TempDir dir;
  // Before the first QSettings: Qt takes the folder once.
  ::setenv("XDG_CONFIG_HOME", (dir.Path() / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir.Path() / "data").c_str(), 1);
  const auto files = SettingsFiles(dir.Path() / "no-system-settings");
  for (const char* value : kValues) {
    SCOPED_TRACE(value);
    {
      QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "KELVO", "kelvo-reader");
      settings.setValue("ports/COM1", "/dev/ttyUSB0");
      settings.setValue("archive", QString::fromUtf8(value));
      settings.setValue("reportDir", "/home/jan/Dokumenty/KELVO");
      settings.sync();
      ASSERT_EQ(settings.status(), QSettings::NoError);
      ASSERT_EQ(settings.fileName().toStdString(), files.front().string());
    }
    EXPECT_EQ(ReadIniSetting(files.front(), "archive"), std::string(value))
        << kelvo::test::ReadBytes(files.front());
    // What the window makes of it: the value trimmed, empty meaning the
    // default file, a relative path taken from the settings file's folder.
    const QString window = QString::fromUtf8(value).trimmed();
    std::string expected = window.isEmpty() ? DefaultArchivePath().string() : window.toStdString();
    if (!window.isEmpty() && !window.startsWith("postgresql://") && !window.startsWith('/'))
      expected = (files.front().parent_path() / expected).string();
    EXPECT_EQ(ChooseArchive("", files).where, expected);
  }
}

}  // namespace
}  // namespace kelvo::archive
