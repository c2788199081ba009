#pragma once
// A test fixture: the main window on a pseudo-terminal (the test plays the
// panel on the master end), with its spool and default archive in the test's
// temporary folder and a temporary working directory.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "acquisition/reading.h"
#include "platform/ttimer.h"
#include "ui/Unit1.h"
#include "ui_test_support.h"

namespace kelvo::test {

class MainWindowOnPty : public ::testing::Test {
 protected:
  static constexpr int kReceptionMs = 1200;

  void SetUp() override {
    setenv("XDG_STATE_HOME", (dir_.Path() / "state").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_.Path() / "data").c_str(), 1);
    TForm1::Options options;
    options.ports[QStringLiteral("COM1")] = line_.SlavePath();
    options.receptionMs = kReceptionMs;
    form_ = std::make_unique<TForm1>(options);
    form_->show();
  }
  void TearDown() override {
    unsetenv("XDG_STATE_HOME");
    unsetenv("XDG_DATA_HOME");
  }

  // The panel sends its memory; the event loop runs until the reception
  // timeout has shown the list.
  void Receive(const std::vector<kelvo::Byte>& dump) {
    line_.Write(dump);
    ASSERT_TRUE(RunUntil([&] { return form_->Timer1->Enabled(); }, 2000)) << "no capture started";
    ASSERT_TRUE(RunUntil([&] { return !form_->Timer1->Enabled(); }, kReceptionMs + 3000))
        << "the reception timeout did not run";
  }

  TempDir dir_;
  WorkingDirectory cwd_;
  PtyPair line_;
  std::unique_ptr<TForm1> form_;
};

}  // namespace kelvo::test
