#pragma once
// Menu "Plik → Ustawienia portów": which device each of COM1..COM4 stands
// for, chosen from the serial ports present (as the system describes them)
// or typed as a path, remembered in the settings. And "Plik → Folder
// raportów": where the report files go.

#include <QDialog>
#include <QString>

#include <array>
#include <functional>
#include <vector>

#include "ui/port_mapping.h"

class QComboBox;
class QLabel;
class TForm1;

class PortSettingsDialog : public QDialog {
  Q_OBJECT

 public:
  // `current`: the mapping in force; `saved`: the saved one; ports given on
  // the command line are marked, since they win over what is saved.
  PortSettingsDialog(const std::array<kelvo::ChosenPort, 4>& current, const kelvo::PortMap& saved,
                     const std::vector<kelvo::SerialPortDescription>& present,
                     QWidget* parent = nullptr);

  // The mapping to save; a port left on its default is absent.
  kelvo::PortMap Mapping() const;

  QComboBox* Combo(int index) const { return combos_[static_cast<std::size_t>(index)]; }
  QLabel* Problem() const { return problem_; }

  void accept() override;

 private:
  QString DeviceOf(int index) const;

  std::array<QComboBox*, 4> combos_{};
  QLabel* problem_ = nullptr;
};

namespace kelvo {

struct SettingsContext {
  // The ports present; the system's list unless a test gives its own.
  std::function<std::vector<SerialPortDescription>()> listPorts;
  PortMap commandLine;  // --port mappings
};

// Adds "Ustawienia portów" and "Folder raportów" to the window's menu "Plik"
// after "Ustawienia drukarki". A changed mapping of the port in use reopens it.
void AttachSettingsMenu(TForm1& form, SettingsContext context);

// "Folder raportów" chosen: the folder (created when missing) becomes the
// working directory, is saved and named in the notices. A folder that cannot
// be used is reported in the message box and changes nothing.
bool UseReportFolder(TForm1& form, const QString& dir);

// The saved-file notices name the full path of the report files in `dir`.
void ShowReportFolder(TForm1& form, const QString& dir);

// Applies a mapping to the window's serial port; when the device of the port
// in use changes, the port is closed and opened on the new device (an error
// goes to the message box) — during a reception only once it has ended.
void ApplyPortMapping(TForm1& form, const std::array<ChosenPort, 4>& choices);

}  // namespace kelvo
