// A datagram handed to a program as its receiver thread takes one.
#pragma once

#include <cstdint>
#include <string>

#include "app/program.h"
#include "net/datagram.h"
#include "platform/platform.h"

namespace test {

// DATAGRAM (NUL included, as the builders make it) from ADDRESS and PORT
// (the number it is in network order).
inline void arrive(app::program& p, const std::string& datagram,
                   const std::string& address = "10.0.0.9", std::uint16_t port = 1) {
  p.network().receive_datagram(datagram.data(), datagram.size(), plat::parse_dotted(address), port);
}

}  // namespace test
