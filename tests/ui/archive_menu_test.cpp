// "Plik -> Archiwum" and the "Obiekt:" bar on the main window: the archive
// named on the command line opens in its window; a location the archive
// refuses is said in red and the window goes on without it.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include <cstdlib>
#include <initializer_list>

#include "archive/archive.h"
#include "panelring/panel_ring.h"
#include "platform/list_view.h"
#include "ui/Unit1.h"
#include "ui/archive_link.h"
#include "ui/archive_window.h"
#include "ui/panel_name_bar.h"
#include "ui/program.h"
#include "ui/radio_group.h"
#include "ui_test_support.h"

namespace {

using namespace kelvo::archive;

class ArchiveMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    TForm1::Options options;
    options.ports[QStringLiteral("COM1")] = line_.SlavePath();
    form_ = std::make_unique<TForm1>(options);
    form_->show();
  }
  PtyPair line_;
  kelvo::test::TTempDir dir_;
  std::unique_ptr<TForm1> form_;
};

TEST_F(ArchiveMenu, ArchiwumOpensTheArchiveNamedOnTheCommandLine) {
  const std::string path = (dir_.Path() / "archive.sqlite").string();
  {
    auto archive = Archive::Open({Engine::Sqlite, path});
    kelvo::TPanelRing ring(121, 5);
    ring.AddEvents(25);
    Capture c;
    c.raw = ring.Dump(true);
    c.model = kelvo::PanelModel::Kelvo7300;
    c.device = "/dev/ttyS0";
    c.panel = "Dworzec PKP";
    archive->Store(c);
  }
  const TReaderCommandLine command =
      ParseReaderCommandLine({"kelvo-reader", "--archive", QString::fromStdString(path)});
  ASSERT_FALSE(command.exitStatus);
  EXPECT_EQ(ArchiveLocationSetting(command.options.archive), QString::fromStdString(path));
  TArchiveAttachment attached =
      AttachArchive(*form_, ArchiveLocationSetting(command.options.archive));
  ASSERT_TRUE(attached.link);
  EXPECT_TRUE(attached.bar->isHidden());  // until a reading is archived
  EXPECT_TRUE(form_->Archiwum1->isEnabled());

  form_->Archiwum1->trigger();
  attached.link->Settle();
  TArchiveWindow* window = attached.link->Window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->SelectPanel(QStringLiteral("Dworzec PKP")));
  EXPECT_EQ(window->History->topLevelItemCount(), 25);

  // Chosen again: the same window, shown again.
  window->close();
  form_->Archiwum1->trigger();
  attached.link->Settle();
  EXPECT_EQ(attached.link->Window(), window);
  EXPECT_TRUE(window->isVisible());
}

TEST_F(ArchiveMenu, ArchiveServerThatDoesNotAnswerIsSaidInRedWithoutHoldingUpTheWindow) {
  // Nothing listens on port 1: the connection is refused.
  TArchiveAttachment attached =
      AttachArchive(*form_, QStringLiteral("postgresql://kelvo@127.0.0.1:1/archive"));
  ASSERT_TRUE(attached.link);
  form_->Archiwum1->trigger();
  attached.link->Settle();
  EXPECT_EQ(attached.link->Window(), nullptr);
  EXPECT_FALSE(attached.bar->isHidden());
  EXPECT_TRUE(attached.bar->Message->text().startsWith(QStringLiteral("Archiwum niedostępne: ")));
  EXPECT_TRUE(attached.bar->Message->styleSheet().contains(QStringLiteral("red")));
}

TEST_F(ArchiveMenu, LocationWithAPasswordIsRefusedAndTheWindowGoesOn) {
  TArchiveAttachment attached =
      AttachArchive(*form_, QStringLiteral("postgresql://kelvo:secret@db.example/archive"));
  EXPECT_FALSE(attached.link);
  EXPECT_FALSE(form_->Archiwum1->isEnabled());
  EXPECT_FALSE(attached.bar->isHidden());
  EXPECT_TRUE(attached.bar->Message->text().contains(QStringLiteral("password")));
  EXPECT_FALSE(attached.bar->Message->text().contains(QStringLiteral("secret")));
  EXPECT_TRUE(form_->isVisible());
}

}  // namespace

namespace {

// The bar stands under the list and the progress bar, clear of every
// control of the window's design, inside the window, and follows the list.
TEST_F(ArchiveMenu, ObiektBarStandsUnderTheListClearOfTheWindowsControls) {
  TArchiveAttachment attached =
      AttachArchive(*form_, QString::fromStdString((dir_.Path() / "archive.sqlite").string()));
  NamingProposal proposal;
  proposal.readingId = 1;
  proposal.prefill = "Szpital Miejski, budynek B";
  proposal.message = "Ciąg dalszy historii: Szpital Miejski, budynek B, 37 nowych zdarzeń";
  attached.bar->Offer(proposal);
  QApplication::processEvents();
  ASSERT_TRUE(attached.bar->isVisible());
  const QRect bar = attached.bar->geometry();
  EXPECT_GT(bar.top(), form_->ProgressBar1->geometry().bottom());
  EXPECT_LE(bar.bottom(), form_->centralWidget()->height());
  EXPECT_EQ(bar.left(), form_->RichEdit1->geometry().left());
  for (QWidget* control : std::initializer_list<QWidget*>{
           form_->RichEdit1, form_->Button1, form_->ProgressBar1, form_->RadioGroup1,
           form_->RadioGroup2, form_->Label9, form_->Label10, form_->Label6, form_->Label13}) {
    SCOPED_TRACE(control->objectName().toStdString());
    EXPECT_FALSE(bar.intersects(control->geometry()));
  }
  if (const char* path = std::getenv("KELVO_SCREENSHOT")) form_->grab().save(path);
}

}  // namespace
