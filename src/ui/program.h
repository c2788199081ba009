#pragma once
// The program's start: options, main window, print window, message loop.

#include <QStringList>
#include <memory>
#include <optional>
#include <string>

#include "ui/Unit1.h"
#include "ui/port_mapping.h"

// What kelvo-reader's command line asks for.
struct ParsedCommandLine {
  // Set when the program ends at once with this exit status: 0 after --help
  // or --version was printed, 2 after a malformed command line was reported.
  std::optional<int> exitStatus;
  // The ports of --port (absolute device paths, network addresses as given) also stand in
  // options.ports until ApplyReaderSettings adds the saved and the default ones.
  TForm1::Options options;
  kelvo::PortMap commandLinePorts;
  bool listPorts = false;    // --list-ports
  std::string reportDir;     // --report-dir, empty when not given
  bool archiveOnly = false;  // --archiwum: the archive window alone, no serial port
};

class ArchiveLink;
class PanelNameBar;

// The archive beside the main window: every capture of its session archived,
// the "Obiekt:" bar under the list and "Plik -> Archiwum". `where` as ArchiveLocationSetting gives
// it; a location the archive refuses (a URI with a password) is said in the bar, in red, and the
// program goes on without the archive.
struct ArchiveAttachment {
  PanelNameBar* bar = nullptr;        // a child of the main window
  std::unique_ptr<ArchiveLink> link;  // a listener of the window's session
  // Another: the bar forgets a reading once the list no longer shows it.
  std::unique_ptr<kelvo::SessionListener> barFollowsList;
  TForm1* form = nullptr;
  ArchiveAttachment();
  ArchiveAttachment(ArchiveAttachment&&) noexcept;
  ~ArchiveAttachment();
};
ArchiveAttachment AttachArchive(TForm1& form1, const QString& where);

// Parses kelvo-reader's command line (the program name first). It needs no
// application object and no display, so that --help, --version and option
// errors work anywhere; it prints them itself. The toolkit's own options
// (-platform, -display, -style, ...) are left to the application object.
ParsedCommandLine ParseReaderCommandLine(const QStringList& arguments);

// Completes a parsed command line with what the program remembers: the ports
// (--port, else saved, else the default devices) and the report folder, which
// becomes the working directory. Prints the port list for --list-ports. Needs
// no application object. Returns an exit status when the program ends at once
// (0 after --list-ports, 2 for a --report-dir that cannot be used).
std::optional<int> ApplyReaderSettings(ParsedCommandLine& command);

// Builds the main and print windows for `command` in the QApplication that
// exists and runs the message loop. Returns the process exit status: 0 after
// the main window was closed or after a start-up error was shown. With
// --archiwum only the archive window ("Plik -> Archiwum") is opened, no
// serial port; the program ends when it is closed.
int RunKelvoReader(const ParsedCommandLine& command);

// Both of the above: the exit status of a command line that ends at once, or
// of the run.
int RunKelvoReader(const QStringList& arguments);
