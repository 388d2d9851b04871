// A datagram handed to a program as its receiver thread takes one.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "app/program.h"
#include "net/datagram.h"
#include "net/event.h"
#include "platform/platform.h"

namespace test {

// DATAGRAM (NUL included, as the builders make it) from ADDRESS and PORT
// (the number it is in network order).
inline void arrive(app::program& p, const std::string& datagram,
                   const std::string& address = "10.0.0.9", std::uint16_t port = 1) {
  p.network().receive_datagram(datagram.data(), datagram.size(), plat::parse_dotted(address), port);
}

// The identity whose FIELDS follow "SendUserId" and its line feed, from
// ADDRESS and PORT (network order), parsed as the receiver does.
inline net::event identity_event(const std::string& fields, const std::string& address,
                                 std::uint16_t port) {
  const std::string datagram = std::string(net::SEND_USER_ID) + '\n' + fields;
  net::event e;
  if (!net::parse_event(datagram.data(), datagram.size(), plat::parse_dotted(address), port, false,
                        e))
    e.kind = net::datagram_kind::none;
  return e;
}

// That identity straight to the peer list, skipping the queue; false, and
// nothing handed on, for one the receiver drops.
inline bool identify(app::program& p, const std::string& fields, const std::string& address,
                     std::uint16_t port) {
  net::event e = identity_event(fields, address, port);
  if (e.kind != net::datagram_kind::identity) return false;
  p.handle_identity(std::move(e));
  return true;
}

}  // namespace test
