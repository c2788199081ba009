#pragma once
// The serial ports present on this computer, as the system describes them.

#include <vector>

#include "platform/serial_port_description.h"

namespace kelvo {

std::vector<SerialPortDescription> ListSerialPorts();

}  // namespace kelvo
