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

// Fits a list's first `columns` columns (every one when negative) to their
// contents. Where the technician's own widths were restored, those stay,
// except that a column narrower than its widest value is widened to it (a
// width saved while numbers had two digits never hides the third); the last
// column shown, which fills what is left, is left as it is.
void FitColumnsToContents(QTreeView* list, int columns = -1);

}  // namespace kelvo
