#pragma once
// The PostgreSQL side of the archive is a module of its own
// (libkelvo-archive-pg.so), loaded when an archive is a postgresql://
// address and only then: a program working on an SQLite file never loads
// libpq and the libraries it brings along (TLS, Kerberos, LDAP, SASL), whose
// loading would make up most of its start.

#include <memory>
#include <string>

#include "archive/statements.h"

namespace kelvo::archive {

// libpq's reading of a connection address.
struct PgAddressReading {
  bool readable = false;  // libpq can read it
  bool password = false;  // it names a password
  std::string problem;    // libpq's complaint when it cannot (as libpq says it)
};

// What the module offers; `version` is the program version it was built
// with, and a module of another version is not used.
struct PgModule {
  const char* version;
  std::unique_ptr<Statements> (*open)(const Location& location, const OpenOptions& options);
  PgAddressReading (*readAddress)(const std::string& text);
};

// In the module: its statements.
std::unique_ptr<Statements> MakePgStatements(const Location& location, const OpenOptions& options);

// In the program: the module, loaded on first use (once per process); an
// ArchiveError saying why when it cannot be.
const PgModule& PgSupport();

}  // namespace kelvo::archive

// The module's one entry point, looked up by name.
extern "C" const kelvo::archive::PgModule* kelvo_archive_pg_module();
