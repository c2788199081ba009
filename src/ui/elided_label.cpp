/*
 * Paints the label's text cut in the middle to the current width, worked out afresh at each paint.
 */
#include "ui/elided_label.h"

#include <QPainter>
#include <QStyle>

QSize TElidedLabel::minimumSizeHint() const {
  const QSize whole = QLabel::minimumSizeHint();
  // A text shorter than the sample keeps its own smaller minimum.
  return {std::min(whole.width(), fontMetrics().horizontalAdvance(QStringLiteral("MMMM…MMMM"))),
          whole.height()};
}

QString TElidedLabel::ShownText() const {
  return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

void TElidedLabel::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  style()->drawItemText(&painter, contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, palette(),
                        isEnabled(), ShownText(), foregroundRole());
}
