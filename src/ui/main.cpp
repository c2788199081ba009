// kelvo-reader: reads the event memory of a KELVO fire-alarm control panel
// over a serial link, shows it as a list of events, saves it per panel model
// and prints it.

#include <QApplication>
#include <QStringList>
#include <cstdio>

#include "common/version.h"
#include "platform/quit_signals.h"
#include "ui/program.h"

int main(int argc, char* argv[]) {
  // The options come first: --help, --version and a malformed command line
  // need no display, and so no application object.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  ParsedCommandLine command = ParseReaderCommandLine(arguments);
  if (command.exitStatus) return *command.exitStatus;
  if (const auto status = ApplyReaderSettings(command)) return *status;

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("kelvo-reader"));
  QApplication::setApplicationDisplayName(QStringLiteral("KELVO"));
  QApplication::setApplicationVersion(QStringLiteral(KELVO_VERSION));
  if (const std::string error = kelvo::QuitOnTerminationSignals(); !error.empty()) {
    std::fprintf(stderr, "kelvo-reader: no clean end on signals: %s\n", error.c_str());
  }
  return RunKelvoReader(command);
}
