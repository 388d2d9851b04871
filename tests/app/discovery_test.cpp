// Rounds that cost one announcement per peer, the addresses peers share,
// the automatic Hosts entries and the remembered peers: the pieces, and
// programs with their real receivers on loopback.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/discovery.h"
#include "two_programs.h"
#include "udp_probe.h"

namespace {

using core::ip_addr_list;
using core::ptr_array;

void fill(ptr_array<ip_addr_list>& out, const std::vector<std::string>& names) {
  out.clear();
  for (const std::string& n : names)
    out.add(std::make_unique<ip_addr_list>(ip_addr_list{n, plat::parse_dotted(n)}));
}

bool has(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

std::vector<std::string> names_of(const ptr_array<ip_addr_list>& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.count(); ++i) out.push_back(list[i]->name);
  return out;
}

TEST(follow_networks, the_automatic_entries_follow_and_the_users_stay) {
  using names = std::vector<std::string>;
  struct row {
    const char* what;
    names hosts, autos, now;
    names hosts_after, autos_after;
  };
  const std::string home = "192.168.1.255", work = "10.1.255.255", vpn = "172.16.0.255";
  const std::vector<row> rows = {
      {"first start", {}, {}, {home}, {home}, {home}},
      {"a list by hand stays", {"srv"}, {}, {home}, {"srv"}, {}},
      {"an older file: the current broadcast counts",
       {home, "srv"},
       {},
       {home},
       {home, "srv"},
       {home}},
      {"moved", {home, "srv"}, {home}, {work}, {home, "srv", work}, {home, work}},
      {"a VPN up", {home}, {home}, {home, vpn}, {home, vpn}, {home, vpn}},
      {"taken out by the user", {"srv"}, {home}, {work}, {"srv"}, {}},
      {"no network at all", {home}, {home}, {}, {home}, {home}},
      {"no network, nothing", {}, {}, {}, {}, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    ptr_array<ip_addr_list> hosts{10}, autos{10};
    fill(hosts, r.hosts);
    fill(autos, r.autos);
    app::follow_networks(hosts, autos, r.now);
    EXPECT_EQ(names_of(hosts), r.hosts_after);
    EXPECT_EQ(names_of(autos), r.autos_after);
  }
  // An automatic entry is a target only while its network is there.
  ptr_array<ip_addr_list> autos{10};
  fill(autos, {home, work});
  EXPECT_FALSE(app::host_in_use(home, autos, {work}));
  EXPECT_TRUE(app::host_in_use(work, autos, {work}));
  EXPECT_TRUE(app::host_in_use("srv", autos, {work}));
}

net::peer_address at(const char* addr, std::uint16_t port) {
  return {plat::parse_dotted(addr), plat::to_net16(port)};
}

TEST(learned_peers, are_aged_as_entries_and_bounded) {
  app::learned_peers l;
  EXPECT_TRUE(l.learn(at("10.2.0.1", 27777), 5));
  EXPECT_FALSE(l.learn(at("10.2.0.1", 27777), 6)) << "heard again: refreshed";
  EXPECT_TRUE(l.learn(at("10.2.0.1", 27778), 5)) << "another port is another peer";
  l.age(8);
  EXPECT_EQ(l.targets(), net::target_list{at("10.2.0.1", 27777)});
  l.age(9);
  EXPECT_EQ(l.size(), 0u);
  for (std::uint16_t i = 0; i < app::learned_peers::max_targets + 10; ++i)
    l.learn(at("10.3.0.1", static_cast<std::uint16_t>(1000 + i)), i);
  EXPECT_EQ(l.size(), app::learned_peers::max_targets);
  EXPECT_FALSE(l.contains(at("10.3.0.1", 1000))) << "the one heard least recently made room";
  EXPECT_TRUE(l.contains(at("10.3.0.1", 1000 + app::learned_peers::max_targets + 9)));
}

TEST(remembered_peers, read_back_what_was_written_and_skip_the_rest) {
  const std::string text =
      "10.2.0.1:27777\n"
      "10.2.0.2:27777\r\n"
      "10.2.0.1:27777\n"  // twice: once
      "127.0.0.1:27777\n"
      "0.1.2.3:27777\n"
      "224.0.0.1:27777\n"
      "255.255.255.255:27777\n"
      "10.2.0.3:0\n"
      "10.2.0.3\n"
      "10.2.0.03:27777\n"
      " 10.2.0.3:27777\n"
      "junk\n"
      "\n"
      "10.2.0.4:65535";
  const net::target_list got = app::parse_remembered(text);
  EXPECT_EQ(
      got, (net::target_list{at("10.2.0.1", 27777), at("10.2.0.2", 27777), at("10.2.0.4", 65535)}));
  EXPECT_EQ(app::parse_remembered(app::remembered_text(got)), got);
  std::string many;
  for (int i = 0; i < 300; ++i)
    many += "10.4." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1) + ":27777\n";
  EXPECT_EQ(app::parse_remembered(many).size(), app::max_remembered);
  EXPECT_EQ(app::remembered_path("/home/a/.config/mervok/mervok.ini"),
            "/home/a/.config/mervok/mervok.peers");
}

// A scripted peer of ours on its own socket: what it sends comes from its
// address and port, as a peer's would.
struct scripted {
  test::probe s;
  std::string instance;
  explicit scripted(char fill) : instance(32, fill) {}
  net::peer_address where() const { return {s.addr, plat::to_net16(s.port)}; }
  std::string identity(std::uint32_t caps, bool hello = false) const {
    return net::build_identity("p" + std::string(1, instance[0]), "OS", 0, "i", "Scripted 1",
                               net::identity_extensions(instance, caps, "", "", hello));
  }
  // Datagrams that come within MS, in order.
  std::vector<std::string> heard(int ms) {
    std::vector<std::string> out;
    for (std::string d = s.receive(ms); d != "<none>"; d = s.receive(ms)) out.push_back(d);
    return out;
  }
};

constexpr std::uint32_t ours =
    net::CAP_ACK | net::CAP_UTF8 | net::CAP_PEERS | net::CAP_PING | net::CAP_ROUND;

bool lists(node& n, const std::string& name) {
  for (int i = 0; i < n.g.peers.count(); ++i)
    if (n.g.peers[i]->name == name) return true;
  return false;
}

int kinds(const std::vector<std::string>& got, net::datagram_kind k) {
  int n = 0;
  for (const std::string& d : got) n += net::classify(d) == k;
  return n;
}

TEST(rounds, a_peer_heard_every_round_is_not_answered_and_a_hello_is) {
  node a("ann", id_a);
  scripted p('c');
  p.s.send_to(a.g.Port, p.identity(ours));
  ASSERT_TRUE(run_until({&a}, [&] { return lists(a, "pc"); }));
  p.heard(100);  // whatever the listing brought
  p.s.send_to(a.g.Port, net::build_query());
  EXPECT_EQ(kinds(p.heard(300), net::datagram_kind::identity), 0) << "it hears ann's announcements";
  p.s.send_to(a.g.Port, p.identity(ours, true));
  EXPECT_EQ(kinds(p.heard(300), net::datagram_kind::identity), 1) << "a hello is answered";
  // Without "round" it is answered as every old peer is.
  scripted q('d');
  q.s.send_to(a.g.Port, q.identity(net::CAP_ACK));
  ASSERT_TRUE(run_until({&a}, [&] { return lists(a, "pd"); }));
  q.heard(100);
  q.s.send_to(a.g.Port, net::build_query());
  EXPECT_EQ(kinds(q.heard(300), net::datagram_kind::identity), 1);
}

TEST(rounds, cost_one_announcement_while_every_peer_announces_and_ask_old_peers) {
  node a("ann", id_a);
  // Loopback lies beyond the machine's networks here: those heard become
  // the round's targets, as peers of another subnet do.
  // (It shares no peers: else it would be asked now and then whom it hears.)
  const std::uint32_t caps = ours & ~net::CAP_PEERS;
  scripted p('c');
  p.s.send_to(a.g.Port, p.identity(caps));
  ASSERT_TRUE(run_until({&a}, [&] { return lists(a, "pc"); }));
  p.heard(100);
  a.p.on_timer(TIMER_DISCOVERY);  // the first: everyone asked
  std::vector<std::string> got = p.heard(300);
  EXPECT_EQ(kinds(got, net::datagram_kind::query), 1);
  ASSERT_EQ(kinds(got, net::datagram_kind::identity), 1);
  for (const std::string& d : got) {
    if (net::classify(d) == net::datagram_kind::identity) {
      EXPECT_NE(d.find("\nhello=1"), std::string::npos);
    }
  }
  // Pc announces itself as every peer of ours does: a round is ann's
  // announcement alone.
  const auto announces = [&] {
    p.s.send_to(a.g.Port, p.identity(caps));
    run_until(
        {&a}, [] { return false; }, 100);
    p.heard(50);
  };
  announces();
  a.p.on_timer(TIMER_DISCOVERY);
  got = p.heard(300);
  ASSERT_EQ(got.size(), 1u) << "the announcement alone";
  EXPECT_EQ(net::classify(got[0]), net::datagram_kind::identity);
  EXPECT_EQ(got[0].find("hello="), std::string::npos);
  // Silent for a round (an announcement late or lost): nothing more; for
  // two (its rounds slower or off): asked by a hello before it would age out.
  a.p.on_timer(TIMER_DISCOVERY);
  EXPECT_EQ(p.heard(300).size(), 1u);
  a.p.on_timer(TIMER_DISCOVERY);
  got = p.heard(300);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].find("hello="), std::string::npos);
  EXPECT_NE(got[1].find("\nhello=1"), std::string::npos);
  announces();

  // An old peer's query is answered, and the next round asks as the first
  // programs did; so does every round while it is listed.
  scripted old('e');
  old.s.send_to(a.g.Port, net::build_query());
  EXPECT_EQ(kinds(old.heard(300), net::datagram_kind::identity), 1);
  run_until(
      {&a}, [] { return false; }, 200);
  a.p.on_timer(TIMER_DISCOVERY);
  got = p.heard(300);
  EXPECT_EQ(kinds(got, net::datagram_kind::query), 1);
  EXPECT_EQ(kinds(got, net::datagram_kind::identity), 1);
  old.s.send_to(a.g.Port, net::build_identity("olga", "OS/2", 0, "i", "Old 1.0"));
  ASSERT_TRUE(run_until({&a}, [&] { return lists(a, "olga"); }));
  for (int round = 0; round < 3; ++round) {
    // Pc announces itself as every peer of ours does, and stays.
    p.s.send_to(a.g.Port, p.identity(caps));
    run_until(
        {&a}, [] { return false; }, 100);
    p.heard(50);
    a.p.on_timer(TIMER_DISCOVERY);
    got = p.heard(300);
    EXPECT_EQ(kinds(got, net::datagram_kind::query), 1);
    EXPECT_EQ(kinds(got, net::datagram_kind::identity), 1);
  }
  // What the old peer got is what the first programs sent: the query, and
  // identities whose six fields are the old ones.
  for (const std::string& d : old.heard(300)) {
    const net::datagram_kind k = net::classify(d);
    EXPECT_TRUE(k == net::datagram_kind::query || k == net::datagram_kind::identity) << d;
    if (k == net::datagram_kind::query) {
      EXPECT_EQ(d, net::build_query());
    }
  }
}

TEST(peer_exchange, a_named_host_tells_of_the_others_and_they_meet) {
  node a("ann", id_a), b("bob", id_b), c("cid", "cccccccccccccccccccccccccccccccc");
  // Bob and cid know each other; ann names only the loopback address,
  // where bob answers.
  b.hears(c);
  c.hears(b);
  a.g.Hosts.clear();
  a.g.Hosts.add(
      std::make_unique<ip_addr_list>(ip_addr_list{"127.0.0.1", plat::parse_dotted("127.0.0.1")}));
  b.hears(a);
  a.hears(b);
  ASSERT_TRUE(run_until({&a, &b, &c}, [&] { return lists(a, "cid") && lists(c, "ann"); }))
      << a.d.view << c.d.view;
  EXPECT_TRUE(a.p.learned().contains({plat::parse_dotted("127.0.0.1"), plat::to_net16(c.g.Port)}));
  // Lines still go to each directly: the one who told carries none.
  a.d.input = "hello cid";
  a.p.command(CMD_SEND_ALL);
  ASSERT_TRUE(run_until({&a, &b, &c}, [&] { return has(c.d.view, "(ann): hello cid"); }));
}

TEST(peer_exchange, pages_a_long_list_and_answers_only_listed_peers_that_asked) {
  node a("ann", id_a), b("bob", id_b);
  // Bob lists 60 peers, more than one page holds.
  for (std::uint16_t i = 0; i < 60; ++i) {
    const std::string id = net::build_identity("x" + std::to_string(i), "OS", 0, "i", "Old 1.0");
    b.p.network().receive_datagram(id.data(), id.size(), plat::parse_dotted("127.0.0.1"),
                                   plat::to_net16(static_cast<std::uint16_t>(40000 + i)));
  }
  a.g.Hosts.clear();
  a.g.Hosts.add(
      std::make_unique<ip_addr_list>(ip_addr_list{"127.0.0.1", plat::parse_dotted("127.0.0.1")}));
  b.hears(a);
  a.hears(b);
  ASSERT_TRUE(run_until({&a, &b}, [&] { return a.p.learned().size() >= 61; }))
      << a.p.learned().size();

  // A stranger that asks gets nothing; a list nobody asked for teaches nothing.
  scripted s('s');
  s.s.send_to(b.g.Port, net::build_ask_peers(0));
  EXPECT_EQ(kinds(s.heard(300), net::datagram_kind::peers), 0);
  const std::size_t before = a.p.learned().size();
  const std::string forged = net::build_peers({at("10.9.9.9", 27777)}, 0);
  s.s.send_to(a.g.Port, forged);
  b.p.network().queue_send(forged, plat::parse_dotted("127.0.0.1"), plat::to_net16(a.g.Port));
  run_until(
      {&a, &b}, [] { return false; }, 500);
  EXPECT_EQ(a.p.learned().size(), before);
  EXPECT_FALSE(a.p.learned().contains(at("10.9.9.9", 27777)));
}

}  // namespace
