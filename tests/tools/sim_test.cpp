// kelvo-panel-sim run as the operator would: it makes a pseudo-terminal,
// prints its slave device, and the dump read from that device is the one the
// dump builder makes from the same options.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "common/pty.h"
#include "common/version.h"
#include "dumpgen/dump_builder.h"
#include "test_files.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The simulator as a child process; its standard output is a pipe, and so is
// its standard error when `captureErrors` is set.
class Simulator {
 public:
  explicit Simulator(std::vector<std::string> args, bool captureErrors = false) {
    args.insert(args.begin(), KELVO_PANEL_SIM);
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    int err[2] = {-1, -1};
    if (captureErrors && ::pipe(err) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    if (captureErrors) {
      posix_spawn_file_actions_adddup2(&fa, err[1], 2);
      posix_spawn_file_actions_addclose(&fa, err[0]);
    }
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    out_ = out[0];
    if (captureErrors) {
      ::close(err[1]);
      err_ = err[0];
    }
  }
  ~Simulator() {
    Stop();
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }

  void Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      Wait();
    }
  }

  // Everything written to standard error (when captured), once it ended.
  std::string Errors() {
    std::string text;
    char buf[4096];
    ssize_t n;
    while (err_ >= 0 && (n = ::read(err_, buf, sizeof buf)) > 0) text.append(buf, buf + n);
    return text;
  }

  // The rest of standard output, once it ended.
  std::string Output() {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out_, buf, sizeof buf)) > 0) text.append(buf, buf + n);
    return text;
  }

  // The first line of standard output: the slave device.
  std::string FirstLine() {
    std::string line;
    char c;
    while (::read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  int Wait() {
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

// Reads from the slave device until `want` bytes and nothing more came, or
// 2 s of silence;
// `span` receives the time from the first to the last arrival.
std::vector<kelvo::Byte> ReadDump(const std::string& slave, std::size_t want,
                                  Clock::duration* span = nullptr) {
  const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return {};
  // No terminal settings here: the simulator must have made the line raw,
  // or bytes such as 0x03, 0x0D and 0x7F would be mangled or echoed.
  std::vector<kelvo::Byte> data;
  kelvo::Byte buf[4096];
  Clock::time_point first, last;
  // Past `want`, a short wait shows whether anything more comes.
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, data.size() < want ? 2000 : 100) <= 0) break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    last = Clock::now();
    if (data.empty()) first = last;
    data.insert(data.end(), buf, buf + n);
  }
  if (span) *span = last - first;
  ::close(fd);
  return data;
}

struct SimCase {
  std::string name;
  std::vector<std::string> args;
  kelvo::DumpOptions expected;
};

kelvo::DumpOptions Options(int lastCode, int events, int wrapAt, kelvo::TrailerKind trailer,
                           std::size_t length, kelvo::DumpTime start = {}) {
  kelvo::DumpOptions o;
  o.lastCode = lastCode;
  o.events = events;
  o.wrapAt = wrapAt;
  o.trailer = trailer;
  o.length = length;
  o.start = start;
  return o;
}

void PrintTo(const SimCase& c, std::ostream* os) {
  *os << c.name;
  for (const auto& a : c.args) *os << ' ' << a;
}

class SimTable : public ::testing::TestWithParam<SimCase> {};

TEST_P(SimTable, DumpReadFromPseudoTerminalIsTheBuiltDump) {
  const SimCase& c = GetParam();
  std::vector<std::string> args = {"--now", "--fast", "--count", "1", "--linger", "10"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  Simulator sim(args);
  const std::string slave = sim.FirstLine();
  ASSERT_EQ(slave.rfind("/dev/pts/", 0), 0u) << slave;
  const auto expected = kelvo::BuildDump(c.expected);
  const auto got = ReadDump(slave, expected.size());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(sim.Wait(), 0) << "the simulator ends once the reader closed the port";
}

INSTANTIATE_TEST_SUITE_P(
    PanelSim, SimTable,
    ::testing::Values(
        SimCase{"Defaults", {}, kelvo::DumpOptions{}},
        SimCase{"Model7300GoodTrailer",
                {"--model", "7300", "--events", "200", "--trailer", "good"},
                Options(121, 200, -1, kelvo::TrailerKind::GoodChecksum, 0)},
        SimCase{"Model7400WrappedBadTrailerStart",
                {"--model", "7400", "--wrap-at", "100", "--trailer", "bad", "--start",
                 "23-05-06/07:08:09"},
                Options(255, 20, 100, kelvo::TrailerKind::BadChecksum, 0, {23, 5, 6, 7, 8, 9})},
        SimCase{"Model7200ZeroTrailerOddLength",
                {"--model", "7200", "--events", "512", "--trailer", "zero", "--length", "4100"},
                Options(117, 512, -1, kelvo::TrailerKind::Zero, 4100)}),
    [](const ::testing::TestParamInfo<SimCase>& info) { return info.param.name; });

TEST(PanelSim, SendsDumpFileAsIs) {
  const auto path =
      std::filesystem::temp_directory_path() / ("kelvo-sim-" + std::to_string(::getpid()) + ".bin");
  std::vector<kelvo::Byte> bytes(300);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<kelvo::Byte>(i * 7);
  {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  }
  Simulator sim({"--now", "--fast", "--count", "1", "--linger", "10", "--dump", path.string()});
  const std::string slave = sim.FirstLine();
  EXPECT_EQ(ReadDump(slave, bytes.size()), bytes);
  EXPECT_EQ(sim.Wait(), 0);
  std::filesystem::remove(path);
}

// Paced like a 2400-baud line: 10 bit times a byte, never faster.
TEST(PanelSim, PacedDumpTakesLineTime) {
  Simulator sim({"--now", "--count", "1", "--linger", "10", "--length", "96"});
  const std::string slave = sim.FirstLine();
  Clock::duration span{};
  const auto got = ReadDump(slave, 96, &span);
  EXPECT_EQ(got.size(), 96u);
  // The last bytes leave 88 byte times (367 ms) after the first; a reader
  // slow to see the first bytes shortens the span it measures, so the bound
  // only tells a paced line from one written at once.
  EXPECT_GE(span, std::chrono::milliseconds(250));
}

TEST(PanelSim, RejectsBadStartTime) {
  Simulator sim({"--now", "--fast", "--count", "1", "--start", "24-13-01/00:00:00"});
  EXPECT_NE(sim.Wait(), 0);
}

}  // namespace

namespace {

struct UsageCase {
  std::string name;
  std::vector<std::string> args;
  std::string says;  // part of the one-line message
};

void PrintTo(const UsageCase& c, std::ostream* os) {
  *os << c.name;
}

class SimUsage : public ::testing::TestWithParam<UsageCase> {};

// Usage errors end at once with status 2 and a message naming the program,
// before any pseudo-terminal or link is made.
TEST_P(SimUsage, RefusedWithStatus2AndProgramName) {
  const UsageCase& c = GetParam();
  Simulator sim(c.args, true);
  EXPECT_EQ(sim.Wait(), 2);
  const std::string err = sim.Errors();
  EXPECT_EQ(err.rfind("kelvo-panel-sim: ", 0), 0u) << err;
  EXPECT_NE(err.find(c.says), std::string::npos) << err;
  EXPECT_EQ(sim.Output(), "");
}

INSTANTIATE_TEST_SUITE_P(
    PanelSim, SimUsage,
    ::testing::Values(
        UsageCase{"UnknownOption", {"--bogus"}, "--bogus"},
        UsageCase{"EventsOutOfRange", {"--events", "600"}, "600"},
        UsageCase{"UnknownModel", {"--model", "7500"}, "7500"},
        UsageCase{"EventsWithWrap",
                  {"--events", "300", "--wrap-at", "120"},
                  "--events 300 cannot be combined with --wrap-at"},
        UsageCase{"DumpWithModel", {"--dump", "/etc/hostname", "--model", "7300"}, "--model"},
        UsageCase{"LinkWithDevice", {"--device", "/dev/null", "--link", "/tmp/x"}, "--link"},
        UsageCase{"BadStartTime", {"--start", "24-13-01/00:00:00"}, "YY-MM-DD/hh:mm:ss"},
        UsageCase{"EscapedValue", {"--start", "\x1B[2Jx"}, "\\x1B[2Jx"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

TEST(PanelSim, WrappedRingWithAll512EventsIsAccepted) {
  Simulator sim(
      {"--now", "--fast", "--count", "1", "--linger", "10", "--events", "512", "--wrap-at", "300"});
  const std::string slave = sim.FirstLine();
  kelvo::DumpOptions o;
  o.events = 512;
  o.wrapAt = 300;
  EXPECT_EQ(ReadDump(slave, 4096), kelvo::BuildDump(o));
  EXPECT_EQ(sim.Wait(), 0);
}

TEST(PanelSim, VersionIsTheProjects) {
  Simulator sim({"--version"});
  EXPECT_EQ(sim.Wait(), 0);
  EXPECT_EQ(sim.Output(), std::string("kelvo-panel-sim ") + KELVO_VERSION + "\n");
}

// What is at the --link path before the simulator starts.
enum class Existing { Nothing, DanglingLink, LinkToPty, RegularFile, Directory, LinkToFile };

struct LinkCase {
  std::string name;
  Existing existing;
  bool replaced;
  std::string says;  // refused: part of the message
};

void PrintTo(const LinkCase& c, std::ostream* os) {
  *os << c.name;
}

class SimLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(SimLink, ReplacesOnlyWhatASimulatorLeaves) {
  const LinkCase& c = GetParam();
  kelvo::test::TempDir tmp;
  namespace fs = std::filesystem;
  const fs::path link = tmp.Path() / "panel";
  const fs::path file = tmp.Path() / "report.txt";
  kelvo::test::WriteBytes(file, std::string("a reading kept by the user"));
  const kelvo::PseudoTerminal other = kelvo::OpenPseudoTerminal({.raw = false});
  ASSERT_TRUE(other.Ok()) << other.ErrorText();
  const int otherPty = other.master;
  const std::string otherSlave = other.slave;
  switch (c.existing) {
    case Existing::Nothing:
      break;
    case Existing::DanglingLink:
      fs::create_symlink(tmp.Path() / "gone", link);
      break;
    case Existing::LinkToPty:
      fs::create_symlink(otherSlave, link);
      break;
    case Existing::RegularFile:
      fs::copy_file(file, link);
      break;
    case Existing::Directory:
      fs::create_directory(link);
      break;
    case Existing::LinkToFile:
      fs::create_symlink(file, link);
      break;
  }

  Simulator sim({"--link", link.string(), "--now", "--fast", "--count", "1", "--linger", "10"},
                true);
  if (c.replaced) {
    const std::string slave = sim.FirstLine();
    ASSERT_EQ(slave.rfind("/dev/pts/", 0), 0u);
    EXPECT_EQ(fs::read_symlink(link), slave);
    EXPECT_EQ(ReadDump(link.string(), 4096), kelvo::BuildDump({}));
    EXPECT_EQ(sim.Wait(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link is removed at the end";
  } else {
    EXPECT_EQ(sim.Wait(), 2);
    const std::string err = sim.Errors();
    EXPECT_NE(err.find(link.string()), std::string::npos) << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_EQ(sim.Output(), "") << "refused before a pseudo-terminal is offered";
    if (c.existing == Existing::RegularFile) {
      EXPECT_EQ(kelvo::test::ReadBytes(link), "a reading kept by the user");
    }
    if (c.existing == Existing::Directory) {
      EXPECT_TRUE(fs::is_directory(link));
    }
    if (c.existing == Existing::LinkToFile) {
      EXPECT_EQ(fs::read_symlink(link), file);
    }
  }
  EXPECT_EQ(kelvo::test::ReadBytes(file), "a reading kept by the user");
  // Nothing else is left in the folder.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp.Path())) ++entries;
  EXPECT_EQ(entries, fs::exists(fs::symlink_status(link)) ? 2u : 1u);
  ::close(otherPty);
}

INSTANTIATE_TEST_SUITE_P(
    PanelSim, SimLink,
    ::testing::Values(LinkCase{"Nothing", Existing::Nothing, true, ""},
                      LinkCase{"DanglingLink", Existing::DanglingLink, true, ""},
                      LinkCase{"LinkToPseudoTerminal", Existing::LinkToPty, true, ""},
                      LinkCase{"RegularFile", Existing::RegularFile, false, "a regular file"},
                      LinkCase{"Directory", Existing::Directory, false, "a directory"},
                      LinkCase{"LinkToFile", Existing::LinkToFile, false,
                               "not to a pseudo-terminal"}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

// A link replaced by someone else while the simulator runs is not its to
// remove at the end.
TEST(PanelSim, LeavesAPathReplacedMeanwhile) {
  kelvo::test::TempDir tmp;
  const auto link = tmp.Path() / "panel";
  Simulator sim({"--link", link.string(), "--after", "60"});
  ASSERT_EQ(sim.FirstLine().rfind("/dev/pts/", 0), 0u);
  std::filesystem::remove(link);
  kelvo::test::WriteBytes(link, std::string("new file"));
  sim.Stop();
  EXPECT_EQ(kelvo::test::ReadBytes(link), "new file");
}

// Stopped (SIGTERM, Ctrl-C) at any moment once the link exists, it removes
// the link.
TEST(PanelSim, StoppedRightAfterStartRemovesItsLink) {
  kelvo::test::TempDir tmp;
  const auto link = tmp.Path() / "panel";
  Simulator sim({"--link", link.string(), "--after", "60"});
  ASSERT_EQ(sim.FirstLine().rfind("/dev/pts/", 0), 0u);
  sim.Stop();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

// Started with & from a shell, the simulator shares the shell's terminal as
// a background job: it must not be stopped for reading that terminal (so
// that --after works) and sends its dumps as asked.
TEST(PanelSim, RunsAsBackgroundJobOfATerminal) {
  // A shell's terminal: cooked, as a terminal emulator leaves it.
  const kelvo::PseudoTerminal pty = kelvo::OpenPseudoTerminal({.raw = false});
  ASSERT_TRUE(pty.Ok()) << pty.ErrorText();
  const int master = pty.master;
  const std::string terminal = pty.slave;
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  std::vector<std::string> args = {KELVO_PANEL_SIM, "--after",  "0.3", "--count", "1",
                                   "--fast",        "--linger", "10"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The "shell": leads a session on the terminal, stays its foreground job,
  // and runs the simulator as a background job; its exit status tells
  // whether the job was stopped (99) or how it ended.
  const pid_t shell = ::fork();
  ASSERT_GE(shell, 0);
  if (shell == 0) {
    ::setsid();
    const int tty = ::open(terminal.c_str(), O_RDWR);
    if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0) ::_exit(97);
    const pid_t job = ::fork();
    if (job == 0) {
      ::setpgid(0, 0);
      ::dup2(tty, 0);
      ::dup2(out[1], 1);
      ::execv(argv[0], argv.data());
      ::_exit(96);
    }
    ::setpgid(job, job);
    int status = 0;
    ::waitpid(job, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {
      ::kill(job, SIGKILL);
      ::_exit(99);
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 98);
  }
  ::close(out[1]);
  std::string slave;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') slave += c;
  ASSERT_EQ(slave.rfind("/dev/pts/", 0), 0u) << slave;
  // Someone types at the shell's prompt.
  ASSERT_EQ(::write(master, "ls\n", 3), 3);
  EXPECT_EQ(ReadDump(slave, 4096), kelvo::BuildDump({}));
  int status = 0;
  ASSERT_EQ(::waitpid(shell, &status, 0), shell);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "99: the job was stopped for terminal input";
  ::close(out[0]);
  ::close(master);
}

}  // namespace
