#pragma once
// Reception timer with the semantics the program relies on: it counts only
// while enabled; enabling a stopped timer starts a full countdown; setting
// the interval or the enabled state to the value it already has leaves a
// running countdown untouched; it fires on the user-interface thread and
// keeps firing every interval until disabled. It never fires early.

#include <QObject>

class QTimer;

class TTimer : public QObject {
  Q_OBJECT

 public:
  explicit TTimer(QObject* parent = nullptr);

  int Interval() const { return interval_; }
  void SetInterval(int ms);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);

 signals:
  void Timer();

 private:
  void Restart();

  QTimer* timer_;
  int interval_ = 1000;
  bool enabled_ = true;
};
