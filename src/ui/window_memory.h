#pragma once
// Windows that fit the screen they open on, whatever its size and the fonts,
// and come back as the technician left them: their place and size, the
// splitters between their parts and the widths of their list columns, kept
// in the program's settings file (~/.config/KELVO/kelvo-reader.conf).

#include <QString>

class QTreeView;
class QWidget;

namespace kelvo {

// Bounds the window's outer size by the available area of its screen (the
// screen less the desktop's panels) and moves it inside that area.
void FitToScreen(QWidget* window);

// Restores what was saved under `key` (settings group "windows/<key>"): the
// geometry, the state of every splitter and list header with an object
// name; then fits the window to its screen. Saves them again whenever the
// window is hidden or closed.
void RememberWindow(QWidget* window, const QString& key);

// Fits a list's columns to their contents, unless the technician's own
// widths were restored for it.
void FitColumnsToContents(QTreeView* list);

}  // namespace kelvo
