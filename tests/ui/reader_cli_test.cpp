// kelvo-reader's command line where there is no display at all (a server, an
// SSH session): help, version and option errors must work there.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/version.h"
#include "test_files.h"

namespace {

struct RunResult {
  int status = -1;  // exit status; -1 killed or crashed
  std::string out, err;
};

// Runs the program with no display and no platform chosen in its
// environment; gives it 10 s.
RunResult RunReader(std::vector<std::string> args) {
  kelvo::test::TempDir tmp;
  const auto out = tmp.Path() / "out", err = tmp.Path() / "err";
  args.insert(args.begin(), KELVO_READER);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + tmp.Path().string(),
                                  "XDG_RUNTIME_DIR=" + tmp.Path().string()};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT, 0600);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  RunResult run;
  if (spawned != 0) return run;
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  run.out = kelvo::test::ReadBytes(out);
  run.err = kelvo::test::ReadBytes(err);
  return run;
}

struct CliCase {
  std::string name;
  std::vector<std::string> args;
  int status;
  std::string out;  // part of standard output
  std::string err;  // part of standard error
};

void PrintTo(const CliCase& c, std::ostream* os) {
  *os << c.name;
}

class ReaderCommandLine : public ::testing::TestWithParam<CliCase> {};

TEST_P(ReaderCommandLine, WorksWithoutDisplay) {
  const CliCase& c = GetParam();
  const RunResult run = RunReader(c.args);
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
  EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  if (c.status != 0) {
    EXPECT_EQ(run.err.rfind("kelvo-reader: ", 0), 0u) << run.err;
    EXPECT_EQ(run.err.find('\x1B'), std::string::npos) << "control characters reach the terminal";
  } else {
    EXPECT_EQ(run.err, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderCommandLine,
    ::testing::Values(
        CliCase{"Help", {"--help"}, 0, "Usage: kelvo-reader [options]", ""},
        CliCase{"HelpShort", {"-h"}, 0, "--port <COMn=DEVICE>", ""},
        CliCase{"HelpAll", {"--help-all"}, 0, "-platform VALUE", ""},
        CliCase{
            "Version", {"--version"}, 0, std::string("kelvo-reader ") + KELVO_VERSION + "\n", ""},
        CliCase{"UnknownOption", {"--bogus"}, 2, "", "Unknown option 'bogus'"},
        CliCase{"PortWithoutValue", {"--port"}, 2, "", "Missing value after '--port'"},
        CliCase{"MalformedPort", {"--port", "COM9=/dev/ttyS0"}, 2, "", "malformed --port"},
        CliCase{"ExtraArgument", {"extra"}, 2, "", "unexpected argument 'extra'"},
        CliCase{"ControlCharactersEscaped", {"--port", "COM9=\x1B[2J"}, 2, "", "COM9=\\x1B[2J"},
        // The toolkit's own options are left to it, not refused as unknown.
        CliCase{"ToolkitOptionsPassed",
                {"-platform", "offscreen", "--style=fusion", "-reverse", "--bogus"},
                2,
                "",
                "Unknown option 'bogus'"}),
    [](const ::testing::TestParamInfo<CliCase>& info) { return info.param.name; });

}  // namespace
