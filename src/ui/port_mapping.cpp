/*
 * Works out a device for each of the four port names by laying sources over one another: defaults
 * first, then the saved mapping, then the command line, with the later layer winning. The defaults
 * come from the USB adapters present, sorted by DeviceBefore so that the numbers in their names
 * count by value. The remaining functions turn ports and choices into text for the window and the
 * terminal.
 */
#include "ui/port_mapping.h"

#include <algorithm>
#include <cctype>

namespace kelvo {

namespace {

// Device names in the order a technician counts them: ttyUSB2 before ttyUSB10.
bool DeviceBefore(const std::string& a, const std::string& b) {
  // Each name has its own position, because runs of digits equal in value can differ in length, as
  // in "tty007" and "tty7".
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
    const bool db = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
    if (da && db) {
      std::size_t ie = i;
      std::size_t je = j;
      while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
      while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
      // Compare the numbers by value: length without leading zeros, then digits.
      std::size_t ia = i;
      // Stops at the last digit, so that "000" still leaves "0" to compare.
      std::size_t jb = j;
      while (ia + 1 < ie && a[ia] == '0') ++ia;
      while (jb + 1 < je && b[jb] == '0') ++jb;
      // More significant digits mean a larger number: 2 has one and 10 has two, so ttyUSB2 comes
      // first. Nothing is converted to an integer, so a long run of digits cannot overflow.
      if (ie - ia != je - jb) return ie - ia < je - jb;
      const int c = a.compare(ia, ie - ia, b, jb, je - jb);
      if (c != 0) return c < 0;
      i = ie;
      j = je;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  // One name is used up here; the one with less left comes first, "ttyUSB" before "ttyUSB0". Two
  // names with nothing left are equivalent, as a strict ordering for std::sort requires.
  return a.size() - i < b.size() - j;
}

int PortIndex(const std::string& name) {
  for (std::size_t i = 0; i < kPortNames.size(); ++i) {
    if (name == kPortNames[i]) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

std::array<std::string, 4> DefaultPortDevices(const std::vector<SerialPortDescription>& present) {
  std::vector<std::string> adapters;
  for (const SerialPortDescription& port : present) {
    if (port.usb && !port.device.empty()) adapters.push_back(port.device);
  }
  std::sort(adapters.begin(), adapters.end(), DeviceBefore);
  adapters.erase(std::unique(adapters.begin(), adapters.end()), adapters.end());
  std::array<std::string, 4> devices;
  std::size_t onboard = 0;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    // The onboard number counts separately from i: with two adapters COM3 gets /dev/ttyS0 and COM4
    // /dev/ttyS1. Adapters beyond the fourth get no name, and the ttyS devices are not looked up
    // in `present`.
    devices[i] = i < adapters.size() ? adapters[i] : "/dev/ttyS" + std::to_string(onboard++);
  }
  return devices;
}

std::array<ChosenPort, 4> ResolvePorts(const PortMap& commandLine, const PortMap& saved,
                                       const std::vector<SerialPortDescription>& present) {
  const std::array<std::string, 4> defaults = DefaultPortDevices(present);
  std::array<ChosenPort, 4> choices;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    choices[i] = {kPortNames[i], defaults[i], PortSource::Default};
  }
  auto apply = [&](const PortMap& map, PortSource source) {
    for (const auto& [name, device] : map) {
      const int index = PortIndex(name);
      if (index < 0 || device.empty()) continue;
      // Device and source change together, so the source always tells which layer supplied the
      // device.
      choices[static_cast<std::size_t>(index)].device = device;
      choices[static_cast<std::size_t>(index)].source = source;
    }
  };
  // The order sets the precedence: the command line is applied last and overwrites a saved entry
  // for the same name.
  apply(saved, PortSource::Saved);
  apply(commandLine, PortSource::CommandLine);
  return choices;
}

std::string PortLabel(const SerialPortDescription& port) {
  std::string details = port.manufacturer;
  if (!port.serialNumber.empty()) {
    if (!details.empty()) details += ", ";
    details += "nr " + port.serialNumber;
  }
  std::string label = port.description;
  // Puts a space only between parts, so a port with no description and no details gives just its
  // device.
  auto add = [&label](const std::string& part) {
    if (part.empty()) return;
    if (!label.empty()) label += ' ';
    label += part;
  };
  if (!details.empty()) add("(" + details + ")");
  add(port.device);
  return label;
}

const char* PortSourceText(PortSource source) {
  switch (source) {
    case PortSource::CommandLine:
      return "wiersz poleceń (--port)";
    case PortSource::Saved:
      return "zapisane ustawienie";
    case PortSource::Default:
      break;
  }
  return "domyślnie";
}

std::string FormatPortList(const std::vector<SerialPortDescription>& present,
                           const std::array<ChosenPort, 4>& choices) {
  std::string out = "Serial ports present:\n";
  if (present.empty()) out += "  (none found)\n";
  for (const SerialPortDescription& port : present) out += "  " + PortLabel(port) + "\n";
  out += "Port selector:\n";
  for (const ChosenPort& c : choices) {
    const char* source = c.source == PortSource::CommandLine ? "--port"
                         : c.source == PortSource::Saved     ? "saved setting"
                                                             : "default";
    out += "  " + c.name + " = " + c.device + "  (" + source + ")\n";
  }
  return out;
}

}  // namespace kelvo
