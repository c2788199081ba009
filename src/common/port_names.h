#pragma once
// Port names of the port selector and the devices they stand for.

#include <string>
#include <string_view>

namespace kelvo {

// The device a port name stands for without a mapping: "COMn" is
// /dev/ttyS(n-1) (COM1..COM4 are /dev/ttyS0../dev/ttyS3), a path stands for
// itself, any other name is a device under /dev.
std::string DefaultDevice(std::string_view portName);

}  // namespace kelvo
