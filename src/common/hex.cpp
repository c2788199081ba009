/*
 * Converts bytes to hexadecimal text and back with Boost, the two writers differing only in the
 * case of their digits.
 */
#include "common/hex.h"

#include <boost/algorithm/hex.hpp>

#include <iterator>

namespace kelvo {

std::string HexOf(std::span<const std::uint8_t> bytes) {
  std::string hex;
  hex.reserve(2 * bytes.size());
  boost::algorithm::hex_lower(bytes.begin(), bytes.end(), std::back_inserter(hex));
  return hex;
}

std::string UpperHexOf(std::span<const std::uint8_t> bytes) {
  std::string hex;
  hex.reserve(2 * bytes.size());
  boost::algorithm::hex(bytes.begin(), bytes.end(), std::back_inserter(hex));
  return hex;
}

std::optional<std::vector<std::uint8_t>> BytesOfHex(std::string_view hex) {
  // Boost reads capitals too; only the digits HexOf writes are taken.
  if (hex.find_first_not_of("0123456789abcdef") != std::string_view::npos) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  try {
    // An empty text passes the digit check and gives an empty vector, not nullopt, so a caller
    // that needs bytes must test for that itself, as ReadSpoolFile does.
    boost::algorithm::unhex(hex.begin(), hex.end(), std::back_inserter(bytes));
  } catch (const boost::algorithm::hex_decode_error&) {
    return std::nullopt;  // an odd number of digits
  }
  return bytes;
}

}  // namespace kelvo
