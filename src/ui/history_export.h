#pragma once
// The archive window's exports of a filtered history: the PDF service report
// and writing an export file safely.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <string_view>
#include <vector>

#include "insight/timeline.h"
#include "presentation/history_rows.h"
#include "presentation/state_rows.h"
#include "report/event_chart.h"
#include "report/event_filter.h"

// What the PDF service report shows.
struct HistoryReport {
  QString panel;                                 // the panel's name
  QString model;                                 // "KELVO 7300"
  QString period;                                // "2024-01-01 – 2024-01-19"
  QString filter;                                // the filters in words; empty when none is set
  QString made;                                  // when the report was made, "2026-12-15 14:30"
  kelvo::presentation::CategoryCounts counts{};  // shown events per category
  kelvo::EventChart chart;
  struct Line {
    bool gap = false;  // a gap row: only `text`
    QString number, stamp, category, text;
  };
  std::vector<Line> lines;  // the list as shown, newest first
  // The state at the end of the last reading, its clock findings, the faults
  // that recurred within the filter's dates and the log book's draft.
  QString state;  // "Stan po zdarzeniu 120 (odczyt 5 z …), otwarte: 2"
  std::vector<kelvo::presentation::OpenRow> open;
  std::vector<std::string> clock;
  std::vector<kelvo::presentation::RecurringRow> recurringFaults;
  QString logBookSpan;  // which readings the draft covers
  std::vector<kelvo::presentation::LogBookSection> logBook;
};

// The report of `history` as `filter` shows it (`rows`, `filtered`: the
// window's rows and what passes; `noCategory`: every category box cleared;
// `text`: the words as typed), made at `made`. The window and the report
// program without a window both make it here, so their PDFs agree.
HistoryReport HistoryReportOf(const kelvo::archive::PanelHistory& history,
                              const std::vector<kelvo::presentation::HistoryRow>& rows,
                              const kelvo::presentation::FilteredHistoryRows& filtered,
                              const kelvo::insight::PanelTimeline& timeline,
                              const kelvo::EventFilter& filter, bool noCategory,
                              const QString& text, const QDateTime& made);

// "KELVO 7300"; "bez typu" for a panel of no known model.
QString ModelName(int model);

// "2024-01-19".
QString IsoDate(std::chrono::year_month_day date);

// The report as a PDF document (A4): a title block with the panel, model,
// period, filters and the counts per category, the chart, then the list,
// continued over as many pages as it needs, each page with the panel's name
// and the column headings on top and "Strona N z M" at the bottom. After the
// list, from a page of its own: "Stan na koniec odczytu" (the open conditions,
// stale ones in red, and the clock), "Powtarzające się uszkodzenia" and
// "Zdarzenia od poprzedniego odczytu", the draft of the log book's entries
// with empty columns for the cause, the action taken and the signature.
QByteArray RenderHistoryReportPdf(const HistoryReport& report);

// Writes an export file whole or not at all (see common/safe_file.h). A
// symbolic link at `path` is refused: the technician chose a name that
// points elsewhere, and nothing is written through it nor over it. Gives an
// empty text on success, else what went wrong (Polish, for the notice).
QString SaveExportFile(const QString& path, std::string_view bytes);
