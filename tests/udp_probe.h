// A UDP socket on loopback standing in for a peer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "platform/socket.h"

namespace test {

// A UDP socket on loopback standing in for a peer.
struct probe {
  plat::socket_t s = plat::no_socket;
  std::uint32_t addr = plat::parse_dotted("127.0.0.1");
  std::uint16_t port = 0;  // host order
  probe() {
    plat::socket_startup();
    int err = 0;
    s = plat::udp_create(err);
    EXPECT_TRUE(plat::udp_bind(s, 0, err)) << err;
    port = plat::local_port(s);
  }
  ~probe() { plat::socket_close(s); }
  std::string receive(int timeout = 2000) {
    char buf[2048];
    std::uint32_t a = 0;
    std::uint16_t p = 0;
    int n = plat::udp_receive(s, buf, sizeof buf, a, p, timeout);
    return n < 0 ? std::string("<none>") : std::string(buf, static_cast<std::size_t>(n));
  }
  void send_to(std::uint16_t port_host, const std::string& data) {
    plat::udp_send_to(s, addr, plat::to_net16(port_host), data.data(), data.size());
  }
};

}  // namespace test
