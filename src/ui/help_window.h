#pragma once
// The technician's manual inside the program: its HTML pages (built from
// docs/manual/*.md) in a window of Qt's own, so that F1 needs no browser and
// no launcher (xdg-utils). The pages are found where the package installs
// them, beside the program's prefix, else in the build folder.

#include <QString>
#include <QStringList>
#include <QWidget>

class QPushButton;
class QTextBrowser;

namespace kelvo {

// Where the manual's first page is looked for, in order: the installed
// copy relative to the program's own folder (../share/kelvo-reader/manual/),
// then the build folder's.
QStringList ManualCandidates();

// The first of `candidates` that is a file; empty when none is.
QString FindManual(const QStringList& candidates);

class HelpWindow : public QWidget {
  Q_OBJECT

 public:
  // Shows `index` (the manual's first page).
  HelpWindow(const QString& index, QWidget* parent);

  QTextBrowser* Browser;
  QPushButton* Back;
  QPushButton* Contents;

 private:
  QString index_;
};

// Opens the manual found among `candidates` in the help window of `parent`
// (one per parent, raised when open already) and returns it; when there is
// none, says so in Polish, naming the paths looked at, and returns null.
HelpWindow* ShowManual(QWidget* parent, const QStringList& candidates);

}  // namespace kelvo
