// Which device COM1..COM4 stand for: command line, saved mapping, default.
#include <gtest/gtest.h>

#include <ostream>

#include "ui/port_mapping.h"

namespace {

using kelvo::PortMap;
using kelvo::PortSource;
using kelvo::SerialPortDescription;

// A port without any description and with the USB flag false.
SerialPortDescription Onboard(const char* device) {
  return {device, "", "", "", false};
}
// The defaults describe a common adapter without a serial number, so a case need name only its
// device.
SerialPortDescription Usb(const char* device, const char* description = "FT232R USB UART",
                          const char* manufacturer = "FTDI", const char* serial = "") {
  return {device, description, manufacturer, serial, true};
}

// The ports the system lists, in listing order, and the devices expected for COM1 to COM4 in that
// order.
struct DefaultCase {
  const char* name;
  std::vector<SerialPortDescription> present;
  std::array<std::string, 4> expected;
};
// GoogleTest finds this by argument type and prints the case's name in place of the raw bytes of
// the struct.
void PrintTo(const DefaultCase& c, std::ostream* os) {
  *os << c.name;
}

class DefaultMapping : public testing::TestWithParam<DefaultCase> {};

TEST_P(DefaultMapping, UsbAdaptersFirstThenTheOnboardPorts) {
  EXPECT_EQ(kelvo::DefaultPortDevices(GetParam().present), GetParam().expected);
}

// Places left after the adapters are filled with ttyS0 upwards, whether or not those ports are
// listed. Numbers count as numbers: ttyUSB2 comes before ttyUSB10, and ttyACM0 before both, which
// leaves one place for ttyS0. Of five adapters the highest, ttyUSB4, gets no place. A device
// listed twice takes only one, so ttyS0 follows it directly. The case names become part of the
// test names, so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Ports, DefaultMapping,
    testing::Values(
        DefaultCase{"nothing_listed", {}, {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"}},
        DefaultCase{"onboard_only",
                    {Onboard("/dev/ttyS0"), Onboard("/dev/ttyS1")},
                    {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"}},
        DefaultCase{"one_adapter",
                    {Onboard("/dev/ttyS0"), Usb("/dev/ttyUSB0")},
                    {"/dev/ttyUSB0", "/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2"}},
        DefaultCase{"adapters_in_counting_order",
                    {Usb("/dev/ttyUSB10"), Usb("/dev/ttyUSB2"), Usb("/dev/ttyACM0")},
                    {"/dev/ttyACM0", "/dev/ttyUSB2", "/dev/ttyUSB10", "/dev/ttyS0"}},
        DefaultCase{"five_adapters",
                    {Usb("/dev/ttyUSB4"), Usb("/dev/ttyUSB3"), Usb("/dev/ttyUSB2"),
                     Usb("/dev/ttyUSB1"), Usb("/dev/ttyUSB0")},
                    {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2", "/dev/ttyUSB3"}},
        DefaultCase{"an_adapter_listed_twice",
                    {Usb("/dev/ttyUSB0"), Usb("/dev/ttyUSB0")},
                    {"/dev/ttyUSB0", "/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2"}}),
    [](const testing::TestParamInfo<DefaultCase>& info) { return std::string(info.param.name); });

TEST(PortMapping, CommandLineWinsOverTheSavedMappingWhichWinsOverTheDefault) {
  const PortMap commandLine{{"COM1", "/dev/pts/4"}};
  const PortMap saved{{"COM1", "/dev/ttyUSB1"}, {"COM3", "/dev/ttyACM0"}};
  // The default list here is ttyUSB0, ttyS0, ttyS1, ttyS2. COM1 is taken from the command line
  // although it is saved too, and COM3 from the saved mapping. COM2 and COM4 keep their own places
  // in the default list, so COM4 is ttyS2: a default displaced by another source does not move on
  // to the next port.
  const auto ports = kelvo::ResolvePorts(commandLine, saved, {Usb("/dev/ttyUSB0")});
  EXPECT_EQ(ports[0].name, "COM1");
  EXPECT_EQ(ports[0].device, "/dev/pts/4");
  EXPECT_EQ(ports[0].source, PortSource::CommandLine);
  EXPECT_EQ(ports[1].device, "/dev/ttyS0");
  EXPECT_EQ(ports[1].source, PortSource::Default);
  EXPECT_EQ(ports[2].device, "/dev/ttyACM0");
  EXPECT_EQ(ports[2].source, PortSource::Saved);
  EXPECT_EQ(ports[3].name, "COM4");
  EXPECT_EQ(ports[3].device, "/dev/ttyS2");
}

TEST(PortMapping, MalformedEntriesOfASettingsFileAreIgnored) {
  // A hand-edited settings file: unknown names and empty devices.
  const PortMap saved{{"COM9", "/dev/ttyUSB1"}, {"COM2", ""}, {"", "/dev/x"}};
  // No entry survives: COM9 and the empty name are not ports, and COM2 with an empty device falls
  // back to its default instead of having no device.
  const auto ports = kelvo::ResolvePorts({}, saved, {});
  for (std::size_t i = 0; i < ports.size(); ++i) {
    // With no adapters the default number is the index: COM1 is ttyS0, COM4 is ttyS3.
    EXPECT_EQ(ports[i].device, "/dev/ttyS" + std::to_string(i));
    EXPECT_EQ(ports[i].source, PortSource::Default);
  }
}

TEST(PortMapping, LabelsSayWhatTheSystemKnows) {
  // The parentheses hold the manufacturer and the serial number, whichever are known, and vanish
  // when both are empty. The device path comes last in every label, so two adapters of the same
  // kind can still be told apart.
  EXPECT_EQ(kelvo::PortLabel(Usb("/dev/ttyUSB0")), "FT232R USB UART (FTDI) /dev/ttyUSB0");
  EXPECT_EQ(kelvo::PortLabel(Usb("/dev/ttyUSB1", "USB-Serial Controller", "Prolific", "A1B2")),
            "USB-Serial Controller (Prolific, nr A1B2) /dev/ttyUSB1");
  EXPECT_EQ(kelvo::PortLabel(Usb("/dev/ttyACM0", "", "", "77")), "(nr 77) /dev/ttyACM0");
  EXPECT_EQ(kelvo::PortLabel(Onboard("/dev/ttyS0")), "/dev/ttyS0");
}

}  // namespace
