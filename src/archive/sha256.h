#pragma once
// SHA-256 of a byte sequence, as 64 lower-case hexadecimal digits.

#include <cstdint>
#include <span>
#include <string>

namespace kelvo::archive {

// libsodium's SHA-256: a small library, quick to load at a command's start
// (libcrypto's relocations alone took longer than the rest of the start).
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

}  // namespace kelvo::archive
