// Network serial ports against Debian's ser2net serving a real
// pseudo-terminal: the raw TCP, RFC 2217 and TLS forms give the bytes the
// panel sent; RFC 2217 sets the server's line to 2400 8N1; a link delayed by
// a proxy still gives one complete reading; a server that goes away is
// reported as a device gone; a certificate the client does not trust is
// refused.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextStream>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <optional>
#include <thread>

#include "event_loop.h"
#include "platform/com_port.h"
#include "platform/session_adapters.h"
#include "pty_pair.h"
#include "ser2net_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kelvo::test::FindProgram;
using kelvo::test::InCi;
using kelvo::test::Ser2net;

// A TCP proxy of the test on its own thread: every chunk, either way, is
// handed on `delay` after it came.
class DelayingProxy {
 public:
  DelayingProxy(quint16 target, std::chrono::milliseconds delay) : target_(target), delay_(delay) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 1) != 0) {
      throw std::runtime_error("proxy: no listening socket");
    }
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~DelayingProxy() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  quint16 Port() const { return port_; }

 private:
  struct Chunk {
    Clock::time_point due;
    std::string bytes;
  };

  void Run() {
    pollfd accept{listener_, POLLIN, 0};
    while (!stop_ && ::poll(&accept, 1, 20) <= 0) {
    }
    if (stop_) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(target_);
    if (client < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    const int ends[2] = {client, server};
    std::deque<Chunk> toward[2];  // [0]: to the client, [1]: to the server
    bool open = true;
    while (!stop_ && (open || !toward[0].empty() || !toward[1].empty())) {
      pollfd fds[2] = {{client, static_cast<short>(open ? POLLIN : 0), 0},
                       {server, static_cast<short>(open ? POLLIN : 0), 0}};
      ::poll(fds, 2, 2);
      for (int side = 0; side < 2 && open; ++side) {
        if ((fds[side].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(ends[side], buffer, sizeof buffer);
        if (n <= 0) {
          open = false;
          break;
        }
        toward[1 - side].push_back({Clock::now() + delay_, std::string(buffer, buffer + n)});
      }
      for (int to = 0; to < 2; ++to) {
        while (!toward[to].empty() && toward[to].front().due <= Clock::now()) {
          const std::string& b = toward[to].front().bytes;
          if (::write(ends[to == 0 ? 0 : 1], b.data(), b.size()) < 0) break;
          toward[to].pop_front();
        }
      }
    }
    ::close(client);
    ::close(server);
  }

  quint16 target_;
  std::chrono::milliseconds delay_;
  int listener_ = -1;
  quint16 port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Every byte value, twice, with the Telnet escape (255) and CR among them.
std::vector<std::uint8_t> PanelBytes() {
  return Pattern(512, 7);
}

class NetworkPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program = FindProgram(QStringLiteral("ser2net"));
    if (program.isEmpty()) {
      if (InCi()) FAIL() << "ser2net is not installed (scripts/deps.sh --tests)";
      GTEST_SKIP() << "ser2net is not installed (apt-get install ser2net)";
    }
    ASSERT_TRUE(dir.isValid());
    // Through a link of the test's own, as the serial tests do.
    ASSERT_TRUE(QFile::link(pty.SlavePath(), link));
    port.SetConnectTimeout(3s);
  }

  void Serve(const QString& accepter) {
    ASSERT_TRUE(server.Start(program, dir.path(), accepter, link));
  }

  QString Address(const QString& scheme, quint16 at) const {
    return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(at);
  }

  // A self-signed certificate for 127.0.0.1.
  bool MakeCertificate() { return kelvo::test::MakeTestCertificate(KeyFile(), CertFile()); }
  QString KeyFile() const { return dir.filePath(QStringLiteral("server.key")); }
  QString CertFile() const { return dir.filePath(QStringLiteral("server.crt")); }
  QString TlsAccepter() const {
    return QStringLiteral("ssl(key=%1,cert=%2),tcp,127.0.0.1,%3")
        .arg(KeyFile(), CertFile(), QStringLiteral("%1"));
  }

  // One read with the program's 300 ms rule, while the panel writes `bytes`
  // in `pieces` parts `pause` apart.
  ReadResult ReadWhilePanelSends(const std::vector<std::uint8_t>& bytes, int pieces = 1,
                                 int pauseMs = 0) {
    std::optional<ReadResult> result;
    port.Read(4096, [&](const ReadResult& r) { result = r; });
    const std::size_t step =
        (bytes.size() + static_cast<std::size_t>(pieces) - 1) / static_cast<std::size_t>(pieces);
    for (std::size_t at = 0; at < bytes.size(); at += step) {
      if (at > 0) RunFor(pauseMs);
      pty.Write(std::vector<std::uint8_t>(
          bytes.begin() + static_cast<std::ptrdiff_t>(at),
          bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + step))));
    }
    EXPECT_TRUE(RunUntil([&] { return result.has_value(); }, 5000));
    return result.value_or(ReadResult{});
  }

  QString program;
  QTemporaryDir dir;
  PtyPair pty;
  const QString link = dir.filePath(QStringLiteral("panel-tty"));
  Ser2net server;
  TComPort port;
};

TEST_F(NetworkPortTest, EachFormGivesTheBytesThePanelSent) {
  struct Case {
    const char* scheme;
    QString accepter;
  };
  ASSERT_TRUE(MakeCertificate());
  const Case cases[] = {
      {"tcp", QStringLiteral("tcp,127.0.0.1,%1")},
      {"rfc2217", QStringLiteral("telnet(rfc2217),tcp,127.0.0.1,%1")},
      {"tls", TlsAccepter()},
  };
  port.SetTlsCaFile(CertFile());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scheme);
    Serve(c.accepter);
    port.MapPort("COM1", Address(QString::fromLatin1(c.scheme), server.Port()));
    ASSERT_NO_THROW(port.Open());
    ASSERT_TRUE(port.Connected());
    const ReadResult r = ReadWhilePanelSends(PanelBytes());
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.data, PanelBytes());
    port.Close();
    server.Stop();
  }
}

TEST_F(NetworkPortTest, Rfc2217SetsTheServersLineTo2400EightNoneOne) {
  // The server's line starts at 9600 baud, 7 data bits, even parity, 2 stop
  // bits, with hardware flow control.
  ASSERT_TRUE(server.Start(program, dir.path(), QStringLiteral("telnet(rfc2217),tcp,127.0.0.1,%1"),
                           link, QStringLiteral("9600e72,rtscts")));
  port.MapPort("COM1", Address(QStringLiteral("rfc2217"), server.Port()));
  ASSERT_NO_THROW(port.Open());
  // The server opened the terminal and set it as asked; the master end
  // shows the terminal's settings.
  termios t{};
  ASSERT_TRUE(RunUntil(
      [&] {
        return ::tcgetattr(pty.MasterFd(), &t) == 0 && ::cfgetispeed(&t) == B2400 &&
               (t.c_cflag & CSIZE) == CS8;
      },
      2000))
      << "speed " << ::cfgetispeed(&t);
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B2400));
  EXPECT_EQ(t.c_cflag & PARENB, 0u);
  EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
  const ReadResult r = ReadWhilePanelSends(PanelBytes());
  EXPECT_EQ(r.data, PanelBytes());
}

TEST_F(NetworkPortTest, LinkDelayed100MsEachWayStillGivesOneCompleteReading) {
  Serve(QStringLiteral("telnet(rfc2217),tcp,127.0.0.1,%1"));
  DelayingProxy proxy(server.Port(), 100ms);
  port.MapPort("COM1", Address(QStringLiteral("rfc2217"), proxy.Port()));
  ASSERT_NO_THROW(port.Open());
  // The panel pauses 200 ms twice: below the 300 ms rule, so one reading.
  const auto start = Clock::now();
  const ReadResult r = ReadWhilePanelSends(PanelBytes(), 3, 200);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.data, PanelBytes());
  EXPECT_GE(Clock::now() - start, 400ms + 100ms + 300ms);
}

TEST_F(NetworkPortTest, ServerGoingAwayIsReportedAsADeviceGone) {
  Serve(QStringLiteral("tcp,127.0.0.1,%1"));
  port.MapPort("COM1", Address(QStringLiteral("tcp"), server.Port()));
  ComPortLine line(port);
  std::vector<kelvo::LineError> lost;
  line.SetNotifications([] {}, [&](const kelvo::LineError& e) { lost.push_back(e); });
  ASSERT_FALSE(line.Open());
  std::optional<ReadResult> result;
  port.Read(4096, [&](const ReadResult& r) { result = r; });
  pty.Write(Pattern(20));
  RunFor(100);
  server.Stop();

  ASSERT_TRUE(RunUntil([&] { return result.has_value() && !lost.empty(); }, 3000));
  EXPECT_FALSE(result->ok);
  EXPECT_EQ(result->data, Pattern(20));  // what came before the end is kept
  EXPECT_EQ(result->error, "ReadFile function failed (win error code: 104)");
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].code, ECONNRESET);
  EXPECT_FALSE(port.Connected());
  RunFor(200);
  EXPECT_EQ(lost.size(), 1u);

  // Opening again: the server refuses, and the technician is told so.
  try {
    port.Open();
    ADD_FAILURE() << "opened a stopped server";
  } catch (const EComPort& e) {
    EXPECT_EQ(e.Code(), ECONNREFUSED);
    EXPECT_NE(std::string(e.what()).find("Unable to open com port (win error code: 111)\n"),
              std::string::npos)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("odmawia połączenia"), std::string::npos) << e.what();
  }
}

TEST_F(NetworkPortTest, UntrustedCertificateAndNonTelnetServerAreRefused) {
  ASSERT_TRUE(MakeCertificate());
  Serve(TlsAccepter());
  // The system's store does not know the test's certificate.
  port.MapPort("COM1", Address(QStringLiteral("tls"), server.Port()));
  try {
    port.Open();
    ADD_FAILURE() << "trusted a certificate of no known authority";
  } catch (const EComPort& e) {
    EXPECT_EQ(e.Code(), EPROTO) << e.what();
    EXPECT_NE(std::string(e.what()).find("Połączenie TLS"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(port.Connected());
  server.Stop();

  // RFC 2217 asked of a raw server: no answer, a clear refusal in time.
  Serve(QStringLiteral("tcp,127.0.0.1,%1"));
  port.SetConnectTimeout(1s);
  port.MapPort("COM1", Address(QStringLiteral("rfc2217"), server.Port()));
  try {
    port.Open();
    ADD_FAILURE() << "a raw server passed for RFC 2217";
  } catch (const EComPort& e) {
    EXPECT_EQ(e.Code(), EPROTONOSUPPORT) << e.what();
  }
  EXPECT_FALSE(port.Connected());
}

// A device server that agrees to RFC 2217 but sets its line to 9600 baud
// whatever is asked: a line that would garble the panel's bytes is refused.
TEST(NetworkPortRfc2217, ServerSettingAnotherSpeedIsRefused) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::string asked;
  std::thread server([&] {
    const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    // DO COM-PORT-OPTION, then the answers to SET-BAUDRATE (9600), -DATASIZE,
    // -PARITY and -STOPSIZE.
    const unsigned char answer[] = {255, 253, 44,  255, 250, 44, 101, 0,   0,   0x25, 0x80, 255,
                                    240, 255, 250, 44,  102, 8,  255, 240, 255, 250,  44,   103,
                                    1,   255, 240, 255, 250, 44, 104, 1,   255, 240};
    char buffer[256];
    pollfd p{c, POLLIN, 0};
    while (::poll(&p, 1, 1000) > 0) {
      const ssize_t n = ::read(c, buffer, sizeof buffer);
      if (n <= 0) break;
      asked.append(buffer, static_cast<std::size_t>(n));
      if (asked.find(std::string("\xff\xfb\x2c", 3)) != std::string::npos) {
        if (::write(c, answer, sizeof answer) < 0) break;
        asked += "|answered|";
      }
    }
    ::close(c);
  });
  TComPort port;
  port.SetConnectTimeout(2s);
  port.MapPort("COM1", QStringLiteral("rfc2217://127.0.0.1:%1").arg(ntohs(a.sin_port)));
  try {
    port.Open();
    ADD_FAILURE() << "a line at 9600 baud passed for 2400";
  } catch (const EComPort& e) {
    EXPECT_EQ(e.Code(), EINVAL) << e.what();
    EXPECT_NE(std::string(e.what()).find("nie przyjął ustawień linii 2400 8N1: ustawił 9600 bodów"),
              std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(port.Connected());
  server.join();
  ::close(listener);
  // What the program asked: 2400 baud (0x960), 8 bits, no parity, 1 stop bit.
  EXPECT_NE(asked.find(std::string("\xff\xfa\x2c\x01\x00\x00\x09\x60\xff\xf0", 10)),
            std::string::npos);
  EXPECT_NE(asked.find(std::string("\xff\xfa\x2c\x02\x08\xff\xf0", 7)), std::string::npos);
  EXPECT_NE(asked.find(std::string("\xff\xfa\x2c\x03\x01\xff\xf0", 7)), std::string::npos);
  EXPECT_NE(asked.find(std::string("\xff\xfa\x2c\x04\x01\xff\xf0", 7)), std::string::npos);
}

TEST(NetworkPortAddress, MalformedAddressIsRefusedWithoutItsPassword) {
  TComPort port;
  port.MapPort("COM1", QStringLiteral("tls://admin:s3cret@box:3001"));
  try {
    port.Open();
    ADD_FAILURE() << "opened a malformed address";
  } catch (const EComPort& e) {
    EXPECT_EQ(e.Code(), EINVAL);
    EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos) << e.what();
  }
  ComPortLine line(port);
  EXPECT_EQ(line.Device().find("s3cret"), std::string::npos);
}

}  // namespace
