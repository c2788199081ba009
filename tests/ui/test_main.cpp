// Runs the window tests headless in one QApplication.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "ui/app_settings.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // The program's settings live in a folder of the test run, never in the
  // settings of the user running the tests.
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("kelvo-reader"));
  QApplication::setApplicationDisplayName(QStringLiteral("KELVO"));
  // Names for the settings, as the program sets them.
  kelvo::PrepareApplication();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
