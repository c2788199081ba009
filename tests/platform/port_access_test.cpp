// A serial device the user may not open: the open error keeps its text and
// adds a Polish line naming the device, its group and the fix. The open runs
// in a child process as an unprivileged user (root opens everything).
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/port_access.h"
#include "pty_pair.h"

namespace {

struct ProbeResult {
  int exitCode = -1;
  std::string output;
};

// Runs the probe on the device; as root through setpriv as user nobody with
// the given group and supplementary groups.
ProbeResult Probe(const QString& device, const QString& groups,
                  const QString& group = QStringLiteral("nogroup")) {
  QProcess p;
  if (::geteuid() == 0) {
    QStringList args{"--reuid=nobody", "--regid=" + group};
    args << (groups.isEmpty() ? QStringLiteral("--clear-groups") : "--groups=" + groups);
    args << QStringLiteral(KELVO_PORT_OPEN_PROBE) << device;
    p.start(QStringLiteral("setpriv"), args);
  } else {
    p.start(QStringLiteral(KELVO_PORT_OPEN_PROBE), {device});
  }
  if (!p.waitForFinished(20000)) return {};
  return {p.exitCode(), p.readAllStandardOutput().toStdString()};
}

class PortAccess : public testing::Test {
 protected:
  void SetUp() override {
    const QByteArray path = pty_.SlavePath().toLocal8Bit();
    if (::geteuid() == 0) {
      // A serial device as Debian makes it: root:dialout, 0660.
      group* dialout = ::getgrnam("dialout");
      ASSERT_NE(dialout, nullptr) << "no group dialout on this system";
      ASSERT_EQ(::chown(path.constData(), 0, dialout->gr_gid), 0);
      ASSERT_EQ(::chmod(path.constData(), 0660), 0);
      group_ = "dialout";
    } else {
      // Our own device made unreadable for us.
      ASSERT_EQ(::chmod(path.constData(), 0), 0);
      struct stat st {};
      ASSERT_EQ(::stat(path.constData(), &st), 0);
      group_ = ::getgrgid(st.st_gid)->gr_name;
    }
  }
  PtyPair pty_;
  std::string group_;
};

TEST_F(PortAccess, AUserOutsideTheDevicesGroupIsToldHowToJoinIt) {
  const ProbeResult r = Probe(pty_.SlavePath(), {});
  ASSERT_EQ(r.exitCode, 1) << r.output;
  const std::string device = pty_.SlavePath().toStdString();
  const std::string user = ::geteuid() == 0 ? "nobody" : "";
  const std::string expectedStart =
      "Unable to open com port (win error code: 13)\n"
      "Brak uprawnień do portu " +
      device + " (grupa " + group_ + ")";
  EXPECT_EQ(r.output.substr(0, expectedStart.size()), expectedStart) << r.output;
  if (::geteuid() == 0) {
    EXPECT_NE(r.output.find("„sudo usermod -aG dialout nobody”, potem wyloguj się i zaloguj "
                            "ponownie."),
              std::string::npos)
        << r.output;
  }
  EXPECT_EQ(r.output.find('\n'), r.output.rfind('\n')) << "exactly two lines: " << r.output;
}

TEST_F(PortAccess, AMemberOfTheGroupOpensThePort) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the probe as another user";
  const ProbeResult r = Probe(pty_.SlavePath(), QStringLiteral("dialout"));
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output, "opened");
}

// nobody's own group is nogroup; a session that runs without it (as one
// started before the user joined) is told to log in again, not to join.
TEST_F(PortAccess, AUserAlreadyInTheGroupIsToldToLogInAgain) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the probe as another user";
  group* nogroup = ::getgrnam("nogroup");
  ASSERT_NE(nogroup, nullptr);
  const QByteArray path = pty_.SlavePath().toLocal8Bit();
  ASSERT_EQ(::chown(path.constData(), 0, nogroup->gr_gid), 0);
  const ProbeResult r = Probe(pty_.SlavePath(), {}, QStringLiteral("dialout"));
  ASSERT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("Brak uprawnień do portu " + pty_.SlavePath().toStdString() +
                          " (grupa nogroup): użytkownik nobody jest już w grupie nogroup, ale "
                          "ta sesja zaczęła się wcześniej; wyloguj się i zaloguj ponownie."),
            std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("usermod"), std::string::npos) << r.output;
}

TEST(PortAccessHint, ADeviceOfGroupRootSendsTheUserToTheAdministrator) {
  // A device of group root names no group to join.
  const std::string hint = kelvo::PermissionHint("/dev/null");
  EXPECT_EQ(hint.find("usermod"), std::string::npos) << hint;
  EXPECT_NE(hint.find("administratora"), std::string::npos) << hint;
}

// Every error number a device can give on opening gets one Polish line that
// names the device: the usual ones say what they mean and what to do.
TEST(PortAccessHint, EveryOpenErrorGetsOnePolishLineNamingTheDevice) {
  const std::string device = "/dev/ttyUSB7";
  struct Case {
    int code;
    const char* says;
  };
  for (const Case& c : {Case{ENOENT, "Brak urządzenia /dev/ttyUSB7: podłącz przejściówkę"},
                        Case{ENODEV, "Brak urządzenia"}, Case{ENXIO, "Brak urządzenia"},
                        Case{EBUSY, "Port /dev/ttyUSB7 jest zajęty przez inny program"},
                        Case{EIO, "Błąd urządzenia /dev/ttyUSB7: odłącz przejściówkę"},
                        Case{ENOTTY, "/dev/ttyUSB7 nie jest portem szeregowym"},
                        Case{EINVAL, "nie przyjmuje ustawień linii"},
                        Case{ENOTDIR, "Ścieżka urządzenia /dev/ttyUSB7 jest błędna"},
                        Case{EACCES, "Brak uprawnień do portu /dev/ttyUSB7"},
                        Case{EPERM, "Brak uprawnień do portu /dev/ttyUSB7"},
                        Case{EROFS, "Nie można otworzyć portu /dev/ttyUSB7: błąd systemu nr 30"}}) {
    const std::string hint = kelvo::OpenFailureHint(c.code, device);
    SCOPED_TRACE(c.code);
    EXPECT_NE(hint.find(c.says), std::string::npos) << hint;
    EXPECT_NE(hint.find(device), std::string::npos) << hint;
    EXPECT_EQ(hint.find('\n'), std::string::npos) << hint;
  }
  EXPECT_EQ(kelvo::OpenFailureHint(EACCES, "/dev/null"), kelvo::PermissionHint("/dev/null"));
}

// A process number that no process has any more: a child that has ended.
long DeadPid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

void WriteLock(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

// A lock file of the device is stale only when it names a process that has
// ended; the device's name under /dev gives the file's name.
TEST(StaleLock, IsFoundOnlyWhenItsProcessHasEnded) {
  QTemporaryDir first;
  QTemporaryDir second;
  const std::vector<std::string> folders{first.path().toStdString(), second.path().toStdString()};
  const std::string dead = std::to_string(DeadPid());
  struct Case {
    const char* what;
    std::string device;
    std::string file;  // in the second folder
    std::string text;
    bool stale;
  };
  for (const Case& c : {
           Case{"pseudo-terminal", "/dev/pts/3", "LCK..pts_3", "  " + dead + "\nkelvo\nhost\n",
                true},
           Case{"USB adapter", "/dev/ttyUSB0", "LCK..ttyUSB0", dead + "\n", true},
           Case{"running process", "/dev/ttyUSB0", "LCK..ttyUSB0",
                std::to_string(::getpid()) + "\n", false},
           Case{"no number", "/dev/ttyUSB0", "LCK..ttyUSB0", "kelvo\n", false},
           Case{"another device", "/dev/ttyUSB1", "LCK..ttyUSB0", dead + "\n", false},
       }) {
    SCOPED_TRACE(c.what);
    const std::string path = folders[1] + "/" + c.file;
    WriteLock(path, c.text);
    const auto stale = kelvo::FindStaleLock(c.device, folders);
    ASSERT_EQ(stale.has_value(), c.stale);
    if (c.stale) {
      EXPECT_EQ(stale->path, path);
      EXPECT_EQ(std::to_string(stale->pid), dead);
    }
    std::filesystem::remove(path);
  }
  // The first folder's file is the one that counts, as for the serial layer.
  WriteLock(folders[0] + "/LCK..ttyS0", std::to_string(::getpid()) + "\n");
  WriteLock(folders[1] + "/LCK..ttyS0", dead + "\n");
  EXPECT_FALSE(kelvo::FindStaleLock("/dev/ttyS0", folders).has_value());
}

// A program of root killed while it held the port leaves its lock file in
// the system's lock folder, where another user may not delete it: the port
// stays busy for that user, who is told which file to remove.
TEST_F(PortAccess, AStaleLockOfAnotherUserNamesTheFileToRemove) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to leave a lock file of another user";
  std::string name = pty_.SlavePath().toStdString().substr(5);
  std::replace(name.begin(), name.end(), '/', '_');
  // The folder the serial layer takes for both users: the first one that
  // everybody may read and write (/var/lock, or /tmp where /run/lock is
  // missing).
  std::string folder;
  for (const std::string& candidate : kelvo::LockFolders()) {
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_IWOTH) &&
        (st.st_mode & S_IROTH)) {
      folder = candidate;
      break;
    }
  }
  ASSERT_FALSE(folder.empty()) << "no lock folder everybody may write";
  const std::string lock = folder + "/LCK.." + name;
  std::filesystem::remove(lock);  // the terminal is new: any lock of its name is stale
  WriteLock(lock, std::to_string(DeadPid()) + "\nkelvo-reader\nhost\n");
  ASSERT_TRUE(std::filesystem::exists(lock)) << lock;
  const ProbeResult r = Probe(pty_.SlavePath(), QStringLiteral("dialout"));
  std::filesystem::remove(lock);
  ASSERT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("Unable to open com port (win error code: 16)\nPort " +
                          pty_.SlavePath().toStdString() + " blokuje plik " + lock),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("„sudo rm " + lock + "”"), std::string::npos) << r.output;
}

}  // namespace
