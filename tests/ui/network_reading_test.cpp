// A whole reading through a serial server on the network: the panel
// simulator's pseudo-terminal served by Debian's ser2net over RFC 2217 and
// over TLS gives the window the same events and the same report file as the
// simulator read directly.

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <filesystem>
#include <memory>

#include "platform/com_port.h"
#include "platform/list_view.h"
#include "platform/ttimer.h"
#include "ser2net_server.h"
#include "ui/Unit1.h"
#include "ui/error_box.h"
#include "ui/radio_group.h"
#include "ui_test_support.h"

namespace fs = std::filesystem;

namespace {

// What the window made of one dump; two readings are equal when both the shown lines and the bytes
// of the report match.
struct Reading {
  std::vector<std::string> lines;
  std::string report;  // kv7100zd.txt
};

class NetworkReading : public ::testing::Test {
 protected:
  // Without ser2net the test is skipped on a developer's machine but fails in CI, so that it
  // cannot go unrun there unnoticed.
  void SetUp() override {
    ser2net = kelvo::test::FindProgram(QStringLiteral("ser2net"));
    if (ser2net.isEmpty()) {
      if (kelvo::test::InCi()) FAIL() << "ser2net is not installed (scripts/deps.sh --tests)";
      GTEST_SKIP() << "ser2net is not installed (apt-get install ser2net)";
    }
    ASSERT_TRUE(kelvo::test::MakeTestCertificate(Key(), Cert()));
    // The reporter holds a pointer to this fixture, so TearDown() must replace it before the
    // fixture is destroyed.
    SetErrorReporter([this](const QString& text) { errors.push_back(text.toStdString()); });
  }
  void TearDown() override { SetErrorReporter({}); }

  QString Key() const { return dir.filePath(QStringLiteral("server.key")); }
  QString Cert() const { return dir.filePath(QStringLiteral("server.crt")); }

  // One dump of the simulator, read by the window on COM1; `accepter`
  // empty: the pseudo-terminal directly, else ser2net's accepter with the
  // address the window is given.
  Reading Read(const QString& accepter, const QString& scheme) {
    const QString link = QString::fromStdString((cwd.Path() / "panel-tty").string());
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The model, event count and start time are the same in every run, which is what makes the
    // readings comparable.
    sim.start(QStringLiteral(KELVO_PANEL_SIM),
              {"--link", link, "--model", "7100", "--events", "30", "--start", "26-12-01/08:00:00",
               "--fast", "--after", "1", "--count", "1", "--linger", "5"});
    EXPECT_TRUE(sim.waitForStarted());
    // exists() follows the link, so this waits until the terminal behind it is there as well.
    EXPECT_TRUE(RunUntil([&] { return fs::exists(link.toStdString()); }, 5000));
    // Declared after the simulator and outside the form's block: the form goes first, then the
    // server, then the simulator's process object.
    kelvo::test::Ser2net server;
    TForm1::Options options;
    options.receptionMs = 1500;
    options.tlsCaFile = Cert();
    options.ports[QStringLiteral("COM1")] = link;
    if (!accepter.isEmpty()) {
      EXPECT_TRUE(server.Start(ser2net, dir.path(), accepter, link, QStringLiteral("2400n81")));
      options.ports[QStringLiteral("COM1")] =
          QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(server.Port());
    }
    Reading reading;
    {
      auto form = std::make_unique<TForm1>(options);
      form->show();
      form->RadioGroup1->SetItemIndex(0);  // KELVO 7100
      // Timer1 runs while a dump is being received. Both waits are needed: the timer is also off
      // before the first data, so waiting only for it to stop would end at once with nothing read.
      EXPECT_TRUE(RunUntil([&] { return form->Timer1->Enabled(); }, 10000)) << "no dump arrived";
      EXPECT_TRUE(RunUntil([&] { return !form->Timer1->Enabled(); }, 5000));
      for (int i = 0; i < form->RichEdit1->Count(); ++i) {
        reading.lines.push_back(form->RichEdit1->Line(i));
      }
      EXPECT_TRUE(form->ComPort1->Connected());
    }
    reading.report = kelvo::test::ReadBytes(cwd.Path() / "kv7100zd.txt");
    // Each run writes the same file name; a leftover report would let a later run that wrote none
    // still compare equal.
    fs::remove(cwd.Path() / "kv7100zd.txt");
    sim.kill();
    sim.waitForFinished(5000);
    return reading;
  }

  QString ser2net;
  QTemporaryDir dir;
  kelvo::test::WorkingDirectory cwd;
  std::vector<std::string> errors;
};

TEST_F(NetworkReading, Rfc2217AndTlsGiveTheReportOfADirectRead) {
  const Reading direct = Read({}, {});
  // Two empty readings would also be equal, so the direct one must first show more lines than the
  // 30 events and have a report.
  ASSERT_GT(direct.lines.size(), 30u);
  ASSERT_FALSE(direct.report.empty());
  // Each accepter keeps one %1 for the server to fill in. The three-argument arg() replaces all
  // its places in one pass, so the "%1" put in for %3 is not itself replaced by the key's path.
  const struct {
    const char* scheme;
    QString accepter;
  } cases[] = {
      {"rfc2217", QStringLiteral("telnet(rfc2217),tcp,127.0.0.1,%1")},
      {"tls", QStringLiteral("ssl(key=%1,cert=%2),tcp,127.0.0.1,%3")
                  .arg(Key(), Cert(), QStringLiteral("%1"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scheme);
    const Reading remote = Read(c.accepter, QString::fromLatin1(c.scheme));
    EXPECT_EQ(remote.lines, direct.lines);
    EXPECT_EQ(remote.report, direct.report);
  }
  // The message is evaluated only on failure, when there is a first error to show.
  EXPECT_TRUE(errors.empty()) << errors.front();
}

}  // namespace
