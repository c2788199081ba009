#pragma once
// kelvo-archive run on the test's archive, of either engine, with its output
// and exit status captured. The test target defines KELVO_ARCHIVE_PROGRAM,
// the path of the built program.

#include <filesystem>
#include <string>
#include <vector>

#include "acquisition/record_store.h"
#include "archive_fixture.h"
#include "run_captured.h"
#include "test_files.h"

namespace kelvo::archive::test {

class KelvoArchiveTool : public ArchiveTest {
 protected:
  // kelvo-archive --archive <the test's archive> args...
  kelvo::test::Captured Cli(std::vector<std::string> args) {
    args.insert(args.begin(), {KELVO_ARCHIVE_PROGRAM, "--archive", location_.target});
    return kelvo::test::RunCaptured(args, dir_.Path());
  }

  // Runs SQL on the test's archive with the engine's own shell (sqlite3 or
  // psql), as someone reaching into the database would.
  kelvo::test::Captured Sql(const std::string& statement) {
    if (GetParam() == Engine::Sqlite)
      return kelvo::test::RunCaptured({"/usr/bin/sqlite3", location_.target, statement},
                                      dir_.Path());
    return kelvo::test::RunCaptured({"/usr/bin/psql", "-XAtq", "-v", "ON_ERROR_STOP=1", "-d",
                                     database_->Name(), "-c", statement},
                                    dir_.Path());
  }

  // Writes a dump file into the test's folder; returns its path.
  std::string Dump(const std::string& name, const std::vector<Byte>& bytes) {
    const std::filesystem::path path = dir_.Path() / name;
    kelvo::test::WriteBytes(path, bytes);
    return path.string();
  }
};

}  // namespace kelvo::archive::test
