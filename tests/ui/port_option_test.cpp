// The --port COMn=DEVICE option.
#include <gtest/gtest.h>

#include "ui/port_option.h"

namespace {

TEST(PortOption, ParsesWellFormedMappingsAndRefusesTheRest) {
  const struct {
    const char* text;
    bool ok;
    const char* name;
    const char* device;
  } cases[] = {
      {"COM1=/dev/ttyUSB0", true, "COM1", "/dev/ttyUSB0"},
      {"COM4=/dev/pts/7", true, "COM4", "/dev/pts/7"},
      {"COM2=a=b", true, "COM2", "a=b"},
      {"COM5=/dev/ttyS4", false, "", ""},
      {"COM0=/dev/ttyS0", false, "", ""},
      {"COM1=", false, "", ""},
      {"COM1", false, "", ""},
      {"com1=/dev/ttyS0", false, "", ""},
      {"COM12=/dev/ttyS0", false, "", ""},
      {"=/dev/ttyS0", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = kelvo::ParsePortOption(c.text);
    ASSERT_EQ(parsed.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(parsed->name, c.name);
      EXPECT_EQ(parsed->device, c.device);
    }
  }
}

TEST(PortOption, PortNamesStandForTheFirstFourSerialDevices) {
  EXPECT_EQ(kelvo::DefaultDevice("COM1"), "/dev/ttyS0");
  EXPECT_EQ(kelvo::DefaultDevice("COM4"), "/dev/ttyS3");
  EXPECT_EQ(kelvo::DefaultDevice("COM12"), "/dev/ttyS11");
  EXPECT_EQ(kelvo::DefaultDevice("/dev/ttyUSB0"), "/dev/ttyUSB0");
  EXPECT_EQ(kelvo::DefaultDevice("ttyUSB1"), "/dev/ttyUSB1");
  EXPECT_EQ(kelvo::DefaultDevice("COMx"), "/dev/COMx");
}

}  // namespace
