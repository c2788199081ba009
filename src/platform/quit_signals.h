#pragma once
// The program ends as from its own menu when the system asks it to
// (SIGTERM at logout or shutdown, SIGHUP when its terminal goes, SIGINT on
// Ctrl+C): the event loop returns, the windows and the serial port close,
// and the port's lock file goes with it. Killed by the default action
// instead, the program would leave the lock file behind, and another user
// could not open the port until it was removed.

#include <string>

namespace kelvo {

// Installs the handlers; needs the application object. Returns the system's
// error text when they cannot be installed, empty when they are.
std::string QuitOnTerminationSignals();

}  // namespace kelvo
