// kelvo-reader: reads the event memory of a KELVO fire-alarm control panel
// over a serial link, shows it as a list of events, saves it per panel model
// and prints it.

#include <QApplication>
#include <QStringList>

#include "common/version.h"
#include "ui/program.h"

int main(int argc, char* argv[]) {
  // The options come first: --help, --version and a malformed command line
  // need no display, and so no application object.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const TReaderCommandLine command = ParseReaderCommandLine(arguments);
  if (command.exitStatus) return *command.exitStatus;

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("kelvo-reader"));
  QApplication::setApplicationDisplayName(QStringLiteral("KELVO"));
  QApplication::setApplicationVersion(QStringLiteral(KELVO_VERSION));
  return RunKelvoReader(command.options);
}
