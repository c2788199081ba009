// The program asked to end by the system (logout, a closed terminal,
// Ctrl+C) closes as from its menu: it exits normally and its port's lock
// file is gone, so the next user, or the same one, can open the port.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/port_access.h"
#include "pty_pair.h"
#include "test_files.h"

namespace {

bool HoldsDevice(pid_t pid, const std::string& device) {
  std::error_code ec;
  for (const auto& fd :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link;
    if (std::filesystem::read_symlink(fd.path(), link) == device) return true;
  }
  return false;
}

std::vector<std::string> LockFilesOf(const std::string& device) {
  std::string name = device.substr(5);  // past "/dev/"
  std::replace(name.begin(), name.end(), '/', '_');
  std::vector<std::string> found;
  for (const std::string& folder : kelvo::LockFolders()) {
    if (std::filesystem::exists(folder + "/LCK.." + name))
      found.push_back(folder + "/LCK.." + name);
  }
  return found;
}

class ReaderSignal : public testing::TestWithParam<int> {};

TEST_P(ReaderSignal, EndsTheProgramCleanlyAndFreesThePort) {
  kelvo::test::TempDir home;
  std::filesystem::permissions(home.Path(), std::filesystem::perms::owner_all);
  PtyPair pty;
  const std::string device = pty.SlavePath().toStdString();
  // The terminal is new: a lock file of its name is one an earlier program
  // killed on a terminal of the same number left behind.
  for (const std::string& stale : LockFilesOf(device)) std::filesystem::remove(stale);

  std::vector<std::string> args = {KELVO_READER, "--port", "COM1=" + device};
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=offscreen",
                                  "HOME=" + home.Path().string(),
                                  "XDG_RUNTIME_DIR=" + home.Path().string()};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, home.Path().c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  // Up to a minute for the start (a first start may build the font cache).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!HoldsDevice(pid, device) && std::chrono::steady_clock::now() < until &&
         ::waitpid(pid, nullptr, WNOHANG) == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(HoldsDevice(pid, device)) << "the program did not open " << device;
  EXPECT_FALSE(LockFilesOf(device).empty()) << "the open port has its lock file";

  ASSERT_EQ(::kill(pid, GetParam()), 0);
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  pid_t done = 0;
  while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "the program did not end on signal " << GetParam();
  }
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(LockFilesOf(device), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, ReaderSignal, testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) {
                           switch (info.param) {
                             case SIGTERM:
                               return std::string("Term");
                             case SIGINT:
                               return std::string("Interrupt");
                             default:
                               return std::string("HangUp");
                           }
                         });

}  // namespace
