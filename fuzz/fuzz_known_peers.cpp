// Any bytes as the known-peers file: every entry kept is well formed, the
// list written out reads back as the same entries, and writing that again
// gives the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/known_peers.h"
#include "crypto/sodium.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool same(const std::vector<crypto::known_peers::entry>& a,
          const std::vector<crypto::known_peers::entry>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].key != b[i].key || a[i].instance != b[i].instance || a[i].address != b[i].address ||
        a[i].name != b[i].name)
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  crypto::known_peers list;
  list.parse(std::string(reinterpret_cast<const char*>(data), size));
  check(list.entries().size() <= crypto::known_peers::max_entries);
  for (const crypto::known_peers::entry& e : list.entries()) {
    check(e.key.size() == crypto::key_bytes);
    check(!e.address.empty() && e.address.find_first_not_of("0123456789.") == std::string::npos);
    check(e.instance.find_first_of(" \n") == std::string::npos);
  }
  const std::string text = list.text();
  crypto::known_peers again;
  again.parse(text);
  check(same(list.entries(), again.entries()));
  check(again.text() == text);
  // Whatever is remembered is found again by what it was remembered under.
  for (const crypto::known_peers::entry& e : again.entries()) {
    check(again.remembered_key(e.instance, e.name, e.address).size() == crypto::key_bytes);
    check(again.check(e.instance, e.name, e.address, e.key) !=
          crypto::known_peers::verdict::first_use);
  }
  return 0;
}
