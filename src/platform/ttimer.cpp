#include "platform/ttimer.h"

#include <QTimer>

TTimer::TTimer(QObject* parent) : QObject(parent), timer_(new QTimer(this)) {
  // A coarse timer may fire up to 5% before its interval; this one must not.
  timer_->setTimerType(Qt::PreciseTimer);
  timer_->setSingleShot(false);
  timer_->setInterval(interval_);
  connect(timer_, &QTimer::timeout, this, &TTimer::Timer);
  Restart();
}

void TTimer::SetInterval(int ms) {
  if (ms < 0) ms = 0;
  if (ms == interval_) return;  // a running countdown goes on untouched
  interval_ = ms;
  Restart();
}

void TTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;  // a running countdown goes on untouched
  enabled_ = enabled;
  Restart();
}

// Starts a full countdown when the timer is enabled with a non-zero interval,
// stops it otherwise. Interval 0 means the timer does not count.
void TTimer::Restart() {
  timer_->stop();
  if (enabled_ && interval_ > 0) {
    timer_->setInterval(interval_);
    timer_->start();
  }
}
