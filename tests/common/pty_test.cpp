// The pseudo-terminal helper: what the simulator and the tests rely on.

#include "common/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> ReadUpTo(int fd, std::size_t count) {
  std::vector<unsigned char> got;
  while (got.size() < count) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) break;
    unsigned char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  return got;
}

// A raw line passes every byte as sent: CR is not turned into LF, ^C is not
// a signal, 0x00 and 0xFF arrive, nothing is echoed back.
TEST(PseudoTerminal, RawLinePassesEveryByteUnchanged) {
  const kelvo::PseudoTerminal pty = kelvo::OpenPseudoTerminal();
  ASSERT_TRUE(pty.Ok()) << pty.ErrorText();
  EXPECT_EQ(pty.error, 0);
  EXPECT_EQ(pty.slave.rfind("/dev/pts/", 0), 0u) << pty.slave;
  const int slave = ::open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);

  std::vector<unsigned char> all(256);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<unsigned char>(i);
  ASSERT_EQ(::write(pty.master, all.data(), all.size()), static_cast<ssize_t>(all.size()));
  EXPECT_EQ(ReadUpTo(slave, all.size()), all);

  pollfd echo{pty.master, POLLIN, 0};
  EXPECT_EQ(::poll(&echo, 1, 100), 0) << "the slave echoed bytes back";

  ::close(slave);
  ::close(pty.master);
}

TEST(PseudoTerminal, NonBlockingMasterDoesNotWaitForData) {
  const kelvo::PseudoTerminal pty = kelvo::OpenPseudoTerminal({.nonBlocking = true});
  ASSERT_TRUE(pty.Ok()) << pty.ErrorText();
  EXPECT_NE(::fcntl(pty.master, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(pty.master, F_GETFD) & FD_CLOEXEC, 0);
  unsigned char b = 0;
  EXPECT_EQ(::read(pty.master, &b, 1), -1);
  EXPECT_TRUE(errno == EAGAIN || errno == EIO) << errno;
  ::close(pty.master);
}

// Closing the master is how the tests pull the cable: the slave sees a hang-up.
TEST(PseudoTerminal, ClosingTheMasterHangsUpTheSlave) {
  const kelvo::PseudoTerminal pty = kelvo::OpenPseudoTerminal();
  ASSERT_TRUE(pty.Ok()) << pty.ErrorText();
  const int slave = ::open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  ::close(pty.master);
  pollfd p{slave, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 1000), 1);
  EXPECT_NE(p.revents & POLLHUP, 0);
  ::close(slave);
}

// Out of descriptors: the failure is returned with its step and reason,
// nothing is thrown and nothing is left open.
TEST(PseudoTerminal, FailureIsReturnedNotThrown) {
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  std::vector<int> held;
  rlimit tight = old;
  tight.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
  const kelvo::PseudoTerminal pty = kelvo::OpenPseudoTerminal();
  for (const int fd : held) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);

  EXPECT_FALSE(pty.Ok());
  EXPECT_EQ(pty.master, -1);
  EXPECT_TRUE(pty.slave.empty());
  EXPECT_EQ(pty.error, EMFILE);
  EXPECT_EQ(pty.failedStep, "posix_openpt");
  EXPECT_NE(pty.ErrorText().find("posix_openpt: "), std::string::npos) << pty.ErrorText();
}

}  // namespace
