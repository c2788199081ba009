#pragma once
// Where the archive is: an SQLite file (the default) or a PostgreSQL server
// named by a libpq URI. Passwords never come from the location: they are
// read by libpq from ~/.pgpass or PGPASSWORD.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_error.h"
#include "archive/location/settings_file.h"

namespace kelvo::archive {

enum class Engine { Sqlite, Postgresql };

struct Location {
  Engine engine = Engine::Sqlite;
  std::string target;  // file path, or the URI as given

  // The location as shown in messages: the path, or the URI with any
  // password masked.
  std::string Display() const;
  // The location as kept with a spooled capture, to find its archive again:
  // an SQLite file's absolute path, or the URI without any password.
  std::string Address() const;
};

// The text of a location with the password of a PostgreSQL URI (in the user
// part, up to the last '@' before the query, or a password= parameter, its
// key percent-decoded) replaced by "***"; anything else as given.
std::string MaskPassword(std::string_view location);

// A message (libpq's own error text, say) with every password the location
// carries, as written or percent-decoded, replaced by "***".
std::string MaskSecrets(std::string message, std::string_view location);

// "postgresql://..." or "postgres://..." selects the server; anything else
// is a file path. Throws ArchiveError for a URI that carries a password, and
// for the names SQLite would not take as one plain file: ":memory:" and any
// "file:" URI (a database in memory, lost at the end, or options).
Location ParseLocation(std::string_view text);

// $XDG_DATA_HOME/kelvo/archive.sqlite, else ~/.local/share/kelvo/archive.sqlite.
std::filesystem::path DefaultArchivePath();
// $XDG_STATE_HOME/kelvo/spool, else ~/.local/state/kelvo/spool.
std::filesystem::path DefaultSpoolDir();
// Where a capture goes that can be neither archived nor spooled, in the
// order tried: $XDG_RUNTIME_DIR/kelvo when that is set, then the report
// folder.
std::vector<std::filesystem::path> FallbackFolders(const std::filesystem::path& reportFolder);

// Where the archive is and where that was said.
struct ArchiveChoice {
  std::string where;   // a path or a URI, as for ParseLocation
  std::string source;  // "--archive", the settings file's path, or "default"
};

// The archive the tools and the window use: `commandLine` (--archive) when
// given, else the "archive" setting of the first settings file that has the
// key (trimmed; empty means the default), else DefaultArchivePath().
ArchiveChoice ChooseArchive(std::string_view commandLine,
                            const std::vector<std::filesystem::path>& settings = SettingsFiles());
}  // namespace kelvo::archive
