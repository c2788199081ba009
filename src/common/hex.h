#pragma once
// Bytes as hexadecimal text and back: a capture's raw bytes in spool files
// and on their way to the PostgreSQL archive, SHA-256 digests, the
// percent-encoded bytes of an SQLite file's address.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

// Two lower-case hexadecimal digits a byte, e.g. {0x0A, 0xFF} -> "0aff".
std::string HexOf(std::span<const std::uint8_t> bytes);
// Two capital hexadecimal digits a byte, as percent-encoding writes them:
// {0x0A, 0xFF} -> "0AFF".
std::string UpperHexOf(std::span<const std::uint8_t> bytes);

// The bytes of a text HexOf writes; nullopt for anything else: an odd
// number of digits, upper-case digits, any other character (white space
// too).
std::optional<std::vector<std::uint8_t>> BytesOfHex(std::string_view hex);

}  // namespace kelvo
