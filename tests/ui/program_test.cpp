// The program's start: options, and a port that cannot be opened.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <algorithm>

#include <string>
#include <vector>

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
  EXPECT_EQ(shown[0], "Unable to open com port (win error code: 2)");
  EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty() ||
              std::none_of(QApplication::topLevelWidgets().begin(),
                           QApplication::topLevelWidgets().end(),
                           [](QWidget* w) { return w->isVisible(); }));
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
  const TReaderCommandLine command =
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
