/*
 * Recognises, parses and masks addresses made of a scheme, a host and a port. IsNetworkAddress
 * looks only at the scheme's characters, so it also says yes to schemes that ParseNetworkAddress
 * does not know. ParseNetworkAddress and RedactedAddress both ask it first and can then count on
 * "://" being there. Parsing takes the whole address or none of it.
 */
#include "common/network_address.h"

#include <array>
#include <utility>

namespace kelvo {

namespace {

constexpr std::array<std::pair<std::string_view, NetworkScheme>, 3> kSchemes{{
    {"tcp", NetworkScheme::Tcp},
    {"rfc2217", NetworkScheme::Rfc2217},
    {"tls", NetworkScheme::Tls},
}};

bool HostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

bool IsNetworkAddress(std::string_view text) {
  const std::size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  for (char c : text.substr(0, sep)) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
          c == '-' || c == '.')) {
      return false;
    }
  }
  return true;
}

std::optional<NetworkAddress> ParseNetworkAddress(std::string_view text) {
  if (!IsNetworkAddress(text)) return std::nullopt;
  const std::size_t sep = text.find("://");
  const std::string_view scheme = text.substr(0, sep);
  std::string_view rest = text.substr(sep + 3);
  NetworkAddress address;
  bool known = false;
  for (const auto& [name, value] : kSchemes) {
    // The match is exact, capitals included: "TCP" passes IsNetworkAddress but is not known here.
    if (scheme == name) {
      address.scheme = value;
      known = true;
    }
  }
  if (!known) return std::nullopt;
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);  // "tcp://host:4001/"

  std::string_view host;
  std::string_view port;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
      return std::nullopt;
    }
    // In "[::1]:4001" the bracket closes at 4, so the host is the 3 characters from 1 and the port
    // starts at 6.
    host = rest.substr(1, close - 1);
    port = rest.substr(close + 2);
    if (host.empty()) return std::nullopt;
    for (char c : host) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
            c == ':' || c == '.')) {
        return std::nullopt;
      }
    }
  } else {
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (host.empty()) return std::nullopt;
    for (char c : host) {
      if (!HostCharacter(c)) return std::nullopt;  // also "user@", a path, a second ':'
    }
  }
  // Five digits reach at most 99999, so the sum below cannot overflow before the range is tested.
  // Leading zeros are taken: "04001" is 4001.
  if (port.empty() || port.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  address.host = std::string(host);
  address.port = static_cast<std::uint16_t>(value);
  return address;
}

std::string RedactedAddress(std::string_view text) {
  if (!IsNetworkAddress(text)) return std::string(text);
  const std::size_t start = text.find("://") + 3;
  const std::size_t end = text.find('/', start);
  // Without a slash `end` is npos and substr takes the whole text. The last '@' counts, so a user
  // part that holds one itself is masked up to the host.
  const std::size_t at = text.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(text);
  return std::string(text.substr(0, start)) + "…" + std::string(text.substr(at));
}

const char* SchemeName(NetworkScheme scheme) {
  switch (scheme) {
    case NetworkScheme::Rfc2217:
      return "rfc2217";
    case NetworkScheme::Tls:
      return "tls";
    // Tcp leaves the switch instead of returning, so the last return also serves a value outside
    // the enumeration.
    case NetworkScheme::Tcp:
      break;
  }
  return "tcp";
}

}  // namespace kelvo
