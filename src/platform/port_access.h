#pragma once
// What to tell a technician whose user may not open a serial device: the
// device, its group and how to join that group. Plain POSIX.

#include <optional>
#include <string>
#include <vector>

namespace kelvo {

// One Polish line for a device that exists but may not be opened (EACCES):
//   "Brak uprawnień do portu /dev/ttyUSB0 (grupa dialout): dodaj użytkownika
//    do grupy poleceniem „sudo usermod -aG dialout jan”, potem wyloguj się
//    i zaloguj ponownie."
// A user who is already in the group but whose session started before that
// is told to log in again; a device of group root to ask the administrator.
std::string PermissionHint(const std::string& device);

// One Polish line for any error number of a device that cannot be opened:
// what it means and what to do, naming the device. EACCES and EPERM give
// PermissionHint; EBUSY with a stale lock file names the file and how to
// remove it; e.g. ENOENT:
//   "Brak urządzenia /dev/ttyUSB0: podłącz przejściówkę USB–RS-232 albo wskaż
//    inne urządzenie w Plik → Ustawienia portów."
std::string OpenFailureHint(int code, const std::string& device);

// A lock file of a serial device ("LCK..ttyUSB0", "LCK..pts_3": the device's
// name under /dev with '/' as '_') whose process no longer runs. The serial
// layer removes such a file by itself, unless it belongs to another user in a
// folder where only the owner may delete (a program of another account or
// of root that was killed): the port then stays "busy" until the file goes.
struct StaleLock {
  std::string path;
  long pid = 0;
};

// The folders searched for lock files, in the serial layer's order.
std::vector<std::string> LockFolders();

// The stale lock file of the device in the first of the folders holding a
// lock file of it; none when that file names a running process or cannot be
// read.
std::optional<StaleLock> FindStaleLock(const std::string& device,
                                       const std::vector<std::string>& folders = LockFolders());

}  // namespace kelvo
