#pragma once
// SHA-256 of a byte sequence, as 64 lower-case hexadecimal digits.

#include <cstdint>
#include <span>
#include <string>

namespace kelvo::archive {

std::string Sha256Hex(std::span<const std::uint8_t> bytes);

}  // namespace kelvo::archive
