// kelvo-reader: reads the event memory of a KELVO fire-alarm control panel
// over a serial link, shows it as a list of events, saves it per panel model
// and prints it.

#include <QApplication>

#include "ui/program.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("kelvo-reader"));
  QApplication::setApplicationDisplayName(QStringLiteral("KELVO"));
  QApplication::setApplicationVersion(QStringLiteral("1.3"));
  return RunKelvoReader(QApplication::arguments());
}
