/*
 * Opens the master end of a pseudo-terminal step by step, returning through one shared failure
 * path that closes what was opened.
 */
#include "common/pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelvo {

std::string PseudoTerminal::ErrorText() const {
  return failedStep + ": " + std::strerror(error);
}

PseudoTerminal OpenPseudoTerminal(const PseudoTerminalOptions& options) {
  PseudoTerminal pty;
  const auto fail = [&pty](const char* step) {
    // errno is saved first, since close may overwrite it. Clearing master makes Ok() false and
    // leaves the caller nothing to close.
    pty.error = errno;
    pty.failedStep = step;
    if (pty.master >= 0) ::close(pty.master);
    pty.master = -1;
    pty.slave.clear();
    return pty;
  };
  const int flags = O_RDWR | O_NOCTTY | O_CLOEXEC | (options.nonBlocking ? O_NONBLOCK : 0);
  pty.master = ::posix_openpt(flags);
  if (pty.master < 0) return fail("posix_openpt");
  // grantpt and unlockpt must both succeed before the slave device can be opened.
  if (::grantpt(pty.master) != 0) return fail("grantpt");
  if (::unlockpt(pty.master) != 0) return fail("unlockpt");
  char name[128];
  if (::ptsname_r(pty.master, name, sizeof name) != 0) return fail("ptsname");
  pty.slave = name;
  if (options.raw) {
    termios t{};
    if (::tcgetattr(pty.master, &t) != 0) return fail("tcgetattr");
    ::cfmakeraw(&t);
    if (::tcsetattr(pty.master, TCSANOW, &t) != 0) return fail("tcsetattr");
  }
  return pty;
}

}  // namespace kelvo
