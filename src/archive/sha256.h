#pragma once
// SHA-256 of a byte sequence, as 64 lower-case hexadecimal digits.

#include <cstdint>
#include <span>
#include <string>

namespace kelvo::archive {

// On the processor's SHA extensions where it has them.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);
// The same in plain C++ only (to compare the two).
std::string Sha256HexPortable(std::span<const std::uint8_t> bytes);

}  // namespace kelvo::archive
