#pragma once
// Where the archive is: an SQLite file (the default) or a PostgreSQL server
// named by a libpq URI. Passwords never come from the location: they are
// read by libpq from ~/.pgpass or PGPASSWORD.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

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

  // The location as shown in messages: the path, or the URI.
  std::string Display() const { return target; }
};

// "postgresql://..." or "postgres://..." selects the server; anything else
// is a file path. Throws ArchiveError for a URI that carries a password.
Location ParseLocation(std::string_view text);

// $XDG_DATA_HOME/kelvo/archive.sqlite, else ~/.local/share/kelvo/archive.sqlite.
std::filesystem::path DefaultArchivePath();
// $XDG_STATE_HOME/kelvo/spool, else ~/.local/state/kelvo/spool.
std::filesystem::path DefaultSpoolDir();

}  // namespace kelvo::archive
