// Loads the archive's PostgreSQL module (see pg_module.h) on first use.
#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "archive/archive_error.h"
#include "archive/pg_module.h"
#include "common/version.h"

namespace kelvo::archive {
namespace {

constexpr const char* kModuleName = "libkelvo-archive-pg.so";

struct Loaded {
  const PgModule* module = nullptr;
  std::string error;
};

// A program of the build tree (its tests, its tools run from there) uses
// the module built beside it; every other one the module where the package
// installs it. Always a full path: the library search path (which may name
// the current folder) plays no part.
const char* ModulePath() {
  std::error_code ec;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (!ec && self.starts_with(KELVO_BUILD_TREE)) return KELVO_PG_MODULE_BUILT;
  return KELVO_PG_MODULE_INSTALLED;
}

Loaded Load() {
  void* handle = ::dlopen(ModulePath(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return {nullptr, ::dlerror()};
  using Entry = const PgModule* (*)();
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, "kelvo_archive_pg_module"));
  if (entry == nullptr) return {nullptr, std::string(kModuleName) + " has no entry point"};
  const PgModule* module = entry();
  if (module == nullptr || std::string_view(module->version) != KELVO_VERSION)
    return {nullptr, std::string(kModuleName) + " is of version " +
                         (module == nullptr ? "unknown" : module->version) +
                         ", the program of version " KELVO_VERSION};
  return {module, {}};
}

}  // namespace

const PgModule& PgSupport() {
  static std::once_flag once;
  static Loaded loaded;
  std::call_once(once, [] { loaded = Load(); });
  if (loaded.module == nullptr)
    throw ArchiveError("the PostgreSQL support of the archive cannot be loaded (" + loaded.error +
                       "): reinstall the package kelvo-reader");
  return *loaded.module;
}

std::unique_ptr<Statements> OpenPgStatements(const Location& location, const OpenOptions& options) {
  return PgSupport().open(location, options);
}

}  // namespace kelvo::archive
