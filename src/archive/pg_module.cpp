// The module's entry point: the PostgreSQL statements and libpq's reading of
// an address.
#include "archive/pg_module.h"

#include <libpq-fe.h>

#include "common/version.h"

namespace kelvo::archive {
namespace {

// Parses without connecting or filling in defaults, so a password counts only when the text itself
// gives one.
PgAddressReading ReadAddress(const std::string& text) {
  PgAddressReading reading;
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(text.c_str(), &error);
  if (error != nullptr) {
    reading.problem = error;
    PQfreemem(error);
  }
  for (PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o)
    if (std::string_view(o->keyword) == "password" && o->val != nullptr && o->val[0] != '\0')
      reading.password = true;
  // Out of memory, libpq may return null without a message: readable is then false and problem
  // stays empty.
  reading.readable = options != nullptr;
  if (options != nullptr) PQconninfoFree(options);
  return reading;
}

const PgModule kModule{KELVO_VERSION, &MakePgStatements, &ReadAddress};

}  // namespace
}  // namespace kelvo::archive

// C linkage keeps the name unmangled, as the loader's dlsym lookup spells it.
extern "C" const kelvo::archive::PgModule* kelvo_archive_pg_module() {
  return &kelvo::archive::kModule;
}
