/*
 * Draws event counts as stacked bars, one set per category, with a date axis below and a count
 * axis at the left. The drawing class builds series, sets and axes once and then only refills
 * them; the view wraps it in a widget, keeps a copy of the chart shown and reports clicks by bar
 * index. The order of kAllEventCategories ties it together: the sets, the legend and each bar's
 * counts follow it.
 */
#include "ui/event_chart_view.h"

#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QDate>
#include <QLegend>
#include <QStackedBarSeries>
#include <QValueAxis>

#include <QFontMetrics>

#include <algorithm>

namespace {

using kelvo::ChartBar;
using kelvo::ChartPeriod;
using kelvo::EventCategory;

// The category must be in the array; otherwise the result is the array's size, one past the last
// slot of sets_.
std::size_t IndexOf(EventCategory category) {
  return static_cast<std::size_t>(
      std::find(kelvo::kAllEventCategories.begin(), kelvo::kAllEventCategories.end(), category) -
      kelvo::kAllEventCategories.begin());
}

QDate DateOf(std::chrono::sys_days day) {
  const std::chrono::year_month_day ymd{day};
  return QDate(static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
               static_cast<int>(static_cast<unsigned>(ymd.day())));
}

}  // namespace

QColor CategoryColor(EventCategory category) {
  switch (category) {
    case EventCategory::Alarm:
      return QColor(0xD3, 0x2F, 0x2F);
    case EventCategory::Fault:
      return QColor(0xF5, 0x7C, 0x00);
    case EventCategory::FaultCleared:
      return QColor(0x38, 0x8E, 0x3C);
    case EventCategory::Disablement:
      return QColor(0x7B, 0x1F, 0xA2);
    case EventCategory::Enablement:
      return QColor(0x19, 0x76, 0xD2);
    case EventCategory::Test:
      return QColor(0x00, 0x97, 0xA7);
    case EventCategory::Activation:
      return QColor(0xC2, 0x18, 0x5B);
    case EventCategory::Operation:
      return QColor(0x60, 0x7D, 0x8B);
    case EventCategory::Other:
      return QColor(0xB0, 0xB0, 0xB0);
  }
  return QColor(Qt::gray);
}

QString ChartBarLabel(ChartPeriod period, const ChartBar& bar) {
  const QDate first = DateOf(bar.first);
  switch (period) {
    case ChartPeriod::Day:
      return first.toString(QStringLiteral("dd.MM"));
    case ChartPeriod::Week:
      return first.toString(QStringLiteral("dd.MM"));
    case ChartPeriod::Month:
      return first.toString(QStringLiteral("MM.yyyy"));
  }
  return first.toString(Qt::ISODate);
}

QString ChartTitle(const kelvo::EventChart& chart) {
  QString title;
  switch (chart.period) {
    case ChartPeriod::Day:
      title = QStringLiteral("Zdarzenia dziennie");
      break;
    case ChartPeriod::Week:
      title = QStringLiteral("Zdarzenia tygodniowo");
      break;
    case ChartPeriod::Month:
      title = QStringLiteral("Zdarzenia miesięcznie");
      break;
  }
  // Replaces the period's title, but the undated count is still added: no bars and 3 undated
  // events give "Brak zdarzeń z datą (bez poprawnego czasu, poza wykresem: 3)".
  if (chart.bars.empty()) title = QStringLiteral("Brak zdarzeń z datą");
  if (chart.undated > 0)
    title += QStringLiteral(" (bez poprawnego czasu, poza wykresem: %1)").arg(chart.undated);
  return title;
}

EventChartDrawing::EventChartDrawing(QChart* chart) : chart_(chart) {
  series_ = new QStackedBarSeries(chart_);
  for (EventCategory category : kelvo::kAllEventCategories) {
    auto* set = new QBarSet(
        QString::fromUtf8(kelvo::CategoryLabel(category).data(),
                          static_cast<qsizetype>(kelvo::CategoryLabel(category).size())));
    set->setColor(CategoryColor(category));
    set->setBorderColor(CategoryColor(category).darker(130));
    // The order of appending is the order of stacking, and sets_ keeps a plain pointer to what the
    // series now owns.
    series_->append(set);
    sets_[IndexOf(category)] = set;
  }
  series_->setBarWidth(0.8);
  chart_->addSeries(series_);
  // The bars stand at 0, 1, 2, ...; the axis labels some of them.
  periods_ = new QCategoryAxis(chart_);
  periods_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  periods_->setGridLineVisible(false);
  counts_ = new QValueAxis(chart_);
  counts_->setLabelFormat(QStringLiteral("%d"));
  chart_->addAxis(periods_, Qt::AlignBottom);
  chart_->addAxis(counts_, Qt::AlignLeft);
  // A series can be attached only to an axis its chart already has, so addSeries and addAxis come
  // first.
  series_->attachAxis(periods_);
  series_->attachAxis(counts_);
  chart_->legend()->setAlignment(Qt::AlignBottom);
  chart_->legend()->setVisible(true);
  chart_->setAnimationOptions(QChart::NoAnimation);
  chart_->setMargins(QMargins(4, 4, 4, 4));
}

QBarSet* EventChartDrawing::Set(EventCategory category) const {
  return sets_[IndexOf(category)];
}

// Refills the existing sets and axes, so pointers handed out by Set(), Series() and Periods() stay
// valid from one chart to the next.
void EventChartDrawing::Show(const kelvo::EventChart& chart) {
  int highest = 0;
  labels_.clear();
  labels_.reserve(static_cast<qsizetype>(chart.bars.size()));
  for (const ChartBar& bar : chart.bars) {
    labels_ << ChartBarLabel(chart.period, bar);
    highest = std::max(highest, bar.Total());
  }
  for (std::size_t c = 0; c < sets_.size(); ++c) {
    QList<qreal> values;
    values.reserve(static_cast<qsizetype>(chart.bars.size()));
    // counts[c] belongs to the same category as sets_[c], both being in the order of
    // kAllEventCategories.
    for (const ChartBar& bar : chart.bars) values << bar.counts[c];
    QBarSet* set = sets_[c];
    // append() adds behind what is there, so the previous chart's values go first.
    if (set->count() > 0) set->remove(0, set->count());
    set->append(values);
  }
  // At most ten labels, under every few bars.
  for (const QString& label : periods_->categoriesLabels()) periods_->remove(label);
  const int bars = static_cast<int>(labels_.size());
  // Division rounded up: 10 bars give 1, 11 give 2, and 23 give 3, with labels under bars 0, 3,
  // ... 21.
  const int every = std::max(1, (bars + 9) / 10);
  periods_->setStartValue(-0.5);
  for (int i = 0; i < bars; i += every) periods_->append(labels_[i], i);
  // Half a place on either side keeps the first and last bars whole; without bars the range is
  // still -0.5 to 0.5, not empty.
  periods_->setRange(-0.5, std::max(0.5, bars - 0.5));
  // Whole numbers on the count axis: a tick every 1, 2, 5, 10, ... events.
  int step = 1;
  // Picks the smallest step that covers the highest bar in at most five intervals. For 7 the step
  // is 2; for 18 it is 5; 37 passes every limit of base 1 (5, 10, 25) and stops at 5 * 10 with
  // step 10.
  for (int base = 1;; base *= 10) {
    if (highest <= 5 * base) {
      step = base;
      break;
    }
    if (highest <= 10 * base) {
      step = 2 * base;
      break;
    }
    if (highest <= 25 * base) {
      step = 5 * base;
      break;
    }
  }
  // Rounded up to a multiple of the step, so that each tick is a whole number: 37 with step 10
  // gives 40 and five ticks. With no events it is 1, which keeps the axis from collapsing.
  const int top = std::max(step, (highest + step - 1) / step * step);
  counts_->setRange(0, top);
  counts_->setTickCount(top / step + 1);
  chart_->setTitle(ChartTitle(chart));
}

// The base class is built first, so chart() already returns the new QChart when drawing_ fills it.
EventChartView::EventChartView(QWidget* parent)
    : QChartView(new QChart, parent), drawing_(chart()) {
  setObjectName(QStringLiteral("EventChart"));
  setRenderHint(QPainter::Antialiasing);
  // Beside the bars, one category a line: the labels stay whole.
  chart()->legend()->setAlignment(Qt::AlignRight);
  // The legend has its markers by now, because drawing_ has added the series with its sets.
  FitHeightToLegend();
  connect(drawing_.Series(), &QStackedBarSeries::clicked, this,
          [this](int index, QBarSet*) { emit BarClicked(index); });
}

void EventChartView::Show(const kelvo::EventChart& chart) {
  // Kept as a copy, so an index from BarClicked can be looked up in Shown().bars after the
  // caller's chart is gone.
  shown_ = chart;
  drawing_.Show(chart);
  FitHeightToLegend();
}

void EventChartView::FitHeightToLegend() {
  // Every category's entry, "Inne" last, stands in the legend beside the
  // bars, one a line in the legend's font: the chart is never lower than
  // them, its title and its margins.
  const QLegend* legend = chart()->legend();
  const QFontMetrics entry(legend->font());
  const int entries = static_cast<int>(legend->markers().size());
  const QMargins margins = chart()->margins();
  const int title = QFontMetrics(chart()->titleFont()).height();
  // Nine entries in a font 16 pixels high need 9 * (16 + 8) + 28 = 244; margins of 4 and 4 and a
  // title of 18 make 270, which then wins over kMinimumHeight.
  const int wanted = entries * (entry.height() + kLegendEntrySpacing) + 2 * kLegendPadding +
                     margins.top() + margins.bottom() + title;
  setMinimumHeight(std::max(kMinimumHeight, wanted));
}
