#pragma once
// Support for the main window tests: a pseudo-terminal standing in for the
// panel's serial line, a temporary working directory, and event-loop waits.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTemporaryDir>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kelvo::test {

// The panel's end of a pseudo-terminal pair; the program opens SlavePath().
class PanelLine {
 public:
  PanelLine() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    termios t{};
    tcgetattr(master_, &t);
    cfmakeraw(&t);
    tcsetattr(master_, TCSANOW, &t);
    slave_ = ptsname(master_);
  }
  ~PanelLine() { CloseMaster(); }
  PanelLine(const PanelLine&) = delete;
  PanelLine& operator=(const PanelLine&) = delete;

  QString SlavePath() const { return QString::fromStdString(slave_); }

  void Send(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        throw std::runtime_error("write to pseudo-terminal failed");
      }
      done += static_cast<std::size_t>(n);
    }
  }

  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string slave_;
};

// Runs the event loop until `done` holds or `timeoutMs` passes; returns done().
inline bool RunUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs the event loop for `ms` milliseconds.
inline void RunFor(int ms) {
  RunUntil([] { return false; }, ms);
}

// Makes a fresh temporary directory the working directory for the test's
// lifetime (report files are written there by bare name).
class WorkingDirectory {
 public:
  WorkingDirectory() : previous_(std::filesystem::current_path()) {
    if (!dir_.isValid()) throw std::runtime_error("no temporary directory");
    std::filesystem::current_path(Path());
  }
  ~WorkingDirectory() { std::filesystem::current_path(previous_); }
  std::filesystem::path Path() const { return dir_.path().toStdString(); }

 private:
  std::filesystem::path previous_;
  QTemporaryDir dir_;
};

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

}  // namespace kelvo::test
