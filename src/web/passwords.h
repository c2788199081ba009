#pragma once
// Password hashes (Argon2id through libsodium) and the random secrets of
// sessions. Hashing is slow and takes memory on purpose: at most a few run
// at a time, the others wait.

#include <string>
#include <string_view>

namespace kelvo::web {

// Initialises libsodium; throws std::runtime_error when it cannot.
void InitCrypto();

// The Argon2id hash string of a password (interactive limits).
std::string HashPassword(std::string_view password);
// Whether the password matches the hash string.
bool VerifyPassword(std::string_view hash, std::string_view password);
// Spends the time of a verification without a user (an unknown name takes
// as long to refuse as a wrong password).
void VerifyNobody(std::string_view password);

// 32 random bytes as 64 hexadecimal digits.
std::string RandomToken();
// The SHA-256 of a text as 64 hexadecimal digits (archive::Sha256Hex).
std::string Sha256Hex(std::string_view text);
// Compares two texts in time independent of where they differ.
bool SameSecret(std::string_view a, std::string_view b);

}  // namespace kelvo::web
