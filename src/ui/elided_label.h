#pragma once
// A one-line label whose text, when it does not fit, is shown shortened in
// its folder ("Zdarzenia zostaly zapisane w zbiorze /home/…/kv7300zd.txt"):
// the sentence before the path and the file's name stay whole while they
// fit at all; a text without a path is shortened in the middle. text() and
// the tooltip keep it whole.

#include <QFontMetrics>
#include <QLabel>

class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  using QLabel::QLabel;

  // As narrow as a few letters and the ellipsis: the window decides its width.
  QSize minimumSizeHint() const override;
  // One line, or two with a warning.
  QSize sizeHint() const override;
  // A warning shown in red on a line of its own under the text (empty:
  // none); it is the label's accessible description.
  void SetWarning(const QString& warning);
  const QString& Warning() const { return warning_; }
  // What is shown now, the warning apart.
  QString ShownText() const;
  // `text` as shown in `width` pixels of `metrics`.
  static QString Shortened(const QString& text, const QFontMetrics& metrics, int width);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The rectangle of the first line (the text) and of the second (the warning).
  QRect TextLine() const;

  QString warning_;
};
