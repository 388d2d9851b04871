// The few things every user of libsodium here needs: the library started,
// keys as bytes, their text form, and the long-term signing key.
// Keys travel through the program as std::string of raw bytes, so that the
// layers below need no type of this library's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace crypto {

constexpr std::size_t key_bytes = 32;        // public keys, seeds, shared keys
constexpr std::size_t signature_bytes = 64;  // Ed25519, detached

// Starts libsodium once (any thread, any number of calls); false when it
// cannot run here, and then nothing is sealed or signed.
bool ready();

// URL-safe base64 without padding, as the datagrams and files carry bytes.
std::string to_base64(const std::string& bytes);
// The exact N bytes of TEXT; false for another length or a bad character.
bool from_base64(const std::string& text, std::size_t n, std::string& bytes);

// Fills N bytes from the system's cryptographic source.
std::string random_bytes(std::size_t n);
// Clears a secret in place so that the compiler cannot leave it out.
void wipe(std::string& secret);
void wipe(void* p, std::size_t n);

// An instance id made from a public key: 32 lower-case hex digits of its
// 128-bit BLAKE2b hash.
std::string instance_id_of(const std::string& public_key);

// The long-term key pair of an installation (Ed25519). It signs the
// identity and the ephemeral keys; it never decrypts anything, so the file
// that holds it cannot open traffic recorded earlier.
class signing_key {
 public:
  signing_key() = default;
  ~signing_key();
  signing_key(const signing_key&) = delete;
  signing_key& operator=(const signing_key&) = delete;
  signing_key(signing_key&& o) noexcept;
  signing_key& operator=(signing_key&& o) noexcept;

  // A new random key.
  bool generate();
  // The key made from a 32-byte SEED (what the key file holds).
  bool from_seed(const std::string& seed);
  bool valid() const { return valid_; }
  // 32 bytes; empty while not valid.
  std::string public_key() const;
  std::string seed() const;
  // The 64-byte detached signature of MESSAGE; empty while not valid.
  std::string sign(const std::string& message) const;
  void clear();

 private:
  unsigned char sk_[64] = {};
  bool valid_ = false;
};

// True when SIGNATURE (64 bytes) is PUBLIC_KEY's over MESSAGE.
bool verify(const std::string& public_key, const std::string& message,
            const std::string& signature);

}  // namespace crypto
