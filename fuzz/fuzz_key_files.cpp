// The two files of the keys: any text as the key file and as the known-peers
// list. What the key file parser takes is written again and reads back the
// same key; the known-peers list keeps only lines it can write again, so its
// text reads back to itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/fingerprint.h"
#include "crypto/key_file.h"
#include "crypto/known_peers.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  crypto::signing_key key;
  if (crypto::parse_key_file(text, key)) {
    check(key.valid());
    const std::string again = crypto::key_file_text(key);
    crypto::signing_key back;
    check(crypto::parse_key_file(again, back) && back.public_key() == key.public_key());
    // Only the line ends may differ from the one form.
    std::string plain;
    for (char c : text)
      if (c != '\r') plain += c;
    if (plain.empty() || plain.back() != '\n') plain += '\n';
    check(plain == again);
  } else {
    check(!key.valid());
  }

  crypto::known_peers peers;
  peers.parse(text);
  check(peers.entries().size() <= crypto::known_peers::max_entries);
  const std::string written = peers.text();
  crypto::known_peers back;
  back.parse(written);
  check(back.text() == written && back.entries().size() == peers.entries().size());
  for (const auto& e : peers.entries()) {
    check(peers.check(e.instance, e.name, e.address, e.key) !=
          crypto::known_peers::verdict::first_use);
  }

  if (size >= 64) {
    const std::string a = text.substr(0, 32), b = text.substr(32, 32);
    const std::string n = crypto::safety_number(a, b);
    check(n.size() == 71 && n == crypto::safety_number(b, a));
  }
  return 0;
}
