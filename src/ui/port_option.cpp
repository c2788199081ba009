/*
 * Splits the text at its first '=', so the device itself may contain further ones.
 */
#include "ui/port_option.h"

namespace kelvo {

std::optional<PortMapping> ParsePortOption(std::string_view text) {
  const std::size_t eq = text.find('=');
  // Also refuses text without '=' and guarantees four characters in name, so name[3] exists.
  if (eq != 4) return std::nullopt;
  const std::string_view name = text.substr(0, eq);
  const std::string_view device = text.substr(eq + 1);
  if (name.substr(0, 3) != "COM" || name[3] < '1' || name[3] > '4' || device.empty()) {
    return std::nullopt;
  }
  return PortMapping{std::string(name), std::string(device)};
}

}  // namespace kelvo
