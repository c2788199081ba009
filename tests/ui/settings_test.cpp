// The program's start with saved settings, --port and --report-dir; the
// port settings dialog; the report folder named in the notices.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/mount.h>

#include <filesystem>
#include <functional>

#include "platform/com_port.h"
#include "platform/list_view.h"
#include "platform/ttimer.h"
#include "ui/Unit1.h"
#include "ui/app_settings.h"
#include "ui/error_box.h"
#include "ui/port_settings_dialog.h"
#include "ui/program.h"
#include "ui/radio_group.h"
#include "ui_test_support.h"
#include "url_catcher.h"

namespace {

namespace fs = std::filesystem;

// Restores the working directory and the environment after a program run.
class ProgramRun : public testing::Test {
 protected:
  void SetUp() override {
    QSettings().clear();
    QSettings().sync();
  }
  void TearDown() override {
    fs::current_path(previous_);
    for (const auto& [name, value] : savedEnv_) {
      if (value.isNull()) {
        qunsetenv(name.constData());
      } else {
        qputenv(name.constData(), value);
      }
    }
    QSettings().clear();
    SetErrorReporter({});
  }
  void SetEnv(const char* name, const QString& value) {
    savedEnv_.emplace_back(name, qgetenv(name));
    qputenv(name, value.toLocal8Bit());
  }
  // Runs kelvo-reader; `inWindow` runs in the shown window, which is then
  // closed. Returns the exit status; `errors` gets the message boxes.
  int Run(const QStringList& args, std::function<void(TForm1&)> inWindow) {
    QTimer::singleShot(200, [&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* form = qobject_cast<TForm1*>(w); form != nullptr && form->isVisible()) {
          inWindow(*form);
          form->close();
          return;
        }
      }
      ADD_FAILURE() << "no main window shown";
      QApplication::exit(0);
    });
    SetErrorReporter([this](const QString& text) { errors.push_back(text.toStdString()); });
    return RunKelvoReader(QStringList{"kelvo-reader"} + args);
  }

  std::vector<std::string> errors;
  fs::path previous_ = fs::current_path();
  std::vector<std::pair<QByteArray, QByteArray>> savedEnv_;
  kelvo::test::TempDir tmp_;
};

TEST_F(ProgramRun, TheSavedMappingOpensCom1AndTheCommandLineWinsOverIt) {
  PtyPair saved;
  PtyPair given;
  {
    QSettings settings;
    kelvo::SavePorts(settings, {{"COM1", saved.SlavePath().toStdString()}});
  }
  QString device;
  EXPECT_EQ(Run({},
                [&](TForm1& f) {
                  device = f.ComPort1->DeviceFor("COM1");
                  EXPECT_TRUE(f.ComPort1->Connected());
                }),
            0);
  EXPECT_EQ(device, saved.SlavePath());
  EXPECT_TRUE(errors.empty());

  EXPECT_EQ(Run({"--port", "COM1=" + given.SlavePath()},
                [&](TForm1& f) { device = f.ComPort1->DeviceFor("COM1"); }),
            0);
  EXPECT_EQ(device, given.SlavePath());
  EXPECT_TRUE(errors.empty());
}

TEST_F(ProgramRun, ReportDirOptionIsCreatedWorkedInAndNamedInTheNotices) {
  PtyPair pty;
  const fs::path dir = tmp_.Path() / "raporty" / "KELVO";
  QString notice;
  fs::path working;
  EXPECT_EQ(Run({"--port", "COM1=" + pty.SlavePath(), "--report-dir",
                 QString::fromStdString(dir.string())},
                [&](TForm1& f) {
                  notice = f.Label6->text();
                  working = fs::current_path();
                }),
            0);
  EXPECT_EQ(working, fs::canonical(dir));
  EXPECT_EQ(notice.toStdString(),
            "Zdarzenia zostaly zapisane w zbiorze: " + dir.string() + "/kv7300zd.txt");
}

TEST_F(ProgramRun, StartedInTheHomeFolderTheReportsGoToTheDocumentsFolder) {
  PtyPair pty;
  const fs::path home = tmp_.Path() / "jan";
  fs::create_directories(home);
  SetEnv("HOME", QString::fromStdString(home.string()));
  SetEnv("XDG_DOCUMENTS_DIR", QString::fromStdString((home / "Dokumenty").string()));
  fs::current_path(home);
  fs::path working;
  EXPECT_EQ(
      Run({"--port", "COM1=" + pty.SlavePath()}, [&](TForm1&) { working = fs::current_path(); }),
      0);
  EXPECT_EQ(working, home / "Dokumenty" / "KELVO");
}

TEST_F(ProgramRun, AHomeFolderReachedThroughALinkIsStillTheHomeFolder) {
  PtyPair pty;
  const fs::path home = tmp_.Path() / "jan";
  fs::create_directories(home);
  fs::create_directory_symlink(home, tmp_.Path() / "link");
  SetEnv("HOME", QString::fromStdString((tmp_.Path() / "link").string()));
  SetEnv("XDG_DOCUMENTS_DIR", QString::fromStdString((home / "Dokumenty").string()));
  fs::current_path(home);
  fs::path working;
  EXPECT_EQ(
      Run({"--port", "COM1=" + pty.SlavePath()}, [&](TForm1&) { working = fs::current_path(); }),
      0);
  EXPECT_EQ(working, home / "Dokumenty" / "KELVO");
}

TEST_F(ProgramRun, AReportDirThatCannotBeMadeIsAUsageError) {
  const fs::path file = tmp_.Path() / "plik";
  kelvo::test::WriteBytes(file, std::string_view("x"));
  EXPECT_EQ(RunKelvoReader({"kelvo-reader", "--report-dir",
                            QString::fromStdString((file / "KELVO").string())}),
            2);
  EXPECT_EQ(fs::current_path(), previous_);
}

// The dialog on a window: a fake list of adapters, one port typed by hand.
class PortSettings : public testing::Test {
 protected:
  // COM1 saved as the first pseudo-terminal, as the program starts with it.
  void SetUp() override {
    QSettings settings;
    settings.clear();
    kelvo::SavePorts(settings, {{"COM1", com1_.SlavePath().toStdString()}});
    TForm1::Options options;
    options.ports["COM1"] = com1_.SlavePath();
    form_ = std::make_unique<TForm1>(options);
    kelvo::AttachSettingsMenu(*form_, {[] { return fakePorts_; }, {}});
    SetErrorReporter([this](const QString& text) { errors_.push_back(text.toStdString()); });
  }
  void TearDown() override {
    QSettings().clear();
    SetErrorReporter({});
    EXPECT_TRUE(errors_.empty()) << errors_.front();
  }

  // Opens the dialog from the menu, lets `fill` work in it, then presses OK.
  void RunDialog(const std::function<void(PortSettingsDialog&)>& fill) {
    QTimer::singleShot(0, [&] {
      auto* dialog = form_->findChild<PortSettingsDialog*>();
      ASSERT_NE(dialog, nullptr);
      fill(*dialog);
      dialog->accept();
      if (dialog->isVisible()) dialog->reject();
    });
    form_->findChild<QAction*>("UstawieniaPortow1")->trigger();
  }

  static inline std::vector<kelvo::SerialPortDescription> fakePorts_{
      {"/dev/ttyS0", "", "", "", false},
      {"/dev/ttyUSB0", "FT232R USB UART", "FTDI", "A10KZP3Q", true}};
  kelvo::test::WorkingDirectory dir_;
  PtyPair com1_;
  PtyPair com2_;
  std::unique_ptr<TForm1> form_;
  std::vector<std::string> errors_;
};

TEST_F(PortSettings, MenuItemFollowsThePrinterSetup) {
  auto* plik = form_->findChild<QMenu*>("Plik1");
  const QList<QAction*> items = plik->actions();
  ASSERT_EQ(items.size(), 8);
  EXPECT_EQ(items[0]->iconText().toStdString(), "Ustawienia drukarki");
  EXPECT_EQ(items[1]->iconText().toStdString(), "Ustawienia portów");
  EXPECT_EQ(items[2]->iconText().toStdString(), "Folder raportów");
  EXPECT_EQ(items[3]->iconText().toStdString(), "Otwórz folder raportów");
  EXPECT_EQ(items[4]->iconText().toStdString(), "Drukuj");
  EXPECT_EQ(items[5]->iconText().toStdString(), "Archiwum");
  EXPECT_EQ(items[6]->iconText().toStdString(), "Wyjscie");
  // Every item has a mnemonic of its own.
  QSet<QChar> keys;
  for (QAction* item : items) {
    if (item->isSeparator()) continue;
    const qsizetype amp = item->text().indexOf(QLatin1Char('&'));
    ASSERT_GE(amp, 0) << item->text().toStdString();
    keys.insert(item->text().at(amp + 1).toLower());
  }
  EXPECT_EQ(keys.size(), 7);
}

// "Otwórz folder raportów" shows the folder the notices name in the
// desktop's file manager.
TEST_F(PortSettings, OpenReportFolderOpensTheFolderTheNoticesName) {
  UrlCatcher catcher;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "Open");
  form_->findChild<QAction*>(QStringLiteral("OtworzFolderRaportow1"))->trigger();
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  ASSERT_EQ(catcher.opened.size(), 1);
  EXPECT_EQ(catcher.opened[0], QUrl::fromLocalFile(QDir::currentPath()));
  EXPECT_TRUE(errors_.empty());
}

// Without anything to open it with (no xdg-open on PATH, no desktop portal
// on a session bus), the message names what is missing, not the folder.
TEST_F(PortSettings, OpenReportFolderSaysWhatIsMissing) {
  const QByteArray path = qgetenv("PATH");
  const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  qputenv("PATH", QByteArray::fromStdString(dir_.Path().string()));
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvo-test-bus");
  form_->findChild<QAction*>(QStringLiteral("OtworzFolderRaportow1"))->trigger();
  qputenv("PATH", path);
  qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
  if (bus.isNull()) qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], "Nie można otworzyć folderu " + QDir::currentPath().toStdString() +
                            ": brak programu xdg-open (pakiet xdg-utils)");
  errors_.clear();
}

TEST_F(PortSettings, ListsThePortsAndSavesAndAppliesTheChoice) {
  std::vector<std::string> listed;
  RunDialog([&](PortSettingsDialog& d) {
    QComboBox* com1 = d.Combo(0);
    for (int i = 0; i < com1->count(); ++i) listed.push_back(com1->itemText(i).toStdString());
    // COM2: a device typed by hand (here a pseudo-terminal).
    d.Combo(1)->setEditText(com2_.SlavePath());
    // COM3: the adapter from the list.
    d.Combo(2)->setCurrentIndex(2);
  });
  // COM1's list: the default, the ports present, the saved terminal (not
  // present as a serial port).
  EXPECT_EQ(listed, (std::vector<std::string>{"domyślnie: /dev/ttyUSB0", "/dev/ttyS0",
                                              "FT232R USB UART (FTDI, nr A10KZP3Q) /dev/ttyUSB0",
                                              com1_.SlavePath().toStdString()}));
  QSettings settings;
  const kelvo::PortMap saved = kelvo::LoadSavedPorts(settings);
  EXPECT_EQ(saved, (kelvo::PortMap{{"COM1", com1_.SlavePath().toStdString()},
                                   {"COM2", com2_.SlavePath().toStdString()},
                                   {"COM3", "/dev/ttyUSB0"}}));
  EXPECT_EQ(form_->ComPort1->DeviceFor("COM2"), com2_.SlavePath());
  // Choosing COM2 now opens the pseudo-terminal.
  form_->RadioGroup2->SetItemIndex(1);
  EXPECT_TRUE(form_->ComPort1->Connected());
  EXPECT_EQ(form_->ComPort1->Port().toStdString(), "COM2");
}

TEST_F(PortSettings, ChangingTheDeviceOfThePortInUseReopensIt) {
  // COM1 is open on its pseudo-terminal; map it to the second one.
  RunDialog([&](PortSettingsDialog& d) { d.Combo(0)->setEditText(com2_.SlavePath()); });
  EXPECT_EQ(form_->ComPort1->DeviceFor("COM1"), com2_.SlavePath());
  EXPECT_TRUE(form_->ComPort1->Connected());
  // The first terminal is free again: another program may open it.
  TComPort other;
  other.MapPort("COM1", com1_.SlavePath());
  EXPECT_NO_THROW(other.Open());
}

TEST_F(PortSettings, DuringAReceptionThePortKeepsItsDeviceUntilTheReceptionEnds) {
  form_->RadioGroup1->SetItemIndex(2);
  com1_.Write(Pattern(100));  // the panel starts sending: the reception runs
  ASSERT_TRUE(RunUntil([&] { return form_->Timer1->Enabled(); }, 2000));
  RunDialog([&](PortSettingsDialog& d) { d.Combo(0)->setEditText(com2_.SlavePath()); });
  EXPECT_TRUE(form_->Timer1->Enabled()) << "the reception goes on";
  auto held = [](const PtyPair& pty) {
    TComPort other;
    other.MapPort("COM1", pty.SlavePath());
    try {
      other.Open();
    } catch (const EComPort&) {
      return true;
    }
    return false;
  };
  EXPECT_TRUE(held(com1_)) << "the reception keeps its device";
  // The reception ends (its timeout): the port reopens on the new device.
  form_->Timer1Timer();
  EXPECT_FALSE(held(com1_));
  EXPECT_TRUE(held(com2_));
}

TEST_F(PortSettings, ARelativePathIsRefusedInTheDialogAndNothingIsSaved) {
  bool refused = false;
  RunDialog([&](PortSettingsDialog& d) {
    d.Combo(3)->setEditText("ttyUSB3");
    d.accept();
    refused = d.isVisible() && d.Problem()->isVisibleTo(&d) &&
              d.Problem()->text().contains("COM4: podaj pełną ścieżkę");
  });
  EXPECT_TRUE(refused);
  QSettings settings;
  EXPECT_EQ(kelvo::LoadSavedPorts(settings),
            (kelvo::PortMap{{"COM1", com1_.SlavePath().toStdString()}}));
}

// A serial server on the network typed for the port in use: saved, the port
// reopens on it, and the server ending the connection closes the port as a
// pulled adapter does.
TEST_F(PortSettings, ANetworkPortIsSavedOpenedAndItsEndClosesThePort) {
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  const std::string address = "tcp://127.0.0.1:" + std::to_string(server.serverPort());
  RunDialog(
      [&](PortSettingsDialog& d) { d.Combo(0)->setEditText(QString::fromStdString(address)); });
  QSettings settings;
  EXPECT_EQ(kelvo::LoadSavedPorts(settings), (kelvo::PortMap{{"COM1", address}}));
  EXPECT_TRUE(form_->ComPort1->Connected());
  ASSERT_TRUE(RunUntil([&] { return server.hasPendingConnections(); }, 2000));
  QTcpSocket* panel = server.nextPendingConnection();
  panel->close();
  ASSERT_TRUE(RunUntil([&] { return !form_->ComPort1->Connected(); }, 3000));
  EXPECT_TRUE(form_->Label14->isVisibleTo(form_.get()));
  EXPECT_TRUE(form_->Label14->text().contains(QStringLiteral("Port zamkni")))
      << form_->Label14->text().toStdString();
}

TEST_F(PortSettings, AMalformedNetworkAddressIsRefusedWithoutItsPassword) {
  for (const char* typed : {"tcp://panel-box", "tls://admin:s3cret@box:3001", "udp://box:4001"}) {
    SCOPED_TRACE(typed);
    QString problem;
    bool open = false;
    RunDialog([&](PortSettingsDialog& d) {
      d.Combo(1)->setEditText(QString::fromLatin1(typed));
      d.accept();
      open = d.isVisible();
      problem = d.Problem()->text();
    });
    EXPECT_TRUE(open);
    EXPECT_TRUE(problem.startsWith(QStringLiteral("COM2: podaj adres tcp://HOST:PORT")))
        << problem.toStdString();
    EXPECT_FALSE(problem.contains(QStringLiteral("s3cret")));
  }
  QSettings settings;
  EXPECT_EQ(kelvo::LoadSavedPorts(settings),
            (kelvo::PortMap{{"COM1", com1_.SlavePath().toStdString()}}));
}

TEST_F(PortSettings, AChosenReportFolderIsUsedSavedAndNamed) {
  const fs::path previous = fs::current_path();
  const fs::path dir = dir_.Path() / "Raporty serwisowe";
  ASSERT_TRUE(kelvo::UseReportFolder(*form_, QString::fromStdString(dir.string())));
  EXPECT_EQ(fs::current_path(), dir);
  QSettings settings;
  EXPECT_EQ(kelvo::LoadReportDir(settings).toStdString(), dir.string());
  EXPECT_EQ(form_->Label9->text().toStdString(),
            "Zdarzenia zostaly zapisane w zbiorze " + dir.string() + "/kv7100zd.txt");
  fs::current_path(previous);
}

TEST_F(PortSettings, AReportFolderThatCannotBeWrittenChangesNothing) {
  const fs::path mnt = dir_.Path() / "ro";
  fs::create_directory(mnt);
  if (::mount("kelvo-ro", mnt.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a read-only tmpfs here (needs root)";
  }
  const fs::path previous = fs::current_path();
  const QString notice = form_->Label9->text();
  EXPECT_FALSE(kelvo::UseReportFolder(*form_, QString::fromStdString(mnt.string())));
  ::umount(mnt.c_str());
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_NE(errors_[0].find("Folder raportów " + mnt.string()), std::string::npos) << errors_[0];
  errors_.clear();
  EXPECT_EQ(fs::current_path(), previous);
  QSettings settings;
  EXPECT_TRUE(kelvo::LoadReportDir(settings).isEmpty());
  EXPECT_EQ(form_->Label9->text(), notice);
}

// kelvo-reader --list-ports, run as a program with its settings file.
TEST(ListPorts, NamesEveryPortNameWithItsDeviceAndWhereItComesFrom) {
  kelvo::test::TempDir config;
  fs::create_directories(config.Path() / "KELVO");
  kelvo::test::WriteBytes(config.Path() / "KELVO" / "kelvo-reader.conf",
                          std::string_view("[ports]\nCOM2=/dev/ttyUSB7\n"));
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_CONFIG_HOME", QString::fromStdString(config.Path().string()));
  env.insert("QT_QPA_PLATFORM", "offscreen");
  p.setProcessEnvironment(env);
  p.start(KELVO_READER, {"--list-ports", "--port", "COM3=/dev/pts/77"});
  ASSERT_TRUE(p.waitForFinished(20000));
  EXPECT_EQ(p.exitCode(), 0);
  const std::string out = p.readAllStandardOutput().toStdString();
  EXPECT_NE(out.find("Serial ports present:\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  COM2 = /dev/ttyUSB7  (saved setting)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  COM3 = /dev/pts/77  (--port)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  COM4 = "), std::string::npos) << out;
  EXPECT_NE(out.find("(default)"), std::string::npos) << out;
}

// Network addresses on the command line are kept as given (not taken for
// paths under the working folder); a malformed one is refused without
// showing its password.
TEST(ListPorts, NetworkAddressesOfPortAreKeptAndMalformedOnesRefused) {
  kelvo::test::TempDir config;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_CONFIG_HOME", QString::fromStdString(config.Path().string()));
  env.insert("QT_QPA_PLATFORM", "offscreen");
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(KELVO_READER, {"--list-ports", "--port", "COM2=rfc2217://10.0.0.7:4001", "--port",
                         "COM3=tls://[::1]:3001"});
  ASSERT_TRUE(p.waitForFinished(20000));
  EXPECT_EQ(p.exitCode(), 0);
  const std::string out = p.readAllStandardOutput().toStdString();
  EXPECT_NE(out.find("  COM2 = rfc2217://10.0.0.7:4001  (--port)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  COM3 = tls://[::1]:3001  (--port)\n"), std::string::npos) << out;

  p.start(KELVO_READER, {"--list-ports", "--port", "COM1=tls://admin:s3cret@box:3001"});
  ASSERT_TRUE(p.waitForFinished(20000));
  EXPECT_EQ(p.exitCode(), 2);
  const std::string err = p.readAllStandardError().toStdString();
  EXPECT_NE(err.find("malformed network address in --port COM1='tls://…@box:3001'"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("s3cret"), std::string::npos) << err;
}

}  // namespace
