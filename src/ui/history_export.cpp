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

#include "common/safe_file.h"
#include "ui/event_chart_view.h"

namespace {

using kelvo::EventCategory;

QString Utf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QFont ReportFont(qreal points, bool bold = false) {
  QFont font(QStringLiteral("Liberation Sans"));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(points);
  font.setBold(bold);
  return font;
}

// Page geometry in device pixels.
struct TPage {
  QRect area;        // inside the margins
  int lineHeight;    // one list line
  int headerBottom;  // where the list starts on a continuation page
  int listBottom;    // where the list ends on every page
  // Column lefts of the list.
  int number, stamp, category, text;
};

}  // namespace

QByteArray RenderHistoryReportPdf(const THistoryReport& report) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QPdfWriter pdf(&buffer);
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

  TPage page;
  page.area = painter.viewport();
  painter.setFont(listFont);
  const QFontMetrics listMetrics(listFont, &pdf);
  const QFontMetrics bodyMetrics(bodyFont, &pdf);
  const QFontMetrics smallMetrics(smallFont, &pdf);
  page.lineHeight = listMetrics.lineSpacing();
  const int left = page.area.left();
  const int width = page.area.width();
  page.number = left;
  page.stamp = left + listMetrics.horizontalAdvance(QStringLiteral("000000")) + 20;
  page.category =
      page.stamp + listMetrics.horizontalAdvance(QStringLiteral("00.00.00/00:00:00")) + 40;
  int categoryWidth = 0;
  for (EventCategory c : kelvo::kAllEventCategories)
    categoryWidth =
        std::max(categoryWidth, listMetrics.horizontalAdvance(Utf8(kelvo::CategoryLabel(c))));
  page.text = page.category + categoryWidth + 40;
  const int footerHeight = smallMetrics.lineSpacing() * 2;
  page.listBottom = page.area.bottom() - footerHeight;
  // A continuation page: the running header, the column headings.
  const int runningHeader = smallMetrics.lineSpacing() + 10;
  page.headerBottom = page.area.top() + runningHeader + page.lineHeight + 15;

  // The first page's title block, counts and chart, measured first.
  const int bodyLine = bodyMetrics.lineSpacing();
  const int countsRows = static_cast<int>(kelvo::kAllEventCategories.size()) + 1;
  const int titleHeight = QFontMetrics(titleFont, &pdf).lineSpacing() + 10;
  // The filters may be many: their line wraps within the page.
  const int valueLeft = width / 6;
  const int filterHeight =
      report.filter.isEmpty()
          ? 0
          : std::max(bodyLine, bodyMetrics
                                   .boundingRect(QRect(0, 0, width - valueLeft, 1 << 20),
                                                 Qt::AlignLeft | Qt::TextWordWrap, report.filter)
                                   .height());
  const int infoLines = 4;
  const int chartHeight = width * 9 / 20;
  const int firstListTop = page.area.top() + titleHeight + infoLines * bodyLine + filterHeight +
                           bodyLine / 2 + countsRows * bodyLine + bodyLine / 2 + chartHeight +
                           bodyLine / 2 + page.lineHeight + 15;
  const int firstCapacity = std::max(0, (page.listBottom - firstListTop) / page.lineHeight);
  const int capacity = std::max(1, (page.listBottom - page.headerBottom) / page.lineHeight);
  const int lines = static_cast<int>(report.lines.size());
  const int pages =
      1 + (lines > firstCapacity ? (lines - firstCapacity + capacity - 1) / capacity : 0);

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
  for (std::size_t c = 0; c < kelvo::kAllEventCategories.size(); ++c) {
    const EventCategory category = kelvo::kAllEventCategories[c];
    const int box = bodyMetrics.ascent() * 3 / 4;
    painter.fillRect(QRect(left, y + bodyMetrics.ascent() - box, box, box),
                     CategoryColor(category));
    painter.setFont(bodyFont);
    painter.drawText(left + box + 20, y + bodyMetrics.ascent(),
                     Utf8(kelvo::CategoryLabel(category)));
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
    QGraphicsScene scene;
    auto* chart = new QChart;
    scene.addItem(chart);
    TEventChartDrawing drawing(chart);
    drawing.Show(report.chart);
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
  for (const THistoryReport::Line& line : report.lines) {
    if (onPage == pageCapacity) {
      footer(pageNumber);
      pdf.newPage();
      ++pageNumber;
      onPage = 0;
      pageCapacity = capacity;
      y = page.area.top();
      painter.setFont(smallFont);
      painter.setPen(Qt::black);
      painter.drawText(left, y + smallMetrics.ascent(),
                       QStringLiteral("Raport serwisowy: %1 (%2), okres %3")
                           .arg(report.panel, report.model, report.period));
      y += runningHeader;
      y = columnHeadings(y);
    }
    const int base = y + listMetrics.ascent();
    painter.setFont(listFont);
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
      painter.drawText(page.text, base,
                       listMetrics.elidedText(line.text, Qt::ElideRight, left + width - page.text));
    }
    y += page.lineHeight;
    ++onPage;
  }
  footer(pageNumber);
  painter.end();
  return bytes;
}

QString SaveExportFile(const QString& path, std::string_view bytes) {
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  if (::lstat(native.constData(), &st) == 0 && S_ISLNK(st.st_mode))
    return QStringLiteral("%1 jest dowiązaniem symbolicznym; nic nie zapisano").arg(path);
  const kelvo::TFileStatus status =
      kelvo::WriteFileAtomically(std::filesystem::path(native.toStdString()), bytes);
  if (status.Ok()) return {};
  return QStringLiteral("Nie zapisano pliku %1: %2")
      .arg(path, QString::fromStdString(status.Describe()));
}
