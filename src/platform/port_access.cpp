/*
 * Turns a failed attempt to open a serial device into one Polish line for the technician.
 * OpenFailureHint picks the text by error number; permission errors go on to PermissionHint, which
 * compares the device's group with the account database and with the groups of the running
 * process, and busy ones to FindStaleLock. Nothing is changed or kept between calls, so an answer
 * describes the system at the time of the call, not of the failed open.
 */
#include "platform/port_access.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace kelvo {

namespace {

// A uid without an account entry comes back as its decimal number, so the hint still names
// someone. The name points into `buf` and is copied by the return.
std::string UserName(uid_t uid) {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

// Looked up apart from GroupOf, because a group's member list usually leaves out users who have it
// as their primary group. The -1 of a failed lookup stands for no group.
gid_t PrimaryGroup(uid_t uid) {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    return found->pw_gid;
  }
  return static_cast<gid_t>(-1);
}

struct UnixGroup {
  bool known = false;
  std::string name;
  std::vector<std::string> members;
};

UnixGroup GroupOf(gid_t gid) {
  std::vector<char> buf(65536);
  group gr{};
  group* found = nullptr;
  UnixGroup out;
  if (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    out.known = true;
    out.name = found->gr_name;
    for (char** m = found->gr_mem; m != nullptr && *m != nullptr; ++m) out.members.emplace_back(*m);
  } else {
    out.name = std::to_string(gid);
  }
  return out;
}

// Asks the running process, not the account database: its groups were set when the session began
// and don't follow later changes. The first getgroups call only returns the count that sizes the
// buffer.
bool ProcessInGroup(gid_t gid) {
  if (::getegid() == gid) return true;
  const int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(n));
  const int got = ::getgroups(n, groups.data());
  if (got < 0) return false;
  groups.resize(static_cast<std::size_t>(got));
  return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

}  // namespace

std::string PermissionHint(const std::string& device) {
  struct stat st {};
  // stat follows symbolic links, so the group is that of the device itself, not of a link to it.
  if (::stat(device.c_str(), &st) != 0) {
    return "Brak uprawnień do portu " + device + ": poproś administratora o dostęp do niego.";
  }
  const uid_t uid = ::geteuid();
  const std::string user = UserName(uid);
  const UnixGroup grp = GroupOf(st.st_gid);
  const std::string head = "Brak uprawnień do portu " + device + " (grupa " + grp.name + ")";
  if (st.st_gid == 0 || !grp.known) {
    return head + ": poproś administratora o dostęp do niego.";
  }
  const bool listed = PrimaryGroup(uid) == st.st_gid ||
                      std::find(grp.members.begin(), grp.members.end(), user) != grp.members.end();
  // The database and the process can disagree: if jan joined dialout after logging in, `listed` is
  // true but ProcessInGroup is false, and only a new login helps.
  if (listed && !ProcessInGroup(st.st_gid)) {
    return head + ": użytkownik " + user + " jest już w grupie " + grp.name +
           ", ale ta sesja zaczęła się wcześniej; wyloguj się i zaloguj ponownie.";
  }
  return head + ": dodaj użytkownika do grupy poleceniem „sudo usermod -aG " + grp.name + " " +
         user + "”, potem wyloguj się i zaloguj ponownie.";
}

std::vector<std::string> LockFolders() {
  std::vector<std::string> folders{"/var/lock",         "/etc/locks", "/var/spool/locks",
                                   "/var/spool/uucp",   "/tmp",       "/var/tmp",
                                   "/var/lock/lockdev", "/run/lock"};
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp == '/') {
    folders.emplace_back(tmp);
  }
  return folders;
}

// The name is taken as given, links unresolved: "/dev/pts/3" is looked for as
// "/var/lock/LCK..pts_3" first.
std::optional<StaleLock> FindStaleLock(const std::string& device,
                                       const std::vector<std::string>& folders) {
  std::string name = device;
  if (name.rfind("/dev/", 0) == 0) name.erase(0, 5);
  std::replace(name.begin(), name.end(), '/', '_');
  for (const std::string& folder : folders) {
    const std::string path = folder + "/LCK.." + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    // The first lock file found is the one the serial layer uses.
    std::ifstream in(path);
    long pid = 0;
    // Without a positive decimal number at its start, the file proves nothing, so the search ends
    // instead of trying the next folder. lstat makes a symbolic link fail the regular file test
    // too.
    if (!S_ISREG(st.st_mode) || !(in >> pid) || pid <= 0) return std::nullopt;
    // Signal 0 only tests whether the process exists. EPERM means it runs under another account,
    // so ESRCH alone counts as gone.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) return std::nullopt;
    return StaleLock{path, pid};
  }
  return std::nullopt;
}

std::string OpenFailureHint(int code, const std::string& device) {
  switch (code) {
    case EACCES:
    case EPERM:
      return PermissionHint(device);
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return "Brak urządzenia " + device +
             ": podłącz przejściówkę USB–RS-232 albo wskaż inne urządzenie w Plik → Ustawienia "
             "portów.";
    case EBUSY:
    case EAGAIN:
      if (const auto stale = FindStaleLock(device)) {
        return "Port " + device + " blokuje plik " + stale->path +
               " zostawiony przez program, który już nie działa (proces " +
               std::to_string(stale->pid) + "): usuń ten plik (np. „sudo rm " + stale->path +
               "”) i spróbuj ponownie.";
      }
      return "Port " + device +
             " jest zajęty przez inny program (np. drugie okno programu, terminal): zamknij go "
             "i spróbuj ponownie.";
    case EIO:
      return "Błąd urządzenia " + device +
             ": odłącz przejściówkę, podłącz ją ponownie i spróbuj jeszcze raz.";
    case ENOTTY:
      return device +
             " nie jest portem szeregowym: wskaż właściwe urządzenie w Plik → Ustawienia portów.";
    case EINVAL:
      return "Urządzenie " + device + " nie przyjmuje ustawień linii (2400 bodów, 8N1).";
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return "Ścieżka urządzenia " + device +
             " jest błędna: wskaż urządzenie w Plik → Ustawienia portów.";
    default:
      return "Nie można otworzyć portu " + device + ": błąd systemu nr " + std::to_string(code) +
             " (" + std::strerror(code) + ").";
  }
}

}  // namespace kelvo
