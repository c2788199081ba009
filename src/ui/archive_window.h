#pragma once
// "Plik -> Archiwum": the archive of readings as the technician browses it.
// The panels (with the unassigned readings in their own entry at the top),
// the selected panel's readings and its stitched history. The window is a
// view on the archive interface: it asks the archive and shows the answers.
//
// The history has a filter bar (dates, categories, words), a chart of the
// events shown over time (a click on a bar shows that bar's days), and
// exports of what is shown: a CSV file for spreadsheets and a PDF service
// report. Beside the history, in a tab of its own, the panel's state ("Stan"):
// what is open at the end of its last reading, what kept coming back within
// the filter bar's dates, and what the history tells of the panel's clock.
//
// The window never waits on the database: its requests run on a worker of
// its own (ui/archive_worker.h) and the window shows the answers as they
// come back. While the archive does not answer, the window goes on (it
// repaints, can be closed) and its notice says so.

#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "archive/archive.h"
#include "archive/panel_insight.h"
#include "insight/timeline.h"
#include "presentation/history_rows.h"
#include "report/event_category.h"
#include "report/event_filter.h"

class QCheckBox;
class QDateEdit;
class EventChartView;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QTabWidget;
class QDialog;
class ArchiveWorker;

class ArchiveWindow : public QWidget {
  Q_OBJECT

 public:
  // Asks which panel a reading goes to: the panel names offered and the
  // reading's panel now; nullopt when the technician cancels.
  using AskPanel = std::function<std::optional<QString>(QWidget* parent, const QStringList& names,
                                                        const QString& current)>;

  // Panel list columns.
  enum PanelColumn { kPanelName, kPanelModel, kPanelReadings, kPanelEvents, kPanelLast };
  // Readings list columns.
  enum ReadingColumn {
    kReadingId,
    kReadingReceived,
    kReadingVerdict,
    kReadingEvents,
    kReadingNew,
    kReadingDevice
  };
  // History list columns.
  enum HistoryColumn { kHistorySeq, kHistoryStamp, kHistoryText };
  // The state's list of open conditions.
  enum OpenColumn {
    kOpenKind,
    kOpenSubject,
    kOpenSince,
    kOpenSeq,
    kOpenFor,
    kOpenText,
    kOpenRemarks
  };
  // The state's list of recurring conditions.
  enum RecurringColumn {
    kRecurringKind,
    kRecurringSubject,
    kRecurringOpenings,
    kRecurringOpen,
    kRecurringFirst,
    kRecurringLast,
    kRecurringRemarks
  };

  // On an archive its owner keeps alive past the window (the window's end
  // waits for a request under way).
  explicit ArchiveWindow(kelvo::archive::Archive& archive, QWidget* parent = nullptr);
  // On an archive of the window's own: a request under way at the window's
  // end is left to end by itself, its answer dropped.
  explicit ArchiveWindow(std::shared_ptr<kelvo::archive::Archive> archive,
                         QWidget* parent = nullptr);
  ~ArchiveWindow() override;

  // The same archive on a new connection (once a server that went away is
  // back): the requests after this one use it.
  void TakeConnection(std::shared_ptr<kelvo::archive::Archive> fresh);

  // For tests: returns once every request made so far has been answered and
  // what came back is shown (requests the answers make included).
  void Settle();
  // How long a request may go unanswered before the notice says that the
  // archive is not answering.
  void SetPatience(std::chrono::milliseconds patience);
  // "Archiwum nie odpowiada…": the notice while a request waits.
  static QString NotAnsweringText();

  // Asks for the file an export is saved to: the dialog's title, the name
  // suggested and the file type filter ("Pliki CSV (*.csv)"); nullopt when
  // the technician cancels.
  using AskSaveFile = std::function<std::optional<QString>(
      QWidget* parent, const QString& title, const QString& suggested, const QString& filter)>;

  // Asks for a panel's new name, the name now given; nullopt when the
  // technician cancels.
  using AskName = std::function<std::optional<QString>(QWidget* parent, const QString& current)>;

  void SetAskPanel(AskPanel ask) { askPanel_ = std::move(ask); }
  void SetAskName(AskName ask) { askName_ = std::move(ask); }
  void SetAskSaveFile(AskSaveFile ask) { askSaveFile_ = std::move(ask); }

  // Reads the panels again; the selection stays where it was when it can.
  void Refresh();
  // Selects a panel by name, or the unassigned readings. While the panels
  // are being read, the choice waits for the list (and SelectPanel says
  // true).
  bool SelectPanel(const QString& name);
  void SelectUnassigned();
  // Selects a reading of the list by its id (while the readings are being
  // read, once they are listed).
  bool SelectReading(std::int64_t id);

  // "Pokaż raport": the selected reading's report as the main list shows it.
  void ShowReport();
  // "Przenieś do obiektu…": assigns the selected reading to a panel.
  void MoveReading();
  // "Zmień nazwę…": gives the selected panel another name. Onto the name of
  // a panel of the same model it asks (ConfirmMerge) whether to merge the
  // two: every reading of the selected panel goes to the other one, which is
  // then shown; the emptied panel is kept (and listed no more).
  void RenamePanel();
  // "Połączyć obiekt „A” z obiektem „B”?" in a message box of its own
  // (object name "ConfirmMerge"); true when the technician merges.
  bool ConfirmMerge(const QString& from, const QString& into, std::int64_t readings);

  // Shows a history (the selected panel's, or one given by a benchmark) under
  // the filter bar's filters, with the state its readings leave.
  void ShowHistory(kelvo::archive::PanelHistory history,
                   std::vector<kelvo::archive::ReadingInfo> readings = {});
  // Filters the history again with the filter bar's settings and redraws the
  // list, the chart and the category counts.
  void ApplyFilters();
  // The filter bar's settings as a filter (categories: those checked, none
  // listed when all are checked).
  kelvo::EventFilter CurrentFilter() const;
  // Shows only the days of the chart's bar `index` (sets the date range).
  void FilterToBar(int index);
  // Clears every filter: no dates, every category, no words.
  void ClearFilters();
  // "Eksport CSV…" and "Raport PDF…": the events shown, to a file the
  // technician chooses. False when nothing was written.
  bool ExportCsv();
  bool ExportPdf();

  // The controls, for the program and its tests.
  QLineEdit* Search;
  // "Odśwież": reads the archive again (as F5).
  QPushButton* RefreshButton;
  QTreeWidget* Panels;
  QTreeWidget* Readings;
  QTreeWidget* History;
  QPushButton* ShowReportButton;
  QPushButton* MoveButton;
  QPushButton* RenameButton;  // "Zmień nazwę…" of the selected panel
  QLabel* Notice;             // what went wrong (red) or what was done
  QDialog* Report;            // the report window of "Pokaż raport"
  QPlainTextEdit* ReportText;
  // The filter bar.
  QCheckBox* FromCheck;  // the range's start is set
  QDateEdit* FromDate;
  QCheckBox* ToCheck;  // the range's end is set
  QDateEdit* ToDate;
  std::array<QCheckBox*, kelvo::kAllEventCategories.size()> CategoryBoxes{};  // in that order
  QLineEdit* TextFilter;
  QPushButton* ClearFiltersButton;
  QLabel* ShownCount;  // "Pokazano 120 z 1040 zdarzeń"
  EventChartView* Chart;
  QPushButton* ExportCsvButton;
  QPushButton* ExportPdfButton;
  // "Historia" and "Stan".
  QTabWidget* Views;
  QLabel* StateHeading;  // "Stan po zdarzeniu 120 (odczyt 5 z …), otwarte: 2"
  QTreeWidget* OpenConditions;
  QLabel* RecurringTitle;  // with the period
  QTreeWidget* RecurringConditions;
  QLabel* ClockFindings;

  // The text of the unassigned readings' entry.
  static QString UnassignedTitle();

 signals:
  // A request failed (the archive went away): the reason, told in red.
  void ArchiveFailed(const QString& reason);

 protected:
  // While shown, the window looks every second or two whether another
  // program changed the archive, and reads it again when it did.
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // Runs `job` on the worker; what it returns is run on this thread. An
  // archive failure (an exception of the job) is told in red and given to
  // ArchiveFailed instead.
  void Ask(std::function<std::function<void()>(kelvo::archive::Archive&)> job);
  void Answered();
  void Failed(const std::string& reason);
  void NotAnswering();
  void WatchForChanges();
  // Asks for the panels; once they are listed, selects the panel asked for
  // meanwhile (wantedPanel_), else the one shown then.
  void ReadPanels();
  void FillPanels(const std::vector<kelvo::archive::PanelInfo>& panels, std::size_t unassigned);
  // How wide the panel list is to show every column of a short name's row.
  int PanelListWidth();
  void PanelChosen();
  void FillReadings();
  void ShowReadings(const std::vector<kelvo::archive::ReadingInfo>& readings);
  // The state, the recurring conditions of the filter bar's dates and the
  // clock, worked out again when the history or the dates change.
  void ShowState();
  void ReadingChosen();
  void Filter(const QString& text);
  void Tell(const QString& text, bool failure);
  std::optional<std::int64_t> SelectedReading() const;
  void Rename(const std::string& from, const QString& name);
  void Merge(const std::string& from, const QString& name);

  void ClearHistory();
  void DateToggled();
  // Writes an export; the notice says what was written or, in red, why not.
  bool SaveExport(const QString& path, std::string_view bytes, std::size_t events);
  // Whether every category box is cleared (then no event is shown).
  bool NoCategoryChecked() const;

  ArchiveWindow(std::shared_ptr<kelvo::archive::Archive> archive, bool borrowed, QWidget* parent);

  std::unique_ptr<ArchiveWorker> worker_;
  int outstanding_ = 0;  // requests whose answers are not shown yet
  QTimer* patience_;     // a request unanswered for so long: "nie odpowiada"
  bool notAnswering_ = false;
  QString noticeBefore_, noticeStyleBefore_;  // the notice it stands in for
  // The latest requests of the panels and of the shown panel's readings;
  // older answers are dropped.
  std::uint64_t panelsAsked_ = 0, readingsAsked_ = 0;
  bool panelsPending_ = false, readingsPending_ = false;
  // What to select once the panels, or the readings, are listed.
  std::optional<std::string> wantedPanel_;
  std::optional<std::int64_t> wantedReading_;
  QTimer* changeWatch_;
  std::optional<std::uint64_t> seenChange_;  // the archive's change count last seen
  AskPanel askPanel_;
  AskName askName_;
  AskSaveFile askSaveFile_;
  // The history shown, its rows for the filters and those shown now.
  std::optional<kelvo::archive::PanelHistory> history_;
  std::vector<kelvo::presentation::HistoryRow> rows_;
  kelvo::presentation::FilteredHistoryRows filtered_;
  // The history as the state reads it, and what the state view shows of it
  // for the dates in `overviewPeriod_`.
  kelvo::insight::PanelTimeline timeline_;
  std::optional<kelvo::archive::PanelOverview> overview_;
  std::optional<kelvo::insight::Period> overviewPeriod_;
  // The panel shown: nullopt for none, an empty string for the unassigned.
  std::optional<std::string> shown_;
};
