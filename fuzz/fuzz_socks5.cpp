// Any bytes as a SOCKS5 server's reply, through the parse the client reads
// with: read as the client reads (piece by piece, each time up to the length
// the bytes so far call for) it must reach the same verdict as the whole
// reply at once, never ask for less than it has or more than a reply can
// hold, and accept only a usable IPv4 relay.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/texts.h"
#include "net/socks5.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool known_text(int t) {
  return t == 0 || t == 42 || t == 43 || (t >= 44 && t <= 52) || t == core::TEXT_SOCKS_MALFORMED ||
         t == core::TEXT_SOCKS_NOT_IPV4 || t == core::TEXT_SOCKS_PORT_ZERO;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const net::socks_reply kind = static_cast<net::socks_reply>(data[0] % 3);
  const unsigned char* reply = data + 1;
  const std::size_t n = size - 1;

  // The reading loop of the client: never more than asked for.
  std::size_t have = 0;
  net::reply_verdict v = net::parse_reply(kind, reply, have);
  while (!v.complete(have)) {
    check(v.need > have && v.need <= 4 + 1 + 255 + 2);
    if (v.need > n) return 0;  // the server stopped short: a read error
    have = v.need;
    v = net::parse_reply(kind, reply, have);
  }
  check(known_text(v.text));
  check(v.need == have);

  // The whole of it at once.
  net::reply_verdict whole = net::parse_reply(kind, reply, n);
  check(whole.complete(n));
  if (v.text != 0) {
    check(whole.text == v.text && whole.need == v.need);
    return 0;
  }
  check(whole.text == (n > v.need ? core::TEXT_SOCKS_MALFORMED : 0));

  switch (kind) {
    case net::socks_reply::method:
      check(v.need == 2 && reply[0] == 5 && v.method == reply[1] && v.method != 255);
      break;
    case net::socks_reply::authentication: check(v.need == 2 && reply[1] == 0); break;
    case net::socks_reply::associate: {
      check(v.need == 10 && reply[0] == 5 && reply[1] == 0 && reply[3] == 1);
      std::uint32_t addr;
      std::uint16_t port;
      std::memcpy(&addr, reply + 4, 4);
      std::memcpy(&port, reply + 8, 2);
      check(v.relay_address == addr && v.relay_port == port && port != 0);
      break;
    }
  }
  return 0;
}
