// The far end of a TCP test connection, which the platform interface does
// not offer: a loopback socket that listens, or one that is only bound so
// that connecting to its port is refused.
#pragma once

#include "platform/socket.h"

#include <cstdint>

plat::socket_t tcp_loopback(bool listening, std::uint16_t& port_host);
plat::socket_t tcp_accept(plat::socket_t listener);
