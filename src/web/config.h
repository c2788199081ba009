#pragma once
// The web server's settings: /etc/kelvo/web.conf (or --config), "key = value"
// lines, '#' starting a comment line. Unknown keys and bad values are errors.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvo::web {

class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Config {
  std::string listen = "127.0.0.1:8080";  // ADDR:PORT
  std::string archive;                    // postgresql://... (no password in it)
  std::string store;                      // the web's own tables; empty: in the archive's database
  // When `archive` is a streaming replica: the primary's database, whose
  // notifications say that a change was committed (a replica delivers none).
  // A change is announced once the replica has replayed it.
  std::string primary;
  bool secureCookie = true;
  std::string trustedProxy;  // the address whose X-Forwarded-For is believed
  std::string tlsCert;
  std::string tlsKey;
  int sessionIdleMinutes = 30;
  int sessionMaxHours = 12;
  std::string reportTool;  // kelvo-report-pdf; empty: beside this program, else /usr/bin
  // A request's headers arrive within this many seconds, else it is closed (408).
  int headerTimeoutSeconds = 15;

  // The address the web's tables are in: `store`, else `archive`.
  const std::string& StoreAddress() const { return store.empty() ? archive : store; }
};

inline constexpr const char* kDefaultConfigPath = "/etc/kelvo/web.conf";

// Reads the settings from text; `origin` names it in messages. Throws ConfigError.
Config ParseConfig(std::string_view text, const std::string& origin);
// Reads the file; a missing default file gives the defaults (`mustExist` false).
Config LoadConfig(const std::filesystem::path& path, bool mustExist);

struct ListenAddress {
  std::string host;
  int port = 0;
};
// "127.0.0.1:8080", "[::1]:8080". Throws ConfigError.
ListenAddress ParseListen(std::string_view text);

}  // namespace kelvo::web
