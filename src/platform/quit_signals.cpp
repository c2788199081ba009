/*
 * Turns termination signals into an orderly end of the Qt event loop. The handler writes a byte to
 * one end of a socket pair; a notifier on the other end drains it in the event loop and calls
 * quit(). The pair and the notifier are made before the handlers are installed, so the handler has
 * a valid descriptor.
 */
#include "platform/quit_signals.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

namespace kelvo {

namespace {

// The handler only writes a byte (async-signal-safe); the event loop reads it
// and quits.
int wakeFds[2] = {-1, -1};

extern "C" void WakeOnSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeFds[0], &byte, 1);
  errno = saved;
}

}  // namespace

std::string QuitOnTerminationSignals() {
  auto* app = QCoreApplication::instance();
  if (app == nullptr) return "no application object";
  if (wakeFds[0] < 0 &&
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, wakeFds) != 0) {
    return std::strerror(errno);
  }
  auto* notifier = new QSocketNotifier(wakeFds[1], QSocketNotifier::Read, app);
  QObject::connect(notifier, &QSocketNotifier::activated, app, [] {
    char bytes[16];
    // Empties the socket, or the notifier would fire again; being non-blocking, the read fails at
    // once when nothing is left.
    while (::read(wakeFds[1], bytes, sizeof bytes) > 0) {
    }
    QCoreApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = WakeOnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    if (::sigaction(signal, &action, nullptr) != 0) return std::strerror(errno);
  }
  return {};
}

}  // namespace kelvo
