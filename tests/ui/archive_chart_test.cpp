// The archive window's filter bar, chart and exports on a real SQLite archive
// in a temporary folder, shown headless: the rows shown for the filters, the
// chart's bars against the list, a click on a bar, the CSV read back with
// libcsv and the PDF service report read back with pdftotext.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QBarSet>
#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedBarSeries>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "archive/capture_decode.h"
#include "archive/stitch.h"
#include "csv_table.h"
#include "dumpgen/dump_builder.h"
#include "panelring/panel_ring.h"
#include "pdf_pages.h"
#include "presentation/history_format.h"
#include "record_dump.h"
#include "report/event_category.h"
#include "report/event_chart.h"
#include "run_captured.h"
#include "test_files.h"
#include "tmpfs_mount.h"
#include "ui/archive_window.h"
#include "ui/event_chart_view.h"

// Qt texts in failure messages as text.
void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace kelvo::archive {
namespace {

using std::chrono::year_month_day;

// Both names are also printed in file names and report lines that tests compare letter by letter.
// The comma here passes unchanged into the suggested name of the PDF.
const QString kHospital = QStringLiteral("Szpital Miejski, budynek B");
// The quotation marks and Polish letters are deliberate: the suggested CSV name must turn the
// quotes into underscores and keep the letters, giving "Kotłownia _Pod Lipą_ - zdarzenia.csv".
const QString kBoiler = QStringLiteral("Kotłownia \"Pod Lipą\"");

// Receive times count from midnight UTC on 10 February 2026, so At(60) is 01:00 and At(180) is
// 03:00. Successive readings of one panel take growing minutes, which keeps their order definite
// and no test dependent on the real clock.
TimePoint At(int minutes) {
  return TimePoint(std::chrono::sys_days(std::chrono::year{2026} / 2 / 10).time_since_epoch() +
                   std::chrono::minutes(minutes));
}

// The raw bytes are taken by value and moved in, so a temporary dump is handed over without a
// copy. Everything but bytes, minutes and panel name is fixed, so two captures in a test differ
// only where the test says so.
Capture CaptureOf(std::vector<Byte> raw, int minutes, const QString& panel) {
  Capture c;
  c.raw = std::move(raw);
  c.model = ModelOfNumber(7300);
  c.receivedUtc = At(minutes);
  c.device = "/dev/ttyUSB0";
  c.programVersion = "kelvo-reader test";
  c.panel = panel.toStdString();
  return c;
}

// One event of a hand-made dump: a KELVO 7300 code and its time (month 13
// makes a time that is no calendar time).
struct EventSpec {
  // The code goes into the dump as one plain byte. The time fields do not: DumpOf turns each into
  // BCD, and of the year only the last two digits survive.
  int code;
  int year, month, day, hour, minute, second;
};

std::vector<Byte> DumpOf(const std::vector<EventSpec>& events) {
  std::vector<Byte> dump(kFrameBytes, 0);
  for (std::size_t i = 0; i < events.size(); ++i) {
    const EventSpec& e = events[i];
    Byte* r = &dump[i * kRecordBytes];
    r[kCodeByte] = static_cast<Byte>(e.code);
    r[kSecondByte] = ToBcd(e.second);
    r[kMinuteByte] = ToBcd(e.minute);
    r[kHourByte] = ToBcd(e.hour);
    r[kDayByte] = ToBcd(e.day);
    r[kMonthByte] = ToBcd(e.month);
    r[kYearByte] = ToBcd(e.year % 100);
    r[kPassMarker] = 1;
  }
  WriteChecksumTrailer(dump, true);
  return dump;
}

// The list as text: each event's number, "|" for a gap row.
std::string Shown(QTreeWidget* list) {
  std::string text;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = list->topLevelItem(i);
    if (!text.empty()) text += ' ';
    const bool gap = row->data(0, Qt::UserRole + 1).toString() == QLatin1String("gap");
    text += gap ? std::string("|") : row->text(ArchiveWindow::kHistorySeq).toStdString();
  }
  return text;
}

QCheckBox* Box(ArchiveWindow& window, EventCategory category) {
  for (std::size_t c = 0; c < kAllEventCategories.size(); ++c)
    if (kAllEventCategories[c] == category) return window.CategoryBoxes[c];
  return nullptr;
}

QDate Day(int year, int month, int day) {
  return QDate(year, month, day);
}

using kelvo::test::PdfPages;

// Binary mode keeps CR LF and the byte order mark as they are on disk, which the CSV test counts.
// A file that cannot be opened reads as an empty string, so a comparison with expected content
// then fails.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class ArchiveChartTest : public ::testing::Test {
 protected:
  // Each test gets a new archive in its own folder. The tests store their captures first and build
  // the window afterwards, so the window starts from a filled archive.
  void SetUp() override {
    archive_ = Archive::Open({Engine::Sqlite, (dir_.Path() / "archive.sqlite").string()});
  }

  // The boiler room: eight events read once, then the memory cleared and two
  // more (a discontinuity between seq 8 and 9).
  void FillBoiler() {
    // The archive numbers events from 1 in the order of the dump, so the number in each trailing
    // comment is the seq that the expected texts use. Changing the order or count here shifts
    // every expectation built on the boiler room.
    archive_->Store(CaptureOf(DumpOf({
                                  {1, 2024, 3, 1, 23, 59, 59},  // 1 ALARM 1 LINII
                                  {8, 2024, 3, 2, 0, 0, 0},     // 2 USZKODZENIE LINII 1
                                  {38, 2024, 13, 2, 10, 0, 0},  // 3 USZKODZENIE ZASILANIA ...
                                  {46, 2024, 3, 2, 12, 0, 0},   // 4 KASOWANIE PAMIĘCI ZDARZEŃ
                                  {3, 2024, 3, 3, 8, 0, 0},     // 5 ------
                                  {51, 2024, 3, 4, 0, 0, 0},    // 6 ZMIANA USTAWIEŃ ...
                                  {2, 2024, 3, 4, 23, 59, 59},  // 7 ALARM 2 LINII
                                  {16, 2024, 3, 5, 10, 0, 0},   // 8 WŁĄCZENIE TESTOWANIA LINII 1
                              }),
                              0, kBoiler));
    // This dump shares no event with the first, so the archive cannot join the two and records a
    // gap. The new events go on with seq 9 and 10, received an hour later.
    archive_->Store(CaptureOf(DumpOf({
                                  {1, 2024, 3, 10, 10, 0, 0},   // 9 ALARM 1 LINII
                                  {36, 2024, 3, 10, 10, 5, 0},  // 10 POTWIERDZENIE
                              }),
                              60, kBoiler));
  }

  // The hospital: about a thousand events over more than two months, read
  // four times (an overflow and a discontinuity between the readings).
  void FillHospital() {
    PanelRing ring(121, 11);
    ring.AddEvents(300);
    archive_->Store(CaptureOf(ring.Dump(true), 0, kHospital));
    ring.AddEvents(100);
    archive_->Store(CaptureOf(ring.Dump(true), 60, kHospital));
    ring.AddEvents(600);
    archive_->Store(CaptureOf(ring.Dump(true), 120, kHospital));
    ring.Clear();
    ring.AddEvents(20);
    archive_->Store(CaptureOf(ring.Dump(true), 180, kHospital));
  }

  kelvo::test::TempDir dir_;
  std::unique_ptr<Archive> archive_;
};

struct ChartFilterCase {
  const char* name;
  QDate from, to;                         // null: not set
  std::vector<EventCategory> categories;  // empty: all boxes stay checked
  bool noCategory = false;                // every box cleared
  const char* text = "";
  const char* shown;  // the list, newest first, "|" a gap row
};

TEST_F(ArchiveChartTest, FiltersGiveTheRowsShown) {
  FillBoiler();
  ArchiveWindow window(*archive_);
  window.Settle();
  ASSERT_TRUE(window.SelectPanel(kBoiler));
  window.Settle();
  const ChartFilterCase cases[] = {
      {"none", {}, {}, {}, false, "", "10 9 | 8 7 6 5 4 3 2 1"},
      // Inclusive dates on the calendar day; event 3 has no valid time.
      {"range", Day(2024, 3, 2), Day(2024, 3, 4), {}, false, "", "7 6 5 4 2"},
      {"from only", Day(2024, 3, 4), {}, {}, false, "", "10 9 | 8 7 6"},
      {"after the gap", Day(2024, 3, 6), {}, {}, false, "", "10 9"},
      {"to only", {}, Day(2024, 3, 1), {}, false, "", "1"},
      {"empty range", Day(2024, 3, 6), Day(2024, 3, 9), {}, false, "", ""},
      {"alarms", {}, {}, {EventCategory::Alarm}, false, "", "9 | 7 1"},
      // Without a date filter the event without a valid time stays.
      {"alarms and faults",
       {},
       {},
       {EventCategory::Alarm, EventCategory::Fault},
       false,
       "",
       "9 | 7 3 2 1"},
      {"faults in range", Day(2024, 3, 2), Day(2024, 3, 4), {EventCategory::Fault}, false, "", "2"},
      {"no category", {}, {}, {}, true, "", ""},
      {"without diacritics", {}, {}, {}, false, "zdarzen", "4"},
      {"other case and letters", {}, {}, {}, false, "UstawieŃ", "6"},
      {"diacritics typed", {}, {}, {}, false, "pamięć", "4"},
      {"two words", {}, {}, {}, false, "linii 1", "9 | 8 2 1"},
      {"words and dates", Day(2024, 3, 1), Day(2024, 3, 5), {}, false, "alarm", "7 1"},
      {"separator lines", {}, {}, {EventCategory::Other}, false, "", "5"},
  };
  for (const ChartFilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    window.ClearFilters();
    if (c.from.isValid()) {
      window.FromCheck->setChecked(true);
      window.FromDate->setDate(c.from);
    }
    if (c.to.isValid()) {
      window.ToCheck->setChecked(true);
      window.ToDate->setDate(c.to);
    }
    if (!c.categories.empty() || c.noCategory)
      for (std::size_t i = 0; i < kAllEventCategories.size(); ++i)
        window.CategoryBoxes[i]->setChecked(
            std::find(c.categories.begin(), c.categories.end(), kAllEventCategories[i]) !=
            c.categories.end());
    window.TextFilter->setText(QString::fromUtf8(c.text));
    EXPECT_EQ(Shown(window.History), c.shown);
  }

  // The boxes count what the dates and words let through, whatever the boxes.
  window.ClearFilters();
  window.FromCheck->setChecked(true);
  window.FromDate->setDate(Day(2024, 3, 2));
  Box(window, EventCategory::Alarm)->setChecked(false);
  EXPECT_EQ(Shown(window.History), "10 | 8 6 5 4 2");
  EXPECT_EQ(Box(window, EventCategory::Alarm)->text(), QStringLiteral("Alarmy (2)"));
  EXPECT_EQ(Box(window, EventCategory::Fault)->text(), QStringLiteral("Uszkodzenia (1)"));
  EXPECT_EQ(Box(window, EventCategory::Operation)->text(), QStringLiteral("Obsługa (3)"));
  EXPECT_EQ(window.ShownCount->text(), QStringLiteral("pokazano 6 z 10 zdarzeń"));
}

// The bars of the chart, set by set, against the events the list shows.
void ExpectChartMatchesList(ArchiveWindow& window, const PanelHistory& history) {
  std::map<std::int64_t, const HistoryEntry*> bySeq;
  for (const HistoryEntry& e : history.events) bySeq[e.seq] = &e;
  const EventChart& chart = window.Chart->Shown();
  const int bars = static_cast<int>(chart.bars.size());
  ASSERT_EQ(window.Chart->Labels().size(), bars);
  std::vector<std::vector<int>> expected(kAllEventCategories.size(), std::vector<int>(bars, 0));
  int undated = 0, drawn = 0;
  for (int i = 0; i < window.History->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = window.History->topLevelItem(i);
    if (row->text(ArchiveWindow::kHistorySeq).isEmpty()) continue;  // a gap row
    const HistoryEntry& e = *bySeq.at(row->text(ArchiveWindow::kHistorySeq).toLongLong());
    const auto time = EventTimeOf(e.key);
    if (!time) {
      ++undated;
      continue;
    }
    const std::chrono::sys_days day{
        year_month_day{std::chrono::year(static_cast<int>(*time / 10000000000)),
                       std::chrono::month(static_cast<unsigned>(*time / 100000000 % 100)),
                       std::chrono::day(static_cast<unsigned>(*time / 1000000 % 100))}};
    int bar = 0;
    while (bar < bars && chart.bars[static_cast<std::size_t>(bar)].last < day) ++bar;
    ASSERT_LT(bar, bars);
    ASSERT_GE(day, chart.bars[static_cast<std::size_t>(bar)].first);
    const auto category = CategoryOf(3, CodeOf(e.key));
    const auto c = static_cast<std::size_t>(
        std::find(kAllEventCategories.begin(), kAllEventCategories.end(), category) -
        kAllEventCategories.begin());
    ++expected[c][static_cast<std::size_t>(bar)];
    ++drawn;
  }
  int total = 0;
  for (std::size_t c = 0; c < kAllEventCategories.size(); ++c) {
    const QBarSet* set = window.Chart->Set(kAllEventCategories[c]);
    ASSERT_EQ(set->count(), bars);
    for (int b = 0; b < bars; ++b) {
      EXPECT_EQ(set->at(b), expected[c][static_cast<std::size_t>(b)])
          << CategoryKey(kAllEventCategories[c]) << " bar " << b;
      total += static_cast<int>(set->at(b));
    }
  }
  EXPECT_EQ(total, drawn);
  EXPECT_EQ(chart.undated, undated);
}

TEST_F(ArchiveChartTest, ChartBarsCountTheEventsListedAndFollowTheFilters) {
  FillHospital();
  const auto history = archive_->History(kHospital.toStdString());
  ASSERT_TRUE(history);
  ArchiveWindow window(*archive_);
  window.Settle();
  ASSERT_TRUE(window.SelectPanel(kHospital));
  window.Settle();
  // More than 62 days: a bar per week.
  EXPECT_EQ(window.Chart->Shown().period, ChartPeriod::Week);
  ASSERT_GT(window.Chart->Shown().bars.size(), 8u);
  {
    SCOPED_TRACE("no filter");
    ExpectChartMatchesList(window, *history);
  }
  // Every category set has its fixed colour and its Polish label.
  EXPECT_EQ(window.Chart->Set(EventCategory::Alarm)->color(), QColor(0xD3, 0x2F, 0x2F));
  EXPECT_EQ(window.Chart->Set(EventCategory::Alarm)->label(), QStringLiteral("Alarmy"));
  EXPECT_EQ(window.Chart->Set(EventCategory::Fault)->label(), QStringLiteral("Uszkodzenia"));

  window.TextFilter->setText(QStringLiteral("linii"));
  Box(window, EventCategory::Operation)->setChecked(false);
  {
    SCOPED_TRACE("words, without operation");
    ExpectChartMatchesList(window, *history);
  }
  window.FromCheck->setChecked(true);
  window.FromDate->setDate(Day(2024, 1, 20));
  window.ToCheck->setChecked(true);
  window.ToDate->setDate(Day(2024, 2, 10));
  {
    SCOPED_TRACE("three weeks: a bar per day over the range");
    EXPECT_EQ(window.Chart->Shown().period, ChartPeriod::Day);
    EXPECT_EQ(window.Chart->Shown().bars.size(), 22u);
    EXPECT_EQ(window.Chart->Labels().value(0), QStringLiteral("20.01"));
    EXPECT_EQ(window.Chart->Labels().value(21), QStringLiteral("10.02"));
    ExpectChartMatchesList(window, *history);
  }
}

TEST_F(ArchiveChartTest, ClickingABarShowsThatBarsDays) {
  FillHospital();
  const auto history = archive_->History(kHospital.toStdString());
  ASSERT_TRUE(history);
  ArchiveWindow window(*archive_);
  window.Settle();
  ASSERT_TRUE(window.SelectPanel(kHospital));
  window.Settle();
  const EventChart weeks = window.Chart->Shown();
  ASSERT_EQ(weeks.period, ChartPeriod::Week);
  const int bar = 3;
  const ChartBar week = weeks.bars[bar];
  ASSERT_GT(week.Total(), 0);

  emit window.Chart->Series()->clicked(bar, window.Chart->Set(EventCategory::Fault));

  EXPECT_TRUE(window.FromCheck->isChecked());
  EXPECT_TRUE(window.ToCheck->isChecked());
  const year_month_day first{week.first}, last{week.last};
  EXPECT_EQ(window.FromDate->date(), Day(static_cast<int>(first.year()),
                                         static_cast<int>(static_cast<unsigned>(first.month())),
                                         static_cast<int>(static_cast<unsigned>(first.day()))));
  EXPECT_EQ(window.ToDate->date(), Day(static_cast<int>(last.year()),
                                       static_cast<int>(static_cast<unsigned>(last.month())),
                                       static_cast<int>(static_cast<unsigned>(last.day()))));
  // The list holds that week's events, as many as the bar counted; the chart
  // now shows the week day by day.
  EXPECT_EQ(window.History->topLevelItemCount(), week.Total());
  EXPECT_EQ(window.Chart->Shown().period, ChartPeriod::Day);
  EXPECT_EQ(window.Chart->Shown().bars.size(), 7u);
  ExpectChartMatchesList(window, *history);

  // A day's bar narrows to that day.
  int day = 0;
  while (window.Chart->Shown().bars[static_cast<std::size_t>(day)].Total() == 0) ++day;
  const int dayEvents = window.Chart->Shown().bars[static_cast<std::size_t>(day)].Total();
  emit window.Chart->Series()->clicked(day, window.Chart->Set(EventCategory::Alarm));
  EXPECT_EQ(window.FromDate->date(), window.ToDate->date());
  EXPECT_EQ(window.History->topLevelItemCount(), dayEvents);
  ASSERT_EQ(window.Chart->Shown().bars.size(), 1u);

  window.ClearFiltersButton->click();
  EXPECT_FALSE(window.FromCheck->isChecked());
  EXPECT_EQ(static_cast<std::size_t>(window.History->topLevelItemCount()),
            history->events.size() + history->gaps.size());
}

// The window with its chart as the technician sees it, saved as a picture
// when KELVO_CHART_SCREENSHOT names a PNG file (the manual's picture is made
// so).
TEST_F(ArchiveChartTest, Screenshot) {
  const char* path = std::getenv("KELVO_CHART_SCREENSHOT");
  if (path == nullptr) GTEST_SKIP() << "KELVO_CHART_SCREENSHOT unset";
  FillHospital();
  FillBoiler();
  ArchiveWindow window(*archive_);
  window.Settle();
  window.resize(1280, 900);
  window.show();
  ASSERT_TRUE(window.SelectPanel(kHospital));
  window.Settle();
  window.Readings->setCurrentItem(window.Readings->topLevelItem(0));
  window.FromCheck->setChecked(true);
  window.FromDate->setDate(Day(2024, 1, 8));
  window.ToCheck->setChecked(true);
  window.ToDate->setDate(Day(2024, 2, 4));
  Box(window, EventCategory::Other)->setChecked(false);
  QApplication::processEvents();
  ASSERT_TRUE(window.grab().save(QString::fromLocal8Bit(path)));
}

class ExportTest : public ArchiveChartTest {
 protected:
  void SetUp() override {
    ArchiveChartTest::SetUp();
    target_ = dir_.Path() / "eksport";
  }
  void Answer(ArchiveWindow& window) {
    window.SetAskSaveFile(
        [this](QWidget*, const QString& title, const QString& suggested, const QString& filter) {
          asked_ << title << suggested << filter;
          return std::optional<QString>(QString::fromStdString(target_.string()));
        });
  }
  std::filesystem::path target_;
  QStringList asked_;
};

TEST_F(ExportTest, CsvForSpreadsheetsReadsBackFieldByField) {
  FillBoiler();
  const auto history = archive_->History(kBoiler.toStdString());
  ASSERT_TRUE(history);
  ArchiveWindow window(*archive_);
  window.Settle();
  Answer(window);
  target_ = dir_.Path() / "kotlownia.csv";
  if (const char* keep = std::getenv("KELVO_EXAMPLE_CSV")) target_ = keep;
  ASSERT_TRUE(window.SelectPanel(kBoiler));
  window.Settle();
  Box(window, EventCategory::Test)->setChecked(false);  // event 8 left out
  window.ExportCsvButton->click();
  EXPECT_EQ(asked_.value(1), QStringLiteral("Kotłownia _Pod Lipą_ - zdarzenia.csv"));
  EXPECT_FALSE(window.Notice->styleSheet().contains(QStringLiteral("red")));
  EXPECT_EQ(
      window.Notice->text(),
      QStringLiteral("Zapisano plik %1 (9 zdarzeń)").arg(QString::fromStdString(target_.string())));

  const std::string csv = ReadAll(target_);
  ASSERT_EQ(csv.substr(0, 3), "\xEF\xBB\xBF");
  // CR LF after every record, no bare line feed.
  std::size_t crlf = 0, lf = 0;
  for (std::size_t i = 0; i < csv.size(); ++i)
    if (csv[i] == '\n') (i > 0 && csv[i - 1] == '\r' ? crlf : lf)++;
  EXPECT_EQ(crlf, 10u);
  EXPECT_EQ(lf, 0u);

  const auto table = testing_csv::ReadCsv(std::string_view(csv).substr(3), ';');
  ASSERT_EQ(table.size(), 10u);
  // Headings and categories in Polish, for the spreadsheet's reader.
  EXPECT_EQ(table[0], (std::vector<std::string>{"Nr", "Czas centrali", "Data i godzina", "Kod",
                                                "Kategoria", "Zdarzenie"}));
  const std::vector<int> seqs = {10, 9, 7, 6, 5, 4, 3, 2, 1};
  for (std::size_t i = 0; i < seqs.size(); ++i) {
    SCOPED_TRACE(seqs[i]);
    const std::vector<std::string>& f = table[i + 1];
    ASSERT_EQ(f.size(), 6u);
    const HistoryEntry& e = history->events[static_cast<std::size_t>(seqs[i] - 1)];
    const presentation::EventView view = presentation::ViewOf(7300, e.key);
    EXPECT_EQ(f[0], std::to_string(seqs[i]));
    EXPECT_EQ(f[1], view.stamp);
    EXPECT_EQ(f[2], view.time.value_or(""));
    EXPECT_EQ(f[3], std::to_string(CodeOf(e.key)));
    EXPECT_EQ(f[4], CategoryLabel(CategoryOf(3, CodeOf(e.key))));
    // The separator line would be a formula: it is written as text.
    EXPECT_EQ(f[5], seqs[i] == 5 ? "'" + view.text : view.text);
  }
  EXPECT_EQ(table[5][5], "'-------------------------------");
  EXPECT_EQ(table[7][2], "");  // event 3: no valid time
  EXPECT_EQ(table[6][5], "KASOWANIE PAMIĘCI ZDARZEŃ");
}

TEST_F(ExportTest, PdfReportHasHeaderCountsChartAndEveryLineOnNumberedPages) {
  FillHospital();
  const auto history = archive_->History(kHospital.toStdString());
  ASSERT_TRUE(history);
  ArchiveWindow window(*archive_);
  window.Settle();
  Answer(window);
  target_ = dir_.Path() / "raport.pdf";
  if (const char* keep = std::getenv("KELVO_REPORT_PDF")) target_ = keep;
  ASSERT_TRUE(window.SelectPanel(kHospital));
  window.Settle();
  window.ToCheck->setChecked(true);
  window.ToDate->setDate(Day(2024, 2, 15));
  const int rows = window.History->topLevelItemCount();
  ASSERT_GT(rows, 300);
  window.ExportPdfButton->click();
  ASSERT_FALSE(window.Notice->styleSheet().contains(QStringLiteral("red")))
      << window.Notice->text().toStdString();
  EXPECT_EQ(asked_.value(1), QStringLiteral("Szpital Miejski, budynek B - raport.pdf"));

  const auto pages = PdfPages(QString::fromStdString(target_.string()));
  ASSERT_GT(pages.size(), 3u);
  const std::string all = [&] {
    std::string text;
    for (const std::string& line : pages[0]) text += line + "\n";
    return text;
  }();
  EXPECT_NE(all.find("Raport serwisowy – historia zdarzeń"), std::string::npos) << all;
  EXPECT_NE(all.find("Obiekt: Szpital Miejski, budynek B"), std::string::npos);
  EXPECT_NE(all.find("Typ centrali: KELVO 7300"), std::string::npos);
  EXPECT_NE(all.find("Okres: 2024-01-01 – 2024-02-15"), std::string::npos) << all;
  EXPECT_NE(all.find("Filtry: do 2024-02-15"), std::string::npos);
  // Counts per category as the boxes count them, and their sum.
  int total = 0;
  for (std::size_t c = 0; c < kAllEventCategories.size(); ++c) {
    const QString box = window.CategoryBoxes[c]->text();  // "Alarmy (12)"
    const QString count = box.section(QLatin1Char('('), -1).chopped(1);
    total += count.toInt();
    const std::string line =
        std::string(CategoryLabel(kAllEventCategories[c])) + " " + count.toStdString();
    EXPECT_NE(all.find(line), std::string::npos) << line;
  }
  EXPECT_NE(all.find("Razem " + std::to_string(total)), std::string::npos);

  // The state and the log book's draft follow the list from a page of their
  // own.
  const auto sections =
      std::find_if(pages.begin(), pages.end(), [](const std::vector<std::string>& page) {
        return page.size() > 1 && page[1] == "Stan na koniec odczytu";
      });
  ASSERT_NE(sections, pages.end());
  const auto listPages = static_cast<std::size_t>(sections - pages.begin());

  // Every page: numbered "Strona N z M" at its foot; from the second on, the
  // panel's name on top; every page of the list, the column headings. Every
  // line of the list comes once, in order, the pages following each other.
  std::vector<std::string> listed;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    SCOPED_TRACE("page " + std::to_string(p + 1));
    const std::vector<std::string>& page = pages[p];
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(page.back(),
              "Strona " + std::to_string(p + 1) + " z " + std::to_string(pages.size()));
    if (p > 0) {
      EXPECT_EQ(page[0].rfind("Raport serwisowy: Szpital Miejski, budynek B (KELVO 7300)", 0), 0u)
          << page[0];
    }
    if (p >= listPages) continue;
    if (p > 0) {
      EXPECT_EQ(page[1], "Nr Czas Kategoria Zdarzenie");
    }
    const auto headings = std::find(page.begin(), page.end(), "Nr Czas Kategoria Zdarzenie");
    ASSERT_NE(headings, page.end());
    for (auto it = headings + 1; it + 1 != page.end(); ++it) listed.push_back(*it);
  }
  ASSERT_EQ(listed.size(), static_cast<std::size_t>(rows));
  std::map<std::int64_t, const HistoryEntry*> bySeq;
  for (const HistoryEntry& e : history->events) bySeq[e.seq] = &e;
  for (int i = 0; i < rows; ++i) {
    const QTreeWidgetItem* row = window.History->topLevelItem(i);
    std::string expected;
    if (row->text(ArchiveWindow::kHistorySeq).isEmpty()) {
      expected = row->text(ArchiveWindow::kHistoryText).simplified().toStdString();
    } else {
      const HistoryEntry& e = *bySeq.at(row->text(ArchiveWindow::kHistorySeq).toLongLong());
      expected = row->text(ArchiveWindow::kHistorySeq).toStdString() + " " +
                 row->text(ArchiveWindow::kHistoryStamp).toStdString() + " " +
                 std::string(CategoryLabel(CategoryOf(3, CodeOf(e.key)))) + " " +
                 row->text(ArchiveWindow::kHistoryText).simplified().toStdString();
    }
    EXPECT_EQ(listed[static_cast<std::size_t>(i)], expected) << "row " << i;
  }
}

// The school, read twice: a fault of line 1 that came and went, then (the
// second reading) the same fault again, an alarm, a test, line 1 blocked and
// a mains fault, then an acknowledgement.
const QString kSchool = QStringLiteral("Szkoła nr 5");
const std::vector<EventSpec> kSchoolEvents = {
    {8, 2024, 3, 1, 8, 0, 0},     // 1 USZKODZENIE LINII 1
    {72, 2024, 3, 1, 9, 0, 0},    // 2 USUNIĘCIE USZKODZENIA LINII 1
    {8, 2024, 3, 2, 8, 0, 0},     // 3 USZKODZENIE LINII 1
    {72, 2024, 3, 2, 9, 0, 0},    // 4 USUNIĘCIE USZKODZENIA LINII 1
    {1, 2024, 3, 3, 10, 0, 0},    // 5 ALARM 1 LINII
    {16, 2024, 3, 3, 11, 0, 0},   // 6 WŁĄCZENIE TESTOWANIA LINII 1
    {80, 2024, 3, 3, 12, 0, 0},   // 7 WYŁĄCZENIE TESTOWANIA LINII 1
    {82, 2024, 3, 4, 9, 0, 0},    // 8 BLOKOWANIE LINII 1
    {38, 2024, 3, 4, 10, 0, 0},   // 9 USZKODZENIE ZASILANIA SIECIOWEGO
    {36, 2024, 3, 4, 10, 30, 0},  // 10 POTWIERDZENIE
};

TEST_F(ExportTest, PdfReportEndsWithTheStateRecurringFaultsAndTheLogBookDraft) {
  const std::vector<EventSpec> first(kSchoolEvents.begin(), kSchoolEvents.begin() + 2);
  const std::int64_t one = archive_->Store(CaptureOf(DumpOf(first), 0, kSchool)).readingId;
  const std::int64_t two = archive_->Store(CaptureOf(DumpOf(kSchoolEvents), 60, kSchool)).readingId;
  const auto history = archive_->History(kSchool.toStdString());
  ASSERT_TRUE(history);
  ASSERT_EQ(history->events.size(), kSchoolEvents.size());
  ArchiveWindow window(*archive_);
  window.Settle();
  Answer(window);
  target_ = dir_.Path() / "szkola.pdf";
  ASSERT_TRUE(window.SelectPanel(kSchool));
  window.Settle();
  window.ExportPdfButton->click();
  ASSERT_FALSE(window.Notice->styleSheet().contains(QStringLiteral("red")))
      << window.Notice->text().toStdString();

  // The stamps and receive times as the window shows them.
  const auto stamp = [&](int seq) {
    return presentation::ViewOf(7300, history->events[static_cast<std::size_t>(seq - 1)].key).stamp;
  };
  const auto received = [&](std::int64_t id) {
    for (int i = 0; i < window.Readings->topLevelItemCount(); ++i)
      if (window.Readings->topLevelItem(i)->text(ArchiveWindow::kReadingId) == QString::number(id))
        return window.Readings->topLevelItem(i)
            ->text(ArchiveWindow::kReadingReceived)
            .toStdString();
    return std::string();
  };
  const std::string entries = "Nr Czas Zdarzenie Przyczyna Działanie Podpis";
  const std::vector<std::string> expected = {
      "Stan na koniec odczytu",
      "Stan po zdarzeniu 10 (odczyt " + std::to_string(two) + " z " + received(two) +
          "), otwarte: 3",
      "Rodzaj Element Od Nr Otwarte Uwagi",
      "alarm linia 1 " + stamp(5) + " 5 1 d 0 godz. 30 min",
      "wyłączenie linia 1 " + stamp(8) + " 8 1 godz. 30 min",
      "uszkodzenie zasilanie sieciowe " + stamp(9) + " 9 30 min",
      "Zegar centrali: bez uwag",
      "Powtarzające się uszkodzenia",
      "Element Ile razy Razem otwarte Pierwsze Ostatnie Uwagi",
      "linia 1 2 razy 2 godz. 0 min " + stamp(1) + " (nr 1) " + stamp(3) + " (nr 3)",
      "Zdarzenia od poprzedniego odczytu",
      "od odczytu " + std::to_string(one) + " z " + received(one) + " do odczytu " +
          std::to_string(two) + " z " + received(two),
      "Szkic wpisów do książki eksploatacji systemu:",
      "Alarmy (1)",
      entries,
      "5 " + stamp(5) + " ALARM 1 LINII",
      "Uszkodzenia (2)",
      entries,
      "3 " + stamp(3) + " USZKODZENIE LINII 1",
      "9 " + stamp(9) + " USZKODZENIE ZASILANIA SIECIOWEGO",
      "Testy (1)",
      entries,
      "6 " + stamp(6) + " WŁĄCZENIE TESTOWANIA LINII 1",
      "Wyłączenia (1)",
      entries,
      "8 " + stamp(8) + " BLOKOWANIE LINII 1",
  };

  // After the list's page, a page of their own: its running header on top,
  // "Strona 2 z 2" at its foot.
  const auto pages = PdfPages(QString::fromStdString(target_.string()));
  ASSERT_EQ(pages.size(), 2u);
  const std::vector<std::string>& page = pages[1];
  ASSERT_EQ(page.size(), expected.size() + 2);
  EXPECT_EQ(page.front().rfind("Raport serwisowy: Szkoła nr 5 (KELVO 7300)", 0), 0u)
      << page.front();
  EXPECT_EQ(page.back(), "Strona 2 z 2");
  EXPECT_EQ(std::vector<std::string>(page.begin() + 1, page.end() - 1), expected);
}

// Many filters make a long "Filtry:" entry: it wraps within the page, its
// last words on the page too, and the list still starts below it.
TEST_F(ExportTest, PdfReportWrapsALongFilterLineWithinThePage) {
  FillBoiler();
  ArchiveWindow window(*archive_);
  window.Settle();
  Answer(window);
  target_ = dir_.Path() / "filtry.pdf";
  ASSERT_TRUE(window.SelectPanel(kBoiler));
  window.Settle();
  for (EventCategory c : {EventCategory::Test, EventCategory::Other, EventCategory::Enablement})
    Box(window, c)->setChecked(false);
  window.TextFilter->setText(
      QStringLiteral("uszkodzenie zasilania sieciowego akumulatora linii dozorowej strefy "
                     "przekaznika wyjscia sygnalizatora zakonczenie"));
  window.ExportPdfButton->click();
  ASSERT_FALSE(window.Notice->styleSheet().contains(QStringLiteral("red")))
      << window.Notice->text().toStdString();
  const auto pages = PdfPages(QString::fromStdString(target_.string()));
  ASSERT_FALSE(pages.empty());
  std::string first;
  for (const std::string& line : pages[0]) first += line + "\n";
  const std::size_t filters = first.find("Filtry: ");
  ASSERT_NE(filters, std::string::npos) << first;
  // Past the page's edge pdftotext reads nothing: every word is on the page.
  const std::size_t last = first.find("zakonczenie\u201D");
  ASSERT_NE(last, std::string::npos) << first;
  EXPECT_NE(first.substr(filters, last - filters).find('\n'), std::string::npos)
      << "one line: " << first;
  EXPECT_LT(last, first.find("Sporządzono:")) << first;
}

// A KELVO 7400 past its hundredth event: a fuse of the external devices
// failing again and again (a long element name, quickly recurring, still
// open), zone faults, the general fault relay, an alarm, a test and a
// disablement, every time stamp with seconds. In the tables after the list
// (read back word by word with their boxes) each cell holds its whole text,
// and no word crosses its cell's edge.
TEST_F(ExportTest, PdfReportTablesKeepEveryCellsTextWithinItsCell) {
  using kelvo::test::RecordSpec;
  std::vector<RecordSpec> records;
  for (int i = 0; i < 100; ++i)  // POTWIERDZENIE
    records.push_back({36, 0x24, 0x01, 0x01, ToBcd(i / 60), ToBcd(i % 60), 0x01});
  const std::size_t firstReading = records.size();
  const std::vector<RecordSpec> later = {
      {53, 0x24, 0x01, 0x02, 0x10, 0x00, 0x05},   // 101 USZKODZENIE BEZPIECZNIKA URZ. ZEWN
      {181, 0x24, 0x01, 0x02, 0x10, 0x05, 0x15},  // 102 USUNIĘCIE USZKODZENIA BEZP.URZ.ZEWN
      {53, 0x24, 0x01, 0x02, 0x10, 0x10, 0x25},   // 103
      {181, 0x24, 0x01, 0x02, 0x10, 0x15, 0x35},  // 104
      {53, 0x24, 0x01, 0x02, 0x10, 0x20, 0x45},   // 105, left open
      {56, 0x24, 0x01, 0x02, 0x11, 0x00, 0x07},   // 106 USZKODZENIE 1 STREFY
      {184, 0x24, 0x01, 0x02, 0x11, 0x30, 0x17},  // 107 USUNIĘCIE USZKODZENIA 1 STREFY
      {56, 0x24, 0x01, 0x02, 0x12, 0x00, 0x27},   // 108
      {55, 0x24, 0x01, 0x02, 0x12, 0x00, 0x28},   // 109 ZADZIAŁANIE PRZEKAŹNIKA USZK. OGÓLNEGO
      {2, 0x24, 0x01, 0x02, 0x12, 0x10, 0x39},    // 110 ALARM 1 STREFY
      {80, 0x24, 0x01, 0x02, 0x12, 0x20, 0x49},   // 111 WŁĄCZENIE TESTOWANIA STREFY 1
      {232, 0x24, 0x01, 0x02, 0x12, 0x30, 0x59},  // 112 WYŁĄCZENIE STREFY 1
  };
  records.insert(records.end(), later.begin(), later.end());
  const QString station = QStringLiteral("Oczyszczalnia ścieków, pompownia główna");
  auto capture = [&](std::size_t count, int minutes) {
    Capture c = CaptureOf(kelvo::test::DumpOf(std::span<const RecordSpec>(records).first(count)),
                          minutes, station);
    c.model = ModelOfNumber(7400);
    return c;
  };
  archive_->Store(capture(firstReading, 0));
  archive_->Store(capture(records.size(), 24 * 60));
  const auto history = archive_->History(station.toStdString());
  ASSERT_TRUE(history);
  ASSERT_EQ(history->events.size(), records.size());
  ArchiveWindow window(*archive_);
  window.Settle();
  Answer(window);
  target_ = dir_.Path() / "pompownia.pdf";
  if (const char* keep = std::getenv("KELVO_CELLS_PDF")) target_ = keep;
  ASSERT_TRUE(window.SelectPanel(station));
  window.Settle();
  window.ExportPdfButton->click();
  ASSERT_FALSE(window.Notice->styleSheet().contains(QStringLiteral("red")))
      << window.Notice->text().toStdString();

  const auto view = [&](int seq) {
    return presentation::ViewOf(7400, history->events[static_cast<std::size_t>(seq - 1)].key);
  };
  // The tables by their headings, each column by the words of its heading.
  struct TableSpec {
    const char* name;
    std::vector<std::string> headings;
  };
  const std::vector<TableSpec> tables = {
      {"open", {"Rodzaj", "Element", "Od", "Nr", "Otwarte", "Uwagi"}},
      {"recurring", {"Element", "Ile razy", "Razem otwarte", "Pierwsze", "Ostatnie", "Uwagi"}},
      {"log book", {"Nr", "Czas", "Zdarzenie", "Przyczyna", "Działanie", "Podpis"}},
  };
  // What each table's columns hold, word by word, over all its rows.
  std::map<std::string, std::vector<std::multiset<std::string>>> held;
  const auto words = kelvo::test::PdfWords(QString::fromStdString(target_.string()));
  const double pageRight = 595.28 - 15 * 72 / 25.4;  // A4, 15 mm margins
  // A cell's text ends this far left of the next column's heading (the
  // report's 300 dpi: 10 pixels each side of a rule, or 20 between columns).
  const double padding = 20 * 72.0 / 300;
  bool after = false;  // past the list
  for (std::size_t p = 0; p < words.size(); ++p) {
    SCOPED_TRACE("page " + std::to_string(p + 1));
    // The page's lines, top to bottom, each its words left to right.
    std::map<long, std::vector<kelvo::test::PdfWord>> lines;
    for (const kelvo::test::PdfWord& w : words[p]) lines[std::lround(w.yMin * 2)].push_back(w);
    const TableSpec* table = nullptr;
    std::vector<double> lefts;  // the current table's column headings' left edges
    for (auto& [at, line] : lines) {
      std::sort(line.begin(), line.end(),
                [](const auto& a, const auto& b) { return a.xMin < b.xMin; });
      std::string text;
      for (const auto& w : line) text += (text.empty() ? "" : " ") + w.text;
      if (text == "Stan na koniec odczytu") after = true;
      if (!after) continue;
      // A table's heading line starts it.
      const TableSpec* heading = nullptr;
      for (const TableSpec& t : tables) {
        std::string joined;
        for (const std::string& h : t.headings) joined += (joined.empty() ? "" : " ") + h;
        if (text == joined) heading = &t;
      }
      if (heading != nullptr) {
        table = heading;
        lefts.clear();
        std::size_t word = 0;
        for (const std::string& h : table->headings) {
          lefts.push_back(line[word].xMin);
          word += static_cast<std::size_t>(std::count(h.begin(), h.end(), ' ')) + 1;
        }
        held[table->name].resize(lefts.size());
        continue;
      }
      // A title, a paragraph or the page's foot ends it.
      static const QRegularExpression section(QStringLiteral("^\\p{Lu}\\S+ \\(\\d+\\)$"));
      if (text.rfind("Zegar centrali", 0) == 0 || text == "Powtarzające się uszkodzenia" ||
          text == "Zdarzenia od poprzedniego odczytu" || text.rfind("Strona ", 0) == 0 ||
          section.match(QString::fromStdString(text)).hasMatch())
        table = nullptr;
      if (table == nullptr) continue;
      for (const auto& w : line) {
        std::size_t c = 0;
        while (c + 1 < lefts.size() && lefts[c + 1] <= w.xMin + 0.01) ++c;
        const double end = c + 1 < lefts.size() ? lefts[c + 1] - padding : pageRight;
        EXPECT_GE(w.xMin, lefts[c] - 0.01) << table->name << ": " << w.text;
        EXPECT_LE(w.xMax, end) << table->name << ", column " << table->headings[c] << ": " << w.text
                               << " crosses its cell's edge";
        held[table->name][c].insert(w.text);
      }
    }
  }
  // Every word of a cell's text is in its column.
  const auto holds = [&](const std::string& table, std::size_t column, const std::string& text) {
    SCOPED_TRACE(table + ", column " + std::to_string(column) + ": " + text);
    ASSERT_EQ(held[table].size(), 6u);
    std::multiset<std::string>& words = held[table][column];
    std::istringstream in(text);
    for (std::string word; in >> word;) {
      const auto it = words.find(word);
      EXPECT_NE(it, words.end()) << word << " is missing";
      if (it != words.end()) words.erase(it);
    }
  };
  const auto numbered = [&](int seq) {
    return view(seq).stamp + " (nr " + std::to_string(seq) + ")";
  };
  holds("recurring", 0, "bezpiecznik urządzeń zewn.");
  holds("recurring", 3, numbered(101));
  holds("recurring", 4, numbered(105));
  holds("recurring", 0, "strefa 1");
  holds("recurring", 3, numbered(106));
  holds("recurring", 4, numbered(108));
  holds("open", 1, "bezpiecznik urządzeń zewn.");
  holds("open", 2, view(105).stamp);
  // The log book's draft: every alarm, fault, test and disablement since the
  // first reading, its number, its time to the second and its whole text.
  for (int seq : {101, 103, 105, 106, 108, 110, 111, 112}) {
    holds("log book", 0, std::to_string(seq));
    holds("log book", 1, view(seq).stamp);
    holds("log book", 2, view(seq).text);
  }
}

// The report program without a window makes the window's report: the same
// pages, line for line, but for the time it was made; for the whole history
// and for filters of every kind.
TEST_F(ExportTest, TheReportProgramMakesTheWindowsReport) {
  FillHospital();
  FillBoiler();
  std::int64_t hospital = 0;
  for (const PanelInfo& p : archive_->Panels())
    if (p.name == kHospital.toStdString()) hospital = p.id;
  ASSERT_GT(hospital, 0);
  struct CaseRow {
    const char* name;
    std::vector<std::string> options;
    std::function<void(ArchiveWindow&)> set;
  };
  const std::vector<CaseRow> cases = {
      {"everything", {}, [](ArchiveWindow&) {}},
      {"dates",
       {"--from", "2024-01-10", "--to", "2024-02-15"},
       [](ArchiveWindow& w) {
         w.FromCheck->setChecked(true);
         w.FromDate->setDate(Day(2024, 1, 10));
         w.ToCheck->setChecked(true);
         w.ToDate->setDate(Day(2024, 2, 15));
       }},
      {"categories and words",
       {"--category", "alarm", "--category", "fault", "--text", "linii"},
       [](ArchiveWindow& w) {
         for (std::size_t c = 0; c < kAllEventCategories.size(); ++c)
           w.CategoryBoxes[c]->setChecked(kAllEventCategories[c] == EventCategory::Alarm ||
                                          kAllEventCategories[c] == EventCategory::Fault);
         w.TextFilter->setText(QStringLiteral("linii"));
       }},
  };
  const auto withoutMade = [](std::vector<std::vector<std::string>> pages) {
    for (auto& page : pages)
      std::erase_if(page, [](const std::string& line) {
        return line.find("Sporządzono:") != std::string::npos;
      });
    return pages;
  };
  for (const CaseRow& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveWindow window(*archive_);
    window.Settle();
    Answer(window);
    target_ = dir_.Path() / "okno.pdf";
    ASSERT_TRUE(window.SelectPanel(kHospital));
    window.Settle();
    c.set(window);
    window.ExportPdfButton->click();
    ASSERT_FALSE(window.Notice->styleSheet().contains(QStringLiteral("red")));

    std::vector<std::string> argv = {KELVO_REPORT_PDF, "--archive",
                                     (dir_.Path() / "archive.sqlite").string(), "--panel",
                                     std::to_string(hospital)};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    const kelvo::test::Captured run = kelvo::test::RunCaptured(argv, dir_.Path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("%PDF-", 0), 0u);
    const std::filesystem::path made = dir_.Path() / "program.pdf";
    std::ofstream(made, std::ios::binary) << run.out;
    const auto window_pages = withoutMade(PdfPages(QString::fromStdString(target_.string())));
    ASSERT_FALSE(window_pages.empty());
    EXPECT_EQ(withoutMade(PdfPages(QString::fromStdString(made.string()))), window_pages);
  }
  // By name, the report of the same panel as by its id.
  std::vector<std::vector<std::vector<std::string>>> reports;
  for (const std::string& by : {std::string("--panel"), std::string("--name")}) {
    const std::filesystem::path pdf = dir_.Path() / ("by" + by + ".pdf");
    const kelvo::test::Captured run = kelvo::test::RunCaptured(
        {KELVO_REPORT_PDF, "--archive", (dir_.Path() / "archive.sqlite").string(), by,
         by == "--name" ? kHospital.toStdString() : std::to_string(hospital), "--output",
         pdf.string()},
        dir_.Path());
    ASSERT_EQ(run.status, 0) << run.err;
    reports.push_back(withoutMade(PdfPages(QString::fromStdString(pdf.string()))));
  }
  EXPECT_EQ(reports[0], reports[1]);
}

// What the report program says when it cannot make a report: nothing on
// standard output, a line on standard error and an exit status for each.
TEST_F(ExportTest, TheReportProgramFailsClearlyAndMakesNoArchive) {
  FillBoiler();
  const std::string archive = (dir_.Path() / "archive.sqlite").string();
  const std::filesystem::path missing = dir_.Path() / "brak" / "archiwum.sqlite";
  const std::filesystem::path elsewhere = dir_.Path() / "elsewhere.txt";
  std::ofstream(elsewhere) << "kept";
  const std::filesystem::path link = dir_.Path() / "link.pdf";
  std::filesystem::create_symlink(elsewhere, link);
  struct CaseRow {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const std::vector<CaseRow> cases = {
      {{"--archive", archive, "--panel", "999"}, 3, "no panel with id 999"},
      {{"--archive", archive, "--name", "Kotłownia"}, 3, "no panel named \"Kotłownia\""},
      {{"--archive", archive, "--from", "2024-01-01"}, 2, "--panel ID or --name NAME"},
      {{"--archive", archive, "--panel", "1", "--name", "Kotłownia"}, 2, "excludes"},
      {{"--archive", missing.string(), "--panel", "1"}, 1, ""},
      {{"--archive", archive, "--panel", "1; rm -rf /"}, 2, "--panel"},
      {{"--archive", archive, "--panel", "1", "--category", "nothing"}, 2, "--category"},
      {{"--archive", archive, "--panel", "1", "--output", link.string()}, 1, ""},
  };
  for (const CaseRow& c : cases) {
    SCOPED_TRACE(c.args[2] + " " + c.args[3]);
    std::vector<std::string> argv = {KELVO_REPORT_PDF};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const kelvo::test::Captured run = kelvo::test::RunCaptured(argv, dir_.Path());
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(run.err.empty());
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
  // No archive was made where there was none, and the link's target is kept.
  EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));
  EXPECT_EQ(ReadAll(elsewhere), "kept");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
}

TEST_F(ExportTest, ASymlinkOrAnUnwritableFolderGivesARedNoticeAndWritesNothing) {
  FillBoiler();
  ArchiveWindow window(*archive_);
  window.Settle();
  Answer(window);
  ASSERT_TRUE(window.SelectPanel(kBoiler));
  window.Settle();

  // A symbolic link where the file would go: refused, its target untouched.
  const std::filesystem::path elsewhere = dir_.Path() / "elsewhere.txt";
  std::ofstream(elsewhere) << "kept";
  target_ = dir_.Path() / "link.csv";
  std::filesystem::create_symlink(elsewhere, target_);
  for (QPushButton* button : {window.ExportCsvButton, window.ExportPdfButton}) {
    SCOPED_TRACE(button->text().toStdString());
    window.Notice->clear();
    button->click();
    EXPECT_TRUE(window.Notice->styleSheet().contains(QStringLiteral("red")));
    EXPECT_TRUE(window.Notice->text().contains(QStringLiteral("dowiązaniem")));
    EXPECT_EQ(ReadAll(elsewhere), "kept");
    EXPECT_TRUE(std::filesystem::is_symlink(target_));
  }

  // A folder that does not exist.
  target_ = dir_.Path() / "brak" / "zdarzenia.csv";
  window.ExportCsvButton->click();
  EXPECT_TRUE(window.Notice->styleSheet().contains(QStringLiteral("red")));
  EXPECT_TRUE(window.Notice->text().startsWith(QStringLiteral("Nie zapisano pliku")));
  EXPECT_FALSE(std::filesystem::exists(target_));
}

TEST_F(ExportTest, AFullDiskGivesARedNoticeAndLeavesTheOldFile) {
  FillHospital();
  ArchiveWindow window(*archive_);
  window.Settle();
  Answer(window);
  ASSERT_TRUE(window.SelectPanel(kHospital));
  window.Settle();
  KELVO_MOUNT_TMPFS_OR_SKIP(disk, "24k");
  target_ = disk.Path() / "raport.pdf";
  std::ofstream(target_) << "old report";
  window.ExportPdfButton->click();
  EXPECT_TRUE(window.Notice->styleSheet().contains(QStringLiteral("red")));
  EXPECT_TRUE(window.Notice->text().startsWith(QStringLiteral("Nie zapisano pliku")))
      << window.Notice->text().toStdString();
  EXPECT_EQ(ReadAll(target_), "old report");
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(disk.Path()),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace kelvo::archive
