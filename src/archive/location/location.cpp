#include "archive/location/location.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>

#include "archive/pg_module.h"
#include "common/text_escape.h"

namespace kelvo::archive {
namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes decoded as libpq decodes a URI's parts (a bad one kept as is).
std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
        HexDigit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The places a URI may carry a password in, as libpq reads it: the user
// part ("user:secret@host", up to the last '@' before the query: libpq
// would take a password with a '/' in it for a host and port, but it is one
// all the same), and the values of the query's "password" keys, the keys
// percent-decoded ("pass%77ord=" is one). Each as [begin, end) of the text.
std::vector<std::pair<std::size_t, std::size_t>> PasswordSpans(std::string_view uri) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  const std::size_t scheme = uri.find("://");
  if (scheme == std::string_view::npos) return spans;
  const std::size_t start = scheme + 3;
  const std::size_t query = uri.find('?', start);
  const std::size_t at =
      uri.substr(0, query == std::string_view::npos ? uri.size() : query).rfind('@');
  if (at != std::string_view::npos && at >= start) {
    const std::size_t colon = uri.find(':', start);
    if (colon < at) spans.emplace_back(colon + 1, at);
  }
  if (query == std::string_view::npos) return spans;
  std::size_t param = query + 1;
  while (param <= uri.size()) {
    std::size_t end = uri.find('&', param);
    if (end == std::string_view::npos) end = uri.size();
    const std::size_t equals = uri.find('=', param);
    if (equals < end && PercentDecoded(uri.substr(param, equals - param)) == "password")
      spans.emplace_back(equals + 1, end);
    param = end + 1;
  }
  return spans;
}

std::filesystem::path XdgDir(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return value;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr && home[0] != '\0' ? home : "/") / fallback;
}

bool IsPostgresUri(std::string_view text) {
  return StartsWith(text, "postgresql://") || StartsWith(text, "postgres://");
}

// "file:..." in any letter case: what SQLite would read as a URI.
bool IsSqliteUri(std::string_view text) {
  return text.size() >= 5 && std::tolower(static_cast<unsigned char>(text[0])) == 'f' &&
         std::tolower(static_cast<unsigned char>(text[1])) == 'i' &&
         std::tolower(static_cast<unsigned char>(text[2])) == 'l' &&
         std::tolower(static_cast<unsigned char>(text[3])) == 'e' && text[4] == ':';
}

}  // namespace

std::string Location::Display() const {
  return MaskPassword(target);
}

std::string Location::Address() const {
  if (engine == Engine::Postgresql) return MaskPassword(target);
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(target, ec);
  return ec ? target : absolute.lexically_normal().string();
}

std::string MaskPassword(std::string_view text) {
  if (!IsPostgresUri(text)) return std::string(text);
  std::string masked;
  std::size_t from = 0;
  for (const auto& [begin, end] : PasswordSpans(text)) {
    masked.append(text.substr(from, begin - from));
    masked += "***";
    from = end;
  }
  masked.append(text.substr(from));
  return masked;
}

std::string MaskSecrets(std::string message, std::string_view location) {
  if (!IsPostgresUri(location)) return message;
  std::vector<std::string> secrets;
  for (const auto& [begin, end] : PasswordSpans(location)) {
    if (end <= begin) continue;
    const std::string raw(location.substr(begin, end - begin));
    secrets.push_back(raw);
    secrets.push_back(PercentDecoded(raw));
  }
  // Longest first: a password holding another one is masked whole.
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& secret : secrets) {
    for (std::size_t at = message.find(secret); at != std::string::npos;
         at = message.find(secret, at + 3))
      message.replace(at, secret.size(), "***");
  }
  return message;
}

Location ParseLocation(std::string_view text) {
  if (IsPostgresUri(text)) {
    const std::string shown = MaskPassword(text);
    // libpq's own reading of the address: its keys percent-decoded, its
    // errors said here (with the password masked) rather than at connection.
    const PgAddressReading reading = PgSupport().readAddress(std::string(text));
    std::string problem = MaskSecrets(reading.problem, text);
    bool password = reading.password;
    for (const auto& [begin, end] : PasswordSpans(text)) password = password || end > begin;
    if (password)
      throw ArchiveError("the archive URI " + shown +
                         " must not carry a password: put it in ~/.pgpass or PGPASSWORD");
    if (!reading.readable) {
      while (!problem.empty() && (problem.back() == '\n' || problem.back() == ' '))
        problem.pop_back();
      throw ArchiveError("the archive URI " + shown + " is no PostgreSQL address (" + problem +
                         ")");
    }
    return {Engine::Postgresql, std::string(text)};
  }
  if (text.empty()) throw ArchiveError("no archive file named");
  // The system ends a path at a NUL: another file would be opened than the
  // one written.
  if (text.find('\0') != std::string_view::npos)
    throw ArchiveError("the archive path \"" + kelvo::EscapeControls(std::string(text)) +
                       "\" has a NUL character in it, where a path ends: name the archive "
                       "file without it");
  // SQLite takes ":memory:" and "file:" names (in any letter case) as a
  // database kept in memory or as a URI with options (mode=memory, a vfs,
  // another file than the one shown): an archive must be one plain file
  // that outlives the program.
  if (text == ":memory:")
    throw ArchiveError(
        "the archive \":memory:\" would be kept in memory and lost when the "
        "program ends: name an archive file");
  if (IsSqliteUri(text))
    throw ArchiveError("the archive \"" + std::string(text) +
                       "\" is an SQLite URI (it may be kept in memory only, or open another "
                       "file than it names): name the archive file by its path (./file:… for a "
                       "file whose name begins so)");
  return {Engine::Sqlite, std::string(text)};
}

std::filesystem::path DefaultArchivePath() {
  return XdgDir("XDG_DATA_HOME", ".local/share") / "kelvo" / "archive.sqlite";
}

std::filesystem::path DefaultSpoolDir() {
  return XdgDir("XDG_STATE_HOME", ".local/state") / "kelvo" / "spool";
}

std::vector<std::filesystem::path> FallbackFolders(const std::filesystem::path& reportFolder) {
  std::vector<std::filesystem::path> folders;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime == '/')
    folders.push_back(std::filesystem::path(runtime) / "kelvo");
  folders.push_back(reportFolder);
  return folders;
}

ArchiveChoice ChooseArchive(std::string_view commandLine,
                            const std::vector<std::filesystem::path>& settings) {
  if (!commandLine.empty()) return {std::string(commandLine), "--archive"};
  for (const std::filesystem::path& file : settings) {
    const std::optional<std::string> value = ReadIniSetting(file, "archive");
    if (!value) continue;
    // The first file with the key decides, as QSettings' fallbacks do; an
    // empty value means the default, as for the window.
    std::string_view where = *value;
    where.remove_prefix(std::min(where.size(), where.find_first_not_of(" \t\n\r\v\f")));
    where.remove_suffix(where.size() - (where.find_last_not_of(" \t\n\r\v\f") + 1));
    if (where.empty()) break;
    // A relative file path is taken from the settings file's folder, not
    // from wherever the program was started (the window runs in the report
    // folder); ParseLocation refuses what is no plain path.
    const bool plainPath = !IsPostgresUri(where) && where != ":memory:" && !IsSqliteUri(where) &&
                           where.find('\0') == std::string_view::npos;
    if (plainPath && std::filesystem::path(where).is_relative())
      return {(file.parent_path() / where).lexically_normal().string(), file.string()};
    return {std::string(where), file.string()};
  }
  return {DefaultArchivePath().string(), "default"};
}

}  // namespace kelvo::archive
