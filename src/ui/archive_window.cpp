/*
 * Shows an archive of panel readings in one window: the panels on the left, and on the right the
 * chosen panel's readings, event history, chart and state. Requests go through Ask, which runs a
 * job on the worker and brings back a closure that changes the widgets on the window's thread.
 * Choosing a panel leads from PanelChosen through FillReadings to ShowHistory and ApplyFilters,
 * which redraws from rows kept in memory without asking the archive again. The counters
 * panelsAsked_ and readingsAsked_ let a late answer be dropped, while wantedPanel_ and
 * wantedReading_ hold a selection until the list it belongs to has arrived. A successful rename,
 * merge or move sets the wanted selection and reads the panels afresh.
 */
#include "ui/archive_window.h"

#include <QApplication>
#include <QBarSet>
#include <QBrush>
#include <QCheckBox>
#include <QColor>
#include <QDateEdit>
#include <QDateTime>
#include <QDialog>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <string>
#include <vector>

#include "acquisition/reading.h"
#include "archive/capture_decode.h"
#include "capture/naming.h"
#include "capture/panel_edits.h"
#include "common/codepage.h"
#include "common/polish_plural.h"
#include "common/text_fold.h"
#include "presentation/archive_texts.h"
#include "presentation/history_format.h"
#include "presentation/state_rows.h"
#include "report/catalogue.h"
#include "report/event_export.h"
#include "report/report_files.h"
#include "report/report_lines.h"
#include "ui/archive_worker.h"
#include "ui/event_chart_view.h"
#include "ui/history_export.h"
#include "ui/window_memory.h"

using kelvo::presentation::ArchiveCause;
using kelvo::presentation::ArchiveUnavailable;
using kelvo::presentation::ChartOfRows;
using kelvo::presentation::ExportRowsOf;
using kelvo::presentation::FilterHistory;
using kelvo::presentation::HistoryRow;
using kelvo::presentation::HistoryRows;
using kelvo::presentation::MergeMessage;
using kelvo::presentation::NamingMessage;
using kelvo::presentation::OpenRow;
using kelvo::presentation::OpenRows;
using kelvo::presentation::RecurringRow;
using kelvo::presentation::RecurringRows;
using kelvo::presentation::RenameMessage;
using kelvo::presentation::ShownHistoryLine;
using kelvo::presentation::ShownLines;
using kelvo::presentation::StateHeading;
using kelvo::presentation::VerdictLabel;

namespace {

using namespace kelvo::archive;

constexpr int kIdRole = Qt::UserRole;        // reading id; panel name
// Rows are told apart by this mark and not by their text, so a panel that happens to be named like
// the unassigned entry is still treated as a panel.
constexpr int kKindRole = Qt::UserRole + 1;  // "unassigned", "gap"

QString U(const std::string& utf8) {
  return QString::fromStdString(utf8);
}

// A view need not end in a zero byte, so its length is passed along.
QString U(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QDate ToQDate(std::chrono::year_month_day date) {
  // Month and day convert to unsigned only by an explicit cast, hence the two steps to int.
  return QDate(static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())),
               static_cast<int>(static_cast<unsigned>(date.day())));
}

// Needs a valid date: an invalid QDate gives zeros for its parts, and the result would be no
// calendar day. The callers pass what a date field holds.
std::chrono::year_month_day FromQDate(const QDate& date) {
  return std::chrono::year(date.year()) / static_cast<unsigned>(date.month()) /
         static_cast<unsigned>(date.day());
}

QDateEdit* MakeDateEdit(QWidget* parent, const QString& name) {
  auto* edit = new QDateEdit(parent);
  edit->setObjectName(name);
  edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  edit->setCalendarPopup(true);
  // The years the panels' two-digit years stand for.
  edit->setDateRange(QDate(1980, 1, 1), QDate(2079, 12, 31));
  // Matches the unchecked box beside it; DateToggled enables the field when its box is ticked.
  edit->setEnabled(false);
  return edit;
}

// A file name made of a panel's name: no folder separators, no characters
// other systems refuse.
QString FileNameOf(const QString& panel, const QString& suffix) {
  // "Hala 1/2" with the suffix " - raport.pdf" becomes "Hala 1_2 - raport.pdf". Trimming is done
  // before the suffix is added, so the space that begins the suffix stays. A control character
  // such as a tab is replaced first, and so becomes an underscore even at the end of the name.
  QString name = panel;
  for (QChar& c : name)
    if (QStringLiteral("/\\:*?\"<>|").contains(c) || c.unicode() < 0x20) c = QLatin1Char('_');
  return name.trimmed() + suffix;
}

// A panel row; the unassigned readings' entry stays at the top in either
// sort order.
class PanelItem : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  bool Unassigned() const { return data(0, kKindRole).toString() == QLatin1String("unassigned"); }
  bool operator<(const QTreeWidgetItem& other) const override {
    // The cast holds as long as every row put into the panel list is a PanelItem, as in FillPanels
    // and PanelListWidth. A plain QTreeWidgetItem must not be added there.
    const auto& o = static_cast<const PanelItem&>(other);
    const bool ascending = treeWidget() == nullptr ||
                           treeWidget()->header()->sortIndicatorOrder() == Qt::AscendingOrder;
    // For a descending sort the tree swaps the two sides of the comparison, so the entry has to
    // count as the smallest row when ascending and as the largest when descending. Descending,
    // "unassigned < panel" gives true == false, that is false, and "panel < unassigned" gives
    // false == false, that is true: the entry is the largest and comes first.
    if (Unassigned() != o.Unassigned()) return Unassigned() == ascending;
    return QTreeWidgetItem::operator<(other);
  }
};

// The category boxes in rows as wide as the window leaves them: as many in a
// row as fit, the next ones below. A box's text grows with its count
// ("Alarmy (1063)"); in a grid of fixed columns that pushed the side of the
// window's splitter at every panel chosen.
class FlowLayout : public QLayout {
 public:
  FlowLayout(int horizontalSpacing, int verticalSpacing)
      : horizontal_(horizontalSpacing), vertical_(verticalSpacing) {
    // Arrange places items straight into the rectangle it is given and does not look at margins,
    // so they have to be zero for the layout to agree with its own geometry.
    setContentsMargins(0, 0, 0, 0);
  }
  ~FlowLayout() override {
    while (QLayoutItem* item = takeAt(0)) delete item;
  }
  void addItem(QLayoutItem* item) override { items_.append(item); }
  int count() const override { return static_cast<int>(items_.size()); }
  // value() gives null for an index out of range, which is how QLayout's callers notice the end of
  // the items.
  QLayoutItem* itemAt(int index) const override { return items_.value(index); }
  QLayoutItem* takeAt(int index) override {
    // Unlike value(), QList::takeAt needs a valid index, so the range is checked here; the null it
    // gives otherwise also ends the destructor's loop.
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
  }
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  // A dry run of the same placement setGeometry makes later, so the height promised for a width is
  // the height then used.
  int heightForWidth(int width) const override { return Arrange(QRect(0, 0, width, 0), false); }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    Arrange(rect, true);
  }
  QSize sizeHint() const override {
    // One row of them all.
    int width = 0, height = 0;
    for (const QLayoutItem* item : items_) {
      // The spacing is added only from the second box on: three boxes of 80 with a spacing of 10
      // give 80, 170, 260.
      width += item->sizeHint().width() + (width > 0 ? horizontal_ : 0);
      height = std::max(height, item->sizeHint().height());
    }
    return QSize(width, height);
  }
  QSize minimumSize() const override {
    // The widest box alone in a row.
    QSize size;
    for (const QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
    return size;
  }

 private:
  // Places the items in rows within `rect` (when `apply`); the height used.
  int Arrange(const QRect& rect, bool apply) const {
    // With a width of 200, spacings 10 and 2, and three boxes of 90 by 20, the first two stand at
    // x 0 and 100. The third would end at 290, so it goes to x 0, y 22, and the height returned is
    // 22 + 20 = 42.
    int x = rect.x(), y = rect.y(), rowHeight = 0;
    for (QLayoutItem* item : items_) {
      const QSize hint = item->sizeHint();
      // The first box of a row is not wrapped even when it is wider than the rectangle; otherwise
      // an empty row would be left above it. QRect::right() is the last column inside the
      // rectangle, so one is added to get the edge.
      if (x > rect.x() && x + hint.width() > rect.right() + 1) {
        x = rect.x();
        y += rowHeight + vertical_;
        rowHeight = 0;
      }
      if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
      x += hint.width() + horizontal_;
      rowHeight = std::max(rowHeight, hint.height());
    }
    return y + rowHeight - rect.y();
  }

  QList<QLayoutItem*> items_;
  int horizontal_, vertical_;
};

QTreeWidget* MakeList(QWidget* parent, const QString& name, const QStringList& headers) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(name);
  list->setRootIsDecorated(false);
  // Lets the view measure one row for all of them, which matters for long histories. It holds only
  // while the rows are equally high, so a cell with several lines would need this turned off.
  list->setUniformRowHeights(true);
  list->setAlternatingRowColors(true);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setHeaderLabels(headers);
  return list;
}

// How often a shown window looks for changes made by other programs.
constexpr int kChangeWatchMs = 1500;
// How long a request may go unanswered before the window says so.
constexpr int kPatienceMs = 1500;

}  // namespace

QString ArchiveWindow::UnassignedTitle() {
  return QStringLiteral("Nieprzypisane odczyty");
}

// Answered compares the notice with this text to learn whether something else has been said since,
// so both places must get it from here.
QString ArchiveWindow::NotAnsweringText() {
  return QStringLiteral(
      "Archiwum nie odpowiada… Okno działa dalej; dane pojawią się, gdy archiwum odpowie.");
}

// The caller keeps ownership: the deleter does nothing, so the archive must outlive its use by the
// window and its worker. The flag passed on tells the worker that the archive is borrowed.
ArchiveWindow::ArchiveWindow(Archive& archive, QWidget* parent)
    : ArchiveWindow(std::shared_ptr<Archive>(&archive, [](Archive*) {}), true, parent) {}

ArchiveWindow::ArchiveWindow(std::shared_ptr<Archive> archive, QWidget* parent)
    : ArchiveWindow(std::move(archive), false, parent) {}

// The order matters. The worker exists before anything can ask, the widgets get their first values
// before their signals are connected, so that no handler runs on a half-built window, and the
// first request goes out last.
ArchiveWindow::ArchiveWindow(std::shared_ptr<Archive> archive, bool borrowed, QWidget* parent)
    : QWidget(parent, Qt::Window) {
  // Results come back as queued calls on this window; the worker hands over
  // none once the window's end has begun (see ~ArchiveWindow).
  worker_ = std::make_unique<ArchiveWorker>(
      std::move(archive), borrowed, [this](ArchiveWorker::Result result) {
        // The callback may come from the worker's thread, and widgets may be touched only from the
        // window's. A queued call moves the closure there, and Qt drops calls still queued for an
        // object that has been destroyed.
        QMetaObject::invokeMethod(this, std::move(result), Qt::QueuedConnection);
      });
  patience_ = new QTimer(this);
  // One shot for each start: Ask starts it unless it is already running, and Answered restarts it
  // while requests remain or stops it once none do.
  patience_->setSingleShot(true);
  patience_->setInterval(kPatienceMs);
  connect(patience_, &QTimer::timeout, this, &ArchiveWindow::NotAnswering);
  setObjectName(QStringLiteral("ArchiveWindow"));
  setWindowTitle(QStringLiteral("Archiwum odczytów"));
  resize(1200, 860);
  // F5: what other programs have put in the archive meanwhile.
  new QShortcut(QKeySequence(Qt::Key_F5), this, this, &ArchiveWindow::Refresh);

  Search = new QLineEdit(this);
  Search->setObjectName(QStringLiteral("Search"));
  Search->setPlaceholderText(QStringLiteral("Szukaj obiektu"));
  Search->setClearButtonEnabled(true);
  RefreshButton = new QPushButton(QStringLiteral("Odśwież"), this);
  RefreshButton->setObjectName(QStringLiteral("Refresh"));
  RefreshButton->setToolTip(QStringLiteral(
      "Wczytaj archiwum ponownie (F5); nowe odczyty innych programów pojawiają się też same"));
  changeWatch_ = new QTimer(this);
  changeWatch_->setInterval(kChangeWatchMs);

  Panels = MakeList(this, QStringLiteral("Panels"),
                    {QStringLiteral("Obiekt"), QStringLiteral("Typ"), QStringLiteral("Odczyty"),
                     QStringLiteral("Zdarzenia"), QStringLiteral("Ostatni odczyt")});
  Panels->setSortingEnabled(true);
  Panels->sortByColumn(kPanelName, Qt::AscendingOrder);
  RenameButton = new QPushButton(QStringLiteral("Zmień nazwę…"), this);
  RenameButton->setObjectName(QStringLiteral("RenamePanel"));
  RenameButton->setEnabled(false);

  Readings =
      MakeList(this, QStringLiteral("Readings"),
               {QStringLiteral("Nr"), QStringLiteral("Odebrano"), QStringLiteral("Wynik"),
                QStringLiteral("Zdarzenia"), QStringLiteral("Nowe"), QStringLiteral("Urządzenie")});
  ShowReportButton = new QPushButton(QStringLiteral("Pokaż raport"), this);
  ShowReportButton->setObjectName(QStringLiteral("ShowReport"));
  MoveButton = new QPushButton(QStringLiteral("Przenieś do obiektu…"), this);
  MoveButton->setObjectName(QStringLiteral("MoveReading"));

  History = MakeList(this, QStringLiteral("History"),
                     {QStringLiteral("Nr"), QStringLiteral("Czas"), QStringLiteral("Zdarzenie")});
  History->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

  FromCheck = new QCheckBox(QStringLiteral("Od:"), this);
  FromCheck->setObjectName(QStringLiteral("FromCheck"));
  FromDate = MakeDateEdit(this, QStringLiteral("FromDate"));
  ToCheck = new QCheckBox(QStringLiteral("Do:"), this);
  ToCheck->setObjectName(QStringLiteral("ToCheck"));
  ToDate = MakeDateEdit(this, QStringLiteral("ToDate"));
  TextFilter = new QLineEdit(this);
  TextFilter->setObjectName(QStringLiteral("TextFilter"));
  TextFilter->setPlaceholderText(QStringLiteral("Szukaj w treści zdarzeń"));
  TextFilter->setClearButtonEnabled(true);
  ClearFiltersButton = new QPushButton(QStringLiteral("Wyczyść filtry"), this);
  ClearFiltersButton->setObjectName(QStringLiteral("ClearFilters"));
  // Box number c stands for kAllEventCategories[c]. CurrentFilter, the labels and
  // filtered_.byCategory all rely on this shared numbering, so the boxes must not be reordered by
  // themselves.
  for (std::size_t c = 0; c < CategoryBoxes.size(); ++c) {
    const kelvo::EventCategory category = kelvo::kAllEventCategories[c];
    auto* box = new QCheckBox(U(kelvo::CategoryLabel(category)), this);
    box->setObjectName(QStringLiteral("Category_") + U(kelvo::CategoryKey(category)));
    box->setChecked(true);
    // The category's colour in the chart beside its box.
    const QColor colour = CategoryColor(category);
    box->setStyleSheet(QStringLiteral("QCheckBox { border-left: 6px solid %1; padding-left: 3px; }")
                           .arg(colour.name()));
    CategoryBoxes[c] = box;
  }
  ShownCount = new QLabel(this);
  ShownCount->setObjectName(QStringLiteral("ShownCount"));
  Chart = new EventChartView(this);  // as high as its legend needs

  ExportCsvButton = new QPushButton(QStringLiteral("Eksport CSV…"), this);
  ExportCsvButton->setObjectName(QStringLiteral("ExportCsv"));
  ExportPdfButton = new QPushButton(QStringLiteral("Raport PDF…"), this);
  ExportPdfButton->setObjectName(QStringLiteral("ExportPdf"));

  Notice = new QLabel(this);
  Notice->setObjectName(QStringLiteral("Notice"));
  Notice->setWordWrap(true);

  auto* left = new QWidget(this);
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  auto* searchRow = new QHBoxLayout;
  searchRow->addWidget(Search, 1);
  searchRow->addWidget(RefreshButton);
  leftLayout->addLayout(searchRow);
  leftLayout->addWidget(Panels);
  auto* panelButtons = new QHBoxLayout;
  panelButtons->addWidget(RenameButton);
  panelButtons->addStretch();
  leftLayout->addLayout(panelButtons);

  auto* readingsBox = new QWidget(this);
  auto* readingsLayout = new QVBoxLayout(readingsBox);
  readingsLayout->setContentsMargins(0, 0, 0, 0);
  readingsLayout->addWidget(new QLabel(QStringLiteral("Odczyty:"), readingsBox));
  readingsLayout->addWidget(Readings);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(ShowReportButton);
  buttons->addWidget(MoveButton);
  buttons->addStretch();
  readingsLayout->addLayout(buttons);

  auto* historyBox = new QWidget(this);
  auto* historyLayout = new QVBoxLayout(historyBox);
  historyLayout->setContentsMargins(0, 0, 0, 0);
  auto* historyTitle = new QHBoxLayout;
  historyTitle->addWidget(new QLabel(QStringLiteral("Historia zdarzeń:"), historyBox));
  historyTitle->addWidget(ShownCount, 1);
  historyLayout->addLayout(historyTitle);
  auto* dates = new QHBoxLayout;
  dates->addWidget(FromCheck);
  dates->addWidget(FromDate);
  dates->addWidget(ToCheck);
  dates->addWidget(ToDate);
  dates->addWidget(TextFilter, 1);
  dates->addWidget(ClearFiltersButton);
  historyLayout->addLayout(dates);
  auto* categories = new FlowLayout(10, 2);
  for (QCheckBox* box : CategoryBoxes) categories->addWidget(box);
  historyLayout->addLayout(categories);
  auto* chartAndList = new QSplitter(Qt::Vertical, historyBox);
  chartAndList->setObjectName(QStringLiteral("ChartSplitter"));
  chartAndList->addWidget(Chart);
  chartAndList->addWidget(History);
  chartAndList->setSizes({260, 340});

  // The state: open conditions, recurring ones, the clock.
  StateHeading = new QLabel(this);
  StateHeading->setObjectName(QStringLiteral("StateHeading"));
  StateHeading->setWordWrap(true);
  OpenConditions = MakeList(this, QStringLiteral("OpenConditions"),
                            {QStringLiteral("Rodzaj"), QStringLiteral("Element"),
                             QStringLiteral("Od"), QStringLiteral("Nr"), QStringLiteral("Otwarte"),
                             QStringLiteral("Zdarzenie"), QStringLiteral("Uwagi")});
  RecurringTitle = new QLabel(this);
  RecurringTitle->setObjectName(QStringLiteral("RecurringTitle"));
  RecurringTitle->setWordWrap(true);
  RecurringConditions =
      MakeList(this, QStringLiteral("RecurringConditions"),
               {QStringLiteral("Rodzaj"), QStringLiteral("Element"), QStringLiteral("Ile razy"),
                QStringLiteral("Razem otwarte"), QStringLiteral("Pierwsze"),
                QStringLiteral("Ostatnie"), QStringLiteral("Uwagi")});
  // What explains a row (its remarks: why it is in italics, "niepewne") before
  // the long texts, which fill what is left: the columns keep their numbers.
  OpenConditions->header()->moveSection(OpenConditions->header()->visualIndex(kOpenRemarks),
                                        OpenConditions->header()->visualIndex(kOpenText));
  // moveSection takes positions on the screen, not column numbers, so both columns are looked up
  // with visualIndex. Code that fills the rows goes on using the column numbers.
  RecurringConditions->header()->moveSection(
      RecurringConditions->header()->visualIndex(kRecurringRemarks),
      RecurringConditions->header()->visualIndex(kRecurringFirst));
  // Widths saved with the columns in their former order are not restored.
  OpenConditions->setProperty("kelvoColumnsVersion", 2);
  RecurringConditions->setProperty("kelvoColumnsVersion", 2);
  ClockFindings = new QLabel(this);
  ClockFindings->setObjectName(QStringLiteral("ClockFindings"));
  ClockFindings->setWordWrap(true);
  ClockFindings->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* stateBox = new QWidget(this);
  auto* stateLayout = new QVBoxLayout(stateBox);
  stateLayout->setContentsMargins(4, 4, 4, 4);
  stateLayout->addWidget(StateHeading);
  stateLayout->addWidget(OpenConditions, 3);
  stateLayout->addWidget(RecurringTitle);
  stateLayout->addWidget(RecurringConditions, 2);
  stateLayout->addWidget(ClockFindings);

  Views = new QTabWidget(historyBox);
  Views->setObjectName(QStringLiteral("Views"));
  Views->addTab(chartAndList, QStringLiteral("Historia"));
  Views->addTab(stateBox, QStringLiteral("Stan"));
  historyLayout->addWidget(Views, 1);
  auto* exports = new QHBoxLayout;
  exports->addWidget(ExportCsvButton);
  exports->addWidget(ExportPdfButton);
  exports->addStretch();
  historyLayout->addLayout(exports);

  auto* right = new QSplitter(Qt::Vertical, this);
  right->setObjectName(QStringLiteral("HistorySplitter"));
  right->addWidget(readingsBox);
  right->addWidget(historyBox);
  auto* split = new QSplitter(Qt::Horizontal, this);
  split->setObjectName(QStringLiteral("PanelsSplitter"));
  split->addWidget(left);
  split->addWidget(right);
  split->setStretchFactor(1, 2);
  // The panels' side as wide as its columns need for a short name; the
  // technician's own width, once moved, is kept (window_memory).
  const int panelsWidth = PanelListWidth();
  // Panels 400 wide leave 780 for the right side; panels 500 wide would leave 680, so 740 is used
  // instead. The splitter scales the two sizes to the width it really has.
  split->setSizes({panelsWidth, std::max(740, 1180 - panelsWidth)});
  right->setSizes({150, 650});

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(split, 1);
  layout->addWidget(Notice);

  // One dialog serves every report: ShowReport replaces its text and title. It is shown without
  // being modal, so it does not hold up WatchForChanges as a modal dialog does.
  Report = new QDialog(this);
  Report->setObjectName(QStringLiteral("Report"));
  Report->resize(640, 560);
  ReportText = new QPlainTextEdit(Report);
  ReportText->setReadOnly(true);
  ReportText->setLineWrapMode(QPlainTextEdit::NoWrap);
  QFont fixed(QStringLiteral("Courier New"));
  fixed.setStyleHint(QFont::Monospace);
  ReportText->setFont(fixed);
  (new QVBoxLayout(Report))->addWidget(ReportText);

  // Held in a member so that the question can be replaced. It gives no value when the user cancels
  // and a trimmed name otherwise, which may be empty; MoveReading takes both as "do nothing".
  askPanel_ = [](QWidget* parent, const QStringList& names,
                 const QString& current) -> std::optional<QString> {
    bool ok = false;
    // indexOf gives -1 for a name not in the list, as for an unassigned reading; the first entry
    // is then offered.
    const int at = std::max<qsizetype>(0, names.indexOf(current));
    const QString name =
        QInputDialog::getItem(parent, QStringLiteral("Przenieś do obiektu"),
                              QStringLiteral("Obiekt:"), names, at, /*editable=*/true, &ok);
    if (!ok) return std::nullopt;
    return name.trimmed();
  };

  // Cancelling and an empty name are kept apart here: RenamePanel ends silently on the first and
  // asks for a name on the second.
  askName_ = [](QWidget* parent, const QString& current) -> std::optional<QString> {
    bool ok = false;
    const QString name =
        QInputDialog::getText(parent, QStringLiteral("Zmień nazwę obiektu"),
                              QStringLiteral("Nowa nazwa:"), QLineEdit::Normal, current, &ok);
    if (!ok) return std::nullopt;
    return name.trimmed();
  };

  // Qt returns an empty path when the dialog is cancelled, which is turned into no value.
  askSaveFile_ = [](QWidget* parent, const QString& title, const QString& suggested,
                    const QString& filter) -> std::optional<QString> {
    const QString path = QFileDialog::getSaveFileName(parent, title, suggested, filter);
    if (path.isEmpty()) return std::nullopt;
    return path;
  };

  connect(FromCheck, &QCheckBox::toggled, this, &ArchiveWindow::DateToggled);
  connect(ToCheck, &QCheckBox::toggled, this, &ArchiveWindow::DateToggled);
  connect(FromDate, &QDateEdit::dateChanged, this, &ArchiveWindow::ApplyFilters);
  connect(ToDate, &QDateEdit::dateChanged, this, &ArchiveWindow::ApplyFilters);
  connect(TextFilter, &QLineEdit::textChanged, this, &ArchiveWindow::ApplyFilters);
  for (QCheckBox* box : CategoryBoxes)
    connect(box, &QCheckBox::toggled, this, &ArchiveWindow::ApplyFilters);
  connect(ClearFiltersButton, &QPushButton::clicked, this, &ArchiveWindow::ClearFilters);
  connect(Chart, &EventChartView::BarClicked, this, &ArchiveWindow::FilterToBar);
  connect(ExportCsvButton, &QPushButton::clicked, this, &ArchiveWindow::ExportCsv);
  connect(ExportPdfButton, &QPushButton::clicked, this, &ArchiveWindow::ExportPdf);
  connect(Search, &QLineEdit::textChanged, this, &ArchiveWindow::Filter);
  connect(RefreshButton, &QPushButton::clicked, this, &ArchiveWindow::Refresh);
  connect(changeWatch_, &QTimer::timeout, this, &ArchiveWindow::WatchForChanges);
  connect(Panels, &QTreeWidget::itemSelectionChanged, this, &ArchiveWindow::PanelChosen);
  connect(Readings, &QTreeWidget::itemSelectionChanged, this, &ArchiveWindow::ReadingChosen);
  connect(ShowReportButton, &QPushButton::clicked, this, &ArchiveWindow::ShowReport);
  connect(MoveButton, &QPushButton::clicked, this, &ArchiveWindow::MoveReading);
  connect(RenameButton, &QPushButton::clicked, this, &ArchiveWindow::RenamePanel);

  // Brings the window into its empty state before the first answer: reading buttons off, no
  // history, exports off. The lists stay like that for as long as the archive takes to answer.
  ReadingChosen();
  ClearHistory();
  Refresh();
}

ArchiveWindow::~ArchiveWindow() {
  // First of all: no answer is handed to the window from now on, and a
  // request under way is left to the worker (see ArchiveWorker).
  worker_.reset();
}

// Clearing the flag makes this message final: Answered will not put the notice from before the
// waiting back over it. The tooltip is cleared too, so a caller with a tooltip of its own must set
// it after this call.
void ArchiveWindow::Tell(const QString& text, bool failure) {
  notAnswering_ = false;
  Notice->setStyleSheet(failure ? QStringLiteral("color: red") : QString());
  Notice->setText(text);
  Notice->setToolTip(QString());
}

// The job runs on the worker's thread and must touch nothing but the archive and values it has
// captured by copy. What it returns runs on the window's thread and may change widgets; an empty
// function means there is nothing to show.
void ArchiveWindow::Ask(std::function<std::function<void()>(Archive&)> job) {
  // Raised and lowered only on the window's thread, so the count needs no lock.
  ++outstanding_;
  // A timer already running is left alone; otherwise a stream of new requests could put off the
  // notice about an archive that does not answer.
  if (!patience_->isActive()) patience_->start();
  worker_->Post([this, job = std::move(job)](Archive& archive) -> ArchiveWorker::Result {
    std::function<void()> show;
    try {
      show = job(archive);
    } catch (const std::exception& error) {
      // The exception is caught on the worker's thread, so its text is copied and Failed runs
      // later with the other results. Its request is counted as answered in the same way as a
      // successful one.
      show = [this, reason = std::string(error.what())] { Failed(reason); };
    }
    // Run on the window's thread, and only while the window is there.
    return [this, show = std::move(show)] {
      // Lowered before the result is shown, since showing it may ask again or open a dialog with
      // an event loop of its own. While such a dialog is open, this request no longer counts as
      // one that waits.
      --outstanding_;
      if (show) show();
      Answered();
    };
  });
}

void ArchiveWindow::Answered() {
  if (outstanding_ > 0) {
    // The next request has its own time to answer.
    patience_->start();
    // With two requests under way, the answer to the first gives the second the full patience
    // again, counted from now. A notice already shown stays until the last one is answered.
    return;
  }
  patience_->stop();
  // What the notice said before, unless something else has been said since.
  if (notAnswering_ && Notice->text() == NotAnsweringText()) {
    // Text and style go back together, so an earlier error returns in red and an ordinary message
    // in the usual colour.
    Notice->setStyleSheet(noticeStyleBefore_);
    Notice->setText(noticeBefore_);
  }
  notAnswering_ = false;
}

void ArchiveWindow::NotAnswering() {
  // The count can be zero here when a result has opened a dialog and Answered has not run yet. The
  // second test protects the saved text: a second timeout would otherwise store the waiting notice
  // itself, and Answered would restore that.
  if (outstanding_ == 0 || notAnswering_) return;
  noticeBefore_ = Notice->text();
  noticeStyleBefore_ = Notice->styleSheet();
  Notice->setStyleSheet(QStringLiteral("color: red"));
  Notice->setText(NotAnsweringText());
  notAnswering_ = true;
}

void ArchiveWindow::Failed(const std::string& reason) {
  // The cause in Polish; the archive's own words for the tooltip.
  Tell(QString::fromStdString(ArchiveUnavailable(ArchiveCause(reason))), true);
  // Has to follow Tell, which clears the tooltip.
  Notice->setToolTip(QString::fromStdString(reason));
  emit ArchiveFailed(QString::fromStdString(reason));
}

void ArchiveWindow::Settle() {
  // An answer may ask again: the panel list selects a row, and that asks for its readings. So the
  // loop goes on until a round leaves nothing outstanding.
  while (outstanding_ > 0) {
    worker_->WaitIdle();
    // Delivers the queued results at once, without going back to the event loop. It has to be
    // called on the window's thread.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  }
}

void ArchiveWindow::SetPatience(std::chrono::milliseconds patience) {
  patience_->setInterval(static_cast<int>(patience.count()));
}

void ArchiveWindow::TakeConnection(std::shared_ptr<Archive> fresh) {
  // On the worker, between two requests: the window keeps its archive, only
  // the connection under it is new.
  ++outstanding_;
  worker_->Post([this, fresh = std::move(fresh)](Archive& archive) -> ArchiveWorker::Result {
    // Requests posted after this one find the new connection behind the same reference. The object
    // `fresh` points at is left moved-from, so whoever else still shares it must not use it as an
    // archive.
    archive = std::move(*fresh);
    return [this] {
      --outstanding_;
      Answered();
    };
  });
}

void ArchiveWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The watch runs between showEvent and hideEvent, so a hidden window does not keep asking the
  // archive for changes.
  changeWatch_->start();
}

void ArchiveWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  changeWatch_->stop();
}

void ArchiveWindow::WatchForChanges() {
  // Not under an open dialog (a reading being moved): the lists stay as
  // they were until it closes. Nor while a request waits: one look at a
  // time.
  if (QApplication::activeModalWidget() != nullptr || outstanding_ > 0) return;
  Ask([this](Archive& archive) -> std::function<void()> {
    std::uint64_t count = 0;
    try {
      count = archive.ChangeCount();
    } catch (const std::exception&) {
      return {};  // an archive that went away is told by the next request
    }
    return [this, count] {
      // The first count seen is only remembered, since there is nothing to compare it with. After
      // 41, a count of 42 reads the lists afresh, and so does a lower one, because any difference
      // counts as a change.
      const bool changed = seenChange_ && *seenChange_ != count;
      seenChange_ = count;
      if (changed) Refresh();
    };
  });
}

void ArchiveWindow::Refresh() {
  ReadPanels();
}

void ArchiveWindow::ReadPanels() {
  // Each request takes a number, and its answer counts only while that number is the latest. If
  // requests 5 and 6 are both under way, the answer to 5 is dropped and panelsPending_ stays set
  // until 6 arrives.
  const std::uint64_t asked = ++panelsAsked_;
  panelsPending_ = true;
  Ask([this, asked](Archive& archive) -> std::function<void()> {
    // Both are read in one job, so the list and the number of unassigned readings arrive together.
    std::vector<PanelInfo> panels = archive.Panels();
    const std::size_t unassigned = archive.UnassignedReadings().size();
    return [this, asked, panels = std::move(panels), unassigned] {
      if (asked != panelsAsked_) return;  // a later request is on its way
      // Cleared before the selection is restored; otherwise SelectPanel would only note the name
      // for later and select nothing.
      panelsPending_ = false;
      // What is shown now (or was asked for meanwhile) stays shown.
      const std::optional<std::string> shown = wantedPanel_ ? wantedPanel_ : shown_;
      // Must be taken before FillPanels, which empties the reading list and forgets the panel
      // shown. A reading already asked for goes before the one selected now.
      if (!wantedReading_) wantedReading_ = SelectedReading();
      wantedPanel_.reset();
      FillPanels(panels, unassigned);
      if (shown) {
        if (shown->empty())
          SelectUnassigned();
        else
          SelectPanel(U(*shown));
      }
      // When no request for readings followed, because no panel was shown or the panel is no
      // longer listed, the wish is dropped. Kept, it could select a reading in a panel the user
      // opens later.
      if (!readingsPending_) wantedReading_.reset();
    };
  });
}

// Measures by putting a sample row in the list, fitting the columns and adding up their widths.
// The constructor calls it before the list's signals are connected, so the sample cannot start a
// request.
int ArchiveWindow::PanelListWidth() {
  // A row as FillPanels makes it, of a short name and the widest values.
  auto* sample = new PanelItem(Panels);
  sample->setText(kPanelName, UnassignedTitle());
  QFont italic = sample->font(kPanelName);
  italic.setItalic(true);
  sample->setFont(kPanelName, italic);
  sample->setText(kPanelModel, ModelName(7400));
  sample->setData(kPanelReadings, Qt::DisplayRole, qlonglong{9999});
  sample->setData(kPanelEvents, Qt::DisplayRole, qlonglong{99999});
  // Any moment will do here: what counts is the width of a date and time as written.
  sample->setText(kPanelLast, U(LocalTime(TimePoint(std::chrono::hours(24 * 20000)))));
  int width = 0;
  for (int c = 0; c < Panels->columnCount(); ++c) {
    Panels->resizeColumnToContents(c);
    width += Panels->columnWidth(c);
  }
  // Deleting an item also takes it out of its tree.
  delete sample;
  // The columns alone are not enough: the frame on both sides and a vertical scroll bar need room
  // too, or a long list would hide part of the last column.
  return width + 2 * Panels->frameWidth() + Panels->verticalScrollBar()->sizeHint().width() + 4;
}

void ArchiveWindow::FillPanels(const std::vector<PanelInfo>& panels, std::size_t unassigned) {
  // Without the block, clearing the list could report a changed selection, and PanelChosen would
  // ask for readings in the middle of the refill.
  const QSignalBlocker block(Panels);
  // With sorting on, rows could move while their cells are being filled; they are sorted once,
  // when it is turned on again below.
  Panels->setSortingEnabled(false);
  Panels->clear();
  auto* top = new PanelItem(Panels);
  top->setText(kPanelName, UnassignedTitle());
  top->setData(kPanelName, kKindRole, QStringLiteral("unassigned"));
  top->setData(kPanelReadings, Qt::DisplayRole, static_cast<qlonglong>(unassigned));
  QFont italic = top->font(kPanelName);
  italic.setItalic(true);
  top->setFont(kPanelName, italic);
  for (const PanelInfo& p : panels) {
    auto* item = new PanelItem(Panels);
    item->setText(kPanelName, U(p.name));
    item->setData(kPanelName, kIdRole, U(p.name));
    item->setText(kPanelModel, ModelName(p.model));
    // Stored as numbers and not as text, so a sorted column puts 9 before 10; as text, "10" would
    // come first.
    item->setData(kPanelReadings, Qt::DisplayRole, static_cast<qlonglong>(p.readings));
    item->setData(kPanelEvents, Qt::DisplayRole, static_cast<qlonglong>(p.events));
    if (p.lastReading) item->setText(kPanelLast, U(LocalTime(*p.lastReading)));
  }
  Panels->setSortingEnabled(true);
  kelvo::FitColumnsToContents(Panels);
  // New rows start out visible, so the search text has to be applied to them again.
  Filter(Search->text());
  // The signals were blocked, so PanelChosen has not run; what it would have reset is reset here
  // by hand.
  shown_.reset();
  RenameButton->setEnabled(false);
  ++readingsAsked_;  // an answer for the list before is not shown
  readingsPending_ = false;
  Readings->clear();
  ClearHistory();
}

void ArchiveWindow::Filter(const QString& text) {
  // Letters without case and Polish diacritics, as every search.
  const std::string wanted = kelvo::FoldForSearch(text.trimmed().toStdString());
  for (int i = 0; i < Panels->topLevelItemCount(); ++i) {
    auto* item = static_cast<PanelItem*>(Panels->topLevelItem(i));
    const std::string name = kelvo::FoldForSearch(item->text(kPanelName).toStdString());
    // The text may stand anywhere in the name: "12" keeps both "Hala 12" and "Hala 120". A blank
    // search shows every row again, and the unassigned entry is not hidden by any search.
    item->setHidden(!item->Unassigned() && !wanted.empty() &&
                    name.find(wanted) == std::string::npos);
  }
}

// True means found, or noted for later while the list is on its way. In the second case nobody has
// checked yet that such a panel exists.
bool ArchiveWindow::SelectPanel(const QString& name) {
  if (panelsPending_) {
    wantedPanel_ = name.toStdString();
    return true;
  }
  for (int i = 0; i < Panels->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = Panels->topLevelItem(i);
    if (item->data(kPanelName, kIdRole).toString() == name) {
      Panels->setCurrentItem(item);
      return true;
    }
  }
  return false;
}

void ArchiveWindow::SelectUnassigned() {
  if (panelsPending_) {
    // An empty name stands for the unassigned entry, here as in shown_; having no value at all
    // means that nothing is chosen.
    wantedPanel_ = std::string();
    return;
  }
  for (int i = 0; i < Panels->topLevelItemCount(); ++i) {
    auto* item = static_cast<PanelItem*>(Panels->topLevelItem(i));
    if (item->Unassigned()) Panels->setCurrentItem(item);
  }
}

bool ArchiveWindow::SelectReading(std::int64_t id) {
  // Both lists matter, since a new panel list replaces the readings too. As in SelectPanel, true
  // may only mean that the wish has been noted.
  if (panelsPending_ || readingsPending_) {
    wantedReading_ = id;
    return true;
  }
  for (int i = 0; i < Readings->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = Readings->topLevelItem(i);
    if (item->data(kReadingId, kIdRole).toLongLong() == id) {
      Readings->setCurrentItem(item);
      return true;
    }
  }
  return false;
}

void ArchiveWindow::PanelChosen() {
  const QList<QTreeWidgetItem*> selected = Panels->selectedItems();
  if (selected.isEmpty()) {
    shown_.reset();
  } else {
    auto* item = static_cast<PanelItem*>(selected.front());
    shown_ = item->Unassigned() ? std::string()
                                : item->data(kPanelName, kIdRole).toString().toStdString();
  }
  // Neither the unassigned entry nor an empty selection has a name to change.
  RenameButton->setEnabled(shown_ && !shown_->empty());
  FillReadings();
}

void ArchiveWindow::FillReadings() {
  Readings->clear();
  ClearHistory();
  // Raised even when no panel is chosen, so an answer still on its way for the previous panel is
  // refused and cannot fill the emptied list.
  const std::uint64_t asked = ++readingsAsked_;
  readingsPending_ = false;
  if (!shown_) return ReadingChosen();
  readingsPending_ = true;
  Ask([this, asked, panel = *shown_](Archive& archive) -> std::function<void()> {
    std::vector<ReadingInfo> readings;
    std::optional<PanelHistory> history;
    if (panel.empty()) {
      readings = archive.UnassignedReadings();
    } else {
      readings = archive.Readings(panel);
      // Unassigned readings form no history, and one is asked for only when the archive finds the
      // panel at that moment. Otherwise the readings are listed and the history side stays empty.
      if (archive.FindPanel(panel)) history = archive.History(panel);
    }
    return [this, asked, readings = std::move(readings), history = std::move(history)]() mutable {
      if (asked != readingsAsked_) return;  // another panel was chosen meanwhile
      readingsPending_ = false;
      // Comes before ShowHistory, which takes the vector over; afterwards there would be nothing
      // left to list. That hand-over is also why the closure is mutable.
      ShowReadings(readings);
      if (history) ShowHistory(std::move(*history), std::move(readings));
      if (wantedReading_) SelectReading(*wantedReading_);
      wantedReading_.reset();
      // Called directly because no selection signal need have come: with no reading selected, the
      // buttons still have to be turned off.
      ReadingChosen();
    };
  });
}

void ArchiveWindow::ShowReadings(const std::vector<ReadingInfo>& readings) {
  // Newest first, as the main list shows events.
  for (std::size_t i = readings.size(); i-- > 0;) {
    // The condition compares before it lowers the index, so three readings give 2, 1, 0 and the
    // unsigned index does not wrap inside the loop. An empty list skips the loop altogether.
    const ReadingInfo& r = readings[i];
    auto* item = new QTreeWidgetItem(Readings);
    // The id is stored twice: under this role for SelectReading and SelectedReading, and under the
    // display role for the column the user sees.
    item->setData(kReadingId, kIdRole, static_cast<qlonglong>(r.id));
    item->setData(kReadingId, Qt::DisplayRole, static_cast<qlonglong>(r.id));
    item->setText(kReadingReceived, U(LocalTime(r.receivedUtc)));
    item->setText(kReadingVerdict, U(VerdictLabel(r.verdict)));
    const bool complete = r.verdict == kelvo::Verdict::Complete;
    // A disturbed reading shows a dash and not a count, so it cannot be taken for a complete
    // reading without events. The number of new ones further needs a panel, since they are new in
    // relation to its history.
    item->setText(kReadingEvents, complete ? QString::number(r.events) : QStringLiteral("–"));
    item->setText(kReadingNew, complete && r.panel ? QString::number(r.newEvents) : QString());
    item->setText(kReadingDevice, U(r.device));
    if (!complete) item->setForeground(kReadingVerdict, QBrush(Qt::red));
  }
  kelvo::FitColumnsToContents(Readings);
}

void ArchiveWindow::ClearHistory() {
  history_.reset();
  timeline_ = {};
  overview_.reset();
  // Forgetting the period makes ShowState draw again, even if the date range is the same as
  // before.
  overviewPeriod_.reset();
  rows_.clear();
  filtered_ = {};
  ApplyFilters();
}

void ArchiveWindow::ShowHistory(PanelHistory history, std::vector<ReadingInfo> readings) {
  // The rows have to be made before the next line moves the history away.
  rows_ = HistoryRows(history);
  PanelFacts facts = FactsOf(std::move(history), std::move(readings));
  history_ = std::move(facts.history);
  timeline_ = std::move(facts.timeline);
  overview_.reset();
  overviewPeriod_.reset();
  // The date fields start at the history's first and last dates, ready for
  // the technician to narrow the range.
  std::optional<std::chrono::year_month_day> first, last;
  for (const HistoryRow& row : rows_) {
    // Rows without a date take no part in finding the range; if no row has one, the date fields
    // keep what they hold.
    if (!row.date) continue;
    if (!first || *row.date < *first) first = row.date;
    if (!last || *row.date > *last) last = row.date;
  }
  // A ticked box is the user's own limit and stays when another panel is chosen; only a limit not
  // in use follows the new history.
  if (!FromCheck->isChecked() && first) {
    // Setting the date would otherwise run ApplyFilters, which is called once below when both ends
    // are in place.
    const QSignalBlocker block(FromDate);
    FromDate->setDate(ToQDate(*first));
  }
  if (!ToCheck->isChecked() && last) {
    const QSignalBlocker block(ToDate);
    ToDate->setDate(ToQDate(*last));
  }
  ApplyFilters();
  kelvo::FitColumnsToContents(History, 2);
}

kelvo::EventFilter ArchiveWindow::CurrentFilter() const {
  kelvo::EventFilter filter;
  if (FromCheck->isChecked()) filter.from = FromQDate(FromDate->date());
  if (ToCheck->isChecked()) filter.to = FromQDate(ToDate->date());
  bool all = true;
  for (std::size_t c = 0; c < CategoryBoxes.size(); ++c) {
    if (CategoryBoxes[c]->isChecked())
      filter.categories.push_back(kelvo::kAllEventCategories[c]);
    else
      all = false;
  }
  // All boxes ticked means no limit by category, which is an empty list. No box ticked gives an
  // empty list as well, so the filter alone cannot tell the two apart, and callers pass
  // NoCategoryChecked() beside it.
  if (all) filter.categories.clear();
  filter.words = kelvo::SearchWords(TextFilter->text().toStdString());
  return filter;
}

// Also called by hand from FilterToBar and ClearFilters, which change the boxes with signals
// blocked and then need both the fields and the filter brought up to date.
void ArchiveWindow::DateToggled() {
  FromDate->setEnabled(FromCheck->isChecked());
  ToDate->setEnabled(ToCheck->isChecked());
  ApplyFilters();
}

bool ArchiveWindow::NoCategoryChecked() const {
  return std::none_of(CategoryBoxes.begin(), CategoryBoxes.end(),
                      [](const QCheckBox* box) { return box->isChecked(); });
}

// The one place that redraws what depends on the filters: the list, chart, counts, export buttons
// and state. It also runs without a history, and then empties them.
void ArchiveWindow::ApplyFilters() {
  const kelvo::EventFilter filter = CurrentFilter();
  if (history_)
    filtered_ = FilterHistory(*history_, rows_, filter, NoCategoryChecked());
  else
    filtered_ = {};

  // The list, newest first; a kept gap row between the events it separates.
  const QBrush gapBackground(QColor(255, 224, 178));
  const QBrush gapText(QColor(160, 0, 0));
  // Painting is held back while the list is emptied and refilled, so a long history is drawn once
  // and does not flicker at each letter typed. It must be turned on again before the method ends.
  History->setUpdatesEnabled(false);
  History->clear();
  QList<QTreeWidgetItem*> items;
  if (history_) {
    const std::vector<ShownHistoryLine> lines = ShownLines(*history_, rows_, filtered_);
    items.reserve(static_cast<qsizetype>(lines.size()));
    for (const ShownHistoryLine& line : lines) {
      auto* row = new QTreeWidgetItem;
      row->setText(kHistoryText, U(line.text));
      if (line.gap) {
        // A gap row has no event number or time; the mark lets it be recognised without reading
        // its text.
        row->setData(kHistorySeq, kKindRole, QStringLiteral("gap"));
        for (int c = 0; c < 3; ++c) {
          row->setBackground(c, gapBackground);
          row->setForeground(c, gapText);
        }
      } else {
        row->setData(kHistorySeq, Qt::DisplayRole, static_cast<qlonglong>(line.seq));
        row->setText(kHistoryStamp, U(line.stamp));
      }
      items.append(row);
    }
  }
  // The rows are made without a parent, and here the tree takes ownership of them. Nothing between
  // their creation and this call may return early, or they would be left without an owner.
  History->addTopLevelItems(items);
  History->setUpdatesEnabled(true);

  Chart->Show(ChartOfRows(rows_, filtered_.rows, filter));
  for (std::size_t c = 0; c < CategoryBoxes.size(); ++c) {
    const QString label = U(kelvo::CategoryLabel(kelvo::kAllEventCategories[c]));
    CategoryBoxes[c]->setText(
        history_ ? QStringLiteral("%1 (%2)").arg(label).arg(filtered_.byCategory[c]) : label);
  }
  ShownCount->setText(
      history_ ? QStringLiteral("pokazano %1 z %2")
                     .arg(filtered_.rows.size())
                     .arg(U(kelvo::CountOf(history_->events.size(), kelvo::kOfEventsNoun)))
               : QString());
  ExportCsvButton->setEnabled(history_.has_value());
  ExportPdfButton->setEnabled(history_.has_value());
  ShowState();
}

void ArchiveWindow::ShowState() {
  const kelvo::EventFilter filter = CurrentFilter();
  const kelvo::insight::Period period{filter.from, filter.to};
  // The state stays as it is while only categories or words change.
  if (overviewPeriod_ && overviewPeriod_->from == period.from && overviewPeriod_->to == period.to &&
      (overview_ || !history_))
    return;
  // Noted even when there is no history, so typing in the filter does not clear and rewrite an
  // empty state each time.
  overviewPeriod_ = period;
  OpenConditions->clear();
  RecurringConditions->clear();
  if (!history_) {
    overview_.reset();
    StateHeading->setText(QStringLiteral("Wybierz obiekt, by zobaczyć jego stan."));
    RecurringTitle->clear();
    ClockFindings->clear();
    return;
  }
  overview_ = OverviewOf(timeline_, period);
  StateHeading->setText(U(kelvo::presentation::StateHeading(overview_->state)));
  const QBrush stale(Qt::red);
  for (const OpenRow& row : OpenRows(overview_->state)) {
    auto* item = new QTreeWidgetItem(OpenConditions);
    item->setText(kOpenKind, U(kelvo::insight::KindLabel(row.kind)));
    item->setText(kOpenSubject, U(row.subject));
    item->setText(kOpenSince, U(row.since));
    item->setData(kOpenSeq, Qt::DisplayRole, static_cast<qlonglong>(row.seq));
    item->setText(kOpenFor, U(row.openFor));
    item->setText(kOpenText, U(row.text));
    item->setToolTip(kOpenText, U(row.text));  // whole where the column cuts it
    item->setText(kOpenRemarks, U(row.remarks));
    // Counts through the column numbers, where the remarks come last, although they are displayed
    // further left. Colour and slant are set independently, so a row can be both red and in
    // italics.
    for (int c = 0; c <= kOpenRemarks; ++c) {
      if (row.stale) item->setForeground(c, stale);
      if (!row.certain) {
        QFont font = item->font(c);
        font.setItalic(true);
        item->setFont(c, font);
      }
    }
  }
  kelvo::FitColumnsToContents(OpenConditions);
  QString title = QStringLiteral("Powtarzające się");
  if (period.from) title += QStringLiteral(" od ") + IsoDate(*period.from);
  if (period.to) title += QStringLiteral(" do ") + IsoDate(*period.to);
  // history_ has a value here, as the case without one returned above.
  const std::vector<RecurringRow> recurring = RecurringRows(history_->model, overview_->recurring);
  RecurringTitle->setText(title + QStringLiteral(": ") + QString::number(recurring.size()));
  for (const RecurringRow& row : recurring) {
    auto* item = new QTreeWidgetItem(RecurringConditions);
    item->setText(kRecurringKind, U(kelvo::insight::KindLabel(row.kind)));
    item->setText(kRecurringSubject, U(row.subject));
    item->setText(kRecurringOpenings, U(row.openings));
    item->setText(kRecurringOpen, U(row.totalOpen));
    item->setText(kRecurringFirst, U(row.first));
    item->setText(kRecurringLast, U(row.last));
    item->setText(kRecurringRemarks, U(row.remarks));
    item->setToolTip(kRecurringRemarks, U(row.remarks));
  }
  kelvo::FitColumnsToContents(RecurringConditions);
  QStringList clock;
  for (const std::string& line : ClockLines(overview_->state.clock)) clock << U(line).trimmed();
  ClockFindings->setText(clock.join(QLatin1Char('\n')));
  // Coloured only when the clock was found ahead or set back; other lines keep the usual colour.
  // The style is written in both cases because the label is reused from panel to panel.
  ClockFindings->setStyleSheet(overview_->state.clock.ahead.empty() &&
                                       overview_->state.clock.setBack.empty()
                                   ? QString()
                                   : QStringLiteral("color: #a00000"));
}

void ArchiveWindow::FilterToBar(int index) {
  const kelvo::EventChart& chart = Chart->Shown();
  if (index < 0 || static_cast<std::size_t>(index) >= chart.bars.size()) return;
  // The bar is read completely before DateToggled redraws the chart; after that, this reference
  // should no longer be relied on.
  const kelvo::ChartBar& bar = chart.bars[static_cast<std::size_t>(index)];
  {
    // Unblocked, the four changes could each filter the history, some with one end of the range
    // still old. DateToggled does it once, after both ends are set.
    const QSignalBlocker b1(FromCheck), b2(ToCheck), b3(FromDate), b4(ToDate);
    FromCheck->setChecked(true);
    ToCheck->setChecked(true);
    FromDate->setDate(ToQDate(std::chrono::year_month_day{bar.first}));
    ToDate->setDate(ToQDate(std::chrono::year_month_day{bar.last}));
  }
  DateToggled();
}

void ArchiveWindow::ClearFilters() {
  {
    const QSignalBlocker b1(FromCheck), b2(ToCheck), b3(TextFilter);
    // The dates stay in their fields, merely disabled; with the boxes unticked, ShowHistory sets
    // them anew for the next history shown.
    FromCheck->setChecked(false);
    ToCheck->setChecked(false);
    TextFilter->clear();
    for (QCheckBox* box : CategoryBoxes) {
      // The signals are sent during setChecked itself, so a block lasting one turn of the loop is
      // enough.
      const QSignalBlocker block(box);
      box->setChecked(true);
    }
  }
  DateToggled();
}

bool ArchiveWindow::SaveExport(const QString& path, std::string_view bytes, std::size_t events) {
  // An empty text means the file was saved; anything else is the message to show.
  const QString failure = SaveExportFile(path, bytes);
  if (!failure.isEmpty()) {
    Tell(failure, true);
    return false;
  }
  Tell(QStringLiteral("Zapisano plik %1 (%2)")
           .arg(path, U(kelvo::CountOf(events, kelvo::kEventNoun))),
       false);
  return true;
}

bool ArchiveWindow::ExportCsv() {
  if (!history_) return false;
  const auto path = askSaveFile_(this, QStringLiteral("Eksport CSV"),
                                 FileNameOf(U(history_->panel), QStringLiteral(" - zdarzenia.csv")),
                                 QStringLiteral("Pliki CSV (*.csv)"));
  if (!path || path->isEmpty()) return false;
  // Writes the rows that pass the filter at the moment, the same ones the count above the list
  // gives, and not the whole history.
  const std::vector<kelvo::ExportRow> rows = ExportRowsOf(*history_, rows_, filtered_.rows);
  std::string csv;
  kelvo::AppendCsv(csv, rows, kelvo::kSpreadsheetCsv);
  return SaveExport(*path, csv, rows.size());
}

bool ArchiveWindow::ExportPdf() {
  if (!history_) return false;
  const auto path = askSaveFile_(this, QStringLiteral("Raport PDF"),
                                 FileNameOf(U(history_->panel), QStringLiteral(" - raport.pdf")),
                                 QStringLiteral("Dokumenty PDF (*.pdf)"));
  if (!path || path->isEmpty()) return false;
  const HistoryReport report =
      HistoryReportOf(*history_, rows_, filtered_, timeline_, CurrentFilter(), NoCategoryChecked(),
                      TextFilter->text(), QDateTime::currentDateTime());
  const QByteArray pdf = RenderHistoryReportPdf(report);
  // The length is given explicitly because PDF data can contain zero bytes. The view is valid only
  // while `pdf` lives, which covers this call.
  return SaveExport(*path, std::string_view(pdf.constData(), static_cast<std::size_t>(pdf.size())),
                    filtered_.rows.size());
}

std::optional<std::int64_t> ArchiveWindow::SelectedReading() const {
  const QList<QTreeWidgetItem*> selected = Readings->selectedItems();
  if (selected.isEmpty()) return std::nullopt;
  return selected.front()->data(kReadingId, kIdRole).toLongLong();
}

void ArchiveWindow::ReadingChosen() {
  const bool any = SelectedReading().has_value();
  ShowReportButton->setEnabled(any);
  MoveButton->setEnabled(any);
}

void ArchiveWindow::ShowReport() {
  const auto id = SelectedReading();
  if (!id) return;
  Ask([this, id = *id](Archive& archive) -> std::function<void()> {
    std::optional<ReadingInfo> info = archive.FindReading(id);
    std::optional<std::vector<std::uint8_t>> raw = archive.Raw(id);
    // A reading that is no longer found, or has no raw bytes, ends the request without a window or
    // a notice.
    if (!info || !raw) return {};
    return [this, id, info = std::move(*info), raw = std::move(*raw)] {
      // The report is worked out again from the raw bytes with the model the archive names. A
      // disturbed reading ends here with a notice, and a report already open stays as it was.
      const kelvo::Reading reading = kelvo::DecodeDump(raw, ModelOfNumber(info.model));
      if (!reading.Complete()) {
        Tell(QStringLiteral("Odczyt %1 jest zakłócony (%2): nie ma raportu")
                 .arg(id)
                 .arg(U(VerdictLabel(reading.verdict))),
             true);
        return;
      }
      std::vector<std::string> lines;
      kelvo::CopyReportLines(kelvo::ReportText(reading), lines);
      QStringList shown;
      shown.reserve(static_cast<qsizetype>(lines.size()));
      for (const std::string& line : lines)
        shown << U(kelvo::Cp1250ToUtf8(kelvo::ShownText(reading.model, line)));
      ReportText->setPlainText(shown.join(QLatin1Char('\n')));
      Report->setWindowTitle(QStringLiteral("Raport odczytu %1 (%2, %3)")
                                 .arg(id)
                                 .arg(ModelName(info.model), U(LocalTime(info.receivedUtc))));
      Report->show();
      Report->raise();
    };
  });
}

// Takes two requests with a question between them: the first fetches the reading and the panels,
// the dialog runs on the window's thread, and the second assigns the reading. The worker is
// therefore not held up while the user decides.
void ArchiveWindow::MoveReading() {
  const auto id = SelectedReading();
  if (!id) return;
  Ask([this, id = *id](Archive& archive) -> std::function<void()> {
    std::optional<ReadingInfo> info = archive.FindReading(id);
    if (!info) return {};
    std::vector<PanelInfo> panels = archive.Panels();
    return [this, id, info = std::move(*info), panels = std::move(panels)] {
      // The list offers the panels of the reading's own model, but the box can be edited, so
      // another name may be typed; NameReading decides whether it is accepted.
      QStringList names;
      for (const PanelInfo& p : panels)
        if (p.model == info.model) names << U(p.name);
      names.sort(Qt::CaseInsensitive);
      const auto name = askPanel_(this, names, info.panel ? U(*info.panel) : QString());
      if (!name || name->isEmpty()) return;
      Ask([this, id, name = *name](Archive& archive) -> std::function<void()> {
        const NamingResult result = NameReading(archive, id, name.toStdString());
        return [this, id, name, result] {
          if (result.Assigned()) {
            // Both wishes are picked up when the new lists arrive, so the view follows the reading
            // to its panel. After a refusal nothing is read again and the selection stays.
            wantedPanel_ = name.toStdString();
            wantedReading_ = id;
            ReadPanels();
          }
          Tell(U(NamingMessage(result)), !result.Assigned());
        };
      });
    };
  });
}

bool ArchiveWindow::ConfirmMerge(const QString& from, const QString& into, std::int64_t readings) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Połączyć obiekty?"),
                  QStringLiteral("Obiekt „%2” już istnieje. Połączyć obiekt „%1” z obiektem „%2”?")
                      .arg(from, into),
                  QMessageBox::NoButton, this);
  box.setObjectName(QStringLiteral("ConfirmMerge"));
  // The places are numbered differently from the question above: here %1 is the number of
  // readings, %2 the panel that gives them up and %3 the one that receives them.
  box.setInformativeText(
      QStringLiteral("Odczyty obiektu „%2” (%1) przejdą do obiektu „%3”, a jego historia zostanie "
                     "zbudowana od nowa ze wszystkich odczytów. Obiekt „%2” zostanie zachowany "
                     "bez odczytów. Połączenie jest zapisane w dzienniku zmian i można je "
                     "cofnąć (kelvo-archive unmerge).")
          .arg(U(kelvo::CountOf(static_cast<std::uint64_t>(readings), kelvo::kReadingNoun)), from,
               into));
  QPushButton* merge = box.addButton(QStringLiteral("Połącz"), QMessageBox::AcceptRole);
  merge->setObjectName(QStringLiteral("Merge"));
  QPushButton* cancel = box.addButton(QStringLiteral("Anuluj"), QMessageBox::RejectRole);
  cancel->setObjectName(QStringLiteral("Cancel"));
  // Pressing Enter without reading does not merge.
  box.setDefaultButton(cancel);
  box.exec();
  // Closing the box or pressing Escape counts as the reject button, so only a click on the merge
  // button gives true.
  return box.clickedButton() == merge;
}

void ArchiveWindow::RenamePanel() {
  if (!shown_ || shown_->empty()) return;
  // A copy, because a refresh may change shown_ before the rename is done.
  const std::string from = *shown_;
  const auto name = askName_(this, U(from));
  if (!name) return;
  if (name->isEmpty()) {
    Tell(QStringLiteral("Podaj nazwę obiektu"), true);
    return;
  }
  Rename(from, *name);
}

void ArchiveWindow::Rename(const std::string& from, const QString& name) {
  Ask([this, from, name](Archive& archive) -> std::function<void()> {
    const EditResult renamed = kelvo::archive::RenamePanel(archive, from, name.toStdString());
    return [this, from, name, renamed] {
      switch (renamed.outcome) {
        case EditOutcome::Done:
          wantedPanel_ = renamed.into;
          ReadPanels();
          Tell(U(RenameMessage(renamed)), false);
          return;
        case EditOutcome::MergeOffered:
          // The name is already taken, so the user is asked here, on the window's thread, and only
          // a yes sends a second request. A no leaves the lists alone and says so.
          if (!ConfirmMerge(U(from), name, static_cast<std::int64_t>(renamed.readings))) {
            Tell(QStringLiteral("Nie połączono obiektów."), false);
            return;
          }
          Merge(from, name);
          return;
        default:
          // An unreachable archive comes back as an outcome and not as an exception, so Ask does
          // not call Failed for it; the signal has to be sent from here.
          Tell(U(RenameMessage(renamed)), true);
          // The link opens the archive again.
          if (renamed.outcome == EditOutcome::Unavailable) emit ArchiveFailed(U(renamed.error));
          return;
      }
    };
  });
}

// Does not ask for confirmation itself: Rename calls it once ConfirmMerge has said yes.
void ArchiveWindow::Merge(const std::string& from, const QString& name) {
  Ask([this, from, name](Archive& archive) -> std::function<void()> {
    const EditResult merged = kelvo::archive::MergePanels(archive, from, name.toStdString());
    return [this, merged] {
      if (merged.Done()) {
        // Selects the panel that received the readings, since the one shown until now has given
        // its own away.
        wantedPanel_ = merged.into;
        ReadPanels();
      }
      Tell(U(MergeMessage(merged)), !merged.Done());
      if (merged.outcome == EditOutcome::Unavailable) emit ArchiveFailed(U(merged.error));
    };
  });
}
