#pragma once
// The chart of events over time in the archive window and the PDF report:
// one stacked bar per day, week or month, a colour per category, and a legend
// that names the colours. What to draw comes from the plain chart
// (report/event_chart.h); this only draws it.

#include <QChartView>
#include <QColor>
#include <QString>
#include <QStringList>

#include <array>

#include "report/event_category.h"
#include "report/event_chart.h"

class QCategoryAxis;
class QBarSet;
class QChart;
class QStackedBarSeries;
class QValueAxis;

// The fixed colour of a category: alarms red, faults orange, cleared faults
// green, disablements purple, enablements blue, tests teal, activations
// magenta, operation slate, other grey.
QColor CategoryColor(kelvo::EventCategory category);

// A bar's label under the axis: its first day, "15.06", for a day or a week
// (the chart's title says which), "06.2024" for a month.
QString ChartBarLabel(kelvo::ChartPeriod period, const kelvo::ChartBar& bar);

// The chart's title: "Zdarzenia dziennie", "... tygodniowo", "... miesięcznie",
// with the events that have no valid time when there are any.
QString ChartTitle(const kelvo::EventChart& chart);

// A chart (a QChart with its series, sets and axes) filled from an EventChart.
class EventChartDrawing {
 public:
  // Fills `chart` (not owned) with an empty series, one set per category.
  explicit EventChartDrawing(QChart* chart);
  void Show(const kelvo::EventChart& chart);

  QChart* Chart() const { return chart_; }
  QStackedBarSeries* Series() const { return series_; }
  // The set of a category.
  QBarSet* Set(kelvo::EventCategory category) const;
  // Every bar's label, in the bars' order; the axis shows one in every few
  // when they would crowd.
  const QStringList& Labels() const { return labels_; }
  QCategoryAxis* Periods() const { return periods_; }

 private:
  QChart* chart_;
  QStackedBarSeries* series_;
  QCategoryAxis* periods_;
  QValueAxis* counts_;
  QStringList labels_;
  std::array<QBarSet*, kelvo::kAllEventCategories.size()> sets_{};
};

class EventChartView : public QChartView {
  Q_OBJECT

 public:
  explicit EventChartView(QWidget* parent = nullptr);

  // Draws the chart; its bars are what BarClicked reports.
  void Show(const kelvo::EventChart& chart);
  const kelvo::EventChart& Shown() const { return shown_; }

  QStackedBarSeries* Series() const { return drawing_.Series(); }
  QBarSet* Set(kelvo::EventCategory category) const { return drawing_.Set(category); }
  const QStringList& Labels() const { return drawing_.Labels(); }

 signals:
  // A bar was clicked: its place in Shown().bars.
  void BarClicked(int index);

 private:
  static constexpr int kMinimumHeight = 230;
  // Between two legend entries, and above and below them, in pixels.
  static constexpr int kLegendEntrySpacing = 8;
  static constexpr int kLegendPadding = 14;
  void FitHeightToLegend();

  EventChartDrawing drawing_;
  kelvo::EventChart shown_;
};
