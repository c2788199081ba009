#pragma once
// What the system tells about one serial port present: plain data, filled by
// ListSerialPorts() (serial_ports.h) and used by the port mapping rules.

#include <string>

namespace kelvo {

struct SerialPortDescription {
  std::string device;        // "/dev/ttyUSB0"
  std::string description;   // "FT232R USB UART"
  std::string manufacturer;  // "FTDI"
  std::string serialNumber;  // "A10KZP3Q"
  bool usb = false;          // a USB serial adapter (it has a USB vendor id)
};

}  // namespace kelvo
