#pragma once
// Debian's ser2net as a process of a test: one connection from a network
// accepter to a serial device (a pseudo-terminal of the test), on loopback.

#include <gtest/gtest.h>

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTcpServer>
#include <QTextStream>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace kelvo::test {

using namespace std::chrono_literals;

// As the archive tests: in CI a missing part is a failure, not a skip.
inline bool InCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

inline QString FindProgram(const QString& name) {
  QString path = QStandardPaths::findExecutable(name);
  if (path.isEmpty()) {
    path = QStandardPaths::findExecutable(name,
                                          {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
  }
  return path;
}

inline quint16 FreePort() {
  QTcpServer server;
  if (!server.listen(QHostAddress::LocalHost, 0)) return 0;
  return server.serverPort();
}

// Whether something listens on the loopback TCP port (from /proc/net/tcp).
inline bool Listening(quint16 port) {
  QFile file(QStringLiteral("/proc/net/tcp"));
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QString local = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
  for (const QByteArray& line : file.readAll().split('\n')) {
    const QList<QByteArray> f = line.simplified().split(' ');
    if (f.size() > 3 && f[1].endsWith(local.toLatin1()) && f[3] == "0A") return true;
  }
  return false;
}

// ser2net 4 as a process of the test, with one connection from `accepter`
// (its port filled in) to the pseudo-terminal.
class Ser2net {
 public:
  ~Ser2net() { Stop(); }

  // `accepter`: e.g. "telnet(rfc2217),tcp,127.0.0.1,%1". `line`: the
  // connector's initial line settings.
  bool Start(const QString& program, const QString& dir, const QString& accepter,
             const QString& device, const QString& line = QStringLiteral("9600e72")) {
    port_ = FreePort();
    const QString config = dir + QStringLiteral("/ser2net.yaml");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return false;
    QTextStream(&file) << "connection: &panel\n"
                       << "  accepter: " << accepter.arg(port_) << "\n"
                       << "  connector: serialdev," << device << "," << line << ",local\n"
                       << "  options:\n"
                       << "    kickolduser: true\n";
    file.close();
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(program, {QStringLiteral("-n"), QStringLiteral("-u"), QStringLiteral("-c"),
                             config, QStringLiteral("-P"), dir + QStringLiteral("/ser2net.pid")});
    if (!process_.waitForStarted(5000)) return false;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Listening(port_)) return true;
      if (process_.state() != QProcess::Running) break;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "ser2net did not listen: " << process_.readAll().toStdString();
    return false;
  }

  void Stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(3000)) process_.kill();
    process_.waitForFinished(3000);
  }

  quint16 Port() const { return port_; }

 private:
  QProcess process_;
  quint16 port_ = 0;
};

// Makes a self-signed certificate for 127.0.0.1 (key and certificate in PEM)
// with openssl; false, with a failure, when it cannot.
inline bool MakeTestCertificate(const QString& key, const QString& cert) {
  const QString openssl = FindProgram(QStringLiteral("openssl"));
  if (openssl.isEmpty()) {
    ADD_FAILURE() << "openssl is not installed";
    return false;
  }
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(openssl,
          {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
           "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert});
  if (!p.waitForFinished(30000) || p.exitCode() != 0) {
    ADD_FAILURE() << "openssl: " << p.readAll().toStdString();
    return false;
  }
  return true;
}

}  // namespace kelvo::test
