/*
 * Takes the program from its argument list to its exit status in three stages that share one
 * ParsedCommandLine. The first interprets the arguments, the second merges in the saved settings
 * and moves the process into the report folder, and the third builds the windows and runs the
 * event loop. An exit status from either of the first two ends the run before a window exists. The
 * order matters: the paths of --port and --tls-ca are made absolute in the first stage, before the
 * second changes the working directory, and the third takes the working directory as the report
 * folder.
 */
#include "ui/program.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QSettings>

#include <cstdio>
#include <memory>
#include <vector>

#include "archive/location/location.h"
#include "common/network_address.h"
#include "common/text_escape.h"
#include "common/version.h"
#include "platform/list_view.h"
#include "platform/printer.h"
#include "platform/serial_ports.h"
#include "presentation/archive_texts.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/app_settings.h"
#include "ui/archive_link.h"
#include "ui/error_box.h"
#include "ui/help_menu.h"
#include "ui/panel_name_bar.h"
#include "ui/port_option.h"
#include "ui/port_settings_dialog.h"
#include "ui/report_dir.h"
#include "ui/window_memory.h"

using kelvo::presentation::ArchiveUnavailable;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;

// Messages repeat command-line values: control characters in them are shown
// escaped, never sent to the terminal.
int UsageError(const QString& message) {
  std::fprintf(stderr, "kelvo-reader: %s\n",
               kelvo::EscapeControls(message.toLocal8Bit().toStdString()).c_str());
  // Handing the status back lets a caller report and set its exit status in one expression.
  return kExitUsage;
}

// The toolkit's own command-line options, which the application object takes
// out of the arguments: those with a value, then the flags. Each may be
// written with one or two dashes; a value may also follow an '='.
const QStringList kToolkitValueOptions = {
    QStringLiteral("platform"),        QStringLiteral("platformpluginpath"),
    QStringLiteral("platformtheme"),   QStringLiteral("plugin"),
    QStringLiteral("qwindowgeometry"), QStringLiteral("qwindowicon"),
    QStringLiteral("qwindowtitle"),    QStringLiteral("display"),
    QStringLiteral("geometry"),        QStringLiteral("style"),
    QStringLiteral("stylesheet"),      QStringLiteral("session"),
    QStringLiteral("qmljsdebugger"),   QStringLiteral("name"),
    QStringLiteral("title"),           QStringLiteral("visual")};
// A flag matches only when written without '='; "--sync=1" is kept and reaches the program's own
// parser.
const QStringList kToolkitFlags = {QStringLiteral("reverse"), QStringLiteral("widgetcount"),
                                   QStringLiteral("nograb"), QStringLiteral("dograb"),
                                   QStringLiteral("sync")};

// Copies the arguments except the toolkit's. From "kelvo-reader -style=fusion --display :0 --port
// COM1=/dev/ttyS0" the style goes as one argument and the display as two, leaving "kelvo-reader
// --port COM1=/dev/ttyS0". The program's own parser does not know these options and would
// otherwise report them as errors.
QStringList WithoutToolkitOptions(const QStringList& arguments) {
  QStringList kept;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& arg = arguments[i];
    // The program name is kept whatever it looks like, and so is "--", which tells the parser that
    // the options end there.
    if (i == 0 || !arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("--")) {
      kept << arg;
      continue;
    }
    // Dashes and value are cut off for the lookup only: "--style=fusion" is looked up as "style",
    // while an argument that is kept goes on unchanged.
    QString name = arg.mid(arg.startsWith(QLatin1String("--")) ? 2 : 1);
    const qsizetype equals = name.indexOf(QLatin1Char('='));
    if (equals >= 0) name.truncate(equals);
    if (kToolkitValueOptions.contains(name)) {
      // When the option is the last argument, this moves the index past the end and the loop
      // simply stops.
      if (equals < 0) ++i;  // the value follows
      continue;
    }
    if (kToolkitFlags.contains(name) && equals < 0) continue;
    kept << arg;
  }
  return kept;
}

}  // namespace

// Each check that fails or ends the program sets exitStatus and returns at once, so the first one
// decides: syntax errors, then help, version, stray arguments and the --port values. With both
// --help and --version only the help is printed.
ParsedCommandLine ParseReaderCommandLine(const QStringList& arguments) {
  ParsedCommandLine result;
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Reads the event memory of a KELVO 7100/7200/7300/7400 fire-alarm control panel over\n"
      "RS-232 (2400 baud, 8N1), shows the events, saves them in kv7100zd.txt .. kv7400zd.txt\n"
      "in the report folder and prints them.\n\n"
      "The port selector offers COM1..COM4. Each stands for the device given with --port,\n"
      "else the one saved in the window (Plik > Ustawienia portow), else by default: the USB\n"
      "serial adapters present first, then /dev/ttyS0, /dev/ttyS1, ... COM1 is opened at start.\n"
      "A port may also be a serial server on the network: tcp://HOST:PORT (raw TCP),\n"
      "rfc2217://HOST:PORT (RFC 2217: the line is set to 2400 8N1 by the program) or\n"
      "tls://HOST:PORT (raw over TLS, the certificate checked against the system's\n"
      "store, or the CA file of --tls-ca or of the setting tlsCaFile).\n\n"
      "Report files go to --report-dir, else the folder saved in the window (Plik > Folder\n"
      "raportow), else the working directory when it is writable and not the home directory,\n"
      "else the folder KELVO in the documents folder (created)."));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  const QCommandLineOption portOption(
      QStringLiteral("port"),
      QStringLiteral("Maps a port name to a device, e.g. --port COM1=/dev/ttyUSB0, or to a "
                     "serial server, e.g. --port COM1=rfc2217://10.0.0.7:4001. "
                     "Give it once per port name COM1..COM4 to map several."),
      QStringLiteral("COMn=DEVICE"));
  parser.addOption(portOption);
  const QCommandLineOption tlsCaOption(
      QStringLiteral("tls-ca"),
      QStringLiteral("Checks the certificate of tls:// ports against the certificate "
                     "authorities in FILE (PEM) instead of the system's store. Default: the "
                     "\"tlsCaFile\" setting of ~/.config/KELVO/kelvo-reader.conf."),
      QStringLiteral("FILE"));
  parser.addOption(tlsCaOption);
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
  const QCommandLineOption archiveOption(
      QStringLiteral("archive"),
      QStringLiteral("The archive of readings: an SQLite file or a PostgreSQL server as\n"
                     "postgresql://user@host/database (password from ~/.pgpass or PGPASSWORD).\n"
                     "Default: the \"archive\" setting of ~/.config/KELVO/kelvo-reader.conf,\n"
                     "else $XDG_DATA_HOME/kelvo/archive.sqlite."),
      QStringLiteral("PATH|URI"));
  parser.addOption(archiveOption);
  const QCommandLineOption archiveOnlyOption(
      QStringLiteral("archiwum"),
      QStringLiteral("Opens only the archive of readings (the window of Plik > Archiwum), without\n"
                     "any serial port: for browsing, filtering and exporting at the desk, with no\n"
                     "adapter plugged in. The program ends when the window is closed."));
  parser.addOption(archiveOnlyOption);

  // parse() only reports failure, whereas QCommandLineParser::process() would end the process
  // itself and needs an application object.
  if (!parser.parse(WithoutToolkitOptions(arguments))) {
    result.exitStatus = UsageError(parser.errorText() + " (see --help)");
    return result;
  }
  // addHelpOption() also registers "help-all" but returns only the option for plain help, so the
  // longer form is asked for by name.
  if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
    // Without an application object the parser does not know the program's name.
    QString text = parser.helpText();
    text.replace(QLatin1String("<executable_name>"), QLatin1String("kelvo-reader"));
    if (parser.isSet(QStringLiteral("help-all"))) {
      QStringList names;
      for (const QString& name : kToolkitValueOptions) names << "-" + name + " VALUE";
      for (const QString& name : kToolkitFlags) names << "-" + name;
      text += QStringLiteral("\nQt options, passed on to the toolkit:\n");
      QString line;
      for (const QString& name : names) {
        // Wraps the names by hand. The test leaves room for a separating space before the name and
        // one at the start of the line, so a printed line has at most 78 characters: 76, plus
        // those two. The last line is written after the loop.
        if (line.size() + name.size() > 76) {
          text += " " + line + '\n';
          line.clear();
        }
        line += " " + name;
      }
      text += " " + line + '\n';
    }
    std::fputs(text.toLocal8Bit().constData(), stdout);
    result.exitStatus = kExitOk;
    return result;
  }
  if (parser.isSet(version)) {
    std::printf("kelvo-reader %s\n", KELVO_VERSION);
    result.exitStatus = kExitOk;
    return result;
  }
  if (!parser.positionalArguments().isEmpty()) {
    result.exitStatus = UsageError("unexpected argument '" + parser.positionalArguments().first() +
                                   "' (see --help)");
    return result;
  }

  // The values come in the order given, so a repeated port name takes the last one:
  // COM1=/dev/ttyS0 followed by COM1=/dev/ttyS1 leaves COM1 on /dev/ttyS1.
  for (const QString& value : parser.values(portOption)) {
    const auto mapping = kelvo::ParsePortOption(value.toStdString());
    if (!mapping) {
      // The value may be an address with a password in it, so it goes through RedactedAddress
      // before it is repeated in the message.
      result.exitStatus =
          UsageError("malformed --port '" +
                     QString::fromStdString(kelvo::RedactedAddress(value.toStdString())) +
                     "': expected COMn=DEVICE with n 1..4, e.g. --port COM1=/dev/ttyUSB0");
      return result;
    }
    if (kelvo::IsNetworkAddress(mapping->device)) {
      if (!kelvo::ParseNetworkAddress(mapping->device)) {
        result.exitStatus = UsageError(
            "malformed network address in --port " + QString::fromStdString(mapping->name) + "='" +
            QString::fromStdString(kelvo::RedactedAddress(mapping->device)) +
            "': expected tcp://HOST:PORT, rfc2217://HOST:PORT or tls://HOST:PORT, "
            "without a user or password");
        return result;
      }
      result.commandLinePorts[mapping->name] = mapping->device;
      continue;
    }
    // A relative device path stays valid when the program changes folder.
    result.commandLinePorts[mapping->name] =
        QDir::current().absoluteFilePath(QString::fromStdString(mapping->device)).toStdString();
  }
  // commandLinePorts stays beside this copy because options.ports later receives the saved and
  // default devices too, and the settings menu still has to know which ports came from the command
  // line.
  for (const auto& [name, device] : result.commandLinePorts) {
    result.options.ports[QString::fromStdString(name)] = QString::fromStdString(device);
  }
  if (parser.isSet(tlsCaOption)) {
    // Resolved now because the working directory may change later: "ca.pem" given in /srv becomes
    // /srv/ca.pem. Without the option the field stays empty, which makes ApplyReaderSettings load
    // the saved file name.
    result.options.tlsCaFile = QDir::current().absoluteFilePath(parser.value(tlsCaOption));
  }
  result.listPorts = parser.isSet(listPortsOption);
  // Kept as typed; ChooseReportDir resolves a relative folder against the working directory before
  // that directory is changed.
  result.reportDir = parser.value(reportDirOption).toStdString();
  result.options.archive = parser.value(archiveOption);
  result.archiveOnly = parser.isSet(archiveOnlyOption);
  return result;
}

// Changes `command` in place and, unless it ends early, normally changes the working directory of
// the whole process. It has to run after parsing and before the windows are built, since they
// receive the ports and read the report folder from the current path.
std::optional<int> ApplyReaderSettings(ParsedCommandLine& command) {
  // Comes before the QSettings object, because a default-constructed QSettings takes the
  // application and organization names in force at that moment.
  kelvo::NameApplication();
  QSettings settings;
  const auto present = kelvo::ListSerialPorts();
  const auto ports =
      kelvo::ResolvePorts(command.commandLinePorts, kelvo::LoadSavedPorts(settings), present);
  // Returns before the report folder is dealt with, so listing the ports creates no folder and
  // leaves the working directory alone.
  if (command.listPorts) {
    std::fputs(kelvo::FormatPortList(present, ports).c_str(), stdout);
    return kExitOk;
  }
  // Replaces the entries made while parsing. The --port devices are not lost, as they went into
  // ResolvePorts above.
  for (const kelvo::ChosenPort& c : ports) {
    command.options.ports[QString::fromStdString(c.name)] = QString::fromStdString(c.device);
  }
  if (command.options.tlsCaFile.isEmpty())
    command.options.tlsCaFile = kelvo::LoadTlsCaFile(settings);

  // The report folder becomes the working directory: the report files keep
  // their names.
  kelvo::ReportDirInputs where;
  where.option = command.reportDir;
  where.saved = kelvo::LoadReportDir(settings).toStdString();
  // Compared as real paths: a home folder reached through a link is still it.
  auto real = [](const QString& path) {
    // canonicalPath() is empty for a folder that does not exist; the path as given is then used
    // for the comparison.
    const QString canonical = QDir(path).canonicalPath();
    return (canonical.isEmpty() ? path : canonical).toStdString();
  };
  where.workingDir = real(QDir::currentPath());
  where.workingDirWritable = kelvo::DirWritable(where.workingDir);
  where.home = real(QDir::homePath());
  where.documents = kelvo::DocumentsDir().toStdString();
  const kelvo::ChosenReportDir reportDir = kelvo::ChooseReportDir(where);
  // EnterReportDir changes directory as its last step, so after a failure the process is still
  // where it started. Only a folder named on the command line makes that fatal; a saved or default
  // one leads to a message and the program goes on.
  if (const auto error = kelvo::EnterReportDir(reportDir.dir)) {
    if (reportDir.source == kelvo::ReportDirSource::CommandLine) {
      return UsageError(QString::fromStdString(*error));
    }
    // A saved or default folder that cannot be used: the working directory.
    std::fprintf(stderr, "kelvo-reader: %s; the reports stay in %s\n", error->c_str(),
                 qPrintable(QDir::currentPath()));
  }
  return std::nullopt;
}

// These members are defined here, not in the header, because the header only declares ArchiveLink
// and destroying a unique_ptr to it needs the full type.
ArchiveAttachment::ArchiveAttachment() = default;
// A move copies `form` but empties both unique_ptr members. The source's destructor therefore gets
// past its `form` test, and the tests of the two pointers keep it from unregistering anything.
ArchiveAttachment::ArchiveAttachment(ArchiveAttachment&&) noexcept = default;
// Unregisters both listeners before the members that own them are destroyed, so the session never
// holds a dangling listener. The form must still exist, so an attachment has to be destroyed
// before its window.
ArchiveAttachment::~ArchiveAttachment() {
  if (form == nullptr) return;
  if (link) form->RemoveSessionListener(&link->Listener());
  if (barFollowsList) form->RemoveSessionListener(barFollowsList.get());
}

namespace {

// What the "Obiekt:" bar says of a reading belongs to the list that shows
// it: choosing another model loads that model's saved report, and a new
// reception replaces the list; either way the bar's reading is gone.
class BarFollowsList : public kelvo::SessionListener {
 public:
  explicit BarFollowsList(PanelNameBar* bar) : bar_(bar) {}
  void OnModelChosen(kelvo::PanelModel /*model*/, const kelvo::SavedReport& /*saved*/) override {
    bar_->ForgetReading();
  }
  void OnCaptureStarted() override { bar_->ForgetReading(); }

 private:
  // Not owned: the bar is a child of the main window.
  PanelNameBar* bar_;
};

}  // namespace

// The bar is created first so that a refused location can be reported in it. In that case `link`
// and `form` stay null, the menu item is disabled and the destructor has nothing to undo.
ArchiveAttachment AttachArchive(TForm1& form1, const QString& where) {
  ArchiveAttachment attached;
  // Under the list and the progress bar, clear of the window's own design.
  attached.bar = new PanelNameBar(form1.centralWidget());
  form1.PlaceBelowList(attached.bar);
  try {
    attached.link =
        std::make_unique<ArchiveLink>(kelvo::archive::ParseLocation(where.toStdString()),
                                      kelvo::archive::DefaultSpoolDir(), attached.bar, &form1);
  } catch (const kelvo::archive::ArchiveError& error) {
    attached.bar->ShowNotice(QString::fromStdString(ArchiveUnavailable(error.what())), true);
    form1.Archiwum1->setEnabled(false);
    return attached;
  }
  // The plain pointer stays valid after `attached` is returned, since moving a unique_ptr does not
  // move the object it owns.
  ArchiveLink* link = attached.link.get();
  attached.form = &form1;
  form1.AddSessionListener(&link->Listener());
  attached.barFollowsList = std::make_unique<BarFollowsList>(attached.bar);
  form1.AddSessionListener(attached.barFollowsList.get());
  // A reading neither the archive nor the spool takes is copied there (the
  // report folder is the working directory).
  link->SetFallbackFolders(kelvo::archive::FallbackFolders(QDir::currentPath().toStdString()));
  link->SetUnsavedReadingSink(
      [list = form1.RichEdit1](const std::vector<std::string>& lines) { list->AppendAll(lines); });
  // The link is also the context object, so Qt drops this connection when the link is destroyed
  // and the menu item cannot call into a deleted object.
  QObject::connect(form1.Archiwum1, &QAction::triggered, link, [link] { link->ShowWindow(); });
  return attached;
}

namespace {

// "kelvo-reader --archiwum": the archive window alone, on the archive the
// reading window would use; no port is opened.
int RunArchiveAlone(const ParsedCommandLine& command) {
  // Declared outside the try block because the link has to live through the event loop; only its
  // construction is covered by the catch.
  std::unique_ptr<ArchiveLink> link;
  try {
    link = std::make_unique<ArchiveLink>(
        kelvo::archive::ParseLocation(
            ArchiveLocationSetting(command.options.archive).toStdString()),
        kelvo::archive::DefaultSpoolDir(), nullptr, nullptr);
  } catch (const kelvo::archive::ArchiveError& error) {
    ShowErrorBox(nullptr,
                 QStringLiteral("Archiwum niedostępne: ") + QString::fromUtf8(error.what()));
    return kExitOk;
  }
  ArchiveLink* shown = link.get();
  // Connected before ShowWindow() so that no signal is missed. A null Window() in the handler
  // means that the window could not be opened: the reason is shown and the loop is told to end.
  QObject::connect(shown, &ArchiveLink::WindowShown, shown, [shown] {
    if (shown->Window() != nullptr) return;
    ShowErrorBox(nullptr, QStringLiteral("Archiwum niedostępne: ") + shown->WindowError());
    QCoreApplication::exit(kExitOk);
  });
  shown->ShowWindow();
  return QApplication::exec();
}

// The start-up error of the reading window's port: the archive needs none.
const QString kArchiveWithoutPortHint = QStringLiteral(
    "Archiwum odczytów działa bez portu: „kelvo-reader --archiwum” albo pozycja menu "
    "„Archiwum odczytów KELVO”.");

// A start-up error ends the program: besides its message box it goes to the
// standard error, where a start from a terminal or a service script sees it.
void ShowStartError(const QString& message) {
  std::fprintf(stderr, "kelvo-reader: %s\n", message.toLocal8Bit().constData());
  // Flushed so that the text is out before the message box appears.
  std::fflush(stderr);
  ShowErrorBox(nullptr, message);
}

}  // namespace

int RunKelvoReader(const ParsedCommandLine& command) {
  kelvo::PrepareApplication();
  if (command.archiveOnly) return RunArchiveAlone(command);
  // A start-up error (the port COM1 cannot be opened) is shown in a message
  // box and ends the program before the window is shown.
  try {
    // Declared before the windows and so destroyed after them; the setup callback given to form1
    // refers to it.
    PrinterLayer printer;
    printer.SetErrorReporter([](QWidget* parent, const PrintError& error) {
      ShowErrorBox(parent, PrintErrorText(error));
    });
    // Must precede form2, which is built on its RichEdit1. An exception thrown here skips the rest
    // and goes to the handlers below.
    TForm1 form1(command.options);
    TForm2 form2(*form1.RichEdit1, printer);
    form1.AttachPrinting(&form2, [&] {
      printer.ShowSetupDialog(&form1, QStringLiteral("Ustawienia drukarki"),
                              QStringLiteral("Zapamiętaj"));
    });
    // The empty first member selects the system's own port list. The second is commandLinePorts,
    // not options.ports, because only the former tells --port devices from saved and default ones.
    kelvo::AttachSettingsMenu(form1, {{}, command.commandLinePorts});
    kelvo::ShowReportFolder(form1, QDir::currentPath());
    const QString archiveWhere = ArchiveLocationSetting(command.options.archive);
    // Declared after form1 so that it is destroyed first and can still unregister its listeners
    // from the window.
    const ArchiveAttachment archive = AttachArchive(form1, archiveWhere);
    // The current path is read each time the lambda runs, so a report folder chosen later shows
    // up; the archive location is a copy fixed at start.
    kelvo::AttachHelpMenu(form1, [archiveWhere] {
      return kelvo::AboutFacts{QStringLiteral(KELVO_VERSION), archiveWhere, QDir::currentPath()};
    });
    // Both windows come back where and as large as they were left, inside
    // the screen.
    kelvo::RememberWindow(&form1, QStringLiteral("main"));
    kelvo::RememberWindow(&form2, QStringLiteral("print"));
    form1.show();
    return QApplication::exec();
  } catch (const EComPort& e) {
    // The windows were already destroyed while the exception left the try block, so the message
    // box has no parent. The hint is added for port errors only.
    ShowStartError(QString::fromLocal8Bit(e.what()) + QLatin1Char('\n') + kArchiveWithoutPortHint);
    return kExitOk;
  } catch (const std::exception& e) {
    ShowStartError(QString::fromLocal8Bit(e.what()));
    return kExitOk;
  }
}

int RunKelvoReader(const QStringList& arguments) {
  ParsedCommandLine command = ParseReaderCommandLine(arguments);
  if (command.exitStatus) return *command.exitStatus;
  // Tests whether a status is present, not its value: the 0 after --list-ports ends the program
  // just as 2 does.
  if (const auto status = ApplyReaderSettings(command)) return *status;
  return RunKelvoReader(command);
}
