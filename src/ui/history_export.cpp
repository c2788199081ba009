/*
 * Turns a panel's event history into a printable service report, and writes exported bytes to a
 * file. HistoryReportOf gathers the texts, counts and rows, and RenderHistoryReportPdf has
 * DrawReport lay them out twice, because the footers name a page total known only at the end.
 * Within DrawReport one running `y` is shared by the lambdas: they draw at it, move it down, and
 * nextPage sets it back to the top. SaveExportFile stands apart and answers with an error text,
 * empty on success.
 */
#include "ui/history_export.h"

#include <sys/stat.h>
#include <QBuffer>
#include <QChart>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGraphicsScene>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "archive/panel_insight.h"
#include "common/safe_file.h"
#include "insight/log_book.h"
#include "presentation/archive_texts.h"
#include "ui/event_chart_view.h"

using kelvo::presentation::ChartOfRows;
using kelvo::presentation::LogBookSections;
using kelvo::presentation::LogBookSpan;
using kelvo::presentation::OpenRows;
using kelvo::presentation::PanelModelName;
using kelvo::presentation::RecurringRows;
using kelvo::presentation::ShownHistoryLine;
using kelvo::presentation::ShownLines;
using kelvo::presentation::StateHeading;

namespace {

using kelvo::EventCategory;

// The length is passed along, so the view need not end in a null character.
QString Utf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The style hint lets Qt pick another sans serif font where the named family is not installed.
QFont ReportFont(qreal points, bool bold = false) {
  QFont font(QStringLiteral("Liberation Sans"));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(points);
  font.setBold(bold);
  return font;
}

// Page geometry in device pixels.
struct PageGeometry {
  QRect area;        // inside the margins
  int lineHeight;    // one list line
  int headerBottom;  // where the list starts on a continuation page
  int listBottom;    // where the list ends on every page
  // Column lefts of the list.
  int number, stamp, category, text;
};

// What a table's column needs, in device pixels: `least` its heading and its
// longest word, `natural` its widest text on one line, `wanted` the room it
// asks for; `empty` a column with no text (written in by hand).
struct ColumnNeed {
  int least = 0, natural = 0, wanted = 0;
  bool empty = true;
};

// The columns' widths within `width`: every column at least its `least`, so
// that no word crosses its cell, and an empty column the room it asks for.
// What is left makes columns as wide as their widest text, the column that
// needs the least for it first (a time stamp stays on one line before a long
// remark does); the columns it does not reach in full share the last of the
// room and wrap. Room beyond every widest text goes by the shares asked for.
// Only when the leasts alone do not fit are they narrowed in proportion (the
// cells then break words).
std::vector<int> ColumnWidths(const std::vector<ColumnNeed>& needs, int width) {
  // Sums and products are kept in long and narrowed to int only at the end.
  std::vector<long> w;
  long least = 0;
  for (const ColumnNeed& need : needs) {
    // An empty column starts at its full wish, since it has no text that could claim room later;
    // the others start at their least and grow below.
    w.push_back(need.empty ? std::max(need.least, need.wanted) : need.least);
    least += w.back();
  }
  long rest = width - least;
  if (rest < 0) {
    // Leasts of 600 and 400 in a width of 500 become 300 and 200. `least` cannot be zero here, as
    // it exceeds the width.
    for (long& x : w) x = x * width / least;
  } else {
    std::vector<std::size_t> order;
    for (std::size_t c = 0; c < needs.size(); ++c)
      if (!needs[c].empty && needs[c].natural > w[c]) order.push_back(c);
    // Measured against the current `w`, so the value drops to zero once a column has its natural
    // width.
    const auto missing = [&](std::size_t c) { return needs[c].natural - w[c]; };
    // Example: leasts 100 and 100, naturals 150 and 400, width 300. The rest is 100; the first
    // column misses 50 and gets it, the second misses 300 and takes the 50 that remain, so both
    // end at 150.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return missing(a) < missing(b); });
    std::size_t next = 0;
    // The order is ascending, so once one column does not fit in the rest, none after it would
    // either.
    for (; next < order.size() && missing(order[next]) <= rest; ++next) {
      rest -= missing(order[next]);
      w[order[next]] = needs[order[next]].natural;
    }
    if (next < order.size()) {
      // Summed in full before a width changes, because missing() reads the widths. It is above
      // zero here: the column the loop stopped at misses more than the rest.
      long shortOf = 0;
      for (std::size_t i = next; i < order.size(); ++i) shortOf += missing(order[i]);
      const long spare = rest;
      for (std::size_t i = next; i < order.size(); ++i)
        w[order[i]] += missing(order[i]) * spare / shortOf;
    } else {
      // A rest of 100 with wishes of 300 and 100 is split 75 to 25. Empty columns take part as
      // well, on top of the wish they already have.
      long wanted = 0;
      for (const ColumnNeed& need : needs) wanted += need.wanted;
      for (std::size_t c = 0; c < w.size() && wanted > 0; ++c)
        w[c] += rest * needs[c].wanted / wanted;
    }
  }
  // The last column ends at the page's edge.
  std::vector<int> widths(w.begin(), w.end());
  long sum = 0;
  for (long x : w) sum += x;
  // The divisions above round down, so a few pixels may be left over; the last column takes them.
  // A rest of 100 split in three equal shares gives 33 each, and one more to the last.
  if (!widths.empty()) widths.back() += static_cast<int>(width - sum);
  return widths;
}

// Lays the report out on `buffer` with `pages` as the count in the page
// footers; gives the pages it took.
int DrawReport(QBuffer& buffer, const HistoryReport& report, int pages) {
  // The buffer must already be open for writing.
  QPdfWriter pdf(&buffer);
  // Set before fonts are measured, since the sizes below are device pixels: at 300 dots per inch a
  // gap of 20 is about 1.7 mm.
  pdf.setResolution(300);
  pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter));
  pdf.setTitle(QStringLiteral("Raport serwisowy: ") + report.panel);
  pdf.setCreator(QStringLiteral("KELVO reader"));
  QPainter painter(&pdf);

  const QFont titleFont = ReportFont(15, true);
  const QFont bodyFont = ReportFont(10);
  const QFont boldFont = ReportFont(10, true);
  const QFont listFont = ReportFont(8.5);
  const QFont listBold = ReportFont(8.5, true);
  const QFont smallFont = ReportFont(8);

  PageGeometry page;
  // The printable area inside the 15 mm margins: 180 mm of A4, about 2126 pixels wide.
  page.area = painter.viewport();
  painter.setFont(listFont);
  // Metrics are tied to the PDF device, so text is measured at its resolution and not at the
  // screen's. 8.5 points come to about 35 pixels here.
  const QFontMetrics listMetrics(listFont, &pdf);
  const QFontMetrics bodyMetrics(bodyFont, &pdf);
  const QFontMetrics smallMetrics(smallFont, &pdf);
  page.lineHeight = listMetrics.lineSpacing();
  const int left = page.area.left();
  const int width = page.area.width();
  page.number = left;
  // The list's columns are fixed by sample texts: six digits for the number, then a full stamp,
  // then the longest category label. The event text gets what is left of the line.
  page.stamp = left + listMetrics.horizontalAdvance(QStringLiteral("000000")) + 20;
  page.category =
      page.stamp + listMetrics.horizontalAdvance(QStringLiteral("00.00.00/00:00:00")) + 40;
  int categoryWidth = 0;
  for (EventCategory c : kelvo::kAllEventCategories)
    categoryWidth =
        std::max(categoryWidth, listMetrics.horizontalAdvance(Utf8(kelvo::CategoryLabel(c))));
  page.text = page.category + categoryWidth + 40;
  // Two small lines are kept free at the bottom: footer() writes in the lower one, the upper one
  // is the gap above it.
  const int footerHeight = smallMetrics.lineSpacing() * 2;
  page.listBottom = page.area.bottom() - footerHeight;
  // A continuation page: the running header, the column headings.
  const int runningHeader = smallMetrics.lineSpacing() + 10;
  // Must equal what nextPage and columnHeadings together add to `y`, or the capacity of the
  // continuation pages is wrong.
  page.headerBottom = page.area.top() + runningHeader + page.lineHeight + 15;

  // The first page's title block, counts and chart, measured first.
  const int bodyLine = bodyMetrics.lineSpacing();
  // One row more than there are categories, for the total.
  const int countsRows = static_cast<int>(kelvo::kAllEventCategories.size()) + 1;
  const int titleHeight = QFontMetrics(titleFont, &pdf).lineSpacing() + 10;
  // The filters may be many: their line wraps within the page.
  const int valueLeft = width / 6;
  // Measured with the same width and wrapping as the drawing below. It is at least one line, for
  // the label beside it, and zero without a filter, when the label is not drawn either.
  const int filterHeight =
      report.filter.isEmpty()
          ? 0
          : std::max(bodyLine, bodyMetrics
                                   .boundingRect(QRect(0, 0, width - valueLeft, 1 << 20),
                                                 Qt::AlignLeft | Qt::TextWordWrap, report.filter)
                                   .height());
  // Object, panel type, period and time of making; the filter line is counted by its own height.
  const int infoLines = 4;
  // The same proportion as the chart's scene of 1000 by 450, so the chart fills the width without
  // being distorted.
  const int chartHeight = width * 9 / 20;
  // This sum repeats the steps `y` takes on the first page, from the title down to the column
  // headings. A change to the spacing there has to be made here too, or the list runs into the
  // footer or stops early.
  const int firstListTop = page.area.top() + titleHeight + infoLines * bodyLine + filterHeight +
                           bodyLine / 2 + countsRows * bodyLine + bodyLine / 2 + chartHeight +
                           bodyLine / 2 + page.lineHeight + 15;
  // Zero is allowed: the list then starts on the second page, since the loop below breaks before
  // its first line.
  const int firstCapacity = std::max(0, (page.listBottom - firstListTop) / page.lineHeight);
  // At least one, because the loop compares the count for equality after a line is drawn; with
  // zero it would not break again.
  const int capacity = std::max(1, (page.listBottom - page.headerBottom) / page.lineHeight);

  // Gives the `y` below the headings and their rule; the caller has to store it.
  auto columnHeadings = [&](int y) {
    painter.setFont(listBold);
    painter.setPen(Qt::black);
    const int base = y + listMetrics.ascent();
    painter.drawText(page.number, base, QStringLiteral("Nr"));
    painter.drawText(page.stamp, base, QStringLiteral("Czas"));
    painter.drawText(page.category, base, QStringLiteral("Kategoria"));
    painter.drawText(page.text, base, QStringLiteral("Zdarzenie"));
    painter.drawLine(left, y + page.lineHeight + 5, left + width, y + page.lineHeight + 5);
    return y + page.lineHeight + 15;
  };
  // Drawn in a fixed box at the page's bottom without moving `y`, so the length of the total
  // cannot shift the layout between the two passes.
  auto footer = [&](int number) {
    painter.setFont(smallFont);
    painter.setPen(Qt::black);
    const QRect box(left, page.area.bottom() - smallMetrics.lineSpacing(), width,
                    smallMetrics.lineSpacing());
    painter.drawText(box, Qt::AlignHCenter | Qt::AlignBottom,
                     QStringLiteral("Strona %1 z %2").arg(number).arg(pages));
  };

  // Page 1: title block.
  int y = page.area.top();
  painter.setFont(titleFont);
  painter.drawText(QRect(left, y, width, titleHeight), Qt::AlignLeft | Qt::AlignTop,
                   QStringLiteral("Raport serwisowy – historia zdarzeń"));
  y += titleHeight;
  painter.setFont(bodyFont);
  // Draws one line at `y` and moves it down. drawText at a point takes the baseline, hence the
  // ascent added to the line's top.
  auto infoLine = [&](const QString& label, const QString& value) {
    painter.setFont(boldFont);
    painter.drawText(left, y + bodyMetrics.ascent(), label);
    painter.setFont(bodyFont);
    painter.drawText(left + valueLeft, y + bodyMetrics.ascent(), value);
    y += bodyLine;
  };
  infoLine(QStringLiteral("Obiekt:"), report.panel);
  infoLine(QStringLiteral("Typ centrali:"), report.model);
  infoLine(QStringLiteral("Okres:"), report.period);
  if (!report.filter.isEmpty()) {
    painter.setFont(boldFont);
    painter.drawText(left, y + bodyMetrics.ascent(), QStringLiteral("Filtry:"));
    painter.setFont(bodyFont);
    painter.drawText(QRect(left + valueLeft, y, width - valueLeft, filterHeight),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, report.filter);
    y += filterHeight;
  }
  infoLine(QStringLiteral("Sporządzono:"), report.made);
  y += bodyLine / 2;

  // Counts per category, each with its colour.
  int total = 0;
  // `counts` follows the order of kAllEventCategories; HistoryReportOf fills it by the same
  // positions.
  for (std::size_t c = 0; c < kelvo::kAllEventCategories.size(); ++c) {
    const EventCategory category = kelvo::kAllEventCategories[c];
    const int box = bodyMetrics.ascent() * 3 / 4;
    painter.fillRect(QRect(left, y + bodyMetrics.ascent() - box, box, box),
                     CategoryColor(category));
    painter.setFont(bodyFont);
    painter.drawText(left + box + 20, y + bodyMetrics.ascent(),
                     Utf8(kelvo::CategoryLabel(category)));
    // Numbers are right-aligned at half the page's width, so that their digits line up with the
    // total below.
    painter.drawText(QRect(left, y, width / 2, bodyLine), Qt::AlignRight | Qt::AlignTop,
                     QString::number(report.counts[c]));
    total += report.counts[c];
    y += bodyLine;
  }
  painter.setFont(boldFont);
  painter.drawText(left + bodyMetrics.ascent() * 3 / 4 + 20, y + bodyMetrics.ascent(),
                   QStringLiteral("Razem"));
  painter.drawText(QRect(left, y, width / 2, bodyLine), Qt::AlignRight | Qt::AlignTop,
                   QString::number(total));
  y += bodyLine + bodyLine / 2;

  // The chart, drawn by the window's chart drawing in a scene of its own.
  {
    // The scene owns the chart once it is added. `drawing` is declared later and so is destroyed
    // before the chart it works on.
    QGraphicsScene scene;
    auto* chart = new QChart;
    scene.addItem(chart);
    EventChartDrawing drawing(chart);
    drawing.Show(report.chart);
    // Units of the scene, not pixels of the page: render() scales them to the target, so text and
    // lines in the chart grow with the page's width.
    const QSizeF size(1000, 450);
    chart->resize(size);
    scene.setSceneRect(QRectF(QPointF(0, 0), size));
    painter.setRenderHint(QPainter::Antialiasing);
    scene.render(&painter, QRectF(left, y, width, chartHeight), scene.sceneRect());
  }
  y += chartHeight + bodyLine / 2;
  y = columnHeadings(y);

  // The list.
  int pageNumber = 1;
  int onPage = 0;
  int pageCapacity = firstCapacity;
  // Closes the current page with its footer before newPage, as nothing can be added to a page once
  // it is left. It leaves `y` below the running header and the small font set, so callers choose
  // their own font and pen afterwards. Counting list lines is left to the loop below.
  auto nextPage = [&] {
    footer(pageNumber);
    pdf.newPage();
    ++pageNumber;
    y = page.area.top();
    painter.setFont(smallFont);
    painter.setPen(Qt::black);
    painter.drawText(left, y + smallMetrics.ascent(),
                     QStringLiteral("Raport serwisowy: %1 (%2), okres %3")
                         .arg(report.panel, report.model, report.period));
    y += runningHeader;
  };
  for (const HistoryReport::Line& line : report.lines) {
    // Tested before a line is drawn, so a page that is exactly full gets no successor unless
    // another line follows.
    if (onPage == pageCapacity) {
      nextPage();
      onPage = 0;
      pageCapacity = capacity;
      y = columnHeadings(y);
    }
    const int base = y + listMetrics.ascent();
    painter.setFont(listFont);
    // A gap has no number, stamp or category; its text starts in the stamp column and may run to
    // the right edge.
    if (line.gap) {
      painter.setPen(QColor(160, 0, 0));
      painter.drawText(
          page.stamp, base,
          listMetrics.elidedText(line.text, Qt::ElideRight, left + width - page.stamp));
    } else {
      painter.setPen(Qt::black);
      painter.drawText(page.number, base, line.number);
      painter.drawText(page.stamp, base, line.stamp);
      painter.drawText(page.category, base, line.category);
      // Shortened to one line instead of wrapped, because the page capacities count each list line
      // as one line height.
      painter.drawText(page.text, base,
                       listMetrics.elidedText(line.text, Qt::ElideRight, left + width - page.text));
    }
    y += page.lineHeight;
    ++onPage;
  }

  // The state, the recurring faults and the log book's draft, from a page of
  // their own.
  nextPage();
  const int boldLine = QFontMetrics(boldFont, &pdf).lineSpacing();
  // Moves a block to the next page as a whole when it would cross the list's bottom. It has to be
  // called before the block is drawn, with its measured height.
  auto room = [&](int height) {
    if (y + height > page.listBottom) nextPage();
  };
  auto title = [&](const QString& text) {
    // Asks for more than the title itself, so that a heading is not left alone at the foot of a
    // page without some lines of its section.
    room(boldLine * 2 + page.lineHeight * 3);
    y += bodyLine / 2;
    painter.setFont(boldFont);
    painter.setPen(Qt::black);
    painter.drawText(left, y + bodyMetrics.ascent(), text);
    y += boldLine + bodyLine / 4;
  };
  auto paragraph = [&](const QString& text, const QColor& colour = Qt::black) {
    // Measured with the width and flags used for drawing; a difference would make the box too
    // short or `y` wrong.
    const QRect box = bodyMetrics.boundingRect(QRect(0, 0, width, 1 << 20),
                                               Qt::AlignLeft | Qt::TextWordWrap, text);
    room(box.height());
    painter.setFont(bodyFont);
    painter.setPen(colour);
    painter.drawText(QRect(left, y, width, box.height()),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
    y += box.height();
  };
  // A table: its columns sized from their content (see ColumnWidths), each
  // with the share of the width (in thousandths) it asks for; rows of at
  // least `rowLines` list lines, ruled when `ruled` (for writing in by hand).
  // A cell's text wraps at its spaces within the cell and the row grows to
  // hold it. A table continued on the next page repeats its headings there.
  struct TableSpec {
    std::vector<std::pair<QString, int>> columns;
    int rowLines = 1;
    bool ruled = false;
  };
  struct TableRow {
    QStringList cells;  // fewer than the columns: the rest are left empty
    QColor colour = Qt::black;
  };
  const QFontMetrics boldListMetrics(listBold, &pdf);
  const int cellPadding = 20;  // between a column's text and the next column
  // The lefts of a table's columns, then the page's right edge, for `rows`.
  auto tableLayout = [&](const TableSpec& table, const std::vector<TableRow>& rows) {
    std::vector<ColumnNeed> needs;
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
      ColumnNeed need;
      // With a width of 2126, a share of 380 asks for 807 pixels. The share matters only for empty
      // columns and for room left over.
      need.wanted = width * table.columns[c].second / 1000;
      // Headings are drawn in bold and therefore measured in bold. The whole heading counts
      // towards the least width, so it stays on one line unless the table is too wide for the
      // page.
      need.least = need.natural = boldListMetrics.horizontalAdvance(table.columns[c].first);
      for (const TableRow& row : rows) {
        if (static_cast<qsizetype>(c) >= row.cells.size()) continue;
        const QString& cell = row.cells[static_cast<qsizetype>(c)];
        // A cell that is present counts as content even if its text is empty. Only a column that
        // no row reaches stays empty and gets the room it asks for.
        need.empty = false;
        need.natural = std::max(need.natural, listMetrics.horizontalAdvance(cell));
        for (const QString& word : cell.split(QLatin1Char(' '), Qt::SkipEmptyParts))
          need.least = std::max(need.least, listMetrics.horizontalAdvance(word));
      }
      // A pixel or two for the rounding of glyph advances.
      need.least += cellPadding + 2;
      need.natural += cellPadding + 2;
      needs.push_back(need);
    }
    const std::vector<int> widths = ColumnWidths(needs, width);
    // One entry more than there are columns: the last is the page's right edge, since ColumnWidths
    // makes the widths add up to `width`. cellWidth below relies on it for the last column.
    std::vector<int> lefts{left};
    for (int w : widths) lefts.push_back(lefts.back() + w);
    return lefts;
  };
  auto drawTable = [&](const TableSpec& table, const std::vector<TableRow>& rows,
                       const std::vector<int>& lefts) {
    // Ten pixels on each side of a ruled cell add up to the cellPadding that cellWidth takes off,
    // so the text keeps clear of both lines.
    const int inset = table.ruled ? 10 : 0;
    auto cellWidth = [&](std::size_t c) { return lefts[c + 1] - lefts[c] - cellPadding; };
    // A word wider than its whole cell (a page too narrow for the table) is
    // broken where it must, never cut off.
    auto flagsOf = [&](const QFontMetrics& metrics, const QString& text, std::size_t c) {
      int longest = 0;
      for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        longest = std::max(longest, metrics.horizontalAdvance(word));
      return Qt::AlignLeft | Qt::AlignTop |
             (longest > cellWidth(c) ? Qt::TextWrapAnywhere : Qt::TextWordWrap);
    };
    // Finds the height of the tallest cell first, with `lines` as the minimum, and then draws the
    // cells at that common height. It does not check for the page's end; that is up to the caller.
    auto drawRow = [&](const QStringList& cells, bool bold, const QColor& colour, int lines) {
      const QFontMetrics& metrics = bold ? boldListMetrics : listMetrics;
      int textHeight = page.lineHeight * lines;
      for (qsizetype c = 0; c < cells.size(); ++c) {
        const auto at = static_cast<std::size_t>(c);
        textHeight =
            std::max(textHeight, metrics
                                     .boundingRect(QRect(0, 0, cellWidth(at), 1 << 20),
                                                   flagsOf(metrics, cells[c], at), cells[c])
                                     .height());
      }
      const int height = textHeight + 2 * inset;
      painter.setFont(bold ? listBold : listFont);
      painter.setPen(colour);
      for (qsizetype c = 0; c < cells.size(); ++c) {
        const auto at = static_cast<std::size_t>(c);
        painter.drawText(QRect(lefts[at] + inset, y + inset, cellWidth(at), textHeight),
                         flagsOf(metrics, cells[c], at), cells[c]);
      }
      if (table.ruled) {
        painter.setPen(Qt::black);
        // Runs over the columns' lefts and the right edge, not over the cells, so columns without
        // text get their boxes for writing in.
        for (int x : lefts) painter.drawLine(x, y, x, y + height);
        // `y` then moves to the lower line, which is where the next row draws its upper one, so
        // ruled rows join without a gap.
        painter.drawLine(left, y, left + width, y);
        painter.drawLine(left, y + height, left + width, y + height);
      }
      y += height;
    };
    QStringList headings;
    for (const auto& column : table.columns) headings << column.first;
    auto head = [&] {
      drawRow(headings, true, Qt::black, 1);
      if (!table.ruled) {
        painter.setPen(Qt::black);
        // Only unruled tables need this line under the headings; the boxes of a ruled one already
        // part them from the rows.
        painter.drawLine(left, y + 2, left + width, y + 2);
        y += 8;
      }
    };
    // Keeps the headings together with a first row of the minimum height.
    room(page.lineHeight * (1 + table.rowLines) + 20);
    head();
    for (const TableRow& row : rows) {
      // The same measurement as in drawRow, made beforehand because the break has to come before
      // the row is drawn. The two must stay alike, or a row could cross the page's bottom.
      int textHeight = page.lineHeight * table.rowLines;
      for (qsizetype c = 0; c < row.cells.size(); ++c) {
        const auto at = static_cast<std::size_t>(c);
        textHeight = std::max(
            textHeight, listMetrics
                            .boundingRect(QRect(0, 0, cellWidth(at), 1 << 20),
                                          flagsOf(listMetrics, row.cells[c], at), row.cells[c])
                            .height());
      }
      // The row moves whole to the next page; `y` after head() is where it starts.
      if (y + textHeight + 2 * inset > page.listBottom) {
        nextPage();
        head();
      }
      drawRow(row.cells, false, row.colour, table.rowLines);
    }
  };

  title(QStringLiteral("Stan na koniec odczytu"));
  paragraph(report.state);
  if (!report.open.empty()) {
    // The shares of the three tables each add up to 1000, the full width.
    const TableSpec open{{{QStringLiteral("Rodzaj"), 130},
                          {QStringLiteral("Element"), 200},
                          {QStringLiteral("Od"), 150},
                          {QStringLiteral("Nr"), 70},
                          {QStringLiteral("Otwarte"), 160},
                          {QStringLiteral("Uwagi"), 290}}};
    std::vector<TableRow> rows;
    for (const kelvo::presentation::OpenRow& row : report.open)
      rows.push_back(
          {{Utf8(kelvo::insight::KindLabel(row.kind)), Utf8(row.subject), Utf8(row.since),
            QString::number(row.seq), Utf8(row.openFor), Utf8(row.remarks)},
           row.stale ? QColor(Qt::red) : QColor(Qt::black)});
    drawTable(open, rows, tableLayout(open, rows));
  }
  for (const std::string& line : report.clock) paragraph(Utf8(line));

  title(QStringLiteral("Powtarzające się uszkodzenia"));
  if (report.recurringFaults.empty()) {
    paragraph(QStringLiteral("Żadne uszkodzenie nie wystąpiło w okresie więcej niż raz."));
  } else {
    const TableSpec recurring{{{QStringLiteral("Element"), 190},
                               {QStringLiteral("Ile razy"), 90},
                               {QStringLiteral("Razem otwarte"), 150},
                               {QStringLiteral("Pierwsze"), 190},
                               {QStringLiteral("Ostatnie"), 190},
                               {QStringLiteral("Uwagi"), 190}}};
    std::vector<TableRow> rows;
    for (const kelvo::presentation::RecurringRow& row : report.recurringFaults)
      rows.push_back({{Utf8(row.subject), Utf8(row.openings), Utf8(row.totalOpen), Utf8(row.first),
                       Utf8(row.last), Utf8(row.remarks)}});
    drawTable(recurring, rows, tableLayout(recurring, rows));
  }

  title(QStringLiteral("Zdarzenia od poprzedniego odczytu"));
  paragraph(report.logBookSpan);
  if (report.logBook.empty()) {
    paragraph(QStringLiteral("Brak alarmów, uszkodzeń, testów i wyłączeń."));
  } else {
    paragraph(QStringLiteral("Szkic wpisów do książki eksploatacji systemu:"));
    // The event's text names its element; what is written by hand gets room.
    const TableSpec entries{{{QStringLiteral("Nr"), 60},
                             {QStringLiteral("Czas"), 140},
                             {QStringLiteral("Zdarzenie"), 380},
                             {QStringLiteral("Przyczyna"), 150},
                             {QStringLiteral("Działanie"), 150},
                             {QStringLiteral("Podpis"), 120}},
                            2,
                            true};
    // One layout for every section, so that their columns line up.
    std::vector<std::vector<TableRow>> sections;
    // Every section's rows together, used only for measuring; drawing goes section by section.
    std::vector<TableRow> all;
    for (const kelvo::presentation::LogBookSection& section : report.logBook) {
      sections.emplace_back();
      for (const kelvo::presentation::LogBookRow& row : section.rows)
        sections.back().push_back({{Utf8(row.seq), Utf8(row.stamp), Utf8(row.text)}});
      all.insert(all.end(), sections.back().begin(), sections.back().end());
    }
    const std::vector<int> lefts = tableLayout(entries, all);
    for (std::size_t s = 0; s < sections.size(); ++s) {
      // May start a new page, so it comes before drawTable, which then checks the room for its own
      // headings from the new `y`.
      title(Utf8(report.logBook[s].title));
      drawTable(entries, sections[s], lefts);
    }
  }
  // nextPage writes the footer of the page it leaves, so the last page needs its own here.
  footer(pageNumber);
  // Ends the document while the buffer is still open, so that its bytes are complete on return.
  painter.end();
  return pageNumber;
}

}  // namespace

QString ModelName(int model) {
  return Utf8(PanelModelName(model));
}

QString IsoDate(std::chrono::year_month_day date) {
  // The month and day are converted to unsigned first, as std::chrono offers no direct way to int.
  // A date that does not exist gives an empty text.
  return QDate(static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())),
               static_cast<int>(static_cast<unsigned>(date.day())))
      .toString(Qt::ISODate);
}

HistoryReport HistoryReportOf(const kelvo::archive::PanelHistory& history,
                              const std::vector<kelvo::presentation::HistoryRow>& rows,
                              const kelvo::presentation::FilteredHistoryRows& filtered,
                              const kelvo::insight::PanelTimeline& timeline,
                              const kelvo::EventFilter& filter, bool noCategory,
                              const QString& text, const QDateTime& made) {
  using namespace kelvo::archive;
  // `filtered.rows` holds positions in `rows`, not the rows themselves. Counts and chart follow
  // that selection, while the state, recurring faults and log book are worked out from `timeline`.
  HistoryReport report;
  report.panel = Utf8(history.panel);
  report.model = ModelName(history.model);

  // The period: the filter's dates, an open end the earliest or latest date
  // shown.
  std::optional<std::chrono::year_month_day> first = filter.from, last = filter.to;
  // Rows without a date are passed over. With only `to` set, to 31 May, and shown rows from 3 May
  // to 20 May, the period runs from 3 May to 31 May.
  std::optional<std::chrono::year_month_day> low, high;
  for (std::size_t i : filtered.rows) {
    const auto& date = rows[i].date;
    if (!date) continue;
    if (!low || *date < *low) low = date;
    if (!high || *date > *high) high = date;
  }
  if (!first) first = low;
  if (!last) last = high;
  // Both ends are needed. Two dates in the filter are enough even when no row is shown; one date
  // and no dated row are not.
  report.period = first && last ? IsoDate(*first) + QStringLiteral(" – ") + IsoDate(*last)
                                : QStringLiteral("brak zdarzeń z datą");

  QStringList filters;
  if (filter.from) filters << QStringLiteral("od ") + IsoDate(*filter.from);
  if (filter.to) filters << QStringLiteral("do ") + IsoDate(*filter.to);
  // Separate from the filter, because an empty category list there adds no text and so reads as no
  // restriction.
  if (noCategory) {
    filters << QStringLiteral("kategorie: żadna");
  } else if (!filter.categories.empty()) {
    QStringList categories;
    // Walking the full list gives the labels a fixed order and names a category once even if the
    // filter repeats it. If all are chosen, nothing is written, as that leaves nothing out.
    for (EventCategory category : kelvo::kAllEventCategories)
      if (std::find(filter.categories.begin(), filter.categories.end(), category) !=
          filter.categories.end())
        categories << Utf8(kelvo::CategoryLabel(category));
    if (categories.size() < static_cast<qsizetype>(kelvo::kAllEventCategories.size()))
      filters << QStringLiteral("kategorie: ") + categories.join(QStringLiteral(", "));
  }
  // A search text of spaces alone does not count as a filter here.
  if (!text.trimmed().isEmpty())
    filters << QStringLiteral("tekst: \u201E%1\u201D").arg(text.trimmed());
  report.filter = filters.join(QStringLiteral("; "));
  report.made = made.toString(QStringLiteral("yyyy-MM-dd HH:mm"));

  // The category's position in kAllEventCategories is the index into `counts`, so a row's category
  // must be in that list. Gaps are not counted: they appear only among the shown lines below.
  for (std::size_t i : filtered.rows) {
    const auto c =
        static_cast<std::size_t>(std::find(kelvo::kAllEventCategories.begin(),
                                           kelvo::kAllEventCategories.end(), rows[i].category) -
                                 kelvo::kAllEventCategories.begin());
    ++report.counts[c];
  }
  report.chart = ChartOfRows(rows, filtered.rows, filter);
  for (const ShownHistoryLine& shown : ShownLines(history, rows, filtered)) {
    HistoryReport::Line line;
    line.gap = shown.gap;
    line.text = Utf8(shown.text);
    // For a gap the other fields stay empty; DrawReport does not read them then.
    if (!shown.gap) {
      line.number = QString::number(shown.seq);
      line.stamp = Utf8(shown.stamp);
      line.category = Utf8(kelvo::CategoryLabel(shown.category));
    }
    report.lines.push_back(std::move(line));
  }

  // Only the filter's dates pass into the overview; the categories and the search text do not
  // narrow it.
  const PanelOverview overview =
      OverviewOf(timeline, kelvo::insight::Period{filter.from, filter.to});
  report.state = Utf8(StateHeading(overview.state));
  report.open = OpenRows(overview.state);
  report.clock = ClockLines(overview.state.clock);
  // Of the recurring conditions only faults are asked for, as the section's title says.
  report.recurringFaults =
      RecurringRows(history.model, overview.recurring, {kelvo::insight::ConditionKind::Fault});
  // Taken from the timeline alone: neither the filter's dates nor its categories limit the log
  // book's draft.
  const kelvo::insight::LogBookDraft draft = kelvo::insight::LogBookSincePrevious(timeline);
  report.logBookSpan = Utf8(LogBookSpan(draft));
  report.logBook = LogBookSections(history.model, draft);
  return report;
}

QByteArray RenderHistoryReportPdf(const HistoryReport& report) {
  // Once to count the pages, then with the count in every footer.
  int pages = 0;
  {
    // Thrown away at the end of the block; only the page count is kept. The total in this pass is
    // 0, which does not matter, since the footer's text has no effect on where pages break.
    QByteArray draft;
    QBuffer buffer(&draft);
    buffer.open(QIODevice::WriteOnly);
    pages = DrawReport(buffer, report, 0);
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // The result is not needed again: the same report breaks into the same pages.
  DrawReport(buffer, report, pages);
  return bytes;
}

QString SaveExportFile(const QString& path, std::string_view bytes) {
  // The path in the file system's own encoding, used both for the check and for the write so that
  // they mean the same file.
  const QByteArray native = QFile::encodeName(path);
  // lstat looks at the link itself and not at its target, so a link that leads nowhere is refused
  // too. When the call fails, as for a file that does not exist yet, the write goes ahead and
  // reports its own errors.
  struct stat st {};
  if (::lstat(native.constData(), &st) == 0 && S_ISLNK(st.st_mode))
    return QStringLiteral("%1 jest dowiązaniem symbolicznym; nic nie zapisano").arg(path);
  const kelvo::FileStatus status =
      kelvo::WriteFileAtomically(std::filesystem::path(native.toStdString()), bytes);
  if (status.Ok()) return {};
  return QStringLiteral("Nie zapisano pliku %1: %2")
      .arg(path, QString::fromStdString(status.Describe()));
}
