/*
 * Decides which archive to use and checks that its name is acceptable. ChooseArchive picks the
 * text from the command line, the settings files or the default path, and reports where it came
 * from. ParseLocation then sorts that text into a PostgreSQL URI or an SQLite file, throwing
 * ArchiveError for a name it refuses. URIs with a password are refused, and MaskPassword hides the
 * secret in whatever is displayed.
 */
#include "archive/location.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace kelvo::archive {
namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  // substr clamps the length, so a text shorter than the prefix just compares unequal.
  return text.substr(0, prefix.size()) == prefix;
}

// True when the URI's user part ("user:secret@") or its query
// ("?password=...") carries a password.
bool UriHasPassword(std::string_view uri) {
  // The caller must have matched IsPostgresUri first: "://" is taken as found, and 3 is its
  // length.
  const std::size_t scheme = uri.find("://");
  std::string_view rest = uri.substr(scheme + 3);
  const std::size_t authorityEnd = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, authorityEnd);
  // Only a colon before the '@' marks a password. In "ann:x@host:5432" the user part is "ann:x",
  // which has one; in "ann@host:5432" the colon belongs to the port.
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
  // A value that is unset, empty or relative is ignored in favour of the home folder, so the
  // result does not depend on the working directory.
  if (value != nullptr && value[0] == '/') return value;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr && home[0] != '\0' ? home : "/") / fallback;
}

bool IsPostgresUri(std::string_view text) {
  return StartsWith(text, "postgresql://") || StartsWith(text, "postgres://");
}

}  // namespace

std::string Location::Display() const {
  return MaskPassword(target);
}

std::string MaskPassword(std::string_view text) {
  std::string masked(text);
  if (!IsPostgresUri(text)) return masked;
  const std::size_t scheme = masked.find("://") + 3;
  const std::size_t authorityEnd = masked.find_first_of("/?", scheme);
  // Searching backwards from the end of the authority keeps an '@' in the path or query from being
  // taken for the end of the user part.
  const std::size_t at =
      masked.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd);
  if (at != std::string::npos && at >= scheme) {
    const std::size_t colon = masked.find(':', scheme);
    // Replaces what lies between the colon and the '@', so "ann:x@host" becomes "ann:***@host".
    // The length may change, which is why the query is located only afterwards.
    if (colon != std::string::npos && colon < at) masked.replace(colon + 1, at - colon - 1, "***");
  }
  const std::size_t query = masked.find('?');
  if (query == std::string::npos) return masked;
  std::size_t start = query + 1;
  // start may equal the size, when the query is empty or ends in '&'; compare accepts that
  // position but would throw for one beyond it.
  while (start <= masked.size()) {
    std::size_t end = masked.find('&', start);
    if (end == std::string::npos) end = masked.size();
    if (masked.compare(start, 9, "password=") == 0) {
      masked.replace(start + 9, end - start - 9, "***");
      // The old end no longer fits after the replacement: the parameter is now 9 characters of
      // "password=" plus 3 stars, 12 in all.
      end = start + 12;
    }
    start = end + 1;
  }
  return masked;
}

Location ParseLocation(std::string_view text) {
  if (IsPostgresUri(text)) {
    // The message quotes the masked form, so the refused password does not reach a log or the
    // screen.
    if (UriHasPassword(text))
      throw ArchiveError("the archive URI " + MaskPassword(text) +
                         " must not carry a password: put it in ~/.pgpass or PGPASSWORD");
    return {Engine::Postgresql, std::string(text)};
  }
  if (text.empty()) throw ArchiveError("no archive file named");
  // SQLite takes ":memory:" and "file:" names (in any letter case) as a
  // database kept in memory or as a URI with options (mode=memory, a vfs,
  // another file than the one shown): an archive must be one plain file
  // that outlives the program.
  if (text == ":memory:")
    throw ArchiveError(
        "the archive \":memory:\" would be kept in memory and lost when the "
        "program ends: name an archive file");
  if (text.size() >= 5 && std::tolower(static_cast<unsigned char>(text[0])) == 'f' &&
      std::tolower(static_cast<unsigned char>(text[1])) == 'i' &&
      std::tolower(static_cast<unsigned char>(text[2])) == 'l' &&
      std::tolower(static_cast<unsigned char>(text[3])) == 'e' && text[4] == ':')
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

ArchiveChoice ChooseArchive(std::string_view commandLine,
                            const std::vector<std::filesystem::path>& settings) {
  // The second member names the source of the choice: the option, the settings file's path or
  // "default".
  if (!commandLine.empty()) return {std::string(commandLine), "--archive"};
  for (const std::filesystem::path& file : settings) {
    const std::optional<std::string> value = ReadIniSetting(file, "archive");
    if (!value) continue;
    // The first file with the key decides, as QSettings' fallbacks do; an
    // empty value means the default, as for the window.
    std::string_view where = *value;
    where.remove_prefix(std::min(where.size(), where.find_first_not_of(" \t\n\r\v\f")));
    where.remove_suffix(where.size() - (where.find_last_not_of(" \t\n\r\v\f") + 1));
    if (!where.empty()) return {std::string(where), file.string()};
    break;
  }
  return {DefaultArchivePath().string(), "default"};
}

}  // namespace kelvo::archive
