#pragma once
// The pages' one style sheet and one script, built into the program.

#include <string_view>

#include "web/http.h"

namespace kelvo::web {

// The file as an answer; 404 for a name not among them.
Response StaticFile(std::string_view name);

}  // namespace kelvo::web
