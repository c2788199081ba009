/*
 * Works out a device path from the port name's text alone, without touching the device.
 */
#include "common/port_names.h"

#include <charconv>

namespace kelvo {

std::string DefaultDevice(std::string_view portName) {
  if (portName.substr(0, 3) == "COM" && portName.size() > 3) {
    int n = 0;
    const char* first = portName.data() + 3;
    const char* last = portName.data() + portName.size();
    const auto [end, error] = std::from_chars(first, last, n);
    // Digits must fill the rest: COM3 gives /dev/ttyS2, while COM0 and COM3x become /dev/COM0 and
    // /dev/COM3x.
    if (error == std::errc() && end == last && n >= 1) {
      return "/dev/ttyS" + std::to_string(n - 1);
    }
  }
  if (!portName.empty() && portName.front() == '/') return std::string(portName);
  return "/dev/" + std::string(portName);
}

}  // namespace kelvo
