// Any bytes as the body of a file connection's frame, or as a handshake
// message. The first byte picks which. What a parser takes must come back
// the same through its builder: no length or count is trusted, and nothing
// is read past the bytes given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "transfer/channel.h"
#include "transfer/wire.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

using namespace xfer::wire;

void same(const std::string& built, const char* p, std::size_t n) {
  check(built == std::string(p, n));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // A copy of its own: the sanitizer sees any read past the end.
  const std::vector<char> copy(data + 1, data + size);
  const char* p = copy.data();
  const std::size_t n = copy.size();
  std::string b;
  switch (data[0] % 12) {
    case 0: {
      offer_head h;
      if (parse_offer(p, n, h)) {
        build_offer(h, b);
        same(b, p, n);
      }
      break;
    }
    case 1: {
      std::vector<xfer::entry> v;
      if (parse_entries(p, n, v)) {
        xfer::manifest m;
        m.entries = v;
        check(build_entries(m, 0, n, b) == v.size());
        same(b, p, n);
      }
      break;
    }
    case 2: {
      answer a;
      if (parse_answer(p, n, a)) {
        build_answer(a, b);
        same(b, p, n);
      }
      break;
    }
    case 3: {
      std::string id;
      std::uint8_t r;
      if (parse_decline(p, n, id, r)) {
        build_decline(id, r, b);
        same(b, p, n);
      }
      if (parse_withdraw(p, n, id)) {
        build_withdraw(id, b);
        same(b, p, n);
      }
      break;
    }
    case 4: {
      std::string id;
      std::vector<want> w;
      if (parse_get(p, n, id, w)) {
        check(w.size() <= xfer::max_entries);
        build_get(id, w, b);
        same(b, p, n);
      }
      break;
    }
    case 5: {
      want w;
      std::uint32_t i;
      if (parse_file(p, n, w)) {
        build_file(w, b);
        same(b, p, n);
      }
      if (parse_file_end(p, n, i)) {
        build_file_end(i, b);
        same(b, p, n);
      }
      break;
    }
    case 6: {
      cancel c;
      if (parse_cancel(p, n, c)) {
        build_cancel(c, b);
        same(b, p, n);
      }
      break;
    }
    case 7: {
      std::uint32_t c, f;
      if (parse_result(p, n, c, f)) {
        build_result(c, f, b);
        same(b, p, n);
      }
      break;
    }
    case 8:
    case 9: {
      // The server's reading of a hello: its verdict on the magic as bytes
      // arrive agrees with the whole message's.
      xfer::client_hello h;
      const bool ok = xfer::parse_client_hello(p, n, h);
      const std::size_t k = xfer::magic_prefix(p, n);
      check(k <= xfer::file_magic_bytes && k <= n);
      if (ok) {
        check(k == xfer::file_magic_bytes && n == xfer::client_hello_bytes);
        check((h.ciphers & xfer::bit_chacha) && h.eph.size() == 32 && h.key.size() == 32);
      }
      break;
    }
    default: {
      xfer::server_hello h;
      if (xfer::parse_server_hello(p, n, h)) {
        check(n == xfer::server_hello_bytes);
        check(h.c == xfer::cipher::chacha || h.c == xfer::cipher::aes);
        check(h.eph.size() == 32 && h.key.size() == 32 && h.sig.size() == 64);
      }
      break;
    }
  }
  return 0;
}
