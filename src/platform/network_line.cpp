/*
 * Carries a serial line over a TCP or TLS connection, optionally with the telnet-based RFC 2217
 * protocol that sets the line on the server. Opening blocks until the connection, the TLS
 * handshake and the line settings are done or one shared deadline passes; after that the socket's
 * signals drive everything. Incoming bytes go from the socket through Consume, and for telnet
 * through the state machine in Feed, into input_, from which Read takes them. Negotiation answers
 * set flags and acknowledged values that Open waits for. Closing resets this state, so the same
 * object can be opened again.
 */
#include "platform/network_line.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStringList>
#include <QTcpSocket>
#include <algorithm>
#include <cerrno>

namespace {

using Clock = std::chrono::steady_clock;

// Telnet (RFC 854) and its options.
constexpr std::uint8_t kIac = 255;
constexpr std::uint8_t kDont = 254;
constexpr std::uint8_t kDo = 253;
constexpr std::uint8_t kWont = 252;
constexpr std::uint8_t kWill = 251;
constexpr std::uint8_t kSb = 250;
constexpr std::uint8_t kSe = 240;
constexpr std::uint8_t kBinary = 0;
constexpr std::uint8_t kSuppressGoAhead = 3;
constexpr std::uint8_t kComPortOption = 44;
// COM-PORT-OPTION commands of the client; the server answers with +100.
constexpr std::uint8_t kSetBaudRate = 1;
constexpr std::uint8_t kSetDataSize = 2;
constexpr std::uint8_t kSetParity = 3;
constexpr std::uint8_t kSetStopSize = 4;
constexpr std::uint8_t kSetControl = 5;
constexpr std::uint8_t kServerOffset = 100;
// SET-CONTROL values.
constexpr std::uint8_t kNoFlowControl = 1;
constexpr std::uint8_t kDtrOff = 9;
constexpr std::uint8_t kRtsOff = 12;
constexpr std::uint8_t kNoInboundFlowControl = 14;

// A connection that carries nothing for a while is probed, so that a network
// gone (a cable, a router) ends the line within about 25 s: first probe after
// 10 s of quiet, then every 5 s, given up after 3 unanswered.
constexpr int kKeepIdleSeconds = 10;
constexpr int kKeepIntervalSeconds = 5;
constexpr int kKeepCount = 3;

// Turns Qt's socket errors into system error numbers, the kind TComPort reports. The TLS kinds
// share EPROTO, which Open uses to pick the certificate message, and unlisted kinds become EIO,
// which OnSocketGone examines further.
int CodeOf(QAbstractSocket::SocketError error) {
  switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
      return ECONNREFUSED;
    case QAbstractSocket::RemoteHostClosedError:
      return ECONNRESET;
    case QAbstractSocket::HostNotFoundError:
      return EHOSTUNREACH;
    case QAbstractSocket::SocketTimeoutError:
      return ETIMEDOUT;
    case QAbstractSocket::NetworkError:
      return ENETUNREACH;
    case QAbstractSocket::SocketAccessError:
      return EACCES;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
      return EPROTO;
    default:
      return EIO;
  }
}

bool Contains(const std::vector<std::uint8_t>& set, std::uint8_t value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

void Remove(std::vector<std::uint8_t>& set, std::uint8_t value) {
  set.erase(std::remove(set.begin(), set.end(), value), set.end());
}

// Never negative: Qt's waitFor functions take -1 as "wait without limit", so a deadline already
// passed must give 0. With a 5000 ms timeout and 1200 ms spent connecting, the next wait gets
// about 3800 ms.
int MillisecondsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

}  // namespace

NetworkLine::NetworkLine(kelvo::NetworkAddress address, QString caFile, QObject* parent)
    : QObject(parent), address_(std::move(address)), caFile_(std::move(caFile)) {
  // Reads the member, because the parameter `address` has been moved from by now.
  telnet_ = address_.scheme == kelvo::NetworkScheme::Rfc2217;
}

NetworkLine::~NetworkLine() {
  Close();
}

// The address as shown in messages. A host containing a colon is an IPv6 address and gets
// brackets, so that its colons are not confused with the one before the port: host ::1 with port
// 4000 ends in [::1]:4000.
std::string NetworkLine::Where() const {
  std::string host = address_.host;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return std::string(kelvo::SchemeName(address_.scheme)) + "://" + host + ":" +
         std::to_string(address_.port);
}

// Returns 0 when the line is ready, otherwise a system error number with the explanation in
// `hint`, which is left alone on success. Each failure after the initial Close goes through
// `fail`, so a failed opening leaves no socket behind. It blocks the calling thread for up to
// about `timeout`, which all stages share.
int NetworkLine::Open(std::chrono::milliseconds timeout, std::string& hint) {
  Close();
  const auto deadline = Clock::now() + timeout;
  const std::string where = Where();
  const QString host = QString::fromStdString(address_.host);
  auto fail = [&](int code, const std::string& text) {
    hint = text;
    Close();
    return code;
  };
  auto socketFailure = [&](int code) {
    // Read before `fail` runs, since its Close destroys the socket that holds the text.
    const std::string detail = socket_ ? socket_->errorString().toStdString() : std::string();
    switch (code) {
      case ECONNREFUSED:
        return fail(code, "Serwer portu " + where +
                              " odmawia połączenia: sprawdź adres i port oraz czy serwer portu "
                              "(np. ser2net) działa.");
      case EHOSTUNREACH:
        return fail(code, "Nie znaleziono komputera " + address_.host + " (" + where +
                              "): sprawdź adres w Plik → Ustawienia portów.");
      case ETIMEDOUT:
        return fail(code, "Serwer portu " + where +
                              " nie odpowiada: sprawdź sieć, adres i zaporę sieciową.");
      default:
        return fail(code, "Nie można połączyć się z serwerem portu " + where + ": " + detail);
    }
  };

  if (address_.scheme == kelvo::NetworkScheme::Tls) {
    if (!QSslSocket::supportsSsl()) {
      return fail(EPROTONOSUPPORT,
                  "Brak obsługi TLS (biblioteka OpenSSL) dla portu " + where + ".");
    }
    auto ssl = std::make_unique<QSslSocket>();
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // A given CA file replaces the default authorities rather than adding to them. One that yields
    // no certificate ends the opening instead of falling back to the system's store.
    if (!caFile_.isEmpty()) {
      // FixedString takes the path literally, so characters such as * or [ in a file name are not
      // treated as a pattern.
      const QList<QSslCertificate> authorities = QSslCertificate::fromPath(
          caFile_, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
      if (authorities.isEmpty()) {
        return fail(ENOENT, "Brak certyfikatu w pliku CA " + caFile_.toStdString() +
                                " (ustawienie tlsCaFile, opcja --tls-ca) dla portu " + where + ".");
      }
      config.setCaCertificates(authorities);
    }
    // With VerifyPeer a certificate error makes the handshake fail, and the reasons are collected
    // below for the message.
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    ssl->setSslConfiguration(config);
    ssl->setPeerVerifyName(host);
    socket_ = std::move(ssl);
  } else {
    socket_ = std::make_unique<QTcpSocket>();
  }
  // Zero means no limit on Qt's own read buffer.
  socket_->setReadBufferSize(0);
  if (auto* ssl = qobject_cast<QSslSocket*>(socket_.get())) {
    ssl->connectToHostEncrypted(host, address_.port);
  } else {
    socket_->connectToHost(host, address_.port);
  }
  if (!socket_->waitForConnected(MillisecondsLeft(deadline))) {
    return socketFailure(CodeOf(socket_->error()));
  }
  if (auto* ssl = qobject_cast<QSslSocket*>(socket_.get())) {
    if (!ssl->waitForEncrypted(MillisecondsLeft(deadline))) {
      QStringList reasons;
      for (const QSslError& e : ssl->sslHandshakeErrors()) reasons << e.errorString();
      if (reasons.isEmpty()) reasons << ssl->errorString();
      const int code = CodeOf(ssl->error());
      // Only a protocol or certificate failure gets the advice about certificates; a timeout or a
      // lost connection during the handshake is explained like any other socket failure.
      if (code != EPROTO) return socketFailure(code);
      return fail(EPROTO, "Połączenie TLS z serwerem portu " + where +
                              " odrzucone: " + reasons.join(QStringLiteral("; ")).toStdString() +
                              ". Sprawdź certyfikat serwera albo plik CA (ustawienie tlsCaFile, "
                              "opcja --tls-ca).");
    }
  }
  const qintptr fd = socket_->socketDescriptor();
  // The results are not checked: a system that refuses one of these options still gets an open
  // line, only with its own probing times.
  if (fd >= 0) {
    const int on = 1;
    ::setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleSeconds,
                 sizeof kKeepIdleSeconds);
    ::setsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalSeconds,
                 sizeof kKeepIntervalSeconds);
    ::setsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
  }

  if (telnet_) {
    // Eight-bit data both ways, no go-ahead, and the COM-PORT-OPTION offered.
    SendCommand(kWill, kBinary);
    // Noted at the moment of offering, so that OnOption takes the server's DO as the answer to
    // this offer and does not send WILL a second time. The same holds for the other options here.
    weWill_.push_back(kBinary);
    SendCommand(kDo, kBinary);
    theyWill_.push_back(kBinary);
    SendCommand(kDo, kSuppressGoAhead);
    theyWill_.push_back(kSuppressGoAhead);
    SendCommand(kWill, kComPortOption);
    weWill_.push_back(kComPortOption);
    socket_->flush();
    // Runs until the server has accepted the option, the settings have gone out and all four
    // values have come back, or until it refuses the option. Consume moves this forward: it leads
    // to OnOption, which sends the settings, and to OnSubnegotiation, which stores the answers.
    while ((!settingsSent_ || Acknowledging()) && !comPortRefused_) {
      if (socket_->state() != QAbstractSocket::ConnectedState) {
        return socketFailure(CodeOf(socket_->error()));
      }
      if (!socket_->waitForReadyRead(MillisecondsLeft(deadline))) {
        if (socket_->error() != QAbstractSocket::SocketTimeoutError &&
            socket_->state() != QAbstractSocket::ConnectedState) {
          return socketFailure(CodeOf(socket_->error()));
        }
        // Two different timeouts: settings never sent means the server did not accept
        // COM-PORT-OPTION at all; settings sent means it accepted but left at least one value
        // unanswered.
        if (!settingsSent_) {
          return fail(EPROTONOSUPPORT,
                      "Serwer portu " + where +
                          " nie odpowiada na RFC 2217 (COM-PORT-OPTION): użyj tcp:// albo włącz "
                          "RFC 2217 na serwerze.");
        }
        return fail(ETIMEDOUT, "Serwer portu " + where +
                                   " nie potwierdził ustawień linii 2400 8N1 (RFC 2217).");
      }
      Consume();
    }
    if (comPortRefused_) {
      return fail(EPROTONOSUPPORT, "Serwer portu " + where +
                                       " nie obsługuje RFC 2217 (COM-PORT-OPTION): użyj tcp:// "
                                       "albo włącz RFC 2217 na serwerze.");
    }
    // A default LineSettings is also what SendLineSettings sends, so this compares the request
    // with what the server says it has set. A server may answer with a different value, and then
    // the line is refused rather than used with wrong settings.
    const LineSettings asked;
    const LineSettings& got = acknowledged_;
    if (got.baud != asked.baud || got.dataBits != asked.dataBits || got.parity != asked.parity ||
        got.stopBits != asked.stopBits) {
      return fail(EINVAL, "Serwer portu " + where +
                              " nie przyjął ustawień linii 2400 8N1: ustawił " +
                              std::to_string(got.baud) + " bodów, " + std::to_string(got.dataBits) +
                              " bitów danych, parzystość " + std::to_string(got.parity) +
                              ", bity stopu " + std::to_string(got.stopBits) + " (RFC 2217).");
    }
  }

  // Connected only now, so nothing that happens during the waits above raises ReadyRead or Lost;
  // failures there are reported by the return value. For bytes already in input_ no signal is
  // raised either, so the caller has to look for them after opening, as TComPort::OpenNetwork
  // does.
  connect(socket_.get(), &QTcpSocket::readyRead, this, &NetworkLine::OnSocketReadyRead);
  connect(socket_.get(), &QTcpSocket::disconnected, this, &NetworkLine::OnSocketGone);
  connect(socket_.get(), &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
    // A TLS warning or a write timeout leaves the connection as it is.
    if (e == QAbstractSocket::SocketTimeoutError || e == QAbstractSocket::SslInvalidUserDataError) {
      return;
    }
    OnSocketGone();
  });
  gone_ = false;
  // Bytes may have come with the handshake or the line settings' answers.
  if (socket_->bytesAvailable() > 0) Consume();
  return 0;
}

// True while at least one of the four values is unanswered. Zero stands for "no answer yet", which
// is why Close sets them all to 0 and not to the default settings.
bool NetworkLine::Acknowledging() const {
  return acknowledged_.baud == 0 || acknowledged_.dataBits == 0 || acknowledged_.parity == 0 ||
         acknowledged_.stopBits == 0;
}

void NetworkLine::Close() {
  if (!socket_) return;
  // Must come before abort(), whose disconnected signal would otherwise reach OnSocketGone and
  // report a deliberate closing as a lost line.
  socket_->disconnect(this);
  socket_->abort();
  socket_.reset();
  // Unread bytes are dropped, and the parser returns to plain data, so half a telnet command from
  // this connection cannot swallow the first bytes of the next.
  input_.clear();
  state_ = State::Data;
  sub_.clear();
  comPortAccepted_ = comPortRefused_ = settingsSent_ = false;
  acknowledged_ = LineSettings{0, 0, 0, 0};
  weWill_.clear();
  theyWill_.clear();
}

// Takes up to `max` of the oldest bytes and returns how many; 0 when nothing waits. The rest stays
// in order for the next call.
std::size_t NetworkLine::Read(std::uint8_t* out, std::size_t max) {
  const std::size_t n = std::min(max, input_.size());
  std::copy_n(input_.begin(), n, out);
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

void NetworkLine::OnSocketReadyRead() {
  const std::size_t before = input_.size();
  Consume();
  // Telnet commands add nothing to input_, so a packet holding only negotiation raises no signal.
  if (input_.size() > before) emit ReadyRead();
}

// One ending can arrive both as an error and as a disconnect; gone_ lets only the first through,
// so Lost is raised once per opening. The last bytes are put into input_ before the signal,
// because the receiver may still want them for a pending read, as TComPort::OnNetworkLost does.
void NetworkLine::OnSocketGone() {
  if (gone_ || !socket_) return;
  gone_ = true;
  const int code = CodeOf(socket_->error());
  Consume();  // what came before the end
  // A disconnect for which the socket recorded no error is reported as ECONNRESET; other errors
  // mapped to EIO stay EIO.
  emit Lost(code == EIO && socket_->error() == QAbstractSocket::UnknownSocketError ? ECONNRESET
                                                                                   : code);
}

void NetworkLine::Consume() {
  if (!socket_) return;
  const QByteArray bytes = socket_->readAll();
  if (!telnet_) {
    input_.insert(input_.end(), bytes.begin(), bytes.end());
    return;
  }
  for (char c : bytes) Feed(static_cast<std::uint8_t>(c));
  // Sends the replies that Feed may have queued, without waiting for the event loop, which does
  // not run while Open blocks.
  socket_->flush();
}

// Splits the telnet stream byte by byte into line data and commands. The position is kept in
// state_ between calls, so a command cut in two by the network is still recognised. For example 65
// 255 255 66 gives the data 65 255 66, while 255 253 44 gives no data and calls OnOption with DO
// and option 44.
void NetworkLine::Feed(std::uint8_t byte) {
  switch (state_) {
    case State::Data:
      if (byte == kIac) {
        state_ = State::Iac;
      } else {
        input_.push_back(byte);
      }
      return;
    case State::Iac:
      if (byte == kIac) {
        input_.push_back(byte);  // an escaped 255 of the line
        state_ = State::Data;
      } else if (byte == kWill || byte == kWont || byte == kDo || byte == kDont) {
        command_ = byte;
        state_ = State::Option;
      } else if (byte == kSb) {
        sub_.clear();
        state_ = State::Sub;
      } else {
        state_ = State::Data;  // NOP, GA and the like carry nothing here
      }
      return;
    case State::Option:
      state_ = State::Data;
      OnOption(command_, byte);
      return;
    case State::Sub:
      if (byte == kIac) {
        state_ = State::SubIac;
      } else {
        sub_.push_back(byte);
      }
      return;
    case State::SubIac:
      if (byte == kIac) {
        sub_.push_back(byte);
        state_ = State::Sub;
      } else {
        state_ = State::Data;
        // Only SE completes a subnegotiation. Any other byte after IAC drops what was collected
        // and returns to data.
        if (byte == kSe) OnSubnegotiation();
      }
      return;
  }
}

// Answers only when an option's state changes or an option is refused. Confirming an already
// agreed state again could make both ends answer each other without end.
void NetworkLine::OnOption(std::uint8_t command, std::uint8_t option) {
  const bool ours = option == kBinary || option == kComPortOption || option == kSuppressGoAhead;
  const bool theirs = option == kBinary || option == kSuppressGoAhead;
  switch (command) {
    case kDo:
      if (!ours) {
        SendCommand(kWont, option);
        return;
      }
      if (!Contains(weWill_, option)) {
        weWill_.push_back(option);
        SendCommand(kWill, option);
      }
      // The first DO for this option triggers the line settings; a repeated DO does not send them
      // again.
      if (option == kComPortOption && !comPortAccepted_) {
        comPortAccepted_ = true;
        SendLineSettings();
      }
      return;
    case kDont:
      // Ends the waiting loop in Open, which then reports that the server lacks RFC 2217.
      if (option == kComPortOption) comPortRefused_ = true;
      if (Contains(weWill_, option)) {
        Remove(weWill_, option);
        SendCommand(kWont, option);
      }
      return;
    case kWill:
      if (!theirs) {
        SendCommand(kDont, option);
        return;
      }
      if (!Contains(theyWill_, option)) {
        theyWill_.push_back(option);
        SendCommand(kDo, option);
      }
      return;
    case kWont:
      if (Contains(theyWill_, option)) {
        Remove(theyWill_, option);
        SendCommand(kDont, option);
      }
      return;
    default:
      return;
  }
}

void NetworkLine::OnSubnegotiation() {
  // Needs the option, the command and at least one value byte, which makes value[0] below valid.
  if (sub_.size() < 3 || sub_[0] != kComPortOption) return;
  const std::uint8_t command = sub_[1];
  const std::vector<std::uint8_t> value(sub_.begin() + 2, sub_.end());
  switch (command) {
    // The bytes 44 101 0 0 9 96 are the answer to the baud rate: 101 is 100 + 1, and 9 * 256 + 96
    // gives 2400. An answer of another length is ignored, so the rate stays unacknowledged.
    case kServerOffset + kSetBaudRate:
      if (value.size() == 4) {
        acknowledged_.baud = (std::uint32_t{value[0]} << 24) | (std::uint32_t{value[1]} << 16) |
                             (std::uint32_t{value[2]} << 8) | std::uint32_t{value[3]};
      }
      return;
    case kServerOffset + kSetDataSize:
      acknowledged_.dataBits = value[0];
      return;
    case kServerOffset + kSetParity:
      acknowledged_.parity = value[0];
      return;
    case kServerOffset + kSetStopSize:
      acknowledged_.stopBits = value[0];
      return;
    default:
      return;  // line and modem state notices, flow control answers
  }
}

// Only queues the three bytes; the callers flush once after a group of them. The socket must
// exist.
void NetworkLine::SendCommand(std::uint8_t command, std::uint8_t option) {
  const char bytes[] = {static_cast<char>(kIac), static_cast<char>(command),
                        static_cast<char>(option)};
  socket_->write(bytes, sizeof bytes);
}

void NetworkLine::SendComPortOption(std::uint8_t command, const std::vector<std::uint8_t>& value) {
  QByteArray bytes;
  bytes.append(static_cast<char>(kIac));
  bytes.append(static_cast<char>(kSb));
  bytes.append(static_cast<char>(kComPortOption));
  bytes.append(static_cast<char>(command));
  for (std::uint8_t b : value) {
    bytes.append(static_cast<char>(b));
    // A 255 inside the value is doubled, or the server would read it as the start of a command. A
    // value of 255 therefore goes out as 255 255, before the closing 255 240.
    if (b == kIac) bytes.append(static_cast<char>(kIac));
  }
  bytes.append(static_cast<char>(kIac));
  bytes.append(static_cast<char>(kSe));
  socket_->write(bytes);
}

// Called when the server accepts the option, since subnegotiation is only meaningful after that.
// The baud rate goes as four bytes, highest first: 2400 would be 0 0 9 96.
void NetworkLine::SendLineSettings() {
  const LineSettings s;
  SendComPortOption(
      kSetBaudRate,
      {static_cast<std::uint8_t>(s.baud >> 24), static_cast<std::uint8_t>(s.baud >> 16),
       static_cast<std::uint8_t>(s.baud >> 8), static_cast<std::uint8_t>(s.baud)});
  SendComPortOption(kSetDataSize, {s.dataBits});
  SendComPortOption(kSetParity, {s.parity});
  SendComPortOption(kSetStopSize, {s.stopBits});
  // The answers to the four control requests are not evaluated, so a server that ignores flow
  // control, DTR or RTS does not keep Open waiting.
  SendComPortOption(kSetControl, {kNoFlowControl});
  SendComPortOption(kSetControl, {kNoInboundFlowControl});
  SendComPortOption(kSetControl, {kDtrOff});
  SendComPortOption(kSetControl, {kRtsOff});
  socket_->flush();
  settingsSent_ = true;
}
