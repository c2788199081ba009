#pragma once
// Pseudo-terminals: the panel simulator plays the panel on the master end,
// the reader opens the slave device as its serial port.

#include <string>

namespace kelvo {

// A new pseudo-terminal. The caller owns `master` and closes it; closing the
// master hangs up whoever has the slave open, as a pulled cable would.
struct PseudoTerminal {
  int master = -1;         // master end, opened read-write, close-on-exec
  std::string slave;       // the slave device, e.g. /dev/pts/3
  int error = 0;           // errno of the step that failed; 0 when opened
  std::string failedStep;  // the call that failed, e.g. "grantpt"

  bool Ok() const { return master >= 0; }
  // What went wrong, for a message: "<step>: <system error text>".
  std::string ErrorText() const;
};

struct PseudoTerminalOptions {
  bool nonBlocking = false;  // the master end in non-blocking mode
  bool raw = true;           // raw mode (no echo, no line editing, 8-bit clean)
};

// Opens a new pseudo-terminal. Errors are returned, never thrown: on failure
// nothing stays open and `error`/`failedStep` say why.
PseudoTerminal OpenPseudoTerminal(const PseudoTerminalOptions& options = {});

}  // namespace kelvo
