#pragma once
// A real pseudo-terminal pair: the test plays the panel on the master end,
// the serial component opens the slave device.

#include <unistd.h>

#include <QString>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "common/pty.h"

class PtyPair {
 public:
  PtyPair() {
    const kelvo::PseudoTerminal pty = kelvo::OpenPseudoTerminal();
    if (!pty.Ok()) throw std::runtime_error("no pseudo-terminal: " + pty.ErrorText());
    master_ = pty.master;
    slave_ = QString::fromStdString(pty.slave);
  }
  ~PtyPair() { CloseMaster(); }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const QString& SlavePath() const { return slave_; }
  // The master end: its line settings are the terminal's.
  int MasterFd() const { return master_; }

  void Write(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) throw std::runtime_error("write to the pseudo-terminal failed");
      done += static_cast<std::size_t>(n);
    }
  }

  // Closing the master hangs the slave up, as a pulled USB adapter would.
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  QString slave_;
};

// Bytes 0, 1, 2, ... (mod 256) starting at `first`.
inline std::vector<std::uint8_t> Pattern(std::size_t count, int first = 0) {
  std::vector<std::uint8_t> v(count);
  for (std::size_t i = 0; i < count; ++i) v[i] = static_cast<std::uint8_t>(first + i);
  return v;
}
