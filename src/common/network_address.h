#pragma once
// Network serial ports: a port name may stand for a serial server on the
// network instead of a device path.
//
//   tcp://HOST:PORT      the raw bytes of the line over TCP (ser2net's plain
//                        tcp accepter, a device server in TCP server mode)
//   rfc2217://HOST:PORT  Telnet with the COM-PORT-OPTION of RFC 2217: the
//                        program sends the line settings (2400 8N1, no flow
//                        control) to the server
//   tls://HOST:PORT      the raw bytes over TLS, the server's certificate
//                        checked against the system's store or a CA file
//
// HOST is a name, an IPv4 address or an IPv6 address in brackets. An address
// never carries a user or a password: one with "user@" is refused, and is
// only ever shown without that part (RedactedAddress).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

enum class NetworkScheme { Tcp, Rfc2217, Tls };

struct NetworkAddress {
  NetworkScheme scheme = NetworkScheme::Tcp;
  std::string host;  // without brackets
  std::uint16_t port = 0;
};

// True for anything written as "SCHEME://…": it is meant as a network
// address (well formed or not), never as a device path.
bool IsNetworkAddress(std::string_view text);

// The address, or nullopt when `text` is no well-formed tcp://, rfc2217://
// or tls:// address (another scheme, a user or password, a path, a missing
// or out-of-range port, an empty host).
std::optional<NetworkAddress> ParseNetworkAddress(std::string_view text);

// `text` fit to be shown or logged: a "user:password@" part is replaced by
// "…@". Anything else is returned as it is.
std::string RedactedAddress(std::string_view text);

// "tcp", "rfc2217", "tls".
const char* SchemeName(NetworkScheme scheme);

}  // namespace kelvo
