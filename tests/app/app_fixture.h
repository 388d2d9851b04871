// A program on loopback with a recording desktop: Hosts is 127.0.0.1, never
// empty (no broadcasts).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/program.h"
#include "arrive.h"
#include "fake_desktop.h"
#include "net/datagram.h"
#include "platform/platform.h"
#include "platform/socket.h"
#include "platform/temp_dir.h"
#include "udp_probe.h"
#include "wait_until.h"

namespace test {

// A port free for UDP and for TCP: the program takes both with one number,
// and a busy machine's outgoing TCP connections use the same range.
inline std::uint16_t free_port() {
  plat::socket_startup();
  for (int tries = 0;; ++tries) {
    int err = 0;
    plat::socket_t s = plat::udp_create(err);
    plat::udp_bind(s, 0, err);
    const std::uint16_t p = plat::local_port(s);
    plat::socket_close(s);
    plat::socket_t t = plat::tcp_listen(p, 1, err);
    if (t == plat::no_socket && tries < 50) continue;
    if (t != plat::no_socket) plat::socket_close(t);
    return p;
  }
}

template <class Desk = fake_desktop>
struct program_fixture : ::testing::Test {
  Desk d;
  app::program p{d};
  core::global_var& g = p.settings();
  temp_dir dir;

  void SetUp() override {
    g.Port = free_port();
    g.clientVersion = "Mervok v2.3";
    g.UserName = "bob";
    g.activeUserName = "bob";
    g.osDescription = "OS";
    g.programDir = dir.path() + plat::path_separator();
    g.Hosts.add(std::make_unique<core::ip_addr_list>(core::ip_addr_list{"127.0.0.1", 0}));
  }
  void TearDown() override {
    p.shut_down();
    p.close_network();
    p.log().close();
    std::lock_guard<std::mutex> lock(d.mu);
    for (const auto& m : d.posts) app::program::discard_posted(m.msg, m.wparam, m.lparam);
  }
  bool timer_started(int id, unsigned ms) const {
    for (const auto& t : d.timers)
      if (t.id == id && t.ms == ms) return true;
    return false;
  }
  // Until at least N posts arrived from the receiver thread.
  bool wait_posts(std::size_t n) {
    return wait_until([&] {
      std::lock_guard<std::mutex> lock(d.mu);
      return d.posts.size() >= n;
    });
  }
  // A peer as its identity makes it.
  void add_peer(const std::string& name, const std::string& addr, std::uint16_t port_host) {
    test::identify(p, name + "\nOS\n0\ni\nc", addr, plat::to_net16(port_host));
  }
};

}  // namespace test
