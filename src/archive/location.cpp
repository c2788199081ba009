#include "archive/location.h"

#include <cstdlib>

namespace kelvo::archive {
namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// True when the URI's user part ("user:secret@") or its query
// ("?password=...") carries a password.
bool UriHasPassword(std::string_view uri) {
  const std::size_t scheme = uri.find("://");
  std::string_view rest = uri.substr(scheme + 3);
  const std::size_t authorityEnd = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, authorityEnd);
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos && authority.substr(0, at).find(':') != std::string_view::npos)
    return true;
  const std::size_t query = uri.find('?');
  if (query == std::string_view::npos) return false;
  std::string_view params = uri.substr(query + 1);
  while (!params.empty()) {
    const std::size_t amp = params.find('&');
    if (StartsWith(params.substr(0, amp), "password=")) return true;
    if (amp == std::string_view::npos) break;
    params.remove_prefix(amp + 1);
  }
  return false;
}

std::filesystem::path XdgDir(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return value;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr && home[0] != '\0' ? home : "/") / fallback;
}

}  // namespace

Location ParseLocation(std::string_view text) {
  if (StartsWith(text, "postgresql://") || StartsWith(text, "postgres://")) {
    if (UriHasPassword(text))
      throw ArchiveError(
          "the archive URI must not carry a password: put it in ~/.pgpass or PGPASSWORD");
    return {Engine::Postgresql, std::string(text)};
  }
  if (text.empty()) throw ArchiveError("no archive file named");
  return {Engine::Sqlite, std::string(text)};
}

std::filesystem::path DefaultArchivePath() {
  return XdgDir("XDG_DATA_HOME", ".local/share") / "kelvo" / "archive.sqlite";
}

std::filesystem::path DefaultSpoolDir() {
  return XdgDir("XDG_STATE_HOME", ".local/state") / "kelvo" / "spool";
}

}  // namespace kelvo::archive
