// The archive window on a real archive (an SQLite file in a temporary folder,
// or a scratch database on the PostgreSQL server of pg_virtualenv), filled
// through the archive interface, shown headless.

#include "ui/archive_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <cstdlib>
#include <span>
#include <string>

#include "archive_fixture.h"
#include "capture/naming.h"
#include "common/codepage.h"
#include "event_loop.h"
#include "panelring/panel_ring.h"
#include "presentation/archive_texts.h"
#include "presentation/history_format.h"
#include "record_dump.h"
#include "ui/window_memory.h"

using kelvo::presentation::GapRowText;

namespace kelvo::archive {
namespace {

// Gives a time the stated number of minutes after midnight UTC on 10 February 2026: At(60) is
// 01:00 that day and At(24 * 60) is the first minute of 11 February. The tests use it to fix the
// order in which readings were received.
TimePoint At(int minutes) {
  return TimePoint(std::chrono::sys_days(std::chrono::year{2026} / 2 / 10).time_since_epoch() +
                   std::chrono::minutes(minutes));
}

// Wraps a dump as a reading received at At(minutes). Leaving out the panel matters: such a reading
// is stored without an owner and shows up among the unassigned ones, while a named one goes into
// that panel's history.
Capture CaptureOf(std::vector<Byte> raw, int model, int minutes,
                  std::optional<std::string> panel = std::nullopt) {
  Capture c;
  // The bytes came in by value, so this move empties the function's own parameter; a caller that
  // passes a named vector, as Fill does with unassignedRaw_, keeps its contents.
  c.raw = std::move(raw);
  c.model = ModelOfNumber(model);
  c.receivedUtc = At(minutes);
  c.device = "/dev/ttyUSB0";
  c.programVersion = "kelvo-reader test";
  c.panel = std::move(panel);
  return c;
}

// Reads one column of the top-level rows in their present order, so after a sort it returns the
// sorted order. Hidden rows are included.
std::vector<QString> Column(QTreeWidget* list, int column) {
  std::vector<QString> texts;
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    texts.push_back(list->topLevelItem(i)->text(column));
  return texts;
}

// Finds the first row whose text in the column matches exactly, hidden rows included, or null when
// there is none. The list keeps ownership of the item. Tests that use the result without a check
// rely on the row being there.
QTreeWidgetItem* Row(QTreeWidget* list, int column, const QString& text) {
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->text(column) == text) return list->topLevelItem(i);
  return nullptr;
}

// Gap rows carry the word "gap" in the second user role of column 0. A row without that data
// yields an empty string and so counts as an event. The row must not be null.
bool IsGap(const QTreeWidgetItem* row) {
  return row->data(0, Qt::UserRole + 1).toString() == QLatin1String("gap");
}

// Each test runs once for every engine given at the end of the file, with GetParam() naming the
// engine. Open() may be called more than once in a test: a second archive from it acts as another
// program working on the same data.
class ArchiveWindowTest : public test::ArchiveTest {
 protected:
  // One panel read four times: 300 events; 100 more; 600 more (the ring went
  // round: overflow); memory cleared and 20 new (discontinuity). Another
  // panel of another model, and one reading nobody named yet.
  void Fill(Archive& archive) {
    // Rings made with 121 are stored as model 7300 throughout these tests, and rings made with 52
    // as model 7100; keep the two together when adding a reading.
    PanelRing ring(121, 11);
    ring.AddEvents(300);
    archive.Store(CaptureOf(ring.Dump(true), 7300, 0, "Szpital Miejski, budynek B"));
    // The ring lives on between the dumps, so this one repeats events of the first. The archive
    // joins the two on that overlap and counts 100 new events here, not 400.
    ring.AddEvents(100);
    archive.Store(CaptureOf(ring.Dump(true), 7300, 60, "Szpital Miejski, budynek B"));
    ring.AddEvents(600);
    archive.Store(CaptureOf(ring.Dump(true), 7300, 120, "Szpital Miejski, budynek B"));
    ring.Clear();
    // The cleared memory holds these 20 events and nothing from before, so the reading has no
    // overlap with the last one; this is what makes the discontinuity.
    ring.AddEvents(20);
    archive.Store(CaptureOf(ring.Dump(true), 7300, 180, "Szpital Miejski, budynek B"));

    PanelRing other(52, 12);
    other.AddEvents(40);
    // The quotes, the semicolon and the Polish letters are there to be carried through unchanged;
    // the search test also finds this panel by "lodz".
    archive.Store(CaptureOf(other.Dump(), 7100, 30, "Apteka \"Pod Różą\"; Łódź"));

    PanelRing loose(121, 13);
    loose.AddEvents(70);
    // The bytes are kept so that the report test can work out the expected report from the very
    // reading the archive was given.
    unassignedRaw_ = loose.Dump(true);
    unassigned_ = archive.Store(CaptureOf(unassignedRaw_, 7300, 240)).readingId;
  }

  // The dump of the reading without a panel, as Fill stored it; empty until Fill has run.
  std::vector<Byte> unassignedRaw_;
  // The archive's id of that same reading. It stays 0 until Fill has run, so a test that selects
  // or looks up the reading must call Fill first.
  std::int64_t unassigned_ = 0;
};

TEST_P(ArchiveWindowTest, PanelsWithTheUnassignedEntryOnTopInEitherOrder) {
  auto archive = Open();
  Fill(*archive);
  ArchiveWindow window(*archive);
  // The window is built on an archive that is already filled, and Settle comes before the first
  // look at its lists. The tests repeat it after choosing a panel or pressing a button, before
  // they check the result.
  window.Settle();
  window.show();

  const auto names = Column(window.Panels, ArchiveWindow::kPanelName);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], ArchiveWindow::UnassignedTitle());
  EXPECT_EQ(names[1], QStringLiteral("Apteka \"Pod Różą\"; Łódź"));
  EXPECT_EQ(names[2], QStringLiteral("Szpital Miejski, budynek B"));

  // The figures are the archive's: readings and history events per panel.
  const auto hospital = archive->FindPanel("Szpital Miejski, budynek B");
  // The expected number of events is asked of the archive rather than worked out from what Fill
  // added, so the check compares the window with its source.
  ASSERT_TRUE(hospital);
  QTreeWidgetItem* row = Row(window.Panels, 0, QStringLiteral("Szpital Miejski, budynek B"));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->text(ArchiveWindow::kPanelModel), QStringLiteral("KELVO 7300"));
  EXPECT_EQ(row->text(ArchiveWindow::kPanelReadings), QStringLiteral("4"));
  EXPECT_EQ(row->text(ArchiveWindow::kPanelEvents), QString::number(hospital->events));
  // The time of the last reading is checked for being there, not for its wording.
  EXPECT_FALSE(row->text(ArchiveWindow::kPanelLast).isEmpty());
  EXPECT_EQ(
      Row(window.Panels, 0, ArchiveWindow::UnassignedTitle())->text(ArchiveWindow::kPanelReadings),
      QStringLiteral("1"));

  // Sorted by name descending, and by events: the unassigned entry stays on top.
  window.Panels->sortByColumn(ArchiveWindow::kPanelName, Qt::DescendingOrder);
  // An ordinary sort would move this entry with its text or its figures, so the window has to keep
  // it first whatever the column and direction. The panels below it do change places, which shows
  // that the sort took effect.
  EXPECT_EQ(Column(window.Panels, 0)[0], ArchiveWindow::UnassignedTitle());
  EXPECT_EQ(Column(window.Panels, 0)[1], QStringLiteral("Szpital Miejski, budynek B"));
  // The pharmacy's 40 events must come before the hospital's far larger count. Figures compared as
  // text would go wrong here: "1020" sorts before "40".
  window.Panels->sortByColumn(ArchiveWindow::kPanelEvents, Qt::AscendingOrder);
  EXPECT_EQ(Column(window.Panels, 0)[0], ArchiveWindow::UnassignedTitle());
  EXPECT_EQ(Column(window.Panels, 0)[1], QStringLiteral("Apteka \"Pod Różą\"; Łódź"));
}

TEST_P(ArchiveWindowTest, SearchFieldIgnoresCaseAndPolishLetters) {
  auto archive = Open();
  Fill(*archive);
  ArchiveWindow window(*archive);
  window.Settle();
  struct Case {
    // The typed text, with whether the pharmacy and the hospital should stay in view.
    const char* typed;
    bool pharmacy, hospital;
  };
  // "SZPITAL" tests the case, and "lodz" must match "Łódź" with three of its letters reduced to
  // plain ones. "różą" must still match as typed, so the search text and the name have to be
  // reduced alike. An empty field shows both panels again.
  for (const Case& c :
       {Case{"", true, true}, Case{"SZPITAL", false, true}, Case{"lodz", true, false},
        Case{"różą", true, false}, Case{"nic takiego", false, false}}) {
    SCOPED_TRACE(c.typed);
    window.Search->setText(QString::fromUtf8(c.typed));
    // A panel that does not match is hidden, not removed, so Row still finds it and the result can
    // be used without a null check.
    EXPECT_EQ(!Row(window.Panels, 0, QStringLiteral("Apteka \"Pod Różą\"; Łódź"))->isHidden(),
              c.pharmacy);
    EXPECT_EQ(!Row(window.Panels, 0, QStringLiteral("Szpital Miejski, budynek B"))->isHidden(),
              c.hospital);
    // The unassigned entry stays in view even when nothing matches, since the search is for
    // panels' names.
    EXPECT_FALSE(Row(window.Panels, 0, ArchiveWindow::UnassignedTitle())->isHidden());
  }
}

TEST_P(ArchiveWindowTest, HistoryListsEveryEventNewestFirstWithColouredGapRows) {
  auto archive = Open();
  Fill(*archive);
  ArchiveWindow window(*archive);
  window.Settle();
  ASSERT_TRUE(window.SelectPanel(QStringLiteral("Szpital Miejski, budynek B")));
  window.Settle();

  const auto history = archive->History("Szpital Miejski, budynek B");
  ASSERT_TRUE(history);
  ASSERT_EQ(history->gaps.size(), 2u);
  QTreeWidget* list = window.History;
  // Each gap takes a row of its own among the events, so every index below the first gap is
  // shifted by the gap rows above it.
  ASSERT_EQ(static_cast<std::size_t>(list->topLevelItemCount()),
            history->events.size() + history->gaps.size());

  // Newest first: the 20 events after the memory was cleared, then the
  // discontinuity, and further down the overflow where the ring went round.
  const std::size_t total = history->events.size();
  // Events are numbered from 1 in the order of the history, so the newest, in row 0, carries the
  // total as its number.
  EXPECT_EQ(list->topLevelItem(0)->text(ArchiveWindow::kHistorySeq), QString::number(total));
  // The expected stamp and text come from the same presentation code that decodes an event for
  // display, with the panel's model as the key to its meaning.
  const presentation::EventView newest = presentation::ViewOf(7300, history->events.back().key);
  EXPECT_EQ(list->topLevelItem(0)->text(ArchiveWindow::kHistoryStamp),
            QString::fromStdString(newest.stamp));
  EXPECT_EQ(list->topLevelItem(0)->text(ArchiveWindow::kHistoryText),
            QString::fromStdString(newest.text));
  // Rows 0 to 19 are the 20 events added after the memory was cleared, so the gap row is number 20
  // and the next older event follows in row 21.
  QTreeWidgetItem* discontinuity = list->topLevelItem(20);
  ASSERT_TRUE(IsGap(discontinuity));
  EXPECT_EQ(discontinuity->text(ArchiveWindow::kHistoryText),
            QString::fromStdString(GapRowText(GapKind::Discontinuity)));
  EXPECT_EQ(list->topLevelItem(21)->text(ArchiveWindow::kHistorySeq), QString::number(total - 20));
  // Gaps are kept oldest first, so index 0 is the overflow. Above its row stand the events newer
  // than afterSeq and the discontinuity's row, which gives total - afterSeq + 1. With a total of
  // 1020 and afterSeq 400, that is 620 events and one gap: the overflow is row 621, and event 400
  // is row 622.
  const std::size_t overflowAfter = history->gaps[0].afterSeq;
  QTreeWidgetItem* overflow = list->topLevelItem(static_cast<int>(total - overflowAfter + 1));
  ASSERT_TRUE(IsGap(overflow));
  EXPECT_EQ(overflow->text(ArchiveWindow::kHistoryText),
            QString::fromStdString(GapRowText(GapKind::Overflow)));
  EXPECT_EQ(list->topLevelItem(static_cast<int>(total - overflowAfter + 2))
                ->text(ArchiveWindow::kHistorySeq),
            QString::number(overflowAfter));

  // Gap rows stand out from the event rows.
  const QTreeWidgetItem* event = list->topLevelItem(0);
  EXPECT_NE(overflow->background(0).color(), event->background(0).color());
  EXPECT_NE(overflow->foreground(2).color(), event->foreground(2).color());
  // The colour alone would not prove a painted row: a brush nobody set has a colour too, but no
  // fill pattern.
  EXPECT_EQ(overflow->background(0).style(), Qt::SolidPattern);

  // Its readings: newest first, with the events each brought.
  ASSERT_EQ(window.Readings->topLevelItemCount(), 4);
  EXPECT_EQ(window.Readings->topLevelItem(0)->text(ArchiveWindow::kReadingEvents),
            QStringLiteral("20"));
  EXPECT_EQ(window.Readings->topLevelItem(0)->text(ArchiveWindow::kReadingNew),
            QStringLiteral("20"));
  EXPECT_EQ(window.Readings->topLevelItem(2)->text(ArchiveWindow::kReadingNew),
            QStringLiteral("100"));
  EXPECT_EQ(window.Readings->topLevelItem(3)->text(ArchiveWindow::kReadingEvents),
            QStringLiteral("300"));
  EXPECT_EQ(window.Readings->topLevelItem(3)->text(ArchiveWindow::kReadingVerdict),
            QStringLiteral("poprawny"));
  EXPECT_EQ(window.Readings->topLevelItem(3)->text(ArchiveWindow::kReadingDevice),
            QStringLiteral("/dev/ttyUSB0"));
}

// Widths saved while the numbers were short come back, but never narrower
// than what the columns hold now (event 1,020 of a panel, not "1…").
TEST_P(ArchiveWindowTest, RestoredColumnWidthsNeverHideWhatTheColumnsHold) {
  auto archive = Open();
  Fill(*archive);
  // The engine's name is part of the key, so the runs for different engines do not restore each
  // other's widths.
  const QString key =
      QStringLiteral("archive-widths-") + QString::fromStdString(test::EngineName(GetParam()));
  // Removes what an earlier run may have left, since widths saved then would be restored by the
  // first window. The same call at the end leaves the settings as they were found.
  QSettings().remove(QStringLiteral("windows/") + key);
  {
    // The first window lives in a block of its own: it must be closed, and its widths saved,
    // before the second one asks for them under the same key.
    ArchiveWindow window(*archive);
    window.Settle();
    kelvo::RememberWindow(&window, key);
    window.show();
    // Widths far too small for the numbers, set after show() so that they are what the window has
    // when it closes.
    window.History->header()->resizeSection(ArchiveWindow::kHistorySeq, 21);
    window.Readings->header()->resizeSection(ArchiveWindow::kReadingEvents, 12);
    window.close();
  }
  ArchiveWindow window(*archive);
  window.Settle();
  kelvo::RememberWindow(&window, key);
  window.show();
  ASSERT_TRUE(window.SelectPanel(QStringLiteral("Szpital Miejski, budynek B")));
  window.Settle();
  // int{...} gives both pairs the same type, which the braced list in this loop needs.
  for (const auto& [list, column] :
       {std::pair{window.History, int{ArchiveWindow::kHistorySeq}},
        std::pair{window.Readings, int{ArchiveWindow::kReadingEvents}}}) {
    // The cast is needed because QTreeView makes sizeHintForColumn protected, while its base class
    // QAbstractItemView has it public. The call still reaches the tree's own version.
    EXPECT_GE(list->columnWidth(column),
              static_cast<const QAbstractItemView*>(list)->sizeHintForColumn(column))
        << list->objectName().toStdString();
    // 21 is the larger of the two widths saved above, so passing it proves for either column that
    // the narrow width was not simply taken over.
    EXPECT_GT(list->columnWidth(column), 21) << list->objectName().toStdString();
  }
  QSettings().remove(QStringLiteral("windows/") + key);
}

TEST_P(ArchiveWindowTest, ReportOfAReadingIsTheSavedReportFileShownAsText) {
  auto archive = Open();
  Fill(*archive);
  ArchiveWindow window(*archive);
  window.Settle();
  window.SelectUnassigned();
  window.Settle();
  ASSERT_EQ(window.Readings->topLevelItemCount(), 1);
  // Choosing the unassigned entry lists its readings but selects none, and without a selected
  // reading there is no report to show.
  EXPECT_FALSE(window.ShowReportButton->isEnabled());
  ASSERT_TRUE(window.SelectReading(unassigned_));
  window.Settle();
  EXPECT_TRUE(window.ShowReportButton->isEnabled());
  window.ShowReportButton->click();
  window.Settle();

  ASSERT_TRUE(window.Report->isVisible());
  // The expected text starts from the file's bytes, made from the stored dump, so the window and
  // the saved report cannot differ unnoticed.
  const auto file = presentation::ReportFileBytes(unassignedRaw_, 7300);
  ASSERT_TRUE(file);
  // The report file is in code page 1250 with CRLF line ends, while the text widget returns
  // Unicode with plain line feeds; both have to be converted before the comparison.
  QString expected = QString::fromStdString(Cp1250ToUtf8(*file));
  expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  expected.chop(1);  // the last line's end
  EXPECT_EQ(window.ReportText->toPlainText(), expected);
  EXPECT_TRUE(window.ReportText->toPlainText().contains(QStringLiteral("KELVO 7300")));
  // A block is one line of the text: the 70 events of the reading take a line each, and three more
  // lines surround them.
  EXPECT_EQ(window.ReportText->document()->blockCount(), 2 + 70 + 1);
}

TEST_P(ArchiveWindowTest, DisturbedReadingsAreListedButHaveNoReport) {
  auto archive = Open();
  PanelRing ring(121, 14);
  ring.AddEvents(30);
  std::vector<Byte> cut = ring.Dump(true);
  // Shortening the dump gives it a wrong length, which is the verdict expected in row 1.
  cut.resize(3000);
  std::vector<Byte> badSum = ring.Dump(true);
  // XOR with a value other than zero is certain to change the byte, whatever it was. The length
  // stays right, so the verdict has to come from the checksum.
  badSum.back() ^= 0x5A;
  archive->Store(CaptureOf(cut, 7300, 0));
  // Received five minutes after the cut one, so it stands in row 0 of a list that runs from the
  // newest.
  const auto bad = archive->Store(CaptureOf(badSum, 7300, 5)).readingId;
  ArchiveWindow window(*archive);
  window.Settle();
  window.SelectUnassigned();
  window.Settle();
  ASSERT_EQ(window.Readings->topLevelItemCount(), 2);
  EXPECT_EQ(window.Readings->topLevelItem(0)->text(ArchiveWindow::kReadingVerdict),
            QStringLiteral("zła suma kontrolna"));
  EXPECT_EQ(window.Readings->topLevelItem(1)->text(ArchiveWindow::kReadingVerdict),
            QStringLiteral("zła długość"));
  ASSERT_TRUE(window.SelectReading(bad));
  window.Settle();
  window.ShowReportButton->click();
  window.Settle();
  // The click must leave the report closed and explain itself in the notice instead: disturbed
  // readings are kept and listed, but not turned into a report.
  EXPECT_FALSE(window.Report->isVisible());
  EXPECT_TRUE(window.Notice->text().contains(QStringLiteral("zakłócony")));
  EXPECT_TRUE(window.Notice->styleSheet().contains(QStringLiteral("red")));
}

TEST_P(ArchiveWindowTest, MovingAReadingAssignsItAndTheHistoryFollows) {
  auto archive = Open();
  Fill(*archive);
  ArchiveWindow window(*archive);
  window.Settle();
  QStringList offered;
  QString answer = QStringLiteral("Apteka \"Pod Różą\"; Łódź");  // a KELVO 7100
  // Takes the place of the dialog that asks for a panel. It notes the names on offer and reads
  // `answer` at the moment of the click, so assigning a new value to it changes what the next move
  // is told.
  window.SetAskPanel([&](QWidget*, const QStringList& names, const QString&) {
    offered = names;
    return std::optional<QString>(answer);
  });
  window.SelectUnassigned();
  window.Settle();
  ASSERT_TRUE(window.SelectReading(unassigned_));
  window.Settle();

  // A panel of another model is refused, in red; nothing moves.
  window.MoveButton->click();
  window.Settle();
  // The pharmacy is not offered, being of another model. Its name can still be given as the
  // answer, so the move itself has to check the model as well.
  EXPECT_EQ(offered, QStringList{QStringLiteral("Szpital Miejski, budynek B")});
  EXPECT_TRUE(window.Notice->styleSheet().contains(QStringLiteral("red")));
  EXPECT_TRUE(window.Notice->text().contains(QStringLiteral("KELVO 7100")));
  EXPECT_EQ(archive->UnassignedReadings().size(), 1u);

  // A new panel's name: the reading goes there and the window follows it.
  answer = QStringLiteral("Szkoła nr 3");
  window.MoveButton->click();
  window.Settle();
  EXPECT_TRUE(archive->UnassignedReadings().empty());
  // The reading keeps its id when it moves, so it can be looked up again and asked for its new
  // panel.
  const auto moved = archive->FindReading(unassigned_);
  ASSERT_TRUE(moved && moved->panel);
  EXPECT_EQ(*moved->panel, "Szkoła nr 3");
  EXPECT_FALSE(window.Notice->styleSheet().contains(QStringLiteral("red")));
  EXPECT_EQ(window.Notice->text(),
            QStringLiteral("Zapisano w obiekcie Szkoła nr 3: 70 nowych zdarzeń"));
  ASSERT_NE(Row(window.Panels, 0, QStringLiteral("Szkoła nr 3")), nullptr);
  EXPECT_TRUE(Row(window.Panels, 0, QStringLiteral("Szkoła nr 3"))->isSelected());
  // 70 rows for 70 events: the first reading of a new panel has nothing before it, so there is no
  // gap row.
  EXPECT_EQ(window.History->topLevelItemCount(), 70);
  EXPECT_EQ(
      Row(window.Panels, 0, ArchiveWindow::UnassignedTitle())->text(ArchiveWindow::kPanelReadings),
      QStringLiteral("0"));
}

// Every panel with its readings' ids, and the log's length.
std::string PanelsAndReadings(Archive& archive) {
  // The log's length is part of the text, so a change that leaves names and readings alike, such
  // as one made and undone, still makes two results differ.
  std::string s = std::to_string(archive.Changes().size()) + " changes;";
  // The ids are written in the order the archive returns them, so equal strings mean the same
  // panels with the same readings in the same order.
  for (const PanelInfo& p : archive.Panels()) {
    s += p.name + ":";
    for (const ReadingInfo& r : archive.Readings(p.name)) s += std::to_string(r.id) + ",";
    s += ";";
  }
  return s;
}

// Answers the merge's confirmation once it shows, with "Połącz" or
// "Anuluj"; its text is kept in `text`. `first`, when given, is done while
// the question is open (another program's change meanwhile).
void AnswerMerge(bool merge, QString* text, std::function<void()> first = {}) {
  // Has to be called before the click that brings up the question: that click does not return
  // until the box is answered, so the answer must come from a timer running inside the box's own
  // event loop. Call it when a merge question is sure to follow, as the timer stops once it has
  // found one. `text` must live until then.
  auto* poll = new QTimer;
  poll->setInterval(10);
  QObject::connect(poll, &QTimer::timeout, [poll, merge, text, first] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // Until the merge's own box is the active modal window the tick does nothing, and the next one
    // looks again 10 ms later. The object name tells it from other message boxes.
    if (box == nullptr || box->objectName() != QLatin1String("ConfirmMerge")) return;
    // Stopped before anything else, so that no further tick can handle the same box while `first`
    // is running.
    poll->stop();
    poll->deleteLater();
    // Runs before the button is pressed, so the other program's change is already in the archive
    // when the merge is carried out.
    if (first) first();
    *text = box->text() + QLatin1Char('\n') + box->informativeText();
    // The buttons are found by object name, which does not depend on their Polish captions.
    box->findChild<QPushButton*>(merge ? QStringLiteral("Merge") : QStringLiteral("Cancel"))
        ->click();
  });
  poll->start();
}

TEST_P(ArchiveWindowTest, RenamingOntoAPanelOfTheSameModelAsksAndMerges) {
  auto archive = Open();
  Fill(*archive);
  // A later reading of the hospital's panel filed under a mistyped name.
  const std::string typo = "Szpital miejski, budynek B";
  // The two names differ in the case of one letter, and the archive treats them as two panels.
  // This is the mistake that a merge is meant to put right.
  const std::string right = "Szpital Miejski, budynek B";
  PanelRing ring(121, 14);
  ring.AddEvents(25);
  archive->Store(CaptureOf(ring.Dump(true), 7300, 300, typo));
  // Taken before the merge, as the yardstick for two checks: the merged history must be longer,
  // and after the undo it must be the same as this one.
  const auto rightBefore = archive->History(right);
  ArchiveWindow window(*archive);
  window.Settle();
  window.show();
  QString asked;
  // Notes the name the window passes as the current one and answers with the name of a panel that
  // exists already, which turns the rename into a question about merging.
  window.SetAskName([&](QWidget*, const QString& current) {
    asked = current;
    return std::optional<QString>(QString::fromStdString(right));
  });
  ASSERT_TRUE(window.SelectPanel(QString::fromStdString(typo)));
  window.Settle();
  ASSERT_TRUE(window.RenameButton->isEnabled());

  // Declined: nothing changes.
  QString text;
  AnswerMerge(false, &text);
  window.RenameButton->click();
  window.Settle();
  EXPECT_EQ(asked, QString::fromStdString(typo));
  EXPECT_TRUE(text.contains(
      QStringLiteral("Połączyć obiekt „Szpital miejski, budynek B” z obiektem „Szpital Miejski, "
                     "budynek B”?")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("(1 odczyt)"))) << text.toStdString();
  EXPECT_EQ(archive->Readings(typo).size(), 1u);
  EXPECT_EQ(archive->Readings(right).size(), 4u);
  // The log runs from the newest change, so a front entry that is still the "assign" made by
  // storing the reading shows that declining left no trace.
  EXPECT_EQ(archive->Changes().front().action, "assign");
  EXPECT_TRUE(window.Notice->text().contains(QStringLiteral("Nie połączono")));

  // Accepted: the reading goes to the right panel, whose history is built
  // again; the mistyped panel is kept, empty, and listed no more.
  text.clear();
  ASSERT_TRUE(window.SelectPanel(QString::fromStdString(typo)));
  window.Settle();
  AnswerMerge(true, &text);
  window.RenameButton->click();
  window.Settle();
  EXPECT_FALSE(text.isEmpty());
  EXPECT_TRUE(archive->Readings(typo).empty());
  EXPECT_EQ(archive->Readings(right).size(), 5u);
  // The emptied panel is still found by name in the archive, while the window no longer lists it.
  ASSERT_TRUE(archive->FindPanel(typo));
  EXPECT_EQ(Row(window.Panels, 0, QString::fromStdString(typo)), nullptr);
  ASSERT_NE(Row(window.Panels, 0, QString::fromStdString(right)), nullptr);
  EXPECT_TRUE(Row(window.Panels, 0, QString::fromStdString(right))->isSelected());
  EXPECT_GT(archive->History(right)->events.size(), rightBefore->events.size());
  const ChangeRecord merge = archive->Changes().front();
  EXPECT_EQ(merge.action, "merge");
  EXPECT_EQ(merge.from, typo);
  EXPECT_EQ(merge.into, right);
  // The log entry names the program that made the change, which here is this test's own
  // executable.
  EXPECT_NE(merge.programVersion.find("archive_window_test"), std::string::npos)
      << merge.programVersion;
  EXPECT_TRUE(window.Notice->text().contains(QStringLiteral("Połączono: 1 odczyt")))
      << window.Notice->text().toStdString();
  // The notice gives the change's number, and that number is what Unmerge takes below.
  EXPECT_TRUE(window.Notice->text().contains(QString::number(merge.id)));

  // Undone from the log, both histories are as they were.
  archive->Unmerge(merge.id);
  EXPECT_EQ(archive->Readings(typo).size(), 1u);
  // Both histories are compared in their full JSON form, so a difference in the events, the gaps
  // or the readings that this form shows would fail the test.
  EXPECT_EQ(presentation::FormatHistory(*archive->History(right), presentation::Format::Json),
            presentation::FormatHistory(*rightBefore, presentation::Format::Json));
}

TEST_P(ArchiveWindowTest, RenamingAPanelGivesItTheNewNameAndRefusesAnotherModel) {
  auto archive = Open();
  Fill(*archive);
  ArchiveWindow window(*archive);
  window.Settle();
  window.show();
  QString answer = QStringLiteral("Apteka \"Pod Różą\"; Łódź");  // a KELVO 7100
  // Reads `answer` at each click, so one callback serves both the refused name and the accepted
  // one.
  window.SetAskName([&](QWidget*, const QString&) { return std::optional<QString>(answer); });
  ASSERT_TRUE(window.SelectPanel(QStringLiteral("Szpital Miejski, budynek B")));
  window.Settle();
  window.RenameButton->click();
  window.Settle();
  EXPECT_TRUE(window.Notice->styleSheet().contains(QStringLiteral("red")));
  EXPECT_TRUE(window.Notice->text().contains(QStringLiteral("innego typu")));
  // The refusal must leave the panel findable under its old name.
  EXPECT_TRUE(archive->FindPanel("Szpital Miejski, budynek B"));

  answer = QStringLiteral("Szpital Miejski, budynek B (SOR)");
  window.RenameButton->click();
  window.Settle();
  // The old name is gone and all four readings are under the new one: the panel was renamed, not
  // copied. No question comes up, because nobody else has this name.
  EXPECT_FALSE(archive->FindPanel("Szpital Miejski, budynek B"));
  EXPECT_EQ(archive->Readings("Szpital Miejski, budynek B (SOR)").size(), 4u);
  ASSERT_NE(Row(window.Panels, 0, answer), nullptr);
  EXPECT_TRUE(Row(window.Panels, 0, answer)->isSelected());
  EXPECT_EQ(archive->Changes().front().action, "rename");

  // The unassigned readings' entry has no name to change.
  window.SelectUnassigned();
  window.Settle();
  EXPECT_FALSE(window.RenameButton->isEnabled());
}

// Every refusal of a rename, and of the merge it offers, is told in Polish
// in red, and changes nothing: none of the archive's English words reach the
// notice. Another program's change meanwhile (a second connection) brings
// the refusals a window cannot foresee.
TEST_P(ArchiveWindowTest, EveryRefusalOfARenameOrMergeIsToldInPolish) {
  const std::string typo = "Szpital miejski, budynek B";
  const std::string right = "Szpital Miejski, budynek B";
  const std::string pharmacy = "Apteka \"Pod Różą\"; Łódź";
  // One way for a rename to be refused. The two functions mark the moments when another program
  // steps in; an empty one means that nobody does. The notice is compared in full.
  struct Case {
    const char* name;
    std::string answer;                          // the new name typed
    std::function<void(Archive&)> beforeRename;  // another program, meanwhile
    std::function<void(Archive&)> beforeMerge;   // while the merge is asked about
    std::string notice;
  };
  // The answer decides how far a case gets. A blank name or another model's name is refused at
  // once, and so is the rename of a panel that has meanwhile gone. The last three cases give the
  // name of a panel of the same model, so the merge question appears and its target or source is
  // changed while it is open.
  const std::vector<Case> cases{
      {"blank name",
       "   ",
       {},
       {},
       "Nazwy nie zmieniono: nowa nazwa jest pusta, z samych odstępów albo zawiera niedozwolone "
       "znaki."},
      {"another model",
       pharmacy,
       {},
       {},
       "Obiekt „" + pharmacy +
           "” już istnieje i jest innego typu (KELVO 7100): nazwy nie "
           "zmieniono."},
      {"panel renamed meanwhile",
       "Szpital (SOR)",
       [&](Archive& other) { other.RenamePanel(typo, "Szpital, budynek C"); },
       {},
       "Obiektu „" + typo + "” już nie ma w archiwum."},
      {"readings moved meanwhile",
       right,
       {},
       [&](Archive& other) { other.MergePanels(typo, right); },
       "Nie połączono obiektów: obiekt „" + typo + "” nie ma odczytów: nie ma czego łączyć."},
      {"target renamed meanwhile",
       right,
       {},
       [&](Archive& other) { other.RenamePanel(right, "Szpital, budynek D"); },
       "Nie połączono obiektów: obiektu „" + right + "” nie ma już w archiwum."},
      {"target's name taken by another model meanwhile",
       right,
       {},
       [&](Archive& other) {
         // The order matters: the name has to be given up by the hospital before the pharmacy can
         // take it. Afterwards it belongs to a KELVO 7100, though the question was asked about a
         // 7300.
         other.RenamePanel(right, "Szpital, budynek E");
         other.RenamePanel(pharmacy, right);
       },
       "Nie połączono obiektów: obiekt „" + typo + "” to KELVO 7300, a obiekt „" + right +
           "” to KELVO 7100: połączyć można tylko obiekty jednego typu."},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An archive of its own for each case.
    std::unique_ptr<test::ScratchDatabase> database;
    // The counter gives each case its own file, "1.sqlite" for the first, as the changes one case
    // makes would spoil the next.
    Location where{Engine::Sqlite, (dir_.Path() / (std::to_string(++n) + ".sqlite")).string()};
    if (GetParam() == Engine::Postgresql) {
      // `database` is declared before the archives and the window, so it is destroyed after them,
      // when their connections are closed.
      database = std::make_unique<test::ScratchDatabase>();
      ASSERT_TRUE(database->Created());
      where = {Engine::Postgresql, database->Uri()};
    }
    auto archive = Archive::Open(where);
    // A second connection to the same data: its changes go past the window, which holds the first
    // one.
    auto other = Archive::Open(where);
    Fill(*archive);
    // A later reading of the hospital's panel filed under a mistyped name.
    PanelRing ring(121, 14);
    ring.AddEvents(25);
    archive->Store(CaptureOf(ring.Dump(true), 7300, 300, typo));
    ArchiveWindow window(*archive);
    window.Settle();
    window.show();
    window.SetAskName([&](QWidget*, const QString&) {
      return std::optional<QString>(QString::fromStdString(c.answer));
    });
    ASSERT_TRUE(window.SelectPanel(QString::fromStdString(typo)));
    window.Settle();
    // Comes after the window has listed and selected the panel, so the window goes on with a name
    // that the archive no longer knows.
    if (c.beforeRename) c.beforeRename(*other);
    // Taken after the other program's change, so the comparison at the end covers what the refused
    // rename did and nothing else.
    const std::string before = PanelsAndReadings(*other);
    QString asked;
    // Set up for the cases that reach the merge question; in the others no box appears, and the
    // timer would be left waiting for one.
    if (c.beforeMerge) AnswerMerge(true, &asked, [&] { c.beforeMerge(*other); });
    window.RenameButton->click();
    window.Settle();
    if (c.beforeMerge) {
      EXPECT_FALSE(asked.isEmpty());
    }
    const QString notice = window.Notice->text();
    EXPECT_EQ(notice.toStdString(), c.notice);
    EXPECT_TRUE(window.Notice->styleSheet().contains(QStringLiteral("red")));
    // Words from the archive's own English messages. The exact comparison above covers them
    // already, but this one names the word that slipped through.
    for (const char* english : {"panel", "exists", "there is", "merge", "model", "reading", "name"})
      EXPECT_FALSE(notice.contains(QLatin1String(english))) << english;
    // Nothing changed but what the other program did before the merge.
    if (!c.beforeMerge) {
      EXPECT_EQ(PanelsAndReadings(*other), before);
    }
  }
}

// Moving a reading to a panel that will not take it is told in Polish in
// red, and moves nothing; so is an archive that fails meanwhile.
TEST_P(ArchiveWindowTest, EveryRefusalOfMovingAReadingIsToldInPolish) {
  auto archive = Open();
  Fill(*archive);
  auto other = Open();
  ArchiveWindow window(*archive);
  window.Settle();
  window.show();
  struct Case {
    const char* name;
    std::string answer;
    // Called from within the question for the panel's name, so the change falls between the
    // window's offering of names and its use of the answer.
    std::function<void()> meanwhile;  // another program, before the move
    std::string notice;
  };
  PanelRing small(52, 61);
  small.AddEvents(5);
  // In the last case the panel does not exist when the question is asked. It is created by the
  // other connection with a 7100's reading while the question is open, so the window had no way to
  // know its model beforehand.
  const std::vector<Case> cases{
      {"blank name", "   ", {}, "Podaj nazwę obiektu"},
      {"another model",
       "Apteka \"Pod Różą\"; Łódź",
       {},
       "Obiekt Apteka \"Pod Różą\"; Łódź to KELVO 7100, a odczyt jest z KELVO 7300"},
      {"a new name taken by another model meanwhile", "Szkoła nr 4",
       [&] { other->Store(CaptureOf(small.Dump(), 7100, 500, "Szkoła nr 4")); },
       "Obiekt Szkoła nr 4 to KELVO 7100, a odczyt jest z KELVO 7300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew for each case, as the callback refers to the case of the current round.
    window.SetAskPanel([&](QWidget*, const QStringList&, const QString&) {
      if (c.meanwhile) c.meanwhile();
      return std::optional<QString>(QString::fromStdString(c.answer));
    });
    window.SelectUnassigned();
    window.Settle();
    ASSERT_TRUE(window.SelectReading(unassigned_));
    window.Settle();
    window.MoveButton->click();
    window.Settle();
    const QString notice = window.Notice->text();
    EXPECT_EQ(notice.toStdString(), c.notice);
    EXPECT_TRUE(window.Notice->styleSheet().contains(QStringLiteral("red")));
    for (const char* english : {"panel", "there is", "reading", "name", "model"})
      EXPECT_FALSE(notice.contains(QLatin1String(english))) << english;
    // Besides proving the refusal, this keeps the next round going: it selects the same reading
    // among the unassigned ones again.
    EXPECT_EQ(archive->UnassignedReadings().size(), 1u);
  }
}

TEST_P(ArchiveWindowTest, RefreshShowsReadingsStoredMeanwhileAndKeepsTheSelection) {
  auto archive = Open();
  Fill(*archive);
  ArchiveWindow window(*archive);
  window.Settle();
  ASSERT_TRUE(window.SelectPanel(QStringLiteral("Szpital Miejski, budynek B")));
  window.Settle();
  PanelRing ring(121, 15);
  ring.AddEvents(10);
  // Stored without a panel, so it should raise the unassigned count from 1 to 2 and leave the
  // selected hospital with its four readings.
  archive->Store(CaptureOf(ring.Dump(true), 7300, 400));
  window.Refresh();
  window.Settle();
  EXPECT_TRUE(Row(window.Panels, 0, QStringLiteral("Szpital Miejski, budynek B"))->isSelected());
  EXPECT_EQ(window.Readings->topLevelItemCount(), 4);
  EXPECT_EQ(
      Row(window.Panels, 0, ArchiveWindow::UnassignedTitle())->text(ArchiveWindow::kPanelReadings),
      QStringLiteral("2"));
}

// Readings another program stores while the window is open appear by
// themselves (the selection kept), and "Odśwież" reads the archive again.
TEST_P(ArchiveWindowTest, ReadingsOfAnotherProgramAppearByThemselves) {
  auto archive = Open();
  Fill(*archive);
  ArchiveWindow window(*archive);
  window.Settle();
  window.show();
  ASSERT_TRUE(window.SelectPanel(QStringLiteral("Szpital Miejski, budynek B")));
  window.Settle();
  // The wait lets the window note the archive's state first, so the reading stored next counts as
  // a change.
  RunFor(2000);  // the window has looked at the archive once

  auto other = Open();  // another program's connection
  PanelRing ring(121, 16);
  ring.AddEvents(10);
  other->Store(CaptureOf(ring.Dump(true), 7300, 400, "Biurowiec Zachodni"));
  // Returns as soon as the row is there; 10 seconds is the limit, not the usual wait.
  EXPECT_TRUE(
      RunUntil([&] { return Row(window.Panels, 0, QStringLiteral("Biurowiec Zachodni")); }, 10000))
      << "the new panel did not appear";
  // The lists were read anew without anyone asking, so the panel the user had chosen must still be
  // selected.
  EXPECT_TRUE(Row(window.Panels, 0, QStringLiteral("Szpital Miejski, budynek B"))->isSelected());

  // Hidden, the window leaves the archive alone; the button reads it again.
  window.hide();
  ring.AddEvents(5);
  other->Store(CaptureOf(ring.Dump(true), 7300, 460));
  // Longer than the 2 seconds that were enough for a look while the window was shown, so an
  // unchanged count means that the hidden window did not look.
  RunFor(2500);
  const QString before =
      Row(window.Panels, 0, ArchiveWindow::UnassignedTitle())->text(ArchiveWindow::kPanelReadings);
  EXPECT_EQ(before, QStringLiteral("1"));
  // A button's click() works while its window is hidden, so the reading shows up although the
  // window stays out of sight.
  window.RefreshButton->click();
  window.Settle();
  EXPECT_EQ(
      Row(window.Panels, 0, ArchiveWindow::UnassignedTitle())->text(ArchiveWindow::kPanelReadings),
      QStringLiteral("2"));
}

// The window as the technician sees it, saved as a picture when
// KELVO_SCREENSHOT names a PNG file (the README's picture is made so).
TEST_P(ArchiveWindowTest, Screenshot) {
  const char* path = std::getenv("KELVO_SCREENSHOT");
  // One picture is enough, so the other engine's run is skipped even when the variable is set.
  if (path == nullptr || GetParam() != Engine::Sqlite) GTEST_SKIP() << "KELVO_SCREENSHOT unset";
  auto archive = Open();
  Fill(*archive);
  ArchiveWindow window(*archive);
  window.Settle();
  window.resize(1180, 900);
  window.show();
  ASSERT_TRUE(window.SelectPanel(QStringLiteral("Szpital Miejski, budynek B")));
  window.Settle();
  window.Readings->setCurrentItem(window.Readings->topLevelItem(0));
  // Scrolling first to row 24 and then back to row 14 brings the rows around the discontinuity,
  // which is row 20, into the picture.
  window.History->scrollToItem(window.History->topLevelItem(24));
  window.History->scrollToItem(window.History->topLevelItem(14));
  // Lets the pending layout and scrolling take effect before the window is drawn.
  QApplication::processEvents();
  // Qt chooses the picture's format by the file name's ending, so a name without a known one makes
  // the save fail.
  ASSERT_TRUE(window.grab().save(QString::fromLocal8Bit(path)));
}

// A KELVO 7400 read twice: the first reading a fault of zone 1 that came,
// went and came again; the second a zone disabled, an alarm reset, and a
// fault of zone 2 stamped two days after the reading's receive time.
constexpr kelvo::test::RecordSpec kStation[] = {
    {56, 0x26, 0x02, 0x07, 0x08, 0x00, 0x00},   // 1 USZKODZENIE 1 STREFY
    {184, 0x26, 0x02, 0x07, 0x09, 0x00, 0x00},  // 2 USUNIĘCIE USZKODZENIA 1 STREFY
    {56, 0x26, 0x02, 0x07, 0x10, 0x00, 0x00},   // 3 USZKODZENIE 1 STREFY
    {232, 0x26, 0x02, 0x10, 0x07, 0x00, 0x00},  // 4 WYŁĄCZENIE STREFY 1
    {2, 0x26, 0x02, 0x10, 0x08, 0x00, 0x00},    // 5 ALARM 1 STREFY
    {26, 0x26, 0x02, 0x10, 0x08, 0x05, 0x00},   // 6 KASOWANIE STANU ALARMOWANIA
    {57, 0x26, 0x02, 0x13, 0x12, 0x00, 0x00},   // 7 USZKODZENIE 2 STREFY
};
const QString kStation7400 = QStringLiteral("Stacja uzdatniania wody");

// The station's two readings; the second one's id.
std::int64_t FillStation(Archive& archive) {
  // The first reading holds events 1 to 3 and the second all seven. They overlap, so the history
  // joins without a gap and the events are numbered 1 to 7 as in the table above.
  const std::span<const kelvo::test::RecordSpec> all(kStation);
  archive.Store(CaptureOf(kelvo::test::DumpOf(all.first(3)), 7400, 0, kStation7400.toStdString()));
  return archive
      .Store(CaptureOf(kelvo::test::DumpOf(all), 7400, 24 * 60, kStation7400.toStdString()))
      .readingId;
}

// The history's time stamp of event `seq`, as the "Historia" list shows it.
QString StampOf(ArchiveWindow& window, std::int64_t seq) {
  // Searches the list as it stands, so the panel in question must be selected and loaded. An
  // unknown number gives an empty string, which the callers have to tell from a real stamp.
  for (int i = 0; i < window.History->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = window.History->topLevelItem(i);
    if (row->text(ArchiveWindow::kHistorySeq) == QString::number(seq))
      return row->text(ArchiveWindow::kHistoryStamp);
  }
  return {};
}

TEST_P(ArchiveWindowTest, StateShowsWhatIsOpenWhatRecursAndTheClock) {
  auto archive = Open();
  Fill(*archive);
  const std::int64_t second = FillStation(*archive);
  ArchiveWindow window(*archive);
  window.Settle();
  window.show();
  ASSERT_TRUE(window.SelectPanel(kStation7400));
  window.Settle();
  ASSERT_EQ(window.Views->count(), 2);
  EXPECT_EQ(window.Views->tabText(0), QStringLiteral("Historia"));
  EXPECT_EQ(window.Views->tabText(1), QStringLiteral("Stan"));
  window.Views->setCurrentIndex(1);

  struct OpenCase {
    const char* kind;
    const char* subject;
    std::int64_t seq;
    bool stale;  // a fault open for more than a day
  };
  // Just three of the seven events are still open. Event 2 ended the fault of event 1, so zone 1
  // is open since event 3, and the alarm of event 5 was reset by event 6. The disablement has been
  // open for more than three days but is not marked: the limit of a day applies to faults.
  const OpenCase expected[] = {
      {"uszkodzenie", "strefa 1", 3, true},
      {"wyłączenie", "strefa 1", 4, false},
      {"uszkodzenie", "strefa 2", 7, false},
  };
  QTreeWidget* open = window.OpenConditions;
  ASSERT_EQ(open->topLevelItemCount(), static_cast<int>(std::size(expected)));
  for (int i = 0; i < open->topLevelItemCount(); ++i) {
    const OpenCase& e = expected[i];
    const QTreeWidgetItem* row = open->topLevelItem(i);
    SCOPED_TRACE(i);
    EXPECT_EQ(row->text(ArchiveWindow::kOpenKind), QString::fromUtf8(e.kind));
    EXPECT_EQ(row->text(ArchiveWindow::kOpenSubject), QString::fromUtf8(e.subject));
    EXPECT_EQ(row->text(ArchiveWindow::kOpenSeq), QString::number(e.seq));
    EXPECT_EQ(row->text(ArchiveWindow::kOpenSince), StampOf(window, e.seq));
    // Without this check the line above would also pass if both stamps were missing and empty.
    EXPECT_FALSE(row->text(ArchiveWindow::kOpenSince).isEmpty());
    EXPECT_EQ(row->foreground(ArchiveWindow::kOpenKind).color() == QColor(Qt::red), e.stale);
    EXPECT_EQ(row->text(ArchiveWindow::kOpenRemarks).contains(QStringLiteral("za długo")), e.stale);
  }
  // The zone 1 fault opened on the 7th, its time open runs on the panel's
  // clock to event 7.
  EXPECT_EQ(open->topLevelItem(0)->text(ArchiveWindow::kOpenFor),
            QStringLiteral("6 d 2 godz. 0 min"));
  // The heading takes its receive time from the newest reading, so the expected text borrows it
  // from row 0 of the list, in whatever form it is shown there.
  EXPECT_EQ(window.StateHeading->text(),
            QStringLiteral("Stan po zdarzeniu 7 (odczyt %1 z %2), otwarte: 3")
                .arg(second)
                .arg(window.Readings->topLevelItem(0)->text(ArchiveWindow::kReadingReceived)));

  // The zone 1 fault opened twice over the whole history.
  QTreeWidget* recurring = window.RecurringConditions;
  // Events 1 and 3 are the two openings. Zone 2's fault and the disablement opened once each, so
  // they are not listed.
  ASSERT_EQ(recurring->topLevelItemCount(), 1);
  EXPECT_EQ(recurring->topLevelItem(0)->text(ArchiveWindow::kRecurringSubject),
            QStringLiteral("strefa 1"));
  EXPECT_EQ(recurring->topLevelItem(0)->text(ArchiveWindow::kRecurringOpenings),
            QStringLiteral("2 razy"));
  EXPECT_EQ(recurring->topLevelItem(0)->text(ArchiveWindow::kRecurringFirst),
            StampOf(window, 1) + QStringLiteral(" (nr 1)"));
  EXPECT_EQ(window.RecurringTitle->text(), QStringLiteral("Powtarzające się: 1"));

  // Event 7 is stamped days after the second reading came in.
  const QString clock = window.ClockFindings->text();
  // The second reading came in as 11 February began, by UTC, yet its newest event is stamped noon
  // on 13 February. The newest event sets just a lower bound for the panel's clock, which may have
  // run on since, hence "co najmniej".
  EXPECT_TRUE(clock.startsWith(QStringLiteral("Zegar centrali wyprzedza o co najmniej ")))
      << clock.toStdString();
  EXPECT_TRUE(clock.contains(QStringLiteral("odczyt %1 odebrany ").arg(second)))
      << clock.toStdString();
  EXPECT_TRUE(clock.contains(QStringLiteral("jego najnowsze zdarzenie 7 z 2026-02-13T12:00:00")))
      << clock.toStdString();

  // From the 8th on, the fault opened once only: nothing recurs; what is
  // open stays.
  window.FromCheck->setChecked(true);
  // Both openings of the zone 1 fault are stamped 7 February, so this start date leaves them out
  // of the count. The list of open conditions does not follow the date and keeps the fault. The
  // checks come straight after, with no Settle between.
  window.FromDate->setDate(QDate(2026, 2, 8));
  EXPECT_EQ(recurring->topLevelItemCount(), 0);
  EXPECT_EQ(window.RecurringTitle->text(), QStringLiteral("Powtarzające się od 2026-02-08: 0"));
  EXPECT_EQ(open->topLevelItemCount(), 3);

  // Another panel: its own state; the unassigned readings: none.
  ASSERT_TRUE(window.SelectPanel(QStringLiteral("Apteka \"Pod Różą\"; Łódź")));
  window.Settle();
  EXPECT_TRUE(window.StateHeading->text().startsWith(QStringLiteral("Stan po zdarzeniu 40 ")))
      << window.StateHeading->text().toStdString();
  EXPECT_EQ(window.ClockFindings->text(), QStringLiteral("Zegar centrali: bez uwag"));
  // Unassigned readings belong to no panel and have no common history, so the lists and the
  // clock's line must be emptied rather than keep the last panel's state.
  window.SelectUnassigned();
  window.Settle();
  EXPECT_EQ(window.OpenConditions->topLevelItemCount(), 0);
  EXPECT_EQ(window.ClockFindings->text(), QString());
}

// A condition opened before the panel's memory was cleared may have ended
// unseen: it is listed in italics, marked uncertain.
TEST_P(ArchiveWindowTest, StateMarksWhatMayHaveEndedUnseen) {
  auto archive = Open();
  const std::string store = "Magazyn";
  const kelvo::test::RecordSpec before[] = {
      {56, 0x26, 0x02, 0x07, 0x08, 0x00, 0x00},  // USZKODZENIE 1 STREFY
  };
  const kelvo::test::RecordSpec after[] = {
      {232, 0x26, 0x02, 0x08, 0x07, 0x00, 0x00},  // WYŁĄCZENIE STREFY 1
  };
  archive->Store(CaptureOf(kelvo::test::DumpOf(before), 7400, 0, store));
  // The second dump does not contain the first one's event, so the archive cannot join them and
  // puts a gap between. The numbering runs on across it: the fault is event 1 and the disablement
  // event 2.
  archive->Store(CaptureOf(kelvo::test::DumpOf(after), 7400, 24 * 60, store));
  ArchiveWindow window(*archive);
  window.Settle();
  ASSERT_TRUE(window.SelectPanel(QString::fromStdString(store)));
  window.Settle();
  QTreeWidget* open = window.OpenConditions;
  ASSERT_EQ(open->topLevelItemCount(), 2);
  // The fault opened before the gap, and its end may have been lost there; the disablement opened
  // after it, so nothing about it is in doubt.
  const bool uncertain[] = {true, false};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const QTreeWidgetItem* row = open->topLevelItem(i);
    EXPECT_EQ(row->text(ArchiveWindow::kOpenSeq), QString::number(i + 1));
    EXPECT_EQ(row->font(ArchiveWindow::kOpenKind).italic(), uncertain[i]);
    EXPECT_EQ(row->text(ArchiveWindow::kOpenRemarks).contains(QStringLiteral("niepewne")),
              uncertain[i]);
  }
}

// Creates each test above once per engine and adds the engine to the test's name.
INSTANTIATE_TEST_SUITE_P(Engines, ArchiveWindowTest, test::EngineParams(), test::EngineParamName);

}  // namespace
}  // namespace kelvo::archive
