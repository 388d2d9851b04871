// Two or more running programs on loopback, each with its real receiver,
// its timers run as a window's loop runs them.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/program.h"
#include "app_fixture.h"
#include "core/ids.h"
#include "net/datagram.h"
#include "net/network.h"
#include "platform/platform.h"
#include "wait_until.h"

namespace {

using test::fake_desktop;

// One running program: its own port, its receiver thread, an instance id.
struct node {
  fake_desktop d;
  app::program p{d};
  core::global_var& g = p.settings();
  test::temp_dir dir;
  std::map<int, std::uint64_t> timer_since;

  node(const std::string& name, const std::string& instance) {
    g.Port = test::free_port();
    g.clientVersion = "Mervok v2.3";
    g.UserName = g.activeUserName = name;
    g.osDescription = "OS";
    g.InstanceId = instance;
    g.ClearInput = 1;
    g.programDir = dir.path() + plat::path_separator();
    g.EnableLog = 1;
    p.log().open(g, d);
    EXPECT_TRUE(p.network().open(g));
    p.rebuild_peer_list();
    p.network().publish_view(g);
    EXPECT_TRUE(p.network().start_receiver());
  }
  ~node() {
    p.shut_down();
    p.close_network();
    p.log().close();
  }
  // What a window's loop does meanwhile: the wake-ups posted by the
  // receiver, and every timer whose period has passed.
  void pump() {
    bool woken = false, transfers = false;
    {
      std::lock_guard<std::mutex> lock(d.mu);
      for (const test::posted& m : d.posts) (m.msg == WM_TRANSFER ? transfers : woken) = true;
      d.posts.clear();
    }
    if (woken) p.handle_posted(WM_USERID, 0, 0);
    if (transfers) p.handle_posted(WM_TRANSFER, 0, 0);
    const std::uint64_t now = plat::monotonic_ms();
    std::vector<int> due;
    for (const auto& t : d.running) {
      auto since = timer_since.find(t.first);
      if (since == timer_since.end() || since->second > now) {
        timer_since[t.first] = now;
        continue;
      }
      if (now - since->second >= t.second.ms) due.push_back(t.first);
    }
    for (int id : due) {
      timer_since[id] = now;
      p.on_timer(id);
    }
    // A timer started anew counts from now.
    for (auto it = timer_since.begin(); it != timer_since.end();)
      it = d.running.count(it->first) ? std::next(it) : timer_since.erase(it);
  }
  // The identity OTHER sends, as this one's receiver takes it: the one its
  // receiver answers with, signed once, as every copy on the wire is.
  void hears(const node& other) {
    net::endpoint& ep = const_cast<node&>(other).p.network();
    ep.publish_view(other.g);
    const std::string id = ep.identity();
    p.network().receive_datagram(id.data(), id.size(), plat::parse_dotted("127.0.0.1"),
                                 plat::to_net16(other.g.Port));
    pump();
  }
  // Encryption on, with a new long-term key of this run's own.
  void with_keys() {
    crypto::signing_key key;
    EXPECT_TRUE(key.generate());
    p.keys().start(std::move(key), static_cast<long long>(plat::monotonic_ms()));
    g.Encryption = core::ENCRYPTION_WHERE_POSSIBLE;
    g.ownKey = p.keys().public_key();
    p.network().publish_view(g);
  }
  std::string log_text() {
    p.log().close();
    std::string text;
    int err = 0;
    plat::read_whole_file(g.programDir + "mervok.log", text, err);
    g.EnableLog = 1;
    p.log().open(g, d);
    return text;
  }
};

const std::string id_a = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string id_b = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

template <class Cond>
bool run_until(std::vector<node*> nodes, Cond cond, unsigned limit_ms = 15000) {
  return test::wait_until(
      [&] {
        for (node* n : nodes) n->pump();
        return cond();
      },
      limit_ms);
}

[[maybe_unused]] std::size_t count_of(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
    ++n;
  return n;
}

}  // namespace
