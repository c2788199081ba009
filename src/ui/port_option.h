#pragma once
// The program's one command-line option, --port COMn=DEVICE, which maps a
// port name of the port selector to a device.

#include <optional>
#include <string>
#include <string_view>

#include "common/port_names.h"  // DefaultDevice

namespace kelvo {

struct PortMapping {
  std::string name;    // "COM1" .. "COM4"
  std::string device;  // e.g. "/dev/ttyUSB0"
};

// Parses "COMn=DEVICE" with n 1..4 and a non-empty device; nullopt when the
// text is malformed.
std::optional<PortMapping> ParsePortOption(std::string_view text);

}  // namespace kelvo
