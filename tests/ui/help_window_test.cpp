// "Pomoc -> Instrukcja" (F1): the technician's manual in a window of the
// program's own, its links between pages, and a manual that is not there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTimer>

#include <memory>
#include <set>

#include "event_loop.h"
#include "pty_pair.h"
#include "ui/Unit1.h"
#include "ui/help_menu.h"
#include "ui/help_window.h"
#include "ui_test_support.h"

namespace {

using kelvo::HelpWindow;

// Every link on the page the browser shows.
std::set<QString> LinksOf(const QTextBrowser& browser) {
  // A set, so a link whose text is split over several fragments, or that occurs twice on a page,
  // is listed once.
  std::set<QString> links;
  for (QTextBlock block = browser.document()->begin(); block.isValid(); block = block.next())
    for (auto it = block.begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().isAnchor() &&
          !it.fragment().charFormat().anchorHref().isEmpty())
        links.insert(it.fragment().charFormat().anchorHref());
  return links;
}

// A main window with COM1 on a pseudo-terminal and the help menu attached. The saved settings are
// cleared both before and after a test, so nothing stored by one test reaches the next.
class HelpMenu : public testing::Test {
 protected:
  void SetUp() override {
    // Comes before the window is built, so that its constructor cannot pick up leftover settings.
    QSettings().clear();
    TForm1::Options options;
    options.ports["COM1"] = line_.SlavePath();
    form_ = std::make_unique<TForm1>(options);
    kelvo::AttachHelpMenu(*form_, [] { return kelvo::AboutFacts{}; });
    form_->show();
    form_->activateWindow();
    // The window has to be shown and active before a test sends it a shortcut key.
    RunFor(50);
  }
  void TearDown() override { QSettings().clear(); }

  // A hidden help window counts as none, so closing it and never opening it look the same to the
  // tests. The search covers only the form's descendants, so the help window must have the form as
  // an ancestor.
  HelpWindow* Help() const {
    auto* help = form_->findChild<HelpWindow*>();
    return help != nullptr && help->isVisible() ? help : nullptr;
  }

  // Null when no help window becomes visible in time; callers assert on the result before using
  // it.
  HelpWindow* PressF1() {
    QTest::keyClick(form_.get(), Qt::Key_F1);
    RunUntil([&] { return Help() != nullptr; }, 5000);
    return Help();
  }

  // Members are destroyed in reverse order: the form goes first, while the line it may have open
  // and the working directory still exist.
  kelvo::test::WorkingDirectory dir_;
  PtyPair line_;
  std::unique_ptr<TForm1> form_;
};

TEST_F(HelpMenu, F1ShowsThePolishManualInsideTheProgram) {
  HelpWindow* help = PressF1();
  ASSERT_NE(help, nullptr) << "F1 showed no help window";
  EXPECT_EQ(help->windowTitle().toStdString(),
            "Instrukcja — Instrukcja programu Odczyt pamięci zdarzeń KELVO");
  EXPECT_EQ(help->Browser->source(), QUrl::fromLocalFile(kelvo::ManualPath()));
  EXPECT_TRUE(help->Browser->toPlainText().contains(QStringLiteral("Spis treści")));
  // F1 again raises the same window.
  QTest::keyClick(form_.get(), Qt::Key_F1);
  RunFor(50);
  // Counts hidden windows too, so a second window would be noticed even if it were not visible.
  EXPECT_EQ(form_->findChildren<HelpWindow*>().size(), 1);
}

// The contents' first link by the keyboard (Tab, Enter), back with
// "Wstecz"; then every link of every page leads to a page with a title, and
// a link to a place on a page scrolls to it.
TEST_F(HelpMenu, TheManualsLinksWork) {
  HelpWindow* help = PressF1();
  ASSERT_NE(help, nullptr);
  QTextBrowser* browser = help->Browser;
  const QUrl index = browser->source();
  browser->setFocus();
  // Tab moves to the first link and Return follows it, so this also fixes which link comes first
  // in the contents.
  QTest::keyClick(browser, Qt::Key_Tab);
  QTest::keyClick(browser, Qt::Key_Return);
  RunFor(20);
  EXPECT_EQ(browser->source().fileName().toStdString(), "odczyt.html");
  EXPECT_EQ(help->windowTitle().toStdString(), "Instrukcja — Odczyt pamięci zdarzeń centrali");
  ASSERT_TRUE(help->Back->isEnabled());
  help->Back->click();
  EXPECT_EQ(browser->source(), index);

  // Pages are remembered by file name, and the index is entered at once, so a link back to the
  // contents does not queue it again and the walk ends.
  std::set<QString> pages{index.fileName()};
  std::vector<QUrl> queue{index};
  int followed = 0;
  while (!queue.empty()) {
    const QUrl page = queue.back();
    queue.pop_back();
    browser->setSource(page);
    // The links are copied out before the loop starts, so the browser may load other pages inside
    // it.
    for (const QString& href : LinksOf(*browser)) {
      // A relative link is resolved against its own page; a bare "#place" gives the same file with
      // a fragment, which toLocalFile() leaves out of the path.
      const QUrl target = page.resolved(QUrl(href));
      SCOPED_TRACE(page.fileName().toStdString() + " -> " + href.toStdString());
      ASSERT_TRUE(target.isLocalFile());
      ASSERT_TRUE(QFileInfo(target.toLocalFile()).isFile());
      browser->setSource(target);
      RunFor(5);
      ++followed;
      EXPECT_FALSE(browser->documentTitle().isEmpty());
      // A link with a fragment must move the view down, so its place has to lie far enough below
      // the top of a page taller than the window.
      if (target.hasFragment()) {
        EXPECT_GT(browser->verticalScrollBar()->value(), 0) << "the link's place was not shown";
      }
      // Only the first sight of a file queues it. The fragment is dropped so that the page is
      // later opened from its top.
      if (pages.insert(target.fileName()).second)
        queue.push_back(target.adjusted(QUrl::RemoveFragment));
      // Back to the top of the page, so a scroll position left by one link cannot satisfy the
      // check for the next.
      browser->setSource(page);
    }
  }
  // Guards against a walk that finds no links and so passes without checking anything.
  EXPECT_GE(pages.size(), 9u);
  EXPECT_GT(followed, 20);
  help->Contents->click();
  EXPECT_EQ(browser->source(), index);
}

TEST_F(HelpMenu, AMissingManualIsSaidNamingWhereItWasLookedFor) {
  const QString missing = QStringLiteral("/nonexistent/share/kelvo-reader/manual/index.html");
  QString said;
  // Queued before the call because the message box blocks in ShowManual(): the timer fires inside
  // the box's own event loop, reads the text and closes it, which lets ShowManual() return. If no
  // box appears, `said` stays empty and the checks below fail.
  QTimer::singleShot(0, [&] {
    RunUntil([] { return QApplication::activeModalWidget() != nullptr; }, 5000);
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      said = box->text();
      box->close();
    }
  });
  EXPECT_EQ(kelvo::ShowManual(form_.get(), {missing}), nullptr);
  EXPECT_TRUE(said.contains(QStringLiteral("Nie znaleziono instrukcji programu")))
      << said.toStdString();
  EXPECT_TRUE(said.contains(missing)) << said.toStdString();
  EXPECT_TRUE(said.contains(QStringLiteral("man kelvo-reader"))) << said.toStdString();
  EXPECT_EQ(Help(), nullptr);
}

// The installed manual is looked for beside the program's prefix
// (/usr/bin/../share/kelvo-reader/manual), then in the build folder.
TEST(ManualPlaces, BesideTheProgramsPrefixThenTheBuildFolder) {
  const QStringList candidates = kelvo::ManualCandidates();
  ASSERT_EQ(candidates.size(), 2);
  // cleanPath() folds the "..": a program in /usr/bin gives
  // /usr/share/kelvo-reader/manual/index.html.
  EXPECT_EQ(candidates[0], QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                           "/../share/kelvo-reader/manual/index.html"));
  EXPECT_TRUE(QFileInfo(candidates[1]).isFile()) << candidates[1].toStdString();
}

}  // namespace
