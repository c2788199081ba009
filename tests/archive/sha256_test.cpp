/*
 * Checks Sha256Hex, which takes bytes and gives lower-case hex text, on inputs from empty to a
 * million bytes.
 */
#include "archive/sha256.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelvo::archive {
namespace {

std::vector<std::uint8_t> BytesOf(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The published test vectors (FIPS 180-4 examples and the million a's).
TEST(Sha256, KnownDigests) {
  // The 56-character input leaves no room in its 64-byte block for the padding and length, so it
  // needs a second block.
  const struct {
    std::string input, digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    // The input is cut in the failure message to keep the million a's out of the log.
    EXPECT_EQ(Sha256Hex(BytesOf(c.input)), c.digest) << c.input.substr(0, 60);
  }
}

}  // namespace
}  // namespace kelvo::archive
