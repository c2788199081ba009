/*
 * Turns the text of a settings file into a Config, stopping at the first line it cannot take.
 * LoadConfig reads the file whole and hands it to ParseConfig, which starts from the defaults and
 * overwrites the field that a line's key names, so a repeated key keeps its last value. Values are
 * checked as they are met, by the small parsers, while the rule that ties two keys together waits
 * until the last line is read.
 */
#include "web/config.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "archive/location/location.h"
#include "common/messages.h"
#include "common/text_trim.h"

namespace kelvo::web {
namespace {

// A line or a key or value of it without blanks about it (a line's end of
// a file written on Windows too).
std::string_view Trim(std::string_view text) {
  return Trimmed(text, " \t\r");
}

// The words are matched exactly, so "True" is refused. On failure `out` keeps what it had.
bool ParseBool(std::string_view value, bool& out) {
  if (value == "true" || value == "yes" || value == "on" || value == "1") {
    out = true;
    return true;
  }
  if (value == "false" || value == "no" || value == "off" || value == "0") {
    out = false;
    return true;
  }
  return false;
}

// The whole value must be a decimal number from `low` to `high`, both included. from_chars stops
// at the first character it cannot use, so for "30m" `end` falls short of the value's end and the
// value is refused; an empty or overflowing one sets `ec`. `out` is written only on success.
bool ParseInt(std::string_view value, int low, int high, int& out) {
  int n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size() || n < low || n > high) return false;
  out = n;
  return true;
}

// A database address as the archive takes it: postgresql:// and no password.
void CheckAddress(const std::string& value, const std::string& where) {
  archive::Location location;
  try {
    location = archive::ParseLocation(value);
  } catch (const std::exception& error) {
    // The archive's own message is kept, with the file and line put in front of it.
    throw ConfigError(where + ": " + error.what());
  }
  if (location.engine != archive::Engine::Postgresql)
    throw ConfigError(
        Tr(N_("{1}: the archive must be a PostgreSQL address (postgresql://...)"), {where}));
}

}  // namespace

Config ParseConfig(std::string_view text, const std::string& origin) {
  Config config;
  std::size_t lineNo = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a line break gives npos. The text must then be emptied by hand: end + 1
    // would wrap to 0 and the same line would be read for ever.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++lineNo;
    line = Trim(line);
    // Skipped lines are already counted, so the numbers in messages match the file. A '#' further
    // along a line belongs to the value.
    if (line.empty() || line.front() == '#') continue;
    const std::string where = origin + ":" + std::to_string(lineNo);
    // Only the first '=' divides, so an address ending in "?sslmode=require" stays whole.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos)
      throw ConfigError(Tr(N_("{1}: expected \"key = value\""), {where}));
    const std::string key(Trim(line.substr(0, eq)));
    const std::string value(Trim(line.substr(eq + 1)));
    const auto bad = [&] { return ConfigError(Tr(N_("{1}: bad value for {2}"), {where, key})); };
    if (key == "listen") {
      // Called for its exception alone: the split parts are dropped and the text is stored as
      // written.
      ParseListen(value);
      config.listen = value;
    } else if (key == "archive") {
      CheckAddress(value, where);
      config.archive = value;
    } else if (key == "store") {
      CheckAddress(value, where);
      config.store = value;
    } else if (key == "primary") {
      CheckAddress(value, where);
      config.primary = value;
    } else if (key == "secure_cookie") {
      if (!ParseBool(value, config.secureCookie)) throw bad();
    } else if (key == "trusted_proxy") {
      config.trustedProxy = value;
    } else if (key == "tls_cert") {
      config.tlsCert = value;
    } else if (key == "tls_key") {
      config.tlsKey = value;
    } else if (key == "session_idle_minutes") {
      if (!ParseInt(value, 1, 24 * 60, config.sessionIdleMinutes)) throw bad();
    } else if (key == "session_max_hours") {
      if (!ParseInt(value, 1, 24 * 30, config.sessionMaxHours)) throw bad();
    } else if (key == "header_timeout_seconds") {
      if (!ParseInt(value, 1, 300, config.headerTimeoutSeconds)) throw bad();
    } else if (key == "report_tool") {
      config.reportTool = value;
    } else {
      throw ConfigError(Tr(N_("{1}: unknown setting \"{2}\""), {where, key}));
    }
  }
  // True when just one of the two is set. It is checked after the loop because the keys may come
  // in either order; a key with an empty value counts as not given.
  if (config.tlsCert.empty() != config.tlsKey.empty())
    throw ConfigError(Tr(N_("{1}: tls_cert and tls_key go together"), {origin}));
  return config;
}

Config LoadConfig(const std::filesystem::path& path, bool mustExist) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (!mustExist) return Config{};
    throw ConfigError(Tr(N_("cannot read {1}"), {path.string()}));
  }
  std::ostringstream text;
  text << in.rdbuf();
  return ParseConfig(text.str(), path.string());
}

ListenAddress ParseListen(std::string_view text) {
  ListenAddress out;
  // The last colon divides, as an IPv6 host has colons of its own: "[::1]:8080" gives the host
  // "[::1]", stripped to "::1" below, and the port 8080.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0)
    throw ConfigError(Tr(N_("listen address \"{1}\" is not ADDR:PORT"), {std::string(text)}));
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  out.host = std::string(host);
  if (!ParseInt(text.substr(colon + 1), 0, 65535, out.port))
    throw ConfigError(Tr(N_("listen address \"{1}\" is not ADDR:PORT"), {std::string(text)}));
  return out;
}

}  // namespace kelvo::web
