/*
 * Builds the main window's help menu and the text of its about box. Each choice of the manual
 * searches for its file again before the help window is shown, and each choice of the about entry
 * calls the stored `facts` afresh. Both connections take the form as their context object, so they
 * end when it does.
 */
#include "ui/help_menu.h"

#include <QAction>
#include <QMenuBar>
#include <QMessageBox>

#include "ui/Unit1.h"
#include "ui/help_window.h"

namespace kelvo {

// The three texts go in through one arg() call, so a "%1" inside a path stays as it is.
QString AboutText(const AboutFacts& facts) {
  return QStringLiteral(
             "Odczyt pamięci zdarzeń central KELVO 7100, 7200, 7300 i 7400\n"
             "Wersja %1\n\n"
             "Archiwum odczytów: %2\n"
             "Folder raportów: %3\n\n"
             "Instrukcja: Pomoc → Instrukcja (F1) albo „man kelvo-reader”.")
      .arg(facts.version, facts.archive, facts.reportDir);
}

QString ManualPath() {
  const QStringList candidates = ManualCandidates();
  const QString found = FindManual(candidates);
  // front() needs a list that is not empty; ManualCandidates() gives two paths.
  return found.isEmpty() ? candidates.front() : found;
}

void AttachHelpMenu(TForm1& form, std::function<AboutFacts()> facts) {
  QMenu* help = form.menuBar()->addMenu(QStringLiteral("Pomo&c"));
  help->setObjectName(QStringLiteral("Pomoc1"));

  QAction* manual = help->addAction(QStringLiteral("&Instrukcja"));
  manual->setObjectName(QStringLiteral("Instrukcja1"));
  manual->setShortcut(QKeySequence::HelpContents);
  QObject::connect(manual, &QAction::triggered, &form,
                   [&form] { ShowManual(&form, ManualCandidates()); });

  QAction* about = help->addAction(QStringLiteral("O &programie"));
  about->setObjectName(QStringLiteral("Oprogramie1"));
  QObject::connect(about, &QAction::triggered, &form, [&form, facts = std::move(facts)] {
    QMessageBox::about(&form, QStringLiteral("O programie"), AboutText(facts()));
  });
}

}  // namespace kelvo
