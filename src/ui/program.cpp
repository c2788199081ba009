#include "ui/program.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <memory>

#include "platform/printer.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/error_box.h"
#include "ui/port_option.h"

namespace {

int UsageError(const QString& message) {
  std::fprintf(stderr, "kelvo-reader: %s\n", qPrintable(message));
  return 2;
}

}  // namespace

int RunKelvoReader(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Reads the event memory of a KELVO 7100/7200/7300/7400 fire-alarm control panel over\n"
      "RS-232 (2400 baud, 8N1), shows the events, saves them in kv7100zd.txt .. kv7400zd.txt\n"
      "in the working directory and prints them.\n\n"
      "The port selector offers COM1..COM4; on Linux they stand for /dev/ttyS0../dev/ttyS3\n"
      "unless --port maps them to other devices. COM1 is opened at start."));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  const QCommandLineOption portOption(
      QStringLiteral("port"),
      QStringLiteral("Maps a port name to a device, e.g. --port COM1=/dev/ttyUSB0. "
                     "Give it once per port name COM1..COM4 to map several."),
      QStringLiteral("COMn=DEVICE"));
  parser.addOption(portOption);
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
  for (const QString& value : parser.values(portOption)) {
    const auto mapping = kelvo::ParsePortOption(value.toStdString());
    if (!mapping) {
      return UsageError("malformed --port '" + value +
                        "': expected COMn=DEVICE with n 1..4, e.g. --port COM1=/dev/ttyUSB0");
    }
    options.ports[QString::fromStdString(mapping->name)] = QString::fromStdString(mapping->device);
  }

  // A start-up error (the port COM1 cannot be opened) is shown in a message
  // box and ends the program before the window is shown.
  try {
    TPrinterLayer printer;
    printer.SetErrorReporter([](QWidget* parent, const TPrintError& error) {
      ShowErrorBox(parent, PrintErrorText(error));
    });
    TForm1 form1(options);
    TForm2 form2(*form1.RichEdit1, printer);
    form1.AttachPrinting(
        &form2, [&] { printer.ShowSetupDialog(&form1, QStringLiteral("Ustawienia drukarki")); });
    form1.show();
    return QApplication::exec();
  } catch (const std::exception& e) {
    ShowErrorBox(nullptr, QString::fromLocal8Bit(e.what()));
    return 0;
  }
}
