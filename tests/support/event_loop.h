#pragma once
// Runs the Qt event loop of the test thread until a condition holds or a time
// runs out. The loop sleeps between events (no busy waiting), so the process's
// CPU time tells whether anything spins.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <functional>

// Returns whether `done` became true within `timeoutMs`.
inline bool RunUntil(const std::function<bool()>& done, int timeoutMs) {
  if (done()) return true;
  QEventLoop loop;
  QElapsedTimer clock;
  clock.start();
  QTimer poll;
  poll.setInterval(2);
  bool reached = false;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) {
      reached = true;
      loop.quit();
    } else if (clock.elapsed() >= timeoutMs) {
      loop.quit();
    }
  });
  poll.start();
  loop.exec();
  return reached;
}

// Runs the event loop for `ms` milliseconds.
inline void RunFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}
