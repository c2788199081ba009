// Every window of the program on a 1366×768 screen, as the program opens
// them (kelvo-reader's own start, a pseudo-terminal as COM1): each fits the
// screen's available area, and no control's text is wider than the control,
// in the fonts the package brings and with DejaVu Sans as the only sans font
// (a fresh desktop without Liberation). The windows come back as they were
// left.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QChart>
#include <QFile>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QLegend>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeWidget>

#include <cstdlib>
#include <functional>
#include <string>

#include "archive/archive.h"
#include "event_loop.h"
#include "panelring/panel_ring.h"
#include "platform/list_view.h"
#include "pty_pair.h"
#include "test_files.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/app_settings.h"
#include "ui/archive_window.h"
#include "ui/elided_label.h"
#include "ui/error_box.h"
#include "ui/event_chart_view.h"
#include "ui/help_menu.h"
#include "ui/help_window.h"
#include "ui/panel_name_bar.h"
#include "ui/port_settings_dialog.h"
#include "ui/program.h"
#include "ui/radio_group.h"
#include "url_catcher.h"

namespace {

constexpr int kScreenWidth = 1366;
constexpr int kScreenHeight = 768;

QString Name(const QWidget* w) {
  return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                   : w->objectName();
}

std::string Where(const QRect& r) {
  return QStringLiteral("%1,%2 %3×%4")
      .arg(r.x())
      .arg(r.y())
      .arg(r.width())
      .arg(r.height())
      .toStdString();
}

void ExpectFitsTheScreen(QWidget* window) {
  const QRect available = window->screen()->availableGeometry();
  EXPECT_EQ(available.size(), QSize(kScreenWidth, kScreenHeight));
  EXPECT_TRUE(available.contains(window->frameGeometry()))
      << Name(window).toStdString() << " at " << Where(window->frameGeometry()) << " on "
      << Where(available);
}

// The control is at least as large as its text needs.
void ExpectRoomFor(const QWidget* w, QSize needed, const std::string& what) {
  EXPECT_LE(needed.width(), w->width()) << what;
  EXPECT_LE(needed.height(), w->height()) << what;
}

// Every control of `window` whose text shows (and with `hiddenToo` also the
// hidden ones, which other states show) is at least as large as its text.
void ExpectTextsFit(QWidget* window, bool hiddenToo, const QStringList& skipped = {}) {
  int checked = 0;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (w->window() != window || skipped.contains(w->objectName())) continue;
    if (!hiddenToo && !w->isVisibleTo(window)) continue;
    std::string what = Name(w).toStdString() + " in " + Name(window).toStdString();
    if (auto* elided = qobject_cast<ElidedLabel*>(w)) {
      // Shortened in the middle where it must be, whole in its tooltip.
      EXPECT_EQ(elided->toolTip(), elided->text()) << what;
      EXPECT_LE(elided->sizeHint().height(), elided->height()) << what;
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
      if (label->text().isEmpty() || !label->pixmap().isNull()) continue;
      what += ": " + label->text().toStdString();
      if (label->wordWrap())
        EXPECT_LE(label->heightForWidth(label->width()), label->height()) << what;
      else
        ExpectRoomFor(label, label->sizeHint(), what);
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      if (button->text().isEmpty()) continue;
      ExpectRoomFor(button, button->sizeHint(), what + ": " + button->text().toStdString());
    } else if (auto* box = qobject_cast<QGroupBox*>(w)) {
      ExpectRoomFor(box, box->minimumSizeHint(), what);
    } else {
      continue;
    }
    ++checked;
  }
  EXPECT_GT(checked, 0) << Name(window).toStdString();
}

template <typename T>
T* ShownWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* found = qobject_cast<T*>(w); found != nullptr && found->isVisible()) return found;
  return nullptr;
}

class WindowFit : public testing::Test {
 protected:
  void SetUp() override {
    QSettings().clear();
    QSettings().sync();
    setenv("XDG_STATE_HOME", (dir_.Path() / "state").c_str(), 1);
    SetErrorReporter([this](const QString& text) { errors_.push_back(text.toStdString()); });
  }
  void TearDown() override {
    SetErrorReporter({});
    unsetenv("XDG_STATE_HOME");
    EXPECT_TRUE(errors_.empty()) << errors_.front();
    QSettings().clear();
  }

  // Runs kelvo-reader as the program starts; `inside` works in its windows
  // once the main window is shown, then the main window is closed.
  void RunProgram(const std::function<void(TForm1&)>& inside) {
    bool ran = false;
    QTimer::singleShot(0, [&] {
      ASSERT_TRUE(RunUntil([] { return ShownWindow<TForm1>() != nullptr; }, 5000));
      TForm1& form = *ShownWindow<TForm1>();
      RunFor(50);
      inside(form);
      ran = true;
      form.close();
    });
    QTimer::singleShot(60000, [] { QCoreApplication::exit(99); });
    const std::string reports = (dir_.Path() / "reports").string();
    const std::string archive = (dir_.Path() / "archive.sqlite").string();
    const int status = RunKelvoReader({"kelvo-reader", "--port", "COM1=" + line_.SlavePath(),
                                       "--report-dir", QString::fromStdString(reports), "--archive",
                                       QString::fromStdString(archive)});
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(ran);
  }

  // Opens a modal dialog with `open` and checks it with `check` before it is
  // closed.
  static void InModal(const std::function<void()>& open,
                      const std::function<void(QWidget&)>& check) {
    bool checked = false;
    QTimer::singleShot(0, [&] {
      ASSERT_TRUE(RunUntil([] { return QApplication::activeModalWidget() != nullptr; }, 5000));
      QWidget* dialog = QApplication::activeModalWidget();
      RunFor(50);
      check(*dialog);
      checked = true;
      dialog->close();
    });
    open();
    EXPECT_TRUE(checked);
  }

  static ArchiveWindow* OpenArchive(TForm1& form) {
    form.Archiwum1->trigger();
    if (!RunUntil([] { return ShownWindow<ArchiveWindow>() != nullptr; }, 10000)) return nullptr;
    RunFor(100);
    ShownWindow<ArchiveWindow>()->Settle();
    return ShownWindow<ArchiveWindow>();
  }

  kelvo::test::TempDir dir_;
  PtyPair line_;
  std::vector<std::string> errors_;
};

TEST_F(WindowFit, EveryWindowFitsTheScreenAndEveryTextItsControl) {
  RunProgram([&](TForm1& form) {
    SCOPED_TRACE(QFontInfo(form.font()).family().toStdString());
    // The main window: every label in any state, the selectors, the button.
    ExpectFitsTheScreen(&form);
    ExpectTextsFit(&form, true, {QStringLiteral("Label14"), QStringLiteral("Label17")});
    for (int i = 0; i < form.RadioGroup1->Count(); ++i) {
      QRadioButton* item = form.RadioGroup1->Item(i);
      EXPECT_LE(item->geometry().right(), form.RadioGroup1->contentsRect().right())
          << item->text().toStdString();
    }
    // The list and what stands right of the selectors do not overlap them.
    EXPECT_GT(form.RichEdit1->x(), form.RadioGroup1->geometry().right());
    EXPECT_GT(form.ProgressBar1->x(), form.Button1->geometry().right());
    EXPECT_GT(form.Label16->x(), form.Label8->geometry().right());
    // The saved-file notice with a long report folder: one line, as wide as
    // the window lets it.
    form.RadioGroup1->SetItemIndex(2);
    RunFor(50);
    EXPECT_EQ(form.Label6->y() + form.Label6->height() <= form.centralWidget()->height(), true);
    EXPECT_GE(form.Label6->geometry().right(), form.centralWidget()->width() - 10);

    // The print window.
    form.Drukuj1->trigger();
    RunFor(50);
    auto* form2 = ShownWindow<TForm2>();
    ASSERT_NE(form2, nullptr);
    ExpectFitsTheScreen(form2);
    ExpectTextsFit(form2, false);
    form2->Cancel->click();

    // The port settings.
    InModal([&] { form.findChild<QAction*>(QStringLiteral("UstawieniaPortow1"))->trigger(); },
            [](QWidget& dialog) {
              ExpectFitsTheScreen(&dialog);
              ExpectTextsFit(&dialog, false);
            });

    // "O programie".
    InModal([&] { form.findChild<QAction*>(QStringLiteral("Oprogramie1"))->trigger(); },
            [](QWidget& box) {
              ExpectFitsTheScreen(&box);
              auto* message = qobject_cast<QMessageBox*>(&box);
              ASSERT_NE(message, nullptr);
              EXPECT_TRUE(message->text().contains(QStringLiteral("Folder raportów: ")));
              EXPECT_TRUE(message->text().contains(QStringLiteral("archive.sqlite")));
            });

    // "Instrukcja" (F1): the installed manual, or where a manual not
    // installed is found.
    QAction* manual = form.findChild<QAction*>(QStringLiteral("Instrukcja1"));
    ASSERT_NE(manual, nullptr);
    EXPECT_EQ(manual->shortcut(), QKeySequence(QKeySequence::HelpContents));
    if (QFile::exists(kelvo::ManualPath())) {
      // The manual in the program's own help window, inside the screen.
      manual->trigger();
      auto* help = form.findChild<kelvo::HelpWindow*>();
      ASSERT_TRUE(RunUntil([&] { return help != nullptr && help->isVisible(); }, 5000));
      EXPECT_EQ(help->Browser->source(), QUrl::fromLocalFile(kelvo::ManualPath()));
      ExpectFitsTheScreen(help);
      ExpectTextsFit(help, false);
      help->close();
    } else {
      InModal([&] { manual->trigger(); },
              [](QWidget& box) {
                ExpectFitsTheScreen(&box);
                auto* message = qobject_cast<QMessageBox*>(&box);
                ASSERT_NE(message, nullptr);
                EXPECT_TRUE(message->text().contains(QStringLiteral("man kelvo-reader")));
                EXPECT_TRUE(message->text().contains(kelvo::ManualPath()));
              });
    }

    // The archive window (asked for at 1200×860), its chart's legend whole.
    ArchiveWindow* archive = OpenArchive(form);
    ASSERT_NE(archive, nullptr);
    ExpectFitsTheScreen(archive);
    ExpectTextsFit(archive, false);
    // The "Stan" tab's texts fit as well.
    archive->Views->setCurrentIndex(1);
    RunFor(20);
    ExpectTextsFit(archive, false);
    archive->Views->setCurrentIndex(0);
    RunFor(20);
    // Every category's marker is drawn in the legend (no history is shown,
    // so no bar has these colours), "Inne" last.
    const QImage chart = archive->Chart->grab().toImage();
    for (kelvo::EventCategory category : kelvo::kAllEventCategories) {
      const QRgb colour = CategoryColor(category).rgb();
      bool drawn = false;
      for (int y = 0; y < chart.height() && !drawn; ++y)
        for (int x = chart.width() / 2; x < chart.width() && !drawn; ++x)
          drawn = chart.pixel(x, y) == colour;
      EXPECT_TRUE(drawn) << "no legend entry for " << kelvo::CategoryLabel(category)
                         << " in a chart " << chart.height() << " pixels high";
    }
    archive->close();
  });
}

// An archive of three panels with short names: a KELVO 7100 of 40 events; a
// 7300 read five times, 1,500 events (four-digit counts in the category
// boxes); a 7300 whose memory was cleared after 1,000 events, so that what
// was open before may have ended unseen (rows in italics, "niepewne").
void FillArchive(const std::filesystem::path& path) {
  using namespace kelvo::archive;
  auto archive = Archive::Open({Engine::Sqlite, path.string()});
  int minutes = 0;
  auto store = [&](kelvo::PanelRing& ring, int model, const std::string& panel) {
    Capture c;
    c.raw = ring.Dump(model != 7100);
    c.model = ModelOfNumber(model);
    c.receivedUtc = TimePoint(std::chrono::hours(24 * 20500) + std::chrono::minutes(minutes += 60));
    c.device = "/dev/ttyUSB0";
    c.programVersion = "kelvo-reader test";
    c.panel = panel;
    archive->Store(c);
  };
  kelvo::PanelRing pharmacy(52, 12);
  pharmacy.AddEvents(40);
  store(pharmacy, 7100, "Apteka");
  kelvo::PanelRing hall(121, 21);
  for (int i = 0; i < 24; ++i) {
    hall.AddEvents(500);
    store(hall, 7300, "Hala");
  }
  kelvo::PanelRing school(121, 11);
  for (const int events : {300, 100, 600}) {
    school.AddEvents(events);
    store(school, 7300, "Szkoła nr 3");
  }
  school.Clear();
  school.AddEvents(20);
  store(school, 7300, "Szkoła nr 3");
}

// The archive window as wide as the screen: the panel list shows every
// column of its short names without scrolling sideways, choosing panels
// leaves the splitter where it is, and the state's remarks (why a row is in
// italics) are in view, left of the long event texts.
TEST_F(WindowFit, ArchiveWindowShowsWhatExplainsARowAndKeepsItsSplitter) {
  FillArchive(dir_.Path() / "archive.sqlite");
  RunProgram([&](TForm1& form) {
    ArchiveWindow* archive = OpenArchive(form);
    ASSERT_NE(archive, nullptr);
    const QRect available = archive->screen()->availableGeometry();
    archive->resize(available.width() - (archive->frameGeometry().width() - archive->width()),
                    archive->height());
    RunFor(50);
    ExpectFitsTheScreen(archive);
    auto* split = archive->findChild<QSplitter*>(QStringLiteral("PanelsSplitter"));
    ASSERT_NE(split, nullptr);
    const QList<int> sizes = split->sizes();
    for (const QString& panel :
         {QStringLiteral("Apteka"), QStringLiteral("Hala"), QStringLiteral("Szkoła nr 3")}) {
      SCOPED_TRACE(panel.toStdString());
      ASSERT_TRUE(archive->SelectPanel(panel));
      archive->Settle();
      RunFor(20);
      EXPECT_GT(archive->History->topLevelItemCount(), 0);
      EXPECT_EQ(split->sizes(), sizes);
      QTreeWidget* panels = archive->Panels;
      EXPECT_LE(panels->header()->length(), panels->viewport()->width());
      EXPECT_FALSE(panels->horizontalScrollBar()->isVisible());
    }
    // The state of the panel whose memory was cleared.
    archive->Views->setCurrentIndex(1);
    RunFor(20);
    QTreeWidget* open = archive->OpenConditions;
    int uncertain = 0;
    for (int i = 0; i < open->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* row = open->topLevelItem(i);
      if (!row->font(ArchiveWindow::kOpenKind).italic()) continue;
      ++uncertain;
      EXPECT_TRUE(row->text(ArchiveWindow::kOpenRemarks).contains(QStringLiteral("niepewne")));
    }
    EXPECT_GT(uncertain, 0);
    for (const auto& [list, column] :
         {std::pair{open, int{ArchiveWindow::kOpenRemarks}},
          std::pair{archive->RecurringConditions, int{ArchiveWindow::kRecurringRemarks}}}) {
      SCOPED_TRACE(list->objectName().toStdString());
      QHeaderView* header = list->header();
      const int x = header->sectionViewportPosition(column);
      EXPECT_GE(x, 0);
      EXPECT_LE(x + header->sectionSize(column), list->viewport()->width());
      EXPECT_GE(header->sectionSize(column),
                static_cast<const QAbstractItemView*>(list)->sizeHintForColumn(column));
    }
    archive->close();
  });
}

// A saved-file notice too long for its label loses part of its folder, never
// the sentence before it nor the file's name, and what shows fits the label.
TEST(ElidedNotice, ShortensTheFolderAndKeepsTheSentenceAndTheFile) {
  const QString sentence = QStringLiteral("Zdarzenia zostaly zapisane w zbiorze: ");
  const QString file = QStringLiteral("/kv7300zd.txt");
  const QString text = sentence + QStringLiteral("/home/technik/Dokumenty/KELVO/obiekty") + file;
  const QFontMetrics metrics(QApplication::font());
  const int whole = metrics.horizontalAdvance(text);
  const int ends = metrics.horizontalAdvance(sentence + QStringLiteral("/\u2026") + file);
  for (const int width : {whole, whole - 1, whole - 40, (whole + ends) / 2, ends}) {
    const QString shown = ElidedLabel::Shortened(text, metrics, width);
    EXPECT_LE(metrics.horizontalAdvance(shown), width) << width;
    EXPECT_TRUE(shown.startsWith(sentence + QLatin1Char('/'))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(file)) << shown.toStdString();
    EXPECT_EQ(shown == text, width >= whole) << shown.toStdString();
  }
  // Narrower than the sentence and the file: shortened all the same, within
  // the width; a text without a path is shortened in the middle.
  EXPECT_LE(metrics.horizontalAdvance(ElidedLabel::Shortened(text, metrics, ends / 2)), ends / 2);
  const QString plain = QStringLiteral("Port zamkniety: urzadzenie odlaczone od komputera");
  EXPECT_EQ(ElidedLabel::Shortened(plain, metrics, 120),
            metrics.elidedText(plain, Qt::ElideMiddle, 120));
}

// One family and size throughout the program's own windows: the main
// window, its menus, the "Obiekt:" bar's lines (a red one has a style of its
// own) and the archive window. "Archiwum" stands right after the short text
// it finishes.
TEST_F(WindowFit, OneFontThroughoutTheProgramsOwnWindows) {
  RunProgram([&](TForm1& form) {
    const QFontInfo main(form.font());
    std::vector<std::pair<std::string, QWidget*>> widgets{{"menu bar", form.menuBar()}};
    for (QMenu* menu : form.menuBar()->findChildren<QMenu*>()) widgets.emplace_back("menu", menu);
    auto* bar = form.findChild<PanelNameBar*>();
    ASSERT_NE(bar, nullptr);
    bar->ShowNotice(QStringLiteral("Archiwum niedostępne: próba"), true);
    widgets.emplace_back("the bar's red line", bar->Message);
    widgets.emplace_back("the bar's second line", bar->OpenConditions);
    ArchiveWindow* archive = OpenArchive(form);
    ASSERT_NE(archive, nullptr);
    widgets.emplace_back("archive window", archive);
    widgets.emplace_back("archive panel list", archive->Panels);
    for (QLabel* label : archive->findChildren<QLabel*>())
      widgets.emplace_back("archive label", label);
    for (const auto& [what, widget] : widgets) {
      const QFontInfo info(widget->font());
      EXPECT_EQ(info.family(), main.family()) << what;
      EXPECT_EQ(info.pixelSize(), main.pixelSize()) << what;
    }
    archive->close();

    bar->ShowUnassigned(1);
    RunFor(50);
    ASSERT_TRUE(bar->OpenArchive->isVisible());
    const int textEnd =
        bar->Message->x() + bar->Message->fontMetrics().horizontalAdvance(bar->Message->text());
    EXPECT_LT(bar->OpenArchive->x() - textEnd, 30) << "a gap before Archiwum";
  });
}

TEST_F(WindowFit, WindowsComeBackAsTheyWereLeftInsideTheScreen) {
  QRect mainLeft;
  QList<int> panelsLeft;
  int columnLeft = 0;
  RunProgram([&](TForm1& form) {
    form.setGeometry(QRect(30, 60, 900, 600));
    RunFor(50);
    mainLeft = form.geometry();
    ArchiveWindow* archive = OpenArchive(form);
    ASSERT_NE(archive, nullptr);
    auto* panels = archive->findChild<QSplitter*>(QStringLiteral("PanelsSplitter"));
    ASSERT_NE(panels, nullptr);
    panels->setSizes({300, panels->width() - 300});
    panelsLeft = panels->sizes();
    archive->Panels->header()->resizeSection(0, 333);
    columnLeft = 333;
    archive->close();
  });
  RunProgram([&](TForm1& form) {
    EXPECT_EQ(form.geometry(), mainLeft);
    ArchiveWindow* archive = OpenArchive(form);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->findChild<QSplitter*>(QStringLiteral("PanelsSplitter"))->sizes(),
              panelsLeft);
    // Remembered widths are not fitted to the contents again.
    EXPECT_EQ(archive->Panels->header()->sectionSize(0), columnLeft);
    archive->close();
  });

  // A window left larger than the screen (another computer's monitor)
  // comes back inside it.
  {
    QSettings settings;
    settings.remove(QStringLiteral("windows/main/geometry"));
  }
  RunProgram([&](TForm1& form) {
    form.setGeometry(QRect(-200, -100, 3000, 2000));
    RunFor(20);
  });
  RunProgram([&](TForm1& form) { ExpectFitsTheScreen(&form); });
}

}  // namespace

// One QApplication on a 1366×768 offscreen screen. KELVO_FONTS=dejavu hides
// the Liberation fonts from the program, as on a desktop that lacks them.
int main(int argc, char** argv) {
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  const QString screens = config.filePath(QStringLiteral("screen.json"));
  {
    QFile file(screens);
    if (!file.open(QIODevice::WriteOnly)) return 2;
    file.write(
        QStringLiteral("{\"screens\": [{\"name\": \"KELVO\", \"x\": 0, \"y\": 0, \"width\": %1, "
                       "\"height\": %2, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, "
                       "\"dpr\": 1}]}")
            .arg(kScreenWidth)
            .arg(kScreenHeight)
            .toUtf8());
  }
  qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens).toLocal8Bit());
  const bool dejavu = qgetenv("KELVO_FONTS") == "dejavu";
  if (dejavu) {
    const QString fonts = config.filePath(QStringLiteral("fonts.conf"));
    QFile file(fonts);
    if (!file.open(QIODevice::WriteOnly)) return 2;
    file.write(
        "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
        "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
        "  <selectfont><rejectfont><glob>*Liberation*</glob></rejectfont></selectfont>\n"
        "</fontconfig>\n");
    file.close();
    qputenv("FONTCONFIG_FILE", fonts.toLocal8Bit());
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("kelvo-reader"));
  QApplication::setApplicationDisplayName(QStringLiteral("KELVO"));
  kelvo::PrepareApplication();
  // The fonts the test is about are the ones in use (without DejaVu, a
  // fallback font would draw every letter as a box).
  const QString family = QFontInfo(QFont(QStringLiteral("Liberation Sans"))).family();
  if (!family.startsWith(dejavu ? QStringLiteral("DejaVu") : QStringLiteral("Liberation"))) {
    std::fprintf(stderr, "window_fit_test: the sans font in use is %s\n", qPrintable(family));
    return 2;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
