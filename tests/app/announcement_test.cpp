// Announcing the own identity unasked: the pacing, the datagram and its
// targets, and a second program's receiver thread that takes it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/announcement.h"
#include "app/program.h"
#include "app_fixture.h"
#include "core/ids.h"
#include "net/datagram.h"

namespace {

using act = app::announce_pacer::action;

TEST(announce_pacer, spaces_announcements_a_second_apart) {
  struct step {
    bool is_timer;
    long long at;
    act want;
    unsigned delay;  // checked for wait
    bool waiting;    // afterwards
  };
  const std::vector<step> steps = {
      {false, 5000, act::send, 0, false},  // the first goes at once
      {true, 5001, act::none, 0, false},   // a stray timer with nothing waiting
      {false, 5300, act::wait, 700, true},
      {false, 5600, act::none, 0, true},  // rides along with the one waiting
      {true, 5950, act::wait, 50, true},  // early timer: set again for the rest
      {true, 6000, act::send, 0, false},
      {false, 6999, act::wait, 1, true},
      {true, 7000, act::send, 0, false},
      {false, 9000, act::send, 0, false},  // a quiet second later: at once again
      {false, 10000, act::send, 0, false},
  };
  app::announce_pacer pacer;
  for (const step& s : steps) {
    unsigned delay = 12345;
    act got = s.is_timer ? pacer.timer(s.at, delay) : pacer.change(s.at, delay);
    EXPECT_EQ(got, s.want) << (s.is_timer ? "timer at " : "change at ") << s.at;
    if (s.want == act::wait) {
      EXPECT_EQ(delay, s.delay) << s.at;
    }
    EXPECT_EQ(pacer.waiting(), s.waiting) << s.at;
  }
}

// A program on loopback with its endpoint open and its receiver thread
// running, as apply_settings leaves it, but with no own addresses, so that
// loopback datagrams pass its self filter.
struct live {
  test::fake_desktop d;
  app::program p{d};
  core::global_var& g = p.settings();
  std::uint16_t port = 0;
  explicit live(const std::string& name) {
    g.Port = port = test::free_port();
    g.clientVersion = "Mervok v2.3";
    g.UserName = g.activeUserName = name;
    g.UserName2 = name + "2";
    g.osDescription = "OS";
    g.Hosts.add(std::make_unique<core::ip_addr_list>(
        core::ip_addr_list{"127.0.0.1", plat::parse_dotted("127.0.0.1")}));
    EXPECT_TRUE(p.network().open(g));
    p.rebuild_peer_list();
    p.network().publish_view(g);
    EXPECT_TRUE(p.network().start_receiver());
  }
  ~live() {
    p.shut_down();
    p.close_network();
    std::lock_guard<std::mutex> lock(d.mu);
    for (const auto& m : d.posts) app::program::discard_posted(m.msg, m.wparam, m.lparam);
  }
  // Hands what the receiver posted to the handlers, as a window thread does.
  std::size_t pump() {
    std::vector<test::posted> got;
    {
      std::lock_guard<std::mutex> lock(d.mu);
      got.swap(d.posts);
    }
    for (const auto& m : got) p.handle_posted(m.msg, m.wparam, m.lparam);
    return got.size();
  }
  // The status of the peer NAME in the list, -2 when not listed.
  int status_of(const std::string& name) const {
    for (int i = 0; i < g.peers.count(); ++i)
      if (!g.peers[i]->separator && g.peers[i]->name == name) return g.peers[i]->status;
    return -2;
  }
  bool timer_started(int id) const {
    for (const auto& t : d.timers)
      if (t.id == id) return true;
    return false;
  }
};

TEST(announcement, a_status_change_reaches_another_program_and_later_ones_coalesce) {
  live bob("bob"), ann("ann");
  bob.g.Port = ann.port;  // the port every instance listens on: ann's here
  std::size_t identities = 0;
  bob.p.set_status(core::STATUS_AWAY);
  ASSERT_TRUE(test::wait_until([&] {
    identities += ann.pump();
    return ann.status_of("bob") == core::STATUS_AWAY;
  }));
  EXPECT_EQ(identities, 1u);
  EXPECT_NE(ann.d.view.find("(bob): has connected (127.0.0.1)"), std::string::npos);

  // Within the second: nothing goes, the last status waits for the timer.
  bob.p.set_status(core::STATUS_DND);
  bob.p.set_status(core::STATUS_ONLINE);
  ASSERT_EQ(bob.d.timers.size(), 1u) << "one wait for both changes";
  EXPECT_EQ(bob.d.timers[0].id, TIMER_ANNOUNCE);
  EXPECT_LE(bob.d.timers[0].ms, 1000u);
  EXPECT_GT(bob.d.timers[0].ms, 0u);
  bob.p.on_timer(TIMER_ANNOUNCE);  // early: set again, nothing sent
  EXPECT_EQ(bob.d.timers.size(), 2u);
  plat::sleep_ms(200);
  EXPECT_EQ(ann.pump(), 0u);
  EXPECT_EQ(ann.status_of("bob"), core::STATUS_AWAY);

  plat::sleep_ms(bob.d.timers.back().ms);
  bob.p.on_timer(TIMER_ANNOUNCE);
  ASSERT_TRUE(test::wait_until([&] {
    identities += ann.pump();
    return ann.status_of("bob") == core::STATUS_ONLINE;
  }));
  plat::sleep_ms(100);
  identities += ann.pump();
  EXPECT_EQ(identities, 2u) << "the two changes within the second went out as one";
  bob.p.on_timer(TIMER_ANNOUNCE);  // the timer's next period: nothing waits
  EXPECT_EQ(bob.d.timers.size(), 2u);
}

TEST(announcement, is_the_reply_a_query_gets_and_follows_the_name_in_use) {
  live bob("bob");
  test::probe peer;
  bob.g.Port = peer.port;
  bob.p.use_user_name(2);
  std::string announced = peer.receive();
  peer.send_to(bob.port, net::build_query());
  std::string reply = peer.receive();
  EXPECT_EQ(announced, reply);
  EXPECT_EQ(reply, std::string("SendUserId\nbob2\nOS\n0\n \nMervok v2.3") + '\0');
}

TEST(announcement, goes_to_every_resolved_host_or_through_the_relay) {
  struct setup {
    const char* what;
    int announce, proxy;
    bool relay_up;
    int direct, relayed;  // datagrams the host and the relay get
  };
  const setup cases[] = {
      {"direct", 1, 0, false, 2, 0},
      {"through the relay", 1, 1, true, 0, 2},
      {"relay association ended", 1, 1, false, 0, 0},
      {"turned off", 0, 0, false, 0, 0},
  };
  for (const setup& c : cases) {
    SCOPED_TRACE(c.what);
    live bob("bob");
    test::probe host, relay;
    core::global_var& g = bob.g;
    g.Port = host.port;
    g.AnnounceIdentity = c.announce;
    // Two resolved entries (one a second name for the same address) and two
    // that never resolved: only the first two are targets.
    g.Hosts.add(std::make_unique<core::ip_addr_list>(core::ip_addr_list{"localhost", host.addr}));
    g.Hosts.add(std::make_unique<core::ip_addr_list>(
        core::ip_addr_list{"no-such-host.invalid.", core::unresolved_address}));
    g.Hosts.add(std::make_unique<core::ip_addr_list>(
        core::ip_addr_list{"255.255.255.255", core::unresolved_address}));
    g.enableProxy = c.proxy;
    g.relayAddress = relay.addr;
    g.relayPort = c.relay_up ? plat::to_net16(relay.port) : 0;
    bob.p.set_status(core::STATUS_AWAY);
    const std::string identity = std::string("SendUserId\nbob\nOS\n1\n \nMervok v2.3") + '\0';
    for (int i = 0; i < c.direct; ++i) EXPECT_EQ(host.receive(), identity);
    for (int i = 0; i < c.relayed; ++i)
      EXPECT_EQ(relay.receive(), net::wrap_for_relay(identity, host.addr, host.port));
    EXPECT_EQ(host.receive(c.direct ? 200 : 300), "<none>");
    EXPECT_EQ(relay.receive(c.relayed ? 200 : 10), "<none>");
  }
}

TEST(announcement, accepted_preferences_announce_only_a_change_of_names) {
  live bob("bob");
  test::probe peer;
  bob.g.Port = peer.port;
  bob.p.working_copy().assign(bob.g);
  bob.p.working_copy().UserInfo = "new info";
  bob.p.accept_preferences();
  EXPECT_EQ(peer.receive(300), "<none>");
  // As the preferences leave the copy when the first name, in use, is edited.
  bob.p.working_copy().UserName = bob.p.working_copy().activeUserName = "robert";
  EXPECT_TRUE(bob.p.accept_preferences() & core::CHANGE_USERNAMES);
  EXPECT_EQ(peer.receive(), std::string("SendUserId\nrobert\nOS\n0\nnew info\nMervok v2.3") + '\0');
}

// The first apply announces: a status change right after it has to wait.
struct first_apply : test::program_fixture<> {
  bool status_change_waits() {
    p.apply_settings(true);
    EXPECT_TRUE(p.network().receiver_running());
    p.set_status(core::STATUS_AWAY);
    for (const auto& t : d.timers)
      if (t.id == TIMER_ANNOUNCE) return true;
    return false;
  }
};

TEST_F(first_apply, announces) { EXPECT_TRUE(status_change_waits()); }

TEST_F(first_apply, announces_nothing_when_turned_off) {
  g.AnnounceIdentity = 0;
  EXPECT_FALSE(status_change_waits());
}

}  // namespace
