// kelvo-panel-sim run as the operator would: it makes a pseudo-terminal,
// prints its slave device, and the dump read from that device is the one the
// dump builder makes from the same options.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dumpgen/dump_builder.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The simulator as a child process; its standard output is a pipe.
class Simulator {
 public:
  explicit Simulator(std::vector<std::string> args) {
    args.insert(args.begin(), KELVO_PANEL_SIM);
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    out_ = out[0];
  }
  ~Simulator() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      Wait();
    }
    if (out_ >= 0) ::close(out_);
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
  kelvo::TDumpOptions expected;
};

kelvo::TDumpOptions Options(int lastCode, int events, int wrapAt, kelvo::TTrailer trailer,
                            std::size_t length, kelvo::TDumpTime start = {}) {
  kelvo::TDumpOptions o;
  o.lastCode = lastCode;
  o.events = events;
  o.wrapAt = wrapAt;
  o.trailer = trailer;
  o.length = length;
  o.start = start;
  return o;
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
        SimCase{"Defaults", {}, kelvo::TDumpOptions{}},
        SimCase{"Model7300GoodTrailer",
                {"--model", "7300", "--events", "200", "--trailer", "good"},
                Options(121, 200, -1, kelvo::TTrailer::GoodChecksum, 0)},
        SimCase{"Model7400WrappedBadTrailerStart",
                {"--model", "7400", "--wrap-at", "100", "--trailer", "bad", "--start",
                 "23-05-06/07:08:09"},
                Options(255, 20, 100, kelvo::TTrailer::BadChecksum, 0, {23, 5, 6, 7, 8, 9})},
        SimCase{"Model7200ZeroTrailerOddLength",
                {"--model", "7200", "--events", "512", "--trailer", "zero", "--length", "4100"},
                Options(117, 512, -1, kelvo::TTrailer::Zero, 4100)}),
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
