#pragma once
// What kelvo-reader remembers between runs (QSettings, organisation "KELVO",
// application "kelvo-reader": ~/.config/KELVO/kelvo-reader.conf) and the
// application-wide set-up: names, desktop entry, Qt's own dialog texts in the
// system's language.

#include <QFont>
#include <QString>

#include "ui/port_mapping.h"

class QSettings;

namespace kelvo {

// Names the organisation and the application for the settings; needs no
// application object, so the settings can be read before one exists.
void NameApplication();

// Names the application for the settings and the desktop, and loads Qt's
// translations of its own dialogs (print, page set-up, message-box buttons)
// for the system's language: "Drukuj", "Anuluj" under a Polish locale. The
// program's own texts are not translated: they read the same in any locale.
// It also makes the program's font the application's: menus, dialogs, the
// archive window and every label with a style of its own are drawn in it.
// Returns whether a translation of Qt's dialogs was loaded.
bool PrepareApplication();

// The one font of the program's own windows, the main window's design font:
// Liberation Sans (the package's font; MS Sans Serif where it exists, DejaVu
// Sans where Liberation does not), 11 pixels.
QFont ProgramFont();

// Keys: ports/COM1..ports/COM4 (device paths or network addresses),
// reportDir, tlsCaFile.
PortMap LoadSavedPorts(QSettings& settings);
void SavePorts(QSettings& settings, const PortMap& ports);
// The CA file tls:// ports are checked against (PEM); empty: the system's
// store. Set by hand in the settings file; --tls-ca wins over it.
QString LoadTlsCaFile(QSettings& settings);
QString LoadReportDir(QSettings& settings);
void SaveReportDir(QSettings& settings, const QString& dir);

// The user's documents folder: $XDG_DOCUMENTS_DIR, else what the desktop's
// user-dirs.dirs names, else ~/Documents.
QString DocumentsDir();

}  // namespace kelvo
