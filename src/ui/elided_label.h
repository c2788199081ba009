#pragma once
// A one-line label whose text, when it does not fit, is shown shortened in
// the middle ("Zdarzenia zostaly zapisane w zbiorze /home/…/kv7300zd.txt");
// text() and the tooltip keep it whole.

#include <QLabel>

class TElidedLabel : public QLabel {
  Q_OBJECT

 public:
  using QLabel::QLabel;

  // As narrow as a few letters and the ellipsis: the window decides its width.
  QSize minimumSizeHint() const override;
  // What is shown now.
  QString ShownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};
