/*
 * Hashes the span in one libsodium call into a fixed stack buffer, then has HexOf spell the
 * digest, two digits a byte.
 */
#include "archive/sha256.h"

#include <sodium.h>

#include <array>

#include "common/hex.h"

namespace kelvo::archive {

std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
  return HexOf(std::span<const std::uint8_t>(digest.data(), digest.size()));
}

}  // namespace kelvo::archive
