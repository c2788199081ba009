/*
 * Fits one line of text into the label's width by cutting the middle out of a path's folder, and
 * paints it, with an optional warning below. Painting asks for the shortened text each time, so a
 * resize needs no stored result. The warning drives both the size hint and the split of the
 * contents rectangle, so both reserve the same line height for it.
 */
#include "ui/elided_label.h"

#include <QPainter>
#include <QStyle>

QSize ElidedLabel::minimumSizeHint() const {
  const QSize whole = QLabel::minimumSizeHint();
  // The height comes from sizeHint(), so a warning's second line counts in the minimum too.
  return {std::min(whole.width(), fontMetrics().horizontalAdvance(QStringLiteral("MMMM…MMMM"))),
          sizeHint().height()};
}

QString ElidedLabel::Shortened(const QString& text, const QFontMetrics& metrics, int width) {
  if (metrics.horizontalAdvance(text) <= width) return text;
  // The folder: from the path's first '/' to its last one.
  const qsizetype first = text.indexOf(QLatin1Char('/'));
  const qsizetype last = text.lastIndexOf(QLatin1Char('/'));
  // No slash, or just one, leaves no folder to cut, so the whole text is shortened in its middle.
  if (first < 0 || last <= first) return metrics.elidedText(text, Qt::ElideMiddle, width);
  const QString head = text.left(first + 1);
  const QString tail = text.mid(last);
  const QString ellipsis(QChar(0x2026));
  if (metrics.horizontalAdvance(head + ellipsis + tail) > width)
    return metrics.elidedText(head + ellipsis + tail, Qt::ElideMiddle, width);
  // Widths of parts do not quite add up (kerning): narrowed until it fits.
  const QString folder = text.mid(first + 1, last - first - 1);
  QString shown;
  // For "Plik /home/a/b.txt" the head is "Plik /", the tail "/b.txt" and the folder "home/a". Each
  // pass gives the folder one pixel less; once no part of it fits, the bare ellipsis stands in,
  // which was measured above to fit.
  for (int room = width - metrics.horizontalAdvance(head + tail); room >= 0; --room) {
    QString part = metrics.elidedText(folder, Qt::ElideMiddle, room);
    shown = head + (part.isEmpty() ? ellipsis : part) + tail;
    if (metrics.horizontalAdvance(shown) <= width) break;
  }
  return shown;
}

void ElidedLabel::SetWarning(const QString& warning) {
  if (warning == warning_) return;
  warning_ = warning;
  setAccessibleDescription(warning_);
  // The size hint changes by a line when a warning comes or goes, so the layout has to ask again;
  // update() alone would only repaint.
  updateGeometry();
  update();
}

QSize ElidedLabel::sizeHint() const {
  QSize size = QLabel::sizeHint();
  if (!warning_.isEmpty()) size.rheight() += fontMetrics().lineSpacing();
  return size;
}

QRect ElidedLabel::TextLine() const {
  QRect line = contentsRect();
  if (!warning_.isEmpty()) line.setHeight(line.height() - fontMetrics().lineSpacing());
  return line;
}

QString ElidedLabel::ShownText() const {
  return Shortened(text(), fontMetrics(), contentsRect().width());
}

void ElidedLabel::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  const QRect line = TextLine();
  style()->drawItemText(&painter, line, Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(),
                        ShownText(), foregroundRole());
  if (warning_.isEmpty()) return;
  // QRect::bottom() is top + height - 1. With contents 40 high from 0 and a line spacing of 18,
  // the text ends at 21 and the warning takes 22 to 39.
  const QRect below(line.left(), line.bottom() + 1, line.width(),
                    contentsRect().bottom() - line.bottom());
  painter.setPen(Qt::red);
  painter.drawText(below, Qt::AlignLeft | Qt::AlignVCenter,
                   fontMetrics().elidedText(warning_, Qt::ElideRight, below.width()));
}
