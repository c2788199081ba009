#pragma once
// What to tell a technician whose user may not open a serial device: the
// device, its group and how to join that group. Plain POSIX.

#include <string>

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
// PermissionHint; e.g. ENOENT:
//   "Brak urządzenia /dev/ttyUSB0: podłącz przejściówkę USB–RS-232 albo wskaż
//    inne urządzenie w Plik → Ustawienia portów."
std::string OpenFailureHint(int code, const std::string& device);

}  // namespace kelvo
