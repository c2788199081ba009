// Runs the window tests headless in one QApplication.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("kelvo-reader"));
  QApplication::setApplicationDisplayName(QStringLiteral("KELVO"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
