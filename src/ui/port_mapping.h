#pragma once
// Which device each port name COM1..COM4 of the port selector stands for.
//
// Per port name, the first that applies: the command line (--port), the
// mapping saved in the settings, the default. The default: the USB serial
// adapters present, in device-name order, then /dev/ttyS0, /dev/ttyS1, ...;
// COM1 takes the first of that row, COM2 the second, and so on. With no
// adapter plugged in COM1..COM4 are /dev/ttyS0../dev/ttyS3; with one,
// COM1 is the adapter and COM2..COM4 are /dev/ttyS0../dev/ttyS2.

#include <array>
#include <map>
#include <string>
#include <vector>

#include "platform/serial_port_description.h"

namespace kelvo {

inline constexpr std::array<const char*, 4> kPortNames{"COM1", "COM2", "COM3", "COM4"};

enum class PortSource { CommandLine, Saved, Default };

struct ChosenPort {
  std::string name;    // "COM1"
  std::string device;  // "/dev/ttyUSB0"
  PortSource source = PortSource::Default;
};

// Port name -> device.
using PortMap = std::map<std::string, std::string>;

// The default devices of COM1..COM4 for the ports present.
std::array<std::string, 4> DefaultPortDevices(const std::vector<SerialPortDescription>& present);

// The device of every port name; entries of `commandLine` and `saved` with an
// empty device or a name other than COM1..COM4 are ignored.
std::array<ChosenPort, 4> ResolvePorts(const PortMap& commandLine, const PortMap& saved,
                                       const std::vector<SerialPortDescription>& present);

// How a port present is named to the technician:
// "FT232R USB UART (FTDI) /dev/ttyUSB0", with "nr A10KZP3Q" when the
// adapter has a serial number; just the device when nothing more is known.
std::string PortLabel(const SerialPortDescription& port);

// "wiersz poleceń (--port)", "zapisane ustawienie", "domyślnie".
const char* PortSourceText(PortSource source);

// What kelvo-reader --list-ports prints: the ports present, then the device
// of every port name and where that mapping comes from.
std::string FormatPortList(const std::vector<SerialPortDescription>& present,
                           const std::array<ChosenPort, 4>& choices);

}  // namespace kelvo
