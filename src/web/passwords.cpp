/*
 * Hashes and checks passwords, makes random tokens and compares secrets. Hashing and checking each
 * hold a Slot, which waits for a place in the one shared HashSlots and gives it back when it goes
 * out of scope, even when hashing throws. RandomToken, Sha256Hex and SameSecret take no slot.
 * InitCrypto has to succeed before the functions that use libsodium are called.
 */
#include "web/passwords.h"

#include <sodium.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "archive/sha256.h"
#include "common/hex.h"

namespace kelvo::web {
namespace {

// At most this many hashes at a time (each takes 64 MiB and most of a core).
constexpr int kHashesAtOnce = 2;

class HashSlots {
 public:
  void Acquire() {
    std::unique_lock lock(mutex_);
    free_.wait(lock, [this] { return used_ < kHashesAtOnce; });
    ++used_;
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      --used_;
    }
    free_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  int used_ = 0;
};

HashSlots& Slots() {
  static HashSlots slots;
  return slots;
}

struct Slot {
  Slot() { Slots().Acquire(); }
  ~Slot() { Slots().Release(); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
};

}  // namespace

void InitCrypto() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
}

std::string HashPassword(std::string_view password) {
  Slot slot;
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw std::runtime_error("out of memory while hashing a password");
  return out;
}

bool VerifyPassword(std::string_view hash, std::string_view password) {
  const std::string terminated(hash);
  // A text this long cannot come from HashPassword, whose buffer also holds the terminator, so it
  // is refused without waiting for a slot.
  if (terminated.size() >= crypto_pwhash_STRBYTES) return false;
  Slot slot;
  return crypto_pwhash_str_verify(terminated.c_str(), password.data(), password.size()) == 0;
}

void VerifyNobody(std::string_view password) {
  // Made once, on the first call. HashPassword gives its slot back before VerifyPassword takes
  // one, so no thread holds two here.
  static const std::string dummy = HashPassword(RandomToken());
  VerifyPassword(dummy, password);
}

std::string RandomToken() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  return HexOf(bytes);
}

std::string Sha256Hex(std::string_view text) {
  return archive::Sha256Hex(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool SameSecret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kelvo::web
