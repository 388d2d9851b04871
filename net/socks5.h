// The SOCKS5 client: a UDP association through the relay of a SOCKS5 server.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/desktop.h"
#include "core/global_var.h"
#include "platform/socket.h"

namespace net {

struct socks_limits {
  int connect_ms = 5000;
  int reply_ms = 5000;
};

// Negotiates a UDP association; on success relayAddress and relayPort are
// set and CONTROL is the open control connection. Failures are reported to R.
bool negotiate_relay(core::global_var& g, core::reporter& r, plat::socket_t& control,
                     const socks_limits& limits = {});

// False once the server has closed or reset CONTROL: the association, and
// with it the relay, has ended. Anything the server sends meanwhile is read
// and dropped. Does not wait.
bool control_connection_open(plat::socket_t control);

// The server's replies, parsed from bytes alone so that the reading loop and
// the fuzzer share one parse.
enum class socks_reply { method, authentication, associate };

struct reply_verdict {
  // Length of the whole reply as far as the bytes seen tell; while it is
  // larger than what was given, read up to it and ask again.
  std::size_t need = 0;
  // Once the bytes are complete: 0 when the reply is usable, else the text
  // that reports it.
  int text = 0;
  unsigned char method = 0;         // method reply: the server's choice
  std::uint32_t relay_address = 0;  // associate reply: BND.ADDR, network order
  std::uint16_t relay_port = 0;     // associate reply: BND.PORT, network order
  bool complete(std::size_t size) const { return size >= need; }
};

// DATA is everything the server sent for this reply; bytes beyond the
// reply's own length make it malformed, since they would be taken as the
// start of the next one.
reply_verdict parse_reply(socks_reply kind, const unsigned char* data, std::size_t size);

}  // namespace net
