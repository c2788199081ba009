// "Plik -> Archiwum" and the "Obiekt:" bar on the main window: the archive
// named on the command line opens in its window; a location the archive
// refuses is said in red and the window goes on without it.

#include <sys/mount.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <initializer_list>

#include "acquisition/reading.h"
#include "archive/archive.h"
#include "dumpgen/dump_builder.h"
#include "panelring/panel_ring.h"
#include "platform/list_view.h"
#include "platform/ttimer.h"
#include "report/report_files.h"
#include "report/report_lines.h"
#include "ui/Unit1.h"
#include "ui/archive_link.h"
#include "ui/archive_window.h"
#include "ui/panel_name_bar.h"
#include "ui/port_settings_dialog.h"
#include "ui/program.h"
#include "ui/radio_group.h"
#include "ui_test_support.h"
#include "window_fixture.h"

namespace {

using namespace kelvo::archive;

class ArchiveMenu : public kelvo::test::MainWindowOnPty {
 protected:
  void ChooseModel(int item) {
    form_->RadioGroup1->SetItemIndex(item);
    RunFor(20);
  }

  // Sends a dump and runs the event loop until the reception timeout has run.
  void Receive(const std::vector<kelvo::Byte>& dump) {
    MainWindowOnPty::Receive(dump);
    RunFor(20);
  }
};

TEST_F(ArchiveMenu, ArchiwumOpensTheArchiveNamedOnTheCommandLine) {
  const std::string path = (dir_.Path() / "archive.sqlite").string();
  {
    auto archive = Archive::Open({Engine::Sqlite, path});
    kelvo::PanelRing ring(121, 5);
    ring.AddEvents(25);
    Capture c;
    c.raw = ring.Dump(true);
    c.model = kelvo::PanelModel::Kelvo7300;
    c.device = "/dev/ttyS0";
    c.panel = "Dworzec PKP";
    archive->Store(c);
  }
  const ParsedCommandLine command =
      ParseReaderCommandLine({"kelvo-reader", "--archive", QString::fromStdString(path)});
  ASSERT_FALSE(command.exitStatus);
  EXPECT_EQ(ArchiveLocationSetting(command.options.archive), QString::fromStdString(path));
  ArchiveAttachment attached =
      AttachArchive(*form_, ArchiveLocationSetting(command.options.archive));
  ASSERT_TRUE(attached.link);
  EXPECT_TRUE(attached.bar->isHidden());  // until a reading is archived
  EXPECT_TRUE(form_->Archiwum1->isEnabled());

  form_->Archiwum1->trigger();
  attached.link->Settle();
  ArchiveWindow* window = attached.link->Window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->SelectPanel(QStringLiteral("Dworzec PKP")));
  window->Settle();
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
  ArchiveAttachment attached =
      AttachArchive(*form_, QStringLiteral("postgresql://kelvo@127.0.0.1:1/archive"));
  ASSERT_TRUE(attached.link);
  form_->Archiwum1->trigger();
  attached.link->Settle();
  EXPECT_EQ(attached.link->Window(), nullptr);
  EXPECT_FALSE(attached.bar->isHidden());
  EXPECT_TRUE(attached.bar->Message->text().startsWith(QStringLiteral("Archiwum niedostępne: ")));
  EXPECT_TRUE(attached.bar->Message->styleSheet().contains(QStringLiteral("red")));
}

// A report folder with a long path wraps the saved-file notice over several
// lines: the "Obiekt:" bar stands below it, inside the window, with the list
// ending above the progress bar; a short one gives the list its room back.
TEST_F(ArchiveMenu, TheNameBarStandsClearOfALongSavedFileNotice) {
  ArchiveAttachment attached =
      AttachArchive(*form_, QString::fromStdString((dir_.Path() / "a.sqlite").string()));
  const auto check = [&](const char* what) {
    RunFor(20);
    const QRect bar = attached.bar->geometry();
    for (const char* name : {"Label9", "Label10", "Label6", "Label13"}) {
      const QLabel* notice = form_->centralWidget()->findChild<QLabel*>(QString::fromLatin1(name));
      ASSERT_NE(notice, nullptr);
      EXPECT_GT(bar.top(), notice->geometry().bottom()) << what << ' ' << name;
    }
    EXPECT_LE(bar.top() + attached.bar->sizeHint().height(), form_->centralWidget()->height())
        << what;
    EXPECT_LT(form_->RichEdit1->geometry().bottom(), form_->ProgressBar1->geometry().top()) << what;
  };
  const int listHeight = form_->RichEdit1->height();
  ShowReportFolder(*form_, QStringLiteral("/home/technik/Dokumenty/KELVO/serwis/2026/grudzień/"
                                          "Szpital Miejski budynek B"));
  // As after a KELVO 7300 reading: its notice shows.
  form_->centralWidget()->findChild<QLabel*>(QStringLiteral("Label6"))->show();
  check("long folder");
  // One line however long the folder (shortened in the middle on the
  // screen, whole in the tooltip): the list keeps its height.
  const QLabel* notice = form_->centralWidget()->findChild<QLabel*>(QStringLiteral("Label6"));
  EXPECT_EQ(notice->height(), notice->sizeHint().height());
  EXPECT_TRUE(notice->toolTip().endsWith(QStringLiteral("Szpital Miejski budynek B/kv7300zd.txt")));
  EXPECT_EQ(form_->RichEdit1->height(), listHeight);
  ShowReportFolder(*form_, QStringLiteral("/k"));
  check("short folder");
  EXPECT_EQ(form_->RichEdit1->height(), listHeight);
}

TEST_F(ArchiveMenu, LocationWithAPasswordIsRefusedAndTheWindowGoesOn) {
  ArchiveAttachment attached =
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

// One reading through the whole cycle: from the line to the report file, the
// list, the archive (raw bytes and all), the "Obiekt:" bar and the archive
// window; then a disturbed one, archived too.
TEST_F(ArchiveMenu, ReadingThroughTheWholeCycleLandsInTheArchiveAndItsWindow) {
  const std::string path = (dir_.Path() / "archive.sqlite").string();
  ArchiveAttachment attached = AttachArchive(*form_, QString::fromStdString(path));
  ASSERT_TRUE(attached.link);
  ChooseModel(2);  // KELVO 7300
  kelvo::PanelRing ring(121, 8);
  ring.AddEvents(150);
  const std::vector<kelvo::Byte> dump = ring.Dump(true);
  Receive(dump);
  attached.link->Settle();

  EXPECT_TRUE(std::filesystem::exists(cwd_.Path() / "kv7300zd.txt"));
  EXPECT_EQ(form_->RichEdit1->Count(), 2 + 150 + 1);
  {
    auto archive = Archive::Open({Engine::Sqlite, path});
    const auto readings = archive->UnassignedReadings();
    ASSERT_EQ(readings.size(), 1u);
    EXPECT_EQ(*archive->Raw(readings[0].id), dump);
    EXPECT_EQ(readings[0].verdict, kelvo::Verdict::Complete);
    EXPECT_EQ(readings[0].model, 7300);
    EXPECT_EQ(readings[0].device, line_.SlavePath().toStdString());
  }
  ASSERT_TRUE(attached.bar->isVisible());
  attached.bar->Name->setText(QStringLiteral("Dworzec PKP"));
  attached.bar->Save->click();
  attached.link->Settle();
  EXPECT_EQ(attached.bar->Message->text(),
            QStringLiteral("Zapisano w obiekcie Dworzec PKP: 150 nowych zdarzeń"));

  form_->Archiwum1->trigger();
  attached.link->Settle();
  ASSERT_NE(attached.link->Window(), nullptr);
  ASSERT_TRUE(attached.link->Window()->SelectPanel(QStringLiteral("Dworzec PKP")));
  attached.link->Window()->Settle();
  EXPECT_EQ(attached.link->Window()->History->topLevelItemCount(), 150);

  // A disturbed transmission is archived as well, with its bytes.
  std::vector<kelvo::Byte> cut = dump;
  cut.resize(3000);
  Receive(cut);
  attached.link->Settle();
  auto archive = Archive::Open({Engine::Sqlite, path});
  const auto disturbed = archive->UnassignedReadings();
  ASSERT_EQ(disturbed.size(), 1u);
  EXPECT_EQ(disturbed[0].verdict, kelvo::Verdict::WrongLength);
  EXPECT_EQ(*archive->Raw(disturbed[0].id), cut);
  EXPECT_TRUE(form_->Label1->isVisible());  // ZAKŁÓCONA TRANSMISJA, as ever
  attached.link->Window()->SelectUnassigned();
  attached.link->Window()->Settle();
  EXPECT_EQ(attached.link->Window()->Readings->topLevelItemCount(), 1);
}

// Started in a folder it cannot write: the report files fail, the reading is
// archived all the same and the list shows it.
TEST_F(ArchiveMenu, ReadingInAFolderThatCannotBeWrittenIsArchivedAndListed) {
  const std::string path = (dir_.Path() / "archive.sqlite").string();
  ArchiveAttachment attached = AttachArchive(*form_, QString::fromStdString(path));
  const auto readOnly = dir_.Path() / "ro";
  std::filesystem::create_directories(readOnly);
  ASSERT_EQ(::mount("tmpfs", readOnly.c_str(), "tmpfs", MS_RDONLY, "size=64k"), 0)
      << "mount needs root";
  std::filesystem::current_path(readOnly);
  ChooseModel(2);
  kelvo::PanelRing ring(121, 9);
  ring.AddEvents(60);
  const std::vector<kelvo::Byte> dump = ring.Dump(true);
  Receive(dump);
  attached.link->Settle();
  std::filesystem::current_path(cwd_.Path());
  ::umount2(readOnly.c_str(), MNT_DETACH);

  EXPECT_TRUE(form_->Label14->isVisible());  // the report's failure, in red
  ASSERT_EQ(form_->RichEdit1->Count(), 2 + 60 + 1);
  kelvo::Reading reading = kelvo::DecodeDump(dump, kelvo::PanelModel::Kelvo7300);
  std::vector<std::string> expected;
  kelvo::CopyReportLines(kelvo::ReportText(reading), expected);
  EXPECT_EQ(form_->RichEdit1->Lines(), expected);
  auto archive = Archive::Open({Engine::Sqlite, path});
  const auto readings = archive->UnassignedReadings();
  ASSERT_EQ(readings.size(), 1u);
  EXPECT_EQ(*archive->Raw(readings[0].id), dump);
  EXPECT_TRUE(attached.bar->isVisible());
  EXPECT_EQ(attached.bar->ReadingId(), readings[0].id);
}

// The archive's folder read-only and the spool's disk full: the reading is
// kept nowhere but in memory and its copy under $XDG_RUNTIME_DIR. The bar
// says so in red, wrapped to the window's width, whose width stays; once
// the archive is writable again "Zapisz ponownie" stores it.
TEST_F(ArchiveMenu, AReadingNotKeptIsSaidWithinTheWindowAndZapiszPonownieArchivesIt) {
  const auto readOnly = dir_.Path() / "ro";
  const auto state = dir_.Path() / "state";
  std::filesystem::create_directories(readOnly);
  std::filesystem::create_directories(state);
  ASSERT_EQ(::mount("tmpfs", readOnly.c_str(), "tmpfs", MS_RDONLY, "size=4m"), 0)
      << "mount needs root";
  struct Unmount {
    std::vector<std::filesystem::path> at;
    ~Unmount() {
      for (const auto& p : at) ::umount2(p.c_str(), MNT_DETACH);
      unsetenv("XDG_RUNTIME_DIR");
    }
  } unmount{{readOnly}};
  ASSERT_EQ(::mount("tmpfs", state.c_str(), "tmpfs", 0, "size=128k"), 0);
  unmount.at.push_back(state);
  std::filesystem::create_directories(state / "kelvo" / "spool");
  {
    std::ofstream filler(state / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size())) {
    }
  }
  setenv("XDG_RUNTIME_DIR", (dir_.Path() / "runtime").c_str(), 1);
  const std::string path = (readOnly / "archive.sqlite").string();
  ArchiveAttachment attached = AttachArchive(*form_, QString::fromStdString(path));
  ASSERT_TRUE(attached.link);
  attached.link->SetRetryInterval(std::chrono::hours(1));  // the button, not the timer
  const int width = form_->width();
  ChooseModel(2);
  kelvo::PanelRing ring(121, 12);
  ring.AddEvents(70);
  const std::vector<kelvo::Byte> dump = ring.Dump(true);
  Receive(dump);
  attached.link->Settle();
  RunFor(20);  // the bar placed for its new text

  QLabel* message = attached.bar->Message;
  EXPECT_TRUE(message->text().startsWith(
      QStringLiteral("Odczyt NIE został zachowany: brak uprawnień do zapisu, brak miejsca na "
                     "dysku; kopia: ") +
      QString::fromStdString((dir_.Path() / "runtime" / "kelvo" / "kelvo-unsaved-").string())))
      << message->text().toStdString();
  EXPECT_TRUE(message->styleSheet().contains(QStringLiteral("red")));
  EXPECT_TRUE(attached.bar->Retry->isVisible());
  // All of it shows, inside the window, which keeps its width.
  EXPECT_EQ(form_->width(), width);
  const QRect bar = attached.bar->geometry();
  EXPECT_LE(bar.right(), form_->centralWidget()->width());
  EXPECT_LE(bar.bottom(), form_->centralWidget()->height());
  EXPECT_LE(message->geometry().right(), attached.bar->Retry->geometry().left());
  EXPECT_GE(message->height(), message->heightForWidth(message->width()));
  EXPECT_GT(message->height(), message->fontMetrics().height());  // on more than one line
  if (const char* shot = std::getenv("KELVO_SCREENSHOT")) form_->grab().save(shot);

  ASSERT_EQ(::mount("tmpfs", readOnly.c_str(), "tmpfs", MS_REMOUNT, "size=4m"), 0);
  attached.bar->Retry->click();
  attached.link->Settle();
  EXPECT_EQ(message->text(), QStringLiteral("Odczyty z kolejki trafiły do archiwum: 1"));
  EXPECT_FALSE(message->styleSheet().contains(QStringLiteral("red")));
  EXPECT_FALSE(attached.bar->Retry->isVisible());
  auto archive = Archive::Open({Engine::Sqlite, path});
  const auto readings = archive->UnassignedReadings();
  ASSERT_EQ(readings.size(), 1u);
  EXPECT_EQ(*archive->Raw(readings[0].id), dump);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path() / "runtime" / "kelvo"));
}

// Two readings of one panel: the first is named by hand, the second goes on
// with its history and is filed there by itself. The line under the bar
// says what is open there (zones switched off: in red); "szczegóły" opens
// the archive at the panel; "Zmień…" files the reading elsewhere.
TEST_F(ArchiveMenu, AReadingThatContinuesAPanelIsFiledByItselfAndSaysWhatIsOpenThere) {
  const std::string path = (dir_.Path() / "archive.sqlite").string();
  ArchiveAttachment attached = AttachArchive(*form_, QString::fromStdString(path));
  ASSERT_TRUE(attached.link);
  PanelNameBar& bar = *attached.bar;
  ChooseModel(0);  // KELVO 7100
  kelvo::DumpOptions options;
  // USZKODZENIE 1 and 2 strefy, OBSŁUGA OBECNA, WYŁĄCZENIE strefy 1 and 2.
  options.firstCode = 3;
  options.events = 5;
  Receive(kelvo::BuildDump(options));
  attached.link->Settle();
  ASSERT_TRUE(bar.isVisible());
  EXPECT_TRUE(bar.Name->isVisible());  // a panel never read: its name is asked for
  EXPECT_FALSE(bar.Change->isVisible());
  EXPECT_FALSE(bar.OpenConditions->isVisible());
  bar.Name->setText(QStringLiteral("Hala sportowa"));
  bar.Save->click();
  attached.link->Settle();
  EXPECT_TRUE(bar.OpenConditions->isVisible());
  EXPECT_TRUE(bar.OpenConditions->text().startsWith(
      QStringLiteral("Otwarte: 2 wyłączenia, 2 uszkodzenia — <a ")));
  EXPECT_TRUE(bar.OpenConditions->styleSheet().contains(QStringLiteral("red")));

  // ... then POTWIERDZENIE, KASOWANIE PAMIĘCI ZDARZEŃ, USZKODZENIE BATERII.
  options.events = 8;
  Receive(kelvo::BuildDump(options));
  attached.link->Settle();
  EXPECT_EQ(bar.Message->text(), QStringLiteral("Dopisano do: Hala sportowa, 3 nowe zdarzenia"));
  EXPECT_FALSE(bar.Name->isVisible());
  EXPECT_TRUE(bar.Change->isVisible());
  EXPECT_TRUE(bar.OpenConditions->text().startsWith(
      QStringLiteral("Otwarte: 2 wyłączenia, 3 uszkodzenia — ")));
  {
    auto archive = Archive::Open({Engine::Sqlite, path});
    EXPECT_EQ(archive->Readings("Hala sportowa").size(), 2u);
    EXPECT_EQ(archive->History("Hala sportowa")->events.size(), 8u);
    EXPECT_TRUE(archive->UnassignedReadings().empty());
  }

  emit bar.OpenConditions->linkActivated(QStringLiteral("panel"));
  attached.link->Settle();
  ASSERT_NE(attached.link->Window(), nullptr);
  EXPECT_TRUE(attached.link->Window()->isVisible());
  ASSERT_NE(attached.link->Window()->Panels->currentItem(), nullptr);
  EXPECT_EQ(attached.link->Window()->Panels->currentItem()->text(0),
            QStringLiteral("Hala sportowa"));
  EXPECT_EQ(attached.link->Window()->History->topLevelItemCount(), 8);

  bar.Change->click();
  EXPECT_TRUE(bar.Name->isVisible());
  EXPECT_EQ(bar.Name->text(), QStringLiteral("Hala sportowa"));
  bar.Name->setText(QStringLiteral("Magazyn"));
  bar.Save->click();
  attached.link->Settle();
  EXPECT_EQ(bar.Message->text(), QStringLiteral("Zapisano w obiekcie Magazyn: 8 nowych zdarzeń"));
  EXPECT_EQ(bar.OpenConditions->toolTip(), QStringLiteral("Magazyn"));
  auto archive = Archive::Open({Engine::Sqlite, path});
  EXPECT_EQ(archive->Readings("Hala sportowa").size(), 1u);
  EXPECT_EQ(archive->History("Hala sportowa")->events.size(), 5u);
  EXPECT_EQ(archive->Readings("Magazyn").size(), 1u);
}

// What the "Obiekt:" bar and the progress bar say belongs to what the list
// shows: after another model is chosen (its saved report in the list), or
// while another reception replaces the list, nothing of the reading before.
TEST_F(ArchiveMenu, TheBarAndTheProgressSpeakOfWhatTheListShows) {
  const std::string path = (dir_.Path() / "archive.sqlite").string();
  ArchiveAttachment attached = AttachArchive(*form_, QString::fromStdString(path));
  ASSERT_TRUE(attached.link);
  PanelNameBar& bar = *attached.bar;
  const auto readAndName = [&](int item, kelvo::PanelRing& ring, const QString& name) {
    ChooseModel(item);
    Receive(ring.Dump(true));
    attached.link->Settle();
    ASSERT_TRUE(bar.isVisible());
    bar.Name->setText(name);
    bar.Save->click();
    attached.link->Settle();
    ASSERT_TRUE(bar.Message->text().contains(name)) << bar.Message->text().toStdString();
  };
  kelvo::PanelRing first(121, 21);
  first.AddEvents(30);
  readAndName(2, first, QStringLiteral("Obiekt A"));  // KELVO 7300
  kelvo::PanelRing second(165, 22);
  second.AddEvents(40);
  readAndName(3, second, QStringLiteral("Obiekt B"));  // KELVO 7400
  EXPECT_EQ(form_->ProgressBar1->value(), form_->ProgressBar1->maximum());

  ChooseModel(2);  // the 7300's saved report in the list: nothing of B
  EXPECT_EQ(form_->RichEdit1->Count(), 2 + 30 + 1);
  EXPECT_TRUE(bar.isHidden()) << bar.Message->text().toStdString();
  EXPECT_EQ(form_->ProgressBar1->value(), 0);

  // A reading of B again, then a disturbed transmission: while it comes
  // and after it, the bar says nothing of B's reading.
  ChooseModel(3);
  second.AddEvents(2);
  Receive(second.Dump(true));
  attached.link->Settle();
  ASSERT_TRUE(bar.isVisible());
  EXPECT_TRUE(bar.Message->text().contains(QStringLiteral("Obiekt B")));
  std::vector<kelvo::Byte> cut = second.Dump(true);
  cut.resize(2000);
  Receive(cut);
  attached.link->Settle();
  EXPECT_TRUE(form_->Label1->isVisible());  // ZAKŁÓCONA TRANSMISJA
  EXPECT_TRUE(bar.isHidden()) << bar.Message->text().toStdString();
}

// Readings earlier runs left in no panel are counted when the archive opens
// (a disturbed one waits for no name); "Archiwum" shows them.
TEST_F(ArchiveMenu, ReadingsInNoPanelAreCountedAtTheStartAndArchiwumShowsThem) {
  const std::string path = (dir_.Path() / "archive.sqlite").string();
  struct Case {
    int complete;
    const char* text;
  };
  for (const Case& c : {Case{1, "1 odczyt bez obiektu —"}, Case{2, "2 odczyty bez obiektu —"},
                        Case{5, "5 odczytów bez obiektu —"}}) {
    SCOPED_TRACE(c.text);
    std::filesystem::remove(path);
    {
      auto archive = Archive::Open({Engine::Sqlite, path});
      for (int i = 0; i <= c.complete; ++i) {
        kelvo::DumpOptions options;
        options.events = 10 + i;
        options.firstCode = 1 + i;
        Capture capture;
        capture.raw = kelvo::BuildDump(options);
        if (i == c.complete) capture.raw.resize(1000);  // and a disturbed one
        capture.model = kelvo::PanelModel::Kelvo7100;
        capture.receivedUtc = TimePoint(std::chrono::hours(24 * 20000 + i));
        capture.device = "/dev/ttyS0";
        capture.programVersion = "kelvo-reader test";
        archive->Store(capture);
      }
    }
    PanelNameBar bar(form_->centralWidget());
    {
      ArchiveLink link({Engine::Sqlite, path}, dir_.Path() / "spool", &bar, form_.get());
      link.Settle();
      EXPECT_EQ(bar.Message->text(), QString::fromUtf8(c.text));
      EXPECT_TRUE(bar.OpenArchive->isVisible());
      EXPECT_FALSE(bar.Name->isVisible());
      bar.OpenArchive->click();
      link.Settle();
      ASSERT_NE(link.Window(), nullptr);
      EXPECT_TRUE(link.Window()->isVisible());
      EXPECT_EQ(link.Window()->Readings->topLevelItemCount(), c.complete + 1);
    }
  }
}

// The bar stands under the list and the progress bar, clear of every
// control of the window's design, inside the window, and follows the list.
TEST_F(ArchiveMenu, ObiektBarStandsUnderTheListClearOfTheWindowsControls) {
  ArchiveAttachment attached =
      AttachArchive(*form_, QString::fromStdString((dir_.Path() / "archive.sqlite").string()));
  NamingProposal proposal;
  proposal.readingId = 1;
  proposal.prefill = "Szpital Miejski, budynek B";
  proposal.suggestions = {{"Szpital Miejski, budynek B", 200, 37}};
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
