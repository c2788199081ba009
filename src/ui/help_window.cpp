/*
 * Finds the manual's first page on disk and shows it in a window with a page browser and two
 * buttons. ShowManual searches first, then reuses the parent's window or makes one. Inside the
 * window the buttons steer the browser, and the browser's signals in turn keep the back button and
 * the window title up to date.
 */
#include "ui/help_window.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/window_memory.h"

namespace kelvo {

QStringList ManualCandidates() {
  // From a program in /usr/bin the first path becomes /usr/share/kelvo-reader/manual/index.html,
  // cleanPath having folded the "..". The folder of the program counts, not the current directory.
  const QDir bin(QCoreApplication::applicationDirPath());
  return {QDir::cleanPath(
              bin.absoluteFilePath(QStringLiteral("../share/kelvo-reader/manual/index.html"))),
          QStringLiteral(KELVO_MANUAL_BUILD_DIR "/index.html")};
}

QString FindManual(const QStringList& candidates) {
  for (const QString& path : candidates)
    if (QFileInfo(path).isFile()) return path;
  return {};
}

// Qt::Window makes this a window of its own although it has a parent; the parent still owns and
// deletes it.
HelpWindow::HelpWindow(const QString& index, QWidget* parent)
    : QWidget(parent, Qt::Window), index_(index) {
  setObjectName(QStringLiteral("Instrukcja"));
  // In the font of the window it belongs to (a window does not take its
  // parent's font by itself).
  if (parent != nullptr) setFont(parent->font());
  setWindowTitle(QStringLiteral("Instrukcja"));
  Browser = new QTextBrowser(this);
  Browser->setObjectName(QStringLiteral("Strona"));
  Browser->setOpenExternalLinks(false);  // the pages link to each other only
  Back = new QPushButton(QStringLiteral("&Wstecz"), this);
  Back->setObjectName(QStringLiteral("Wstecz"));
  // There is no earlier page yet; backwardAvailable switches the button from here on.
  Back->setEnabled(false);
  Contents = new QPushButton(QStringLiteral("&Spis treści"), this);
  Contents->setObjectName(QStringLiteral("SpisTresci"));

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Back);
  buttons->addWidget(Contents);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(Browser);

  connect(Back, &QPushButton::clicked, Browser, &QTextBrowser::backward);
  connect(Browser, &QTextBrowser::backwardAvailable, Back, &QPushButton::setEnabled);
  connect(Contents, &QPushButton::clicked, this,
          [this] { Browser->setSource(QUrl::fromLocalFile(index_)); });
  // Connected before the first setSource below, so that the first page's title reaches the window
  // too.
  connect(Browser, &QTextBrowser::sourceChanged, this, [this] {
    const QString title = Browser->documentTitle();
    setWindowTitle(title.isEmpty() ? QStringLiteral("Instrukcja")
                                   : QStringLiteral("Instrukcja — %1").arg(title));
  });
  Browser->setSource(QUrl::fromLocalFile(index));

  resize(900, 700);
  RememberWindow(this, QStringLiteral("help"));
}

HelpWindow* ShowManual(QWidget* parent, const QStringList& candidates) {
  const QString index = FindManual(candidates);
  if (index.isEmpty()) {
    QMessageBox::information(parent, QStringLiteral("Instrukcja"),
                             QStringLiteral("Nie znaleziono instrukcji programu: brak pliku %1.\n"
                                            "W terminalu: man kelvo-reader")
                                 .arg(candidates.join(QStringLiteral(" ani "))));
    return nullptr;
  }
  // A window that is found keeps its page and its own index: `candidates` then only decides
  // whether a manual exists at all.
  auto* window = parent->findChild<HelpWindow*>(QString(), Qt::FindDirectChildrenOnly);
  if (window == nullptr) window = new HelpWindow(index, parent);
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

}  // namespace kelvo
