/*
 * Lets the technician choose a device per port name and the folder for reports, and puts both into
 * effect at once. The "Plik1" menu drives it: the ports action loads the saved mapping, resolves
 * it, runs the dialog, then saves and applies what was accepted. In the dialog an empty device
 * stands for the default, and DeviceOf is the one place that turns a combo's text into a device.
 * The report folder is the process's current directory, so the code reads it back with
 * QDir::currentPath() rather than keeping a copy.
 */
#include "ui/port_settings_dialog.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <QVBoxLayout>

#include <algorithm>

#include "common/network_address.h"
#include "platform/com_port.h"
#include "platform/serial_ports.h"
#include "platform/ttimer.h"
#include "ui/Unit1.h"
#include "ui/app_settings.h"
#include "ui/error_box.h"
#include "ui/form1_design.h"
#include "ui/open_folder.h"
#include "ui/report_dir.h"
#include "ui/window_memory.h"

namespace {

QString Q(const std::string& utf8) {
  return QString::fromStdString(utf8);
}

}  // namespace

PortSettingsDialog::PortSettingsDialog(const std::array<kelvo::ChosenPort, 4>& current,
                                       const kelvo::PortMap& saved,
                                       const std::vector<kelvo::SerialPortDescription>& present,
                                       QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("PortSettings"));
  setWindowTitle(QStringLiteral("Ustawienia portów"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Urządzenie szeregowe dla każdego portu:"), this));
  auto* network =
      new QLabel(QStringLiteral("albo serwer portu w sieci: tcp://HOST:PORT, rfc2217://HOST:PORT, "
                                "tls://HOST:PORT"),
                 this);
  network->setObjectName(QStringLiteral("NetworkForms"));
  layout->addWidget(network);
  auto* grid = new QGridLayout;
  layout->addLayout(grid);
  const auto defaults = kelvo::DefaultPortDevices(present);
  for (std::size_t i = 0; i < combos_.size(); ++i) {
    const kelvo::ChosenPort& choice = current[i];
    grid->addWidget(new QLabel(Q(choice.name) + QLatin1Char(':'), this), static_cast<int>(i), 0);
    auto* combo = new QComboBox(this);
    combo->setObjectName(Q(choice.name));
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setMinimumContentsLength(40);
    // The item's data is empty on purpose: choosing it leaves the port out of Mapping(), so the
    // default is worked out anew each time instead of being fixed to the device named in this
    // text.
    combo->addItem(QStringLiteral("domyślnie: ") + Q(defaults[i]), QString());
    for (const kelvo::SerialPortDescription& port : present) {
      combo->addItem(Q(kelvo::PortLabel(port)), Q(port.device));
    }
    const auto it = saved.find(choice.name);
    if (it != saved.end() && !it->second.empty()) {
      int index = combo->findData(Q(it->second));
      if (index < 0) {
        // Saved earlier, not present now (an adapter unplugged, a terminal).
        combo->addItem(Q(it->second), Q(it->second));
        index = combo->count() - 1;
      }
      combo->setCurrentIndex(index);
    } else {
      combo->setCurrentIndex(0);
    }
    grid->addWidget(combo, static_cast<int>(i), 1);
    // The combo shows the saved mapping, but --port overrides that, so the note names the device
    // really in use.
    if (choice.source == kelvo::PortSource::CommandLine) {
      auto* note = new QLabel(
          QStringLiteral("teraz: ") + Q(choice.device) + QStringLiteral(" (--port)"), this);
      note->setObjectName(Q(choice.name) + QStringLiteral("Note"));
      grid->addWidget(note, static_cast<int>(i), 2);
    }
    combos_[i] = combo;
  }
  problem_ = new QLabel(this);
  problem_->setObjectName(QStringLiteral("Problem"));
  problem_->setStyleSheet(QStringLiteral("color: #b00000;"));
  problem_->hide();
  layout->addWidget(problem_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &PortSettingsDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &PortSettingsDialog::reject);
  layout->addWidget(buttons);
}

QString PortSettingsDialog::DeviceOf(int index) const {
  const QComboBox* combo = Combo(index);
  const QString text = combo->currentText().trimmed();
  // The combo is editable, so its text is looked up rather than its current index trusted to
  // match. A label such as "FT232R USB UART (FTDI) /dev/ttyUSB0" gives its data, "/dev/ttyUSB0";
  // text that matches no item is taken as the device itself.
  const int item = combo->findText(text);
  if (item >= 0) return combo->itemData(item).toString();
  return text;  // typed by hand
}

kelvo::PortMap PortSettingsDialog::Mapping() const {
  kelvo::PortMap map;
  for (std::size_t i = 0; i < combos_.size(); ++i) {
    const QString device = DeviceOf(static_cast<int>(i));
    // A port left out here falls back to its default in ResolvePorts, which is also what clearing
    // the field does.
    if (!device.isEmpty()) map[kelvo::kPortNames[i]] = device.toStdString();
  }
  return map;
}

// Checks the ports in order and stops at the first bad one, with the reason shown and the focus on
// its combo. The dialog closes only through QDialog::accept() at the end, so Mapping() is read
// after every entry has passed.
void PortSettingsDialog::accept() {
  for (std::size_t i = 0; i < combos_.size(); ++i) {
    const QString device = DeviceOf(static_cast<int>(i));
    if (kelvo::IsNetworkAddress(device.toStdString())) {
      if (kelvo::ParseNetworkAddress(device.toStdString())) continue;
      problem_->setText(QString::fromLatin1(kelvo::kPortNames[i]) +
                        QStringLiteral(": podaj adres tcp://HOST:PORT, rfc2217://HOST:PORT albo "
                                       "tls://HOST:PORT, bez użytkownika i hasła (podano: ") +
                        QString::fromStdString(kelvo::RedactedAddress(device.toStdString())) +
                        QLatin1Char(')'));
      problem_->show();
      Combo(static_cast<int>(i))->setFocus();
      return;
    }
    // An empty device passes, as it means the default; a bare "ttyUSB0" is refused.
    if (!device.isEmpty() && !QDir::isAbsolutePath(device)) {
      problem_->setText(QString::fromLatin1(kelvo::kPortNames[i]) +
                        QStringLiteral(": podaj pełną ścieżkę urządzenia, np. /dev/ttyUSB0 "
                                       "(podano: ") +
                        device + QLatin1Char(')'));
      problem_->show();
      Combo(static_cast<int>(i))->setFocus();
      return;
    }
  }
  QDialog::accept();
}

namespace kelvo {

void ApplyPortMapping(TForm1& form, const std::array<ChosenPort, 4>& choices) {
  TComPort* port = form.ComPort1;
  // Has to be read before MapPort changes the mapping; comparing it afterwards tells whether the
  // selected port has moved to another device.
  const QString before = port->DeviceFor(port->Port());
  for (const ChosenPort& c : choices) port->MapPort(Q(c.name), Q(c.device));
  // A closed port needs no reopening, and an open one whose device is unchanged is not
  // interrupted.
  if (!port->Connected() || port->DeviceFor(port->Port()) == before) return;
  // A reception is running: it keeps its device; the port reopens on the new
  // one when the reception ends.
  if (form.Timer1->Enabled()) return;
  // If the new device cannot be opened the error is shown, and the new mapping stays in place.
  try {
    port->Close();
    port->Open();
  } catch (const EComPort& e) {
    ShowErrorBox(&form, QString::fromStdString(e.what()));
  }
}

void ShowReportFolder(TForm1& form, const QString& dir) {
  for (std::string_view name : kSavedNoticeLabels) {
    const auto design = std::find_if(kForm1Labels.begin(), kForm1Labels.end(),
                                     [&](const ControlDesign& d) { return d.name == name; });
    auto* label = form.centralWidget()->findChild<QLabel*>(
        QString::fromLatin1(name.data(), static_cast<int>(name.size())));
    if (design == kForm1Labels.end() || label == nullptr) continue;
    // Built from the caption in the design, not from the label's present text, so a second change
    // of folder replaces the first instead of adding to it.
    const QString text = Q(NoticeWithFolder(design->caption, dir.toStdString()));
    label->setText(text);
    label->setAccessibleName(text);
    // One line across the window; the whole path in the tooltip.
    label->setToolTip(text);
  }
}

void AttachSettingsMenu(TForm1& form, SettingsContext context) {
  // Filled in before the lambda below copies the context; a caller can supply its own list of
  // ports instead.
  if (!context.listPorts) context.listPorts = ListSerialPorts;
  auto* plik = form.findChild<QMenu*>(QStringLiteral("Plik1"));
  if (plik == nullptr) return;

  auto* ports = new QAction(QStringLiteral("Ustawienia &portów"), plik);
  ports->setObjectName(QStringLiteral("UstawieniaPortow1"));
  plik->insertAction(form.Drukuj1, ports);
  // Settings and ports are read at each click, so an adapter plugged in since the last time is
  // offered. The form is the connection's context object, so the lambda, which holds a reference
  // to it, is not called once the form is destroyed.
  QObject::connect(ports, &QAction::triggered, &form, [&form, context] {
    QSettings settings;
    const PortMap saved = LoadSavedPorts(settings);
    const auto present = context.listPorts();
    PortSettingsDialog dialog(ResolvePorts(context.commandLine, saved, present), saved, present,
                              &form);
    RememberWindow(&dialog, QStringLiteral("ports"));
    // Cancelling leaves both the settings and the open port as they were.
    if (dialog.exec() != QDialog::Accepted) return;
    const PortMap mapping = dialog.Mapping();
    SavePorts(settings, mapping);
    // The command line is laid over the new mapping again: a port given with --port keeps that
    // device for this run, although the choice made here is saved.
    ApplyPortMapping(form, ResolvePorts(context.commandLine, mapping, present));
  });

  auto* folder = new QAction(QStringLiteral("&Folder raportów"), plik);
  folder->setObjectName(QStringLiteral("FolderRaportow1"));
  plik->insertAction(form.Drukuj1, folder);
  QObject::connect(folder, &QAction::triggered, &form, [&form] {
    const QString dir = QFileDialog::getExistingDirectory(&form, QStringLiteral("Folder raportów"),
                                                          QDir::currentPath());
    // The path is empty when the folder chooser was cancelled.
    if (!dir.isEmpty()) UseReportFolder(form, dir);
  });

  // The folder the notices name, in the desktop's file manager.
  auto* open = new QAction(QStringLiteral("&Otwórz folder raportów"), plik);
  open->setObjectName(QStringLiteral("OtworzFolderRaportow1"));
  // Each of the three actions is inserted directly before Drukuj1, so they appear in the order in
  // which they are added.
  plik->insertAction(form.Drukuj1, open);
  QObject::connect(open, &QAction::triggered, &form, [&form] {
    if (const auto error = OpenFolder(QDir::currentPath())) ShowErrorBox(&form, *error);
  });
}

bool UseReportFolder(TForm1& form, const QString& dir) {
  // The path is made absolute while the old current directory still applies. On an error the
  // function returns before anything is saved, so the setting and the notices keep naming the
  // previous folder.
  if (const auto error = EnterReportDir(QDir(dir).absolutePath().toStdString())) {
    ShowErrorBox(&form, Q(*error));
    return false;
  }
  QSettings settings;
  SaveReportDir(settings, QDir::currentPath());
  ShowReportFolder(form, QDir::currentPath());
  return true;
}

}  // namespace kelvo
