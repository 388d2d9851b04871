// Any bytes as the key file: a text that parses is the exact three-line
// form (line feeds, or carriage return and line feed; the last line's end
// may be missing) whose check is the hash of its seed, and writing the key it gave makes a file
// that parses to the same key. Any seed, written out, reads back as itself.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "crypto/key_file.h"
#include "crypto/sodium.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The first 8 bytes of BLAKE2b-256 of SEED, computed here on its own.
std::string check_of(const std::string& seed) {
  unsigned char h[32];
  crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(seed.data()), seed.size(),
                     nullptr, 0);
  return std::string(reinterpret_cast<const char*>(h), 8);
}

std::string without_cr(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

// Parsing TEXT gave KEY: TEXT must say exactly that.
void check_form(const std::string& text, const crypto::signing_key& key) {
  std::string t = without_cr(text);
  // The last line may go without its line end (or with a carriage return
  // alone): nothing the check could miss.
  if (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  const std::string head = "MervokKey 1\nseed=";
  check(t.compare(0, head.size(), head) == 0);
  const std::size_t nl = t.find('\n', head.size());
  check(nl != std::string::npos && t.compare(nl + 1, 6, "check=") == 0);
  const std::string seed_text = t.substr(head.size(), nl - head.size());
  const std::string check_text = t.substr(nl + 7);
  std::string seed, sum;
  check(crypto::from_base64(seed_text, crypto::key_bytes, seed) && seed == key.seed());
  check(crypto::from_base64(check_text, 8, sum) && sum == check_of(seed));
}

void check_round_trip(const crypto::signing_key& key) {
  const std::string text = crypto::key_file_text(key);
  crypto::signing_key again;
  check(crypto::parse_key_file(text, again));
  check(again.valid() && again.seed() == key.seed() && again.public_key() == key.public_key());
  check(crypto::key_file_text(again) == text);
  check(text.back() == '\n' && text.find('\r') == std::string::npos);
  check_form(text, again);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!crypto::ready()) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  crypto::signing_key key;
  if (crypto::parse_key_file(text, key)) {
    check(key.valid());
    check_form(text, key);
    check_round_trip(key);
  }
  if (size >= crypto::key_bytes) {
    crypto::signing_key made;
    check(made.from_seed(text.substr(0, crypto::key_bytes)));
    check_round_trip(made);
  }
  return 0;
}
