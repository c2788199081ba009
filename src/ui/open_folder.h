#pragma once
// Opens a folder in the desktop's file manager: through Qt's own launcher
// (xdg-open on a Linux desktop), else the desktop's portal
// (org.freedesktop.portal.OpenURI on the session bus). When neither can,
// the reason names what is missing, so that the technician is not told that
// the folder is at fault.

#include <QString>

#include <optional>

namespace kelvo {

// Empty when the folder was handed to a file manager; else the message for
// the technician, e.g. "Nie można otworzyć folderu /home/jan/KELVO: brak
// programu xdg-open (pakiet xdg-utils)".
std::optional<QString> OpenFolder(const QString& dir);

}  // namespace kelvo
