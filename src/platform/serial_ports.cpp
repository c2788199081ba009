/*
 * Asks Qt for the serial ports present and copies each into a plain struct, so callers handle no
 * Qt types; without ports the list is empty.
 */
#include "platform/serial_ports.h"

#include <QSerialPortInfo>

namespace kelvo {

std::vector<SerialPortDescription> ListSerialPorts() {
  std::vector<SerialPortDescription> ports;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    ports.push_back({info.systemLocation().toStdString(), info.description().toStdString(),
                     info.manufacturer().toStdString(), info.serialNumber().toStdString(),
                     info.hasVendorIdentifier()});
  }
  return ports;
}

}  // namespace kelvo
