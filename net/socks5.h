// The SOCKS5 client: a UDP association through the relay of a SOCKS5 server.
#pragma once

#include "core/global_var.h"
#include "platform/socket.h"

namespace net {

struct socks_limits {
  int connect_ms = 5000;
  int reply_ms = 5000;
};

// Negotiates a UDP association; on success relayAddress and relayPort are
// set and CONTROL is the open control connection. Failures are reported.
bool negotiate_relay(core::global_var& g, plat::socket_t& control, const socks_limits& limits = {});

}  // namespace net
