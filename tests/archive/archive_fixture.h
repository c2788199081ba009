#pragma once
// Archives on both engines for the tests: an SQLite file in a temporary
// folder, or a fresh database on the PostgreSQL server named by PGHOST and
// friends (pg_virtualenv sets them). Without a server the PostgreSQL cases
// are skipped, except in CI (CI=true), where they fail.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "test_files.h"

extern char** environ;

namespace kelvo::archive::test {

// Runs a program with arguments (no shell); returns its exit status, or -1.
inline int Run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

inline bool ServerConfigured() {
  const char* host = std::getenv("PGHOST");
  return host != nullptr && host[0] != '\0';
}

inline bool InCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// A scratch database on the server, dropped at the end.
class ScratchDatabase {
 public:
  ScratchDatabase() {
    static std::atomic<int> counter{0};
    name_ = "kelvo_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    created_ = Run({"createdb", name_}) == 0;
  }
  ~ScratchDatabase() {
    if (created_) Run({"dropdb", "--force", name_});
  }
  bool Created() const { return created_; }
  std::string Uri() const { return "postgresql:///" + name_; }
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  bool created_ = false;
};

inline std::string EngineName(Engine engine) {
  return engine == Engine::Sqlite ? "SQLite" : "PostgreSQL";
}

class ArchiveTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::Postgresql) {
      if (!ServerConfigured()) {
        if (InCi())
          FAIL() << "CI=true but no PostgreSQL server (PGHOST unset): run under pg_virtualenv";
        GTEST_SKIP() << "no PostgreSQL server (PGHOST unset); run under pg_virtualenv";
      }
      database_ = std::make_unique<ScratchDatabase>();
      ASSERT_TRUE(database_->Created()) << "createdb failed";
      location_ = {Engine::Postgresql, database_->Uri()};
    } else {
      location_ = {Engine::Sqlite, (dir_.Path() / "archive.sqlite").string()};
    }
  }

  std::unique_ptr<Archive> Open(OpenOptions options = {}) {
    return Archive::Open(location_, options);
  }

  kelvo::test::TempDir dir_;
  std::unique_ptr<ScratchDatabase> database_;
  Location location_;
};

inline auto EngineParams() {
  return ::testing::Values(Engine::Sqlite, Engine::Postgresql);
}

inline std::string EngineParamName(const ::testing::TestParamInfo<Engine>& info) {
  return EngineName(info.param);
}

}  // namespace kelvo::archive::test

namespace kelvo::archive {
inline void PrintTo(Engine engine, std::ostream* os) {
  *os << test::EngineName(engine);
}
}  // namespace kelvo::archive
