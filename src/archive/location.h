#pragma once
// Where the archive is: an SQLite file (the default) or a PostgreSQL server
// named by a libpq URI. Passwords never come from the location: they are
// read by libpq from ~/.pgpass or PGPASSWORD.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::archive {

// Every failure of the archive: a message for the technician, naming the
// archive (without any password) and the cause.
class ArchiveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A request the archive turns down (a reading of another model for a panel,
// no such reading): the archive itself is fine.
class Refusal : public ArchiveError {
 public:
  using ArchiveError::ArchiveError;
};

enum class Engine { Sqlite, Postgresql };

struct Location {
  Engine engine = Engine::Sqlite;
  std::string target;  // file path, or the URI as given

  // The location as shown in messages: the path, or the URI with any
  // password masked.
  std::string Display() const;
};

// The text of a location with the password of a PostgreSQL URI (in the user
// part or a password= parameter) replaced by "***"; anything else as given.
std::string MaskPassword(std::string_view location);

// "postgresql://..." or "postgres://..." selects the server; anything else
// is a file path. Throws ArchiveError for a URI that carries a password, and
// for the names SQLite would not take as one plain file: ":memory:" and any
// "file:" URI (a database in memory, lost at the end, or options).
Location ParseLocation(std::string_view text);

// $XDG_DATA_HOME/kelvo/archive.sqlite, else ~/.local/share/kelvo/archive.sqlite.
std::filesystem::path DefaultArchivePath();
// $XDG_STATE_HOME/kelvo/spool, else ~/.local/state/kelvo/spool.
std::filesystem::path DefaultSpoolDir();

// The settings files of kelvo-reader (QSettings, organisation "KELVO",
// application "kelvo-reader"), in the order Qt looks a key up in them: the
// user's $XDG_CONFIG_HOME/KELVO/kelvo-reader.conf (else ~/.config/...), the
// user's KELVO.conf beside it, then the same two in `systemFolder`.
std::vector<std::filesystem::path> SettingsFiles(
    const std::filesystem::path& systemFolder = "/etc/xdg");

// The value of a key of the [General] section (or of no section) of an INI
// file written by QSettings, read as QSettings reads it: quoted values,
// backslash escapes, comments after an unquoted ';'. nullopt when the file
// cannot be read or has no such key; empty when the value is no single text
// (a list, binary data), as the window's QSettings reads it.
std::optional<std::string> ReadIniSetting(const std::filesystem::path& file, std::string_view key);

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
