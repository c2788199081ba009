#pragma once
// A broken invariant ends the fuzz run as a crash, so libFuzzer keeps the input.

#include <cstdlib>

namespace kelvo::fuzz {

inline void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace kelvo::fuzz
