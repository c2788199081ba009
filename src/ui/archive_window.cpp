#include "ui/archive_window.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <string>
#include <vector>

#include "acquisition/reading.h"
#include "archive/capture_decode.h"
#include "archive/history_format.h"
#include "archive/naming.h"
#include "common/codepage.h"
#include "report/report_files.h"
#include "report/report_lines.h"

namespace {

using namespace kelvo::archive;

constexpr int kIdRole = Qt::UserRole;        // reading id; panel name
constexpr int kKindRole = Qt::UserRole + 1;  // "unassigned", "gap"

QString U(const std::string& utf8) {
  return QString::fromStdString(utf8);
}

QString LocalTime(TimePoint time) {
  return QDateTime::fromMSecsSinceEpoch(time.time_since_epoch().count())
      .toLocalTime()
      .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString ModelName(int model) {
  return model == 0 ? QStringLiteral("bez typu") : QStringLiteral("KELVO %1").arg(model);
}

// Letters without case and Polish diacritics, for the search field.
QString Folded(const QString& text) {
  QString folded;
  for (const QChar c : text.normalized(QString::NormalizationForm_D)) {
    if (c.category() == QChar::Mark_NonSpacing) continue;
    if (c == QChar(0x0141) || c == QChar(0x0142))
      folded += QLatin1Char('l');
    else
      folded += c.toLower();
  }
  return folded;
}

// A panel row; the unassigned readings' entry stays at the top in either
// sort order.
class TPanelItem : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  bool Unassigned() const { return data(0, kKindRole).toString() == QLatin1String("unassigned"); }
  bool operator<(const QTreeWidgetItem& other) const override {
    const auto& o = static_cast<const TPanelItem&>(other);
    const bool ascending = treeWidget() == nullptr ||
                           treeWidget()->header()->sortIndicatorOrder() == Qt::AscendingOrder;
    if (Unassigned() != o.Unassigned()) return Unassigned() == ascending;
    return QTreeWidgetItem::operator<(other);
  }
};

QTreeWidget* MakeList(QWidget* parent, const QString& name, const QStringList& headers) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(name);
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setAlternatingRowColors(true);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setHeaderLabels(headers);
  return list;
}

}  // namespace

QString TArchiveWindow::UnassignedTitle() {
  return QStringLiteral("Nieprzypisane odczyty");
}

TArchiveWindow::TArchiveWindow(Archive& archive, QWidget* parent)
    : QWidget(parent, Qt::Window), archive_(archive) {
  setObjectName(QStringLiteral("ArchiveWindow"));
  setWindowTitle(QStringLiteral("Archiwum odczytów"));
  resize(1100, 640);

  Search = new QLineEdit(this);
  Search->setObjectName(QStringLiteral("Search"));
  Search->setPlaceholderText(QStringLiteral("Szukaj obiektu"));
  Search->setClearButtonEnabled(true);

  Panels = MakeList(this, QStringLiteral("Panels"),
                    {QStringLiteral("Obiekt"), QStringLiteral("Typ"), QStringLiteral("Odczyty"),
                     QStringLiteral("Zdarzenia"), QStringLiteral("Ostatni odczyt")});
  Panels->setSortingEnabled(true);
  Panels->sortByColumn(kPanelName, Qt::AscendingOrder);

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

  Notice = new QLabel(this);
  Notice->setObjectName(QStringLiteral("Notice"));
  Notice->setWordWrap(true);

  auto* left = new QWidget(this);
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  leftLayout->addWidget(Search);
  leftLayout->addWidget(Panels);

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
  historyLayout->addWidget(new QLabel(QStringLiteral("Historia zdarzeń:"), historyBox));
  historyLayout->addWidget(History);

  auto* right = new QSplitter(Qt::Vertical, this);
  right->addWidget(readingsBox);
  right->addWidget(historyBox);
  auto* split = new QSplitter(Qt::Horizontal, this);
  split->addWidget(left);
  split->addWidget(right);
  split->setStretchFactor(1, 2);
  split->setSizes({440, 740});
  right->setSizes({200, 400});

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(split, 1);
  layout->addWidget(Notice);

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

  askPanel_ = [](QWidget* parent, const QStringList& names,
                 const QString& current) -> std::optional<QString> {
    bool ok = false;
    const int at = std::max<qsizetype>(0, names.indexOf(current));
    const QString name =
        QInputDialog::getItem(parent, QStringLiteral("Przenieś do obiektu"),
                              QStringLiteral("Obiekt:"), names, at, /*editable=*/true, &ok);
    if (!ok) return std::nullopt;
    return name.trimmed();
  };

  connect(Search, &QLineEdit::textChanged, this, &TArchiveWindow::Filter);
  connect(Panels, &QTreeWidget::itemSelectionChanged, this, &TArchiveWindow::PanelChosen);
  connect(Readings, &QTreeWidget::itemSelectionChanged, this, &TArchiveWindow::ReadingChosen);
  connect(ShowReportButton, &QPushButton::clicked, this, &TArchiveWindow::ShowReport);
  connect(MoveButton, &QPushButton::clicked, this, &TArchiveWindow::MoveReading);

  ReadingChosen();
  Refresh();
}

TArchiveWindow::~TArchiveWindow() = default;

void TArchiveWindow::Tell(const QString& text, bool failure) {
  Notice->setStyleSheet(failure ? QStringLiteral("color: red") : QString());
  Notice->setText(text);
}

bool TArchiveWindow::Guard(const std::function<void()>& request) {
  try {
    request();
    return true;
  } catch (const std::exception& error) {
    Tell(QStringLiteral("Archiwum niedostępne: ") + QString::fromStdString(error.what()), true);
    emit ArchiveFailed(QString::fromStdString(error.what()));
    return false;
  }
}

void TArchiveWindow::Refresh() {
  const std::optional<std::string> shown = shown_;
  const std::optional<std::int64_t> reading = SelectedReading();
  FillPanels();
  if (shown) {
    if (shown->empty())
      SelectUnassigned();
    else
      SelectPanel(U(*shown));
    if (reading) SelectReading(*reading);
  }
}

void TArchiveWindow::FillPanels() {
  std::vector<PanelInfo> panels;
  std::size_t unassigned = 0;
  if (!Guard([&] {
        panels = archive_.Panels();
        unassigned = archive_.UnassignedReadings().size();
      }))
    return;
  const QSignalBlocker block(Panels);
  Panels->setSortingEnabled(false);
  Panels->clear();
  auto* top = new TPanelItem(Panels);
  top->setText(kPanelName, UnassignedTitle());
  top->setData(kPanelName, kKindRole, QStringLiteral("unassigned"));
  top->setData(kPanelReadings, Qt::DisplayRole, static_cast<qlonglong>(unassigned));
  QFont italic = top->font(kPanelName);
  italic.setItalic(true);
  top->setFont(kPanelName, italic);
  for (const PanelInfo& p : panels) {
    auto* item = new TPanelItem(Panels);
    item->setText(kPanelName, U(p.name));
    item->setData(kPanelName, kIdRole, U(p.name));
    item->setText(kPanelModel, ModelName(p.model));
    item->setData(kPanelReadings, Qt::DisplayRole, static_cast<qlonglong>(p.readings));
    item->setData(kPanelEvents, Qt::DisplayRole, static_cast<qlonglong>(p.events));
    if (p.lastReading) item->setText(kPanelLast, LocalTime(*p.lastReading));
  }
  Panels->setSortingEnabled(true);
  for (int c = 0; c < Panels->columnCount(); ++c) Panels->resizeColumnToContents(c);
  Filter(Search->text());
  shown_.reset();
  Readings->clear();
  History->clear();
}

void TArchiveWindow::Filter(const QString& text) {
  const QString wanted = Folded(text.trimmed());
  for (int i = 0; i < Panels->topLevelItemCount(); ++i) {
    auto* item = static_cast<TPanelItem*>(Panels->topLevelItem(i));
    item->setHidden(!item->Unassigned() && !wanted.isEmpty() &&
                    !Folded(item->text(kPanelName)).contains(wanted));
  }
}

bool TArchiveWindow::SelectPanel(const QString& name) {
  for (int i = 0; i < Panels->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = Panels->topLevelItem(i);
    if (item->data(kPanelName, kIdRole).toString() == name) {
      Panels->setCurrentItem(item);
      return true;
    }
  }
  return false;
}

void TArchiveWindow::SelectUnassigned() {
  for (int i = 0; i < Panels->topLevelItemCount(); ++i) {
    auto* item = static_cast<TPanelItem*>(Panels->topLevelItem(i));
    if (item->Unassigned()) Panels->setCurrentItem(item);
  }
}

bool TArchiveWindow::SelectReading(std::int64_t id) {
  for (int i = 0; i < Readings->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = Readings->topLevelItem(i);
    if (item->data(kReadingId, kIdRole).toLongLong() == id) {
      Readings->setCurrentItem(item);
      return true;
    }
  }
  return false;
}

void TArchiveWindow::PanelChosen() {
  const QList<QTreeWidgetItem*> selected = Panels->selectedItems();
  if (selected.isEmpty()) {
    shown_.reset();
  } else {
    auto* item = static_cast<TPanelItem*>(selected.front());
    shown_ = item->Unassigned() ? std::string()
                                : item->data(kPanelName, kIdRole).toString().toStdString();
  }
  FillReadings();
}

void TArchiveWindow::FillReadings() {
  Readings->clear();
  History->clear();
  if (!shown_) return ReadingChosen();
  std::vector<ReadingInfo> readings;
  std::optional<PanelInfo> panel;
  std::vector<std::size_t> events;
  if (!Guard([&] {
        if (shown_->empty()) {
          readings = archive_.UnassignedReadings();
        } else {
          readings = archive_.Readings(*shown_);
          panel = archive_.FindPanel(*shown_);
        }
        for (const ReadingInfo& r : readings) {
          const auto raw = archive_.Raw(r.id);
          events.push_back(raw ? DecodeCapture(*raw, r.model).events.size() : 0);
        }
      }))
    return;
  // Newest first, as the main list shows events.
  for (std::size_t i = readings.size(); i-- > 0;) {
    const ReadingInfo& r = readings[i];
    auto* item = new QTreeWidgetItem(Readings);
    item->setData(kReadingId, kIdRole, static_cast<qlonglong>(r.id));
    item->setData(kReadingId, Qt::DisplayRole, static_cast<qlonglong>(r.id));
    item->setText(kReadingReceived, LocalTime(r.receivedUtc));
    item->setText(kReadingVerdict, U(VerdictLabel(r.verdict)));
    const bool complete = r.verdict == kelvo::Verdict::Complete;
    item->setText(kReadingEvents, complete ? QString::number(events[i]) : QStringLiteral("–"));
    item->setText(kReadingNew, complete && r.panel ? QString::number(r.newEvents) : QString());
    item->setText(kReadingDevice, U(r.device));
    if (!complete) item->setForeground(kReadingVerdict, QBrush(Qt::red));
  }
  for (int c = 0; c < Readings->columnCount(); ++c) Readings->resizeColumnToContents(c);
  if (panel) FillHistory(*panel);
  ReadingChosen();
}

void TArchiveWindow::FillHistory(const PanelInfo& panel) {
  std::optional<PanelHistory> history;
  if (!Guard([&] { history = archive_.History(panel.name); }) || !history) return;
  const QBrush gapBackground(QColor(255, 224, 178));
  const QBrush gapText(QColor(160, 0, 0));
  // Newest first; a gap row stands between the events it separates.
  std::size_t gap = history->gaps.size();
  QList<QTreeWidgetItem*> rows;
  rows.reserve(static_cast<qsizetype>(history->events.size() + history->gaps.size()));
  auto addGapsAfter = [&](std::size_t seq) {
    while (gap > 0 && history->gaps[gap - 1].afterSeq == seq) {
      const HistoryGap& g = history->gaps[--gap];
      auto* row = new QTreeWidgetItem;
      row->setData(kHistorySeq, kKindRole, QStringLiteral("gap"));
      row->setText(kHistoryText, U(GapRowText(g.kind)));
      for (int c = 0; c < 3; ++c) {
        row->setBackground(c, gapBackground);
        row->setForeground(c, gapText);
      }
      rows.append(row);
    }
  };
  for (std::size_t i = history->events.size(); i-- > 0;) {
    const HistoryEntry& e = history->events[i];
    addGapsAfter(static_cast<std::size_t>(e.seq));
    const EventView view = ViewOf(history->model, e.key);
    auto* row = new QTreeWidgetItem;
    row->setData(kHistorySeq, Qt::DisplayRole, static_cast<qlonglong>(e.seq));
    row->setText(kHistoryStamp, U(view.stamp));
    row->setText(kHistoryText, U(view.text));
    rows.append(row);
  }
  addGapsAfter(0);
  History->addTopLevelItems(rows);
  for (int c = 0; c < 2; ++c) History->resizeColumnToContents(c);
}

std::optional<std::int64_t> TArchiveWindow::SelectedReading() const {
  const QList<QTreeWidgetItem*> selected = Readings->selectedItems();
  if (selected.isEmpty()) return std::nullopt;
  return selected.front()->data(kReadingId, kIdRole).toLongLong();
}

void TArchiveWindow::ReadingChosen() {
  const bool any = SelectedReading().has_value();
  ShowReportButton->setEnabled(any);
  MoveButton->setEnabled(any);
}

void TArchiveWindow::ShowReport() {
  const auto id = SelectedReading();
  if (!id) return;
  std::optional<ReadingInfo> info;
  std::optional<std::vector<std::uint8_t>> raw;
  if (!Guard([&] {
        info = archive_.FindReading(*id);
        raw = archive_.Raw(*id);
      }))
    return;
  if (!info || !raw) return;
  const kelvo::Reading reading = kelvo::DecodeDump(*raw, ModelOfNumber(info->model));
  if (!reading.Complete()) {
    Tell(QStringLiteral("Odczyt %1 jest zakłócony (%2): nie ma raportu")
             .arg(*id)
             .arg(U(VerdictLabel(reading.verdict))),
         true);
    return;
  }
  std::vector<std::string> lines;
  kelvo::CopyReportLines(kelvo::ReportText(reading), lines);
  QStringList shown;
  shown.reserve(static_cast<qsizetype>(lines.size()));
  for (const std::string& line : lines) shown << U(kelvo::Cp1250ToUtf8(line));
  ReportText->setPlainText(shown.join(QLatin1Char('\n')));
  Report->setWindowTitle(QStringLiteral("Raport odczytu %1 (%2, %3)")
                             .arg(*id)
                             .arg(ModelName(info->model), LocalTime(info->receivedUtc)));
  Report->show();
  Report->raise();
}

void TArchiveWindow::MoveReading() {
  const auto id = SelectedReading();
  if (!id) return;
  std::optional<ReadingInfo> info;
  std::vector<PanelInfo> panels;
  if (!Guard([&] {
        info = archive_.FindReading(*id);
        panels = archive_.Panels();
      }) ||
      !info)
    return;
  QStringList names;
  for (const PanelInfo& p : panels)
    if (p.model == info->model) names << U(p.name);
  names.sort(Qt::CaseInsensitive);
  const auto name = askPanel_(this, names, info->panel ? U(*info->panel) : QString());
  if (!name || name->isEmpty()) return;
  const NamingResult result = NameReading(archive_, *id, name->toStdString());
  if (result.assigned) {
    FillPanels();
    SelectPanel(*name);
    SelectReading(*id);
  }
  Tell(U(result.message), !result.assigned);
}
