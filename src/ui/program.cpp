#include "ui/program.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QSettings>

#include <cstdio>
#include <memory>

#include "platform/printer.h"
#include "platform/serial_ports.h"
#include "print/Unit2.h"
#include "ui/Unit1.h"
#include "ui/app_settings.h"
#include "ui/error_box.h"
#include "ui/port_option.h"
#include "ui/port_settings_dialog.h"
#include "ui/report_dir.h"

namespace {

int UsageError(const QString& message) {
  std::fprintf(stderr, "kelvo-reader: %s\n", qPrintable(message));
  return 2;
}

}  // namespace

int RunKelvoReader(const QStringList& arguments) {
  kelvo::PrepareApplication();
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Reads the event memory of a KELVO 7100/7200/7300/7400 fire-alarm control panel over\n"
      "RS-232 (2400 baud, 8N1), shows the events, saves them in kv7100zd.txt .. kv7400zd.txt\n"
      "in the report folder and prints them.\n\n"
      "The port selector offers COM1..COM4. Each stands for the device given with --port,\n"
      "else the one saved in the window (Plik > Ustawienia portow), else by default: the USB\n"
      "serial adapters present first, then /dev/ttyS0, /dev/ttyS1, ... COM1 is opened at start.\n\n"
      "Report files go to --report-dir, else the folder saved in the window (Plik > Folder\n"
      "raportow), else the working directory when it is writable and not the home directory,\n"
      "else the folder KELVO in the documents folder (created)."));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  const QCommandLineOption portOption(
      QStringLiteral("port"),
      QStringLiteral("Maps a port name to a device, e.g. --port COM1=/dev/ttyUSB0. "
                     "Give it once per port name COM1..COM4 to map several."),
      QStringLiteral("COMn=DEVICE"));
  parser.addOption(portOption);
  const QCommandLineOption listPortsOption(
      QStringLiteral("list-ports"),
      QStringLiteral("Lists the serial ports present and the device each of COM1..COM4 "
                     "stands for, then ends."));
  parser.addOption(listPortsOption);
  const QCommandLineOption reportDirOption(
      QStringLiteral("report-dir"),
      QStringLiteral("Writes and reads the report files kv7100zd.txt .. kv7400zd.txt in DIR "
                     "(created when missing)."),
      QStringLiteral("DIR"));
  parser.addOption(reportDirOption);
  if (!parser.parse(arguments)) return UsageError(parser.errorText() + " (see --help)");
  if (parser.isSet(help)) {
    std::fputs(qPrintable(parser.helpText()), stdout);
    return 0;
  }
  if (parser.isSet(version)) {
    std::printf("kelvo-reader %s\n", qPrintable(QApplication::applicationVersion()));
    return 0;
  }
  if (!parser.positionalArguments().isEmpty()) {
    return UsageError("unexpected argument '" + parser.positionalArguments().first() +
                      "' (see --help)");
  }

  TForm1::Options options;
  kelvo::TPortMap commandLinePorts;
  for (const QString& value : parser.values(portOption)) {
    const auto mapping = kelvo::ParsePortOption(value.toStdString());
    if (!mapping) {
      return UsageError("malformed --port '" + value +
                        "': expected COMn=DEVICE with n 1..4, e.g. --port COM1=/dev/ttyUSB0");
    }
    // A relative device path stays valid when the program changes folder.
    commandLinePorts[mapping->name] =
        QDir::current().absoluteFilePath(QString::fromStdString(mapping->device)).toStdString();
  }
  QSettings settings;
  const auto present = kelvo::ListSerialPorts();
  const auto ports =
      kelvo::ResolvePorts(commandLinePorts, kelvo::LoadSavedPorts(settings), present);
  if (parser.isSet(listPortsOption)) {
    std::fputs(kelvo::FormatPortList(present, ports).c_str(), stdout);
    return 0;
  }
  for (const kelvo::TPortChoice& c : ports) {
    options.ports[QString::fromStdString(c.name)] = QString::fromStdString(c.device);
  }

  // The report folder becomes the working directory: the report files keep
  // their names.
  kelvo::TReportDirInputs where;
  where.option = parser.value(reportDirOption).toStdString();
  where.saved = kelvo::LoadReportDir(settings).toStdString();
  // Compared as real paths: a home folder reached through a link is still it.
  auto real = [](const QString& path) {
    const QString canonical = QDir(path).canonicalPath();
    return (canonical.isEmpty() ? path : canonical).toStdString();
  };
  where.workingDir = real(QDir::currentPath());
  where.workingDirWritable = kelvo::DirWritable(where.workingDir);
  where.home = real(QDir::homePath());
  where.documents = kelvo::DocumentsDir().toStdString();
  const kelvo::TReportDirChoice reportDir = kelvo::ChooseReportDir(where);
  if (const auto error = kelvo::EnterReportDir(reportDir.dir)) {
    if (reportDir.source == kelvo::TReportDirSource::CommandLine) {
      return UsageError(QString::fromStdString(*error));
    }
    // A saved or default folder that cannot be used: the working directory.
    std::fprintf(stderr, "kelvo-reader: %s; the reports stay in %s\n", error->c_str(),
                 qPrintable(QDir::currentPath()));
  }

  // A start-up error (the port COM1 cannot be opened) is shown in a message
  // box and ends the program before the window is shown.
  try {
    TPrinterLayer printer;
    TForm1 form1(options);
    TForm2 form2(*form1.RichEdit1, printer);
    form1.AttachPrinting(&form2, [&] { printer.ShowSetupDialog(&form1); });
    kelvo::AttachSettingsMenu(form1, {{}, commandLinePorts});
    kelvo::ShowReportFolder(form1, QDir::currentPath());
    form1.show();
    return QApplication::exec();
  } catch (const std::exception& e) {
    ShowErrorBox(nullptr, QString::fromLocal8Bit(e.what()));
    return 0;
  }
}
