#pragma once
// Support for the main window tests: a pseudo-terminal standing in for the
// panel's serial line (the test plays the panel on the master end), event-loop
// waits, and a temporary working directory.

#include <QTemporaryDir>

#include "event_loop.h"
#include "pty_pair.h"
#include "test_files.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace kelvo::test {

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

}  // namespace kelvo::test
