/*
 * Wraps libsodium so that the callers handle keys, signatures and encoded text as plain strings of
 * bytes. ready starts the library once, and key making and verifying go through it first. A
 * signing_key owns its secret in a fixed array that is wiped when the key is cleared, moved from
 * or destroyed. Failure shows as false or as an empty string, not as an exception of this code's
 * own.
 */
#include "crypto/sodium.h"

#include <sodium.h>

#include <cstring>
#include <mutex>
#include <utility>

namespace crypto {

bool ready() {
  static std::once_flag once;
  static bool ok = false;
  // Threads that arrive during the first call wait for it, then read the stored result.
  // sodium_init gives 0 on success, 1 when already started and -1 on failure.
  std::call_once(once, [] { ok = sodium_init() >= 0; });
  return ok;
}

std::string to_base64(const std::string& bytes) {
  constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The length counts a terminating zero, which the resize below cuts off: 32 bytes give 44 here
  // and 43 characters in the result.
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(&out[0], out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), variant);
  out.resize(std::strlen(out.c_str()));
  return out;
}

bool from_base64(const std::string& text, std::size_t n, std::string& bytes) {
  // The exact length first: sodium would take a longer text's head.
  if (text.size() != (n * 4 + 2) / 3) return false;
  // Decoded into a local string, so BYTES stays as it was when a check below fails.
  std::string out(n, '\0');
  std::size_t got = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(&out[0]), n, text.data(), text.size(),
                        nullptr, &got, &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
    return false;
  // Given an end pointer, sodium stops at a foreign character without reporting an error; only the
  // byte count and the end position show that the whole text was read.
  if (got != n || end != text.data() + text.size()) return false;
  // One text per value: the unused low bits of the last character are zero.
  if (to_base64(out) != text) return false;
  bytes = std::move(out);
  return true;
}

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  if (n && ready()) randombytes_buf(&out[0], n);
  return out;
}

void wipe(void* p, std::size_t n) {
  if (p && n) sodium_memzero(p, n);
}

void wipe(std::string& secret) {
  // Zeroed before clear, which sets the length to 0 but need not touch the old characters.
  if (!secret.empty()) sodium_memzero(&secret[0], secret.size());
  secret.clear();
}

std::string instance_id_of(const std::string& public_key) {
  unsigned char h[16];
  crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(public_key.data()),
                     public_key.size(), nullptr, 0);
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : h) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

signing_key::~signing_key() { clear(); }

signing_key::signing_key(signing_key&& o) noexcept { *this = std::move(o); }

signing_key& signing_key::operator=(signing_key&& o) noexcept {
  // A move onto itself must stop here: o.clear() below would wipe the very key being kept.
  if (this == &o) return *this;
  std::memcpy(sk_, o.sk_, sizeof sk_);
  valid_ = o.valid_;
  o.clear();
  return *this;
}

void signing_key::clear() {
  sodium_memzero(sk_, sizeof sk_);
  valid_ = false;
}

bool signing_key::generate() {
  // The old key goes first, so a failure leaves the object not valid rather than with its former
  // key. from_seed does the same, also for a seed of the wrong length.
  clear();
  if (!ready()) return false;
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  valid_ = crypto_sign_keypair(pk, sk_) == 0;
  return valid_;
}

bool signing_key::from_seed(const std::string& seed) {
  clear();
  if (!ready() || seed.size() != crypto_sign_SEEDBYTES) return false;
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  valid_ =
      crypto_sign_seed_keypair(pk, sk_, reinterpret_cast<const unsigned char*>(seed.data())) == 0;
  return valid_;
}

std::string signing_key::public_key() const {
  if (!valid_) return std::string();
  // libsodium keeps the public key in the secret key's second half.
  return std::string(reinterpret_cast<const char*>(sk_) + crypto_sign_SEEDBYTES,
                     crypto_sign_PUBLICKEYBYTES);
}

// The first half of the secret key is the seed, so from_seed of this result restores the same
// pair. The returned copy is the caller's to wipe.
std::string signing_key::seed() const {
  if (!valid_) return std::string();
  return std::string(reinterpret_cast<const char*>(sk_), crypto_sign_SEEDBYTES);
}

std::string signing_key::sign(const std::string& message) const {
  if (!valid_) return std::string();
  std::string sig(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(&sig[0]), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk_);
  return sig;
}

bool verify(const std::string& public_key, const std::string& message,
            const std::string& signature) {
  // The lengths are checked first because libsodium gets bare pointers and reads a fixed 32 and 64
  // bytes from them.
  if (!ready() || public_key.size() != crypto_sign_PUBLICKEYBYTES ||
      signature.size() != crypto_sign_BYTES)
    return false;
  return crypto_sign_verify_detached(
             reinterpret_cast<const unsigned char*>(signature.data()),
             reinterpret_cast<const unsigned char*>(message.data()), message.size(),
             reinterpret_cast<const unsigned char*>(public_key.data())) == 0;
}

}  // namespace crypto
