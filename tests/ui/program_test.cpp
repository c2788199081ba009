// The program's start: options, and a port that cannot be opened.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <string>
#include <vector>

#include "test_files.h"
#include "ui/archive_window.h"
#include "ui/error_box.h"
#include "ui/program.h"

namespace {

TEST(ProgramStart, UnopenablePortShowsTheSerialErrorAndEnds) {
  std::vector<std::string> shown;
  SetErrorReporter([&](const QString& text) { shown.push_back(text.toStdString()); });
  const int status = RunKelvoReader(
      {"kelvo-reader", "--port", "COM1=/nonexistent/kelvo-tty", "--port", "COM2=/dev/null"});
  SetErrorReporter({});
  EXPECT_EQ(status, 0);
  ASSERT_EQ(shown.size(), 1u);
  // The component's text, what it means, and where the archive is without a
  // port.
  const QStringList lines = QString::fromStdString(shown[0]).split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 3) << shown[0];
  EXPECT_EQ(lines[0], QStringLiteral("Unable to open com port (win error code: 2)"));
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Brak urządzenia /nonexistent/kelvo-tty: ")))
      << shown[0];
  EXPECT_EQ(lines[2], QStringLiteral("Archiwum odczytów działa bez portu: „kelvo-reader "
                                     "--archiwum” albo pozycja menu „Archiwum odczytów KELVO”."));
  EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty() ||
              std::none_of(QApplication::topLevelWidgets().begin(),
                           QApplication::topLevelWidgets().end(),
                           [](QWidget* w) { return w->isVisible(); }));
}

// "kelvo-reader --archiwum" at a desk with no adapter: the archive window
// alone, no port opened (COM1 here leads nowhere), the program ends with it.
TEST(ProgramStart, ArchiveAloneOpensOnlyTheArchiveWindowWithoutAPort) {
  kelvo::test::TempDir dir;
  setenv("XDG_STATE_HOME", (dir.Path() / "state").c_str(), 1);
  std::vector<std::string> shown;
  SetErrorReporter([&](const QString& text) { shown.push_back(text.toStdString()); });
  QStringList windows;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (!w->isVisible()) continue;
      windows << w->objectName();
      if (qobject_cast<ArchiveWindow*>(w) != nullptr) w->close();
    }
  });
  watch.start(20);
  QTimer::singleShot(15000, [] { QCoreApplication::exit(99); });
  const QString archive = QString::fromStdString((dir.Path() / "archive.sqlite").string());
  const int status = RunKelvoReader({"kelvo-reader", "--archiwum", "--archive", archive, "--port",
                                     "COM1=/nonexistent/kelvo-tty"});
  SetErrorReporter({});
  unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(shown.empty()) << shown.front();
  ASSERT_FALSE(windows.isEmpty());
  windows.removeDuplicates();
  EXPECT_EQ(windows, QStringList{QStringLiteral("ArchiveWindow")});
  EXPECT_TRUE(std::filesystem::exists(dir.Path() / "archive.sqlite"));

  // An archive that cannot be opened is said, and the program ends.
  SetErrorReporter([&](const QString& text) { shown.push_back(text.toStdString()); });
  EXPECT_EQ(RunKelvoReader(
                {"kelvo-reader", "--archiwum", "--archive", "postgresql://jan:tajne@server/kelvo"}),
            0);
  SetErrorReporter({});
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rfind("Archiwum niedostępne: ", 0), 0u) << shown[0];
}

TEST(ProgramStart, MalformedOptionsAreRefused) {
  for (const QStringList& args :
       {QStringList{"kelvo-reader", "--port", "COM9=/dev/ttyS0"},
        QStringList{"kelvo-reader", "--port"}, QStringList{"kelvo-reader", "--bogus"},
        QStringList{"kelvo-reader", "extra"}}) {
    SCOPED_TRACE(args.join(' ').toStdString());
    EXPECT_EQ(RunKelvoReader(args), 2);
  }
}

TEST(ProgramStart, ToolkitOptionsAreLeftToTheToolkit) {
  const ParsedCommandLine command =
      ParseReaderCommandLine({"kelvo-reader", "-platform", "offscreen", "--style=fusion",
                              "-reverse", "--port", "COM2=/dev/ttyUSB1", "--display", ":5"});
  EXPECT_FALSE(command.exitStatus.has_value());
  ASSERT_EQ(command.options.ports.size(), 1u);
  EXPECT_EQ(command.options.ports.at("COM2").toStdString(), "/dev/ttyUSB1");
}

TEST(ProgramStart, ErrorTextGetsAFullStopWhenItsLastCharacterSortsAfterIt) {
  EXPECT_EQ(ErrorBoxText("Unable to open com port (win error code: 2)").toStdString(),
            "Unable to open com port (win error code: 2)");
  EXPECT_EQ(ErrorBoxText("Done.").toStdString(), "Done.");
  EXPECT_EQ(ErrorBoxText("Why?").toStdString(), "Why?.");
  EXPECT_EQ(ErrorBoxText("a-").toStdString(), "a-");
}

}  // namespace
