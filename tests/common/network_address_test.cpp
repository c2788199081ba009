// Network port addresses: which texts are addresses, how they are read, and
// that a user or password never shows.

#include "common/network_address.h"

#include <gtest/gtest.h>

namespace {

using kelvo::NetworkScheme;

TEST(NetworkAddress, WellFormedAddresses) {
  struct Case {
    const char* text;
    NetworkScheme scheme;
    const char* host;
    unsigned port;
  };
  const Case cases[] = {
      {"tcp://127.0.0.1:4001", NetworkScheme::Tcp, "127.0.0.1", 4001},
      {"rfc2217://moxa-3.site.example:950", NetworkScheme::Rfc2217, "moxa-3.site.example", 950},
      {"tls://panel-box:3001/", NetworkScheme::Tls, "panel-box", 3001},
      {"tcp://[::1]:65535", NetworkScheme::Tcp, "::1", 65535},
  };
  for (const Case& c : cases) {
    const auto a = kelvo::ParseNetworkAddress(c.text);
    ASSERT_TRUE(a) << c.text;
    EXPECT_EQ(a->scheme, c.scheme) << c.text;
    EXPECT_EQ(a->host, c.host) << c.text;
    EXPECT_EQ(a->port, c.port) << c.text;
    EXPECT_TRUE(kelvo::IsNetworkAddress(c.text));
  }
}

TEST(NetworkAddress, MalformedAddressesAreRefusedYetStayAddresses) {
  for (const char* text :
       {"tcp://host", "tcp://host:", "tcp://:4001", "tcp://host:0", "tcp://host:65536",
        "tcp://host:40x1", "udp://host:4001", "tls://user:secret@host:3001", "tcp://host:4001/path",
        "tcp://[::1:4001", "tcp://a:b:4001", "telnet://host:23"}) {
    EXPECT_FALSE(kelvo::ParseNetworkAddress(text)) << text;
    EXPECT_TRUE(kelvo::IsNetworkAddress(text)) << text;
  }
  for (const char* text : {"/dev/ttyUSB0", "COM1", "ttyS0", "./tcp:/x", "relative/dir"}) {
    EXPECT_FALSE(kelvo::IsNetworkAddress(text)) << text;
    EXPECT_FALSE(kelvo::ParseNetworkAddress(text)) << text;
  }
}

TEST(NetworkAddress, RedactedAddressDropsUserAndPassword) {
  EXPECT_EQ(kelvo::RedactedAddress("tls://admin:s3cret@box:3001"), "tls://…@box:3001");
  EXPECT_EQ(kelvo::RedactedAddress("tcp://box:4001"), "tcp://box:4001");
  EXPECT_EQ(kelvo::RedactedAddress("/dev/ttyUSB0"), "/dev/ttyUSB0");
}

}  // namespace
