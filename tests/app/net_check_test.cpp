// The network check through the real receivers on loopback: what it sends,
// the answers it takes, and the report it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/net_check.h"
#include "core/texts.h"
#include "two_programs.h"

namespace {

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

bool has_line(const std::vector<std::string>& lines, const std::string& want) {
  return std::find(lines.begin(), lines.end(), want) != lines.end();
}

// A port on loopback that takes datagrams and answers nothing.
struct silent_peer {
  test::probe s;
  std::string address = "127.0.0.1";
};

}  // namespace

TEST(net_check, a_peer_that_answers_and_one_that_does_not) {
  node a("anna", id_a), b("bert", id_b);
  silent_peer gone;
  a.hears(b);
  test::identify(a.p, "gone\nOS\n0\ni\nc", gone.address, plat::to_net16(gone.s.port));
  ASSERT_EQ(a.g.peers.count(), 4);

  a.p.command(CMD_NET_CHECK);
  ASSERT_EQ(a.d.dialogs.back(), core::dialog::net_check);
  ASSERT_FALSE(a.d.check_reports.empty()) << "the dialog opens on a report";
  EXPECT_FALSE(a.d.check_reports.back().done);
  EXPECT_TRUE(a.p.network_check().running());
  // What the silent one got: one query, as an old peer gets.
  EXPECT_EQ(gone.s.receive(), net::build_query());

  ASSERT_TRUE(run_until(
      {&a, &b}, [&] { return a.p.network_check().done(); }, 10000))
      << joined(a.p.network_check().lines());
  const std::vector<std::string> lines = a.p.network_check().lines();
  const std::string report = joined(lines);
  ASSERT_TRUE(a.d.check_reports.back().done);
  EXPECT_EQ(a.d.check_reports.back().lines, lines);
  EXPECT_EQ(a.d.running.count(TIMER_NET_CHECK), 0u);

  const auto trips = a.p.network_check().round_trips();
  ASSERT_EQ(trips.size(), 2u);
  const auto& bert = trips[0].name == "bert" ? trips[0] : trips[1];
  const auto& silent = trips[0].name == "bert" ? trips[1] : trips[0];
  // Bert is one of ours: a ping, and the pong says where it saw anna.
  EXPECT_TRUE(bert.ping);
  ASSERT_GE(bert.answered_ms, 0) << report;
  ASSERT_TRUE(bert.seen);
  EXPECT_EQ(bert.seen_addr, plat::parse_dotted("127.0.0.1"));
  EXPECT_EQ(bert.seen_port, plat::to_net16(a.g.Port));
  EXPECT_TRUE(
      has_line(lines, core::text(core::TEXT_CHECK_PONG, "bert", "127.0.0.1", b.g.Port,
                                 static_cast<int>(bert.answered_ms), "127.0.0.1", a.g.Port)))
      << report;
  EXPECT_EQ(report.find("a NAT or a VPN"), std::string::npos) << report;
  EXPECT_FALSE(silent.ping);
  EXPECT_LT(silent.answered_ms, 0) << report;
  const std::string gone_at = "gone (127.0.0.1:" + std::to_string(gone.s.port) + ")";
  EXPECT_TRUE(has_line(lines, "  " + gone_at + ": no answer within 2 s")) << report;
  EXPECT_TRUE(has_line(lines, core::text(core::TEXT_CHECK_HINT_SILENT, "gone", a.g.Port)))
      << report;
  EXPECT_TRUE(has_line(lines, core::text(core::TEXT_CHECK_HINT_SOME))) << report;
  EXPECT_FALSE(has_line(lines, core::text(core::TEXT_CHECK_HINT_NOTHING, a.g.Port))) << report;
  EXPECT_TRUE(has_line(lines, core::text(core::TEXT_CHECK_PORT_OPEN, a.g.Port))) << report;
}

TEST(net_check, an_old_peer_answers_the_query_with_its_identity) {
  node a("anna", id_a);
  test::probe old;
  test::identify(a.p, "olga\nOS\n0\ni\nc", "127.0.0.1", plat::to_net16(old.port));
  a.p.command(CMD_NET_CHECK);
  // It answers as the old programs do: its identity to the source.
  char buf[2048];
  std::uint32_t from = 0;
  std::uint16_t from_port = 0;
  const int n = plat::udp_receive(old.s, buf, sizeof buf, from, from_port, 2000);
  ASSERT_EQ(std::string(buf, static_cast<std::size_t>(std::max(n, 0))), net::build_query());
  const std::string id = net::build_identity("olga", "OS", 0, "i", "c");
  plat::udp_send_to(old.s, from, from_port, id.data(), id.size());

  // Every round trip answered and no broadcast to wait for: done before the deadline.
  const std::uint64_t t0 = plat::monotonic_ms();
  ASSERT_TRUE(run_until(
      {&a}, [&] { return a.p.network_check().done(); }, 10000));
  EXPECT_LT(plat::monotonic_ms() - t0, 1900u);
  const std::vector<std::string> lines = a.p.network_check().lines();
  const auto& r = a.p.network_check().round_trips().at(0);
  ASSERT_GE(r.answered_ms, 0);
  EXPECT_FALSE(r.seen);
  EXPECT_TRUE(has_line(lines, core::text(core::TEXT_CHECK_IDENTITY, "olga", "127.0.0.1", old.port,
                                         static_cast<int>(r.answered_ms))))
      << joined(lines);
  EXPECT_TRUE(has_line(lines, core::text(core::TEXT_CHECK_HINT_NONE))) << joined(lines);
}

TEST(net_check, nothing_answers_and_a_second_request_starts_anew) {
  node a("anna", id_a);
  silent_peer gone;
  test::identify(a.p, "gone\nOS\n0\ni\nc", gone.address, plat::to_net16(gone.s.port));
  a.p.start_net_check();
  const std::uint64_t first_id = a.p.network_check().round_trips().at(0).id;
  EXPECT_EQ(gone.s.receive(), net::build_query());
  a.p.start_net_check();
  EXPECT_NE(a.p.network_check().round_trips().at(0).id, first_id);
  EXPECT_EQ(gone.s.receive(), net::build_query()) << "sent again";
  EXPECT_EQ(a.d.running.count(TIMER_NET_CHECK), 1u);
  ASSERT_TRUE(run_until(
      {&a}, [&] { return a.p.network_check().done(); }, 10000));
  const std::vector<std::string> lines = a.p.network_check().lines();
  EXPECT_TRUE(has_line(lines, core::text(core::TEXT_CHECK_HINT_NOTHING, a.g.Port)))
      << joined(lines);
  EXPECT_EQ(count_of(joined(lines), "Nothing answers"), 1u);
  // Said once for all of them: not peer by peer.
  EXPECT_FALSE(has_line(lines, core::text(core::TEXT_CHECK_HINT_SILENT, "gone", a.g.Port)));
  std::size_t finished = 0;
  for (const auto& r : a.d.check_reports) finished += r.done;
  EXPECT_EQ(finished, 1u) << "the first check was replaced, not finished";
}

TEST(net_check, a_host_that_does_not_resolve_and_one_heard_before) {
  node a("anna", id_a), b("bert", id_b);
  // Targets as the apply step leaves them; a name that does not resolve is
  // never looked up here (it must not leave the machine).
  a.g.Hosts.add(std::make_unique<core::ip_addr_list>(
      core::ip_addr_list{"no-such-host.invalid", core::unresolved_address}));
  a.g.Hosts.add(std::make_unique<core::ip_addr_list>(
      core::ip_addr_list{"localhost", plat::parse_dotted("127.0.0.1")}));
  a.hears(b);
  a.p.start_net_check();
  ASSERT_TRUE(run_until(
      {&a, &b}, [&] { return a.p.network_check().done(); }, 10000));
  const std::vector<std::string> lines = a.p.network_check().lines();
  EXPECT_TRUE(has_line(lines, "  no-such-host.invalid: does not resolve")) << joined(lines);
  EXPECT_TRUE(has_line(lines, core::text(core::TEXT_CHECK_HINT_UNRESOLVED, "no-such-host.invalid")))
      << joined(lines);
  // The query to localhost went to its own port, where nobody is; bert's
  // answer to the round trip came from that address.
  const auto& t = a.p.network_check().targets().at(1);
  EXPECT_GE(t.answered_ms, 0);
  EXPECT_TRUE(has_line(
      lines, core::text(core::TEXT_CHECK_HOST_NAMED, "localhost", "127.0.0.1",
                        core::text(core::TEXT_CHECK_ANSWERED, static_cast<int>(t.answered_ms)))))
      << joined(lines);
}

TEST(net_check, the_port_taken_says_who_most_often_holds_it) {
  test::probe holder;
  test::fake_desktop d;
  app::program p{d};
  core::global_var& g = p.settings();
  g.Port = holder.port;
  g.Hosts.add(std::make_unique<core::ip_addr_list>(core::ip_addr_list{"127.0.0.1", 0}));
  ASSERT_FALSE(p.network().open(g));
  ASSERT_TRUE(p.network().bind_failed());
  p.network().close();
  p.command(CMD_NET_CHECK);
  // Nothing to wait for: done at once, no timer left behind.
  ASSERT_TRUE(p.network_check().done());
  EXPECT_EQ(d.running.count(TIMER_NET_CHECK), 0u);
  const std::vector<std::string> lines = p.network_check().lines();
  EXPECT_TRUE(has_line(lines, core::text(core::TEXT_CHECK_PORT_TAKEN, g.Port))) << joined(lines);
  EXPECT_TRUE(has_line(lines, core::text(core::TEXT_CHECK_HINT_TAKEN, g.Port))) << joined(lines);
  EXPECT_TRUE(has_line(lines, "  127.0.0.1: not tried: this program has no network"))
      << joined(lines);
  EXPECT_FALSE(has_line(lines, core::text(core::TEXT_CHECK_HINT_NOTHING, g.Port)));
  EXPECT_EQ(holder.receive(200), "<none>");
  p.shut_down();
}

// A peer of ours behind a NAT or a VPN: its pong names another address and
// port than this machine's; a pong with another id or from another source
// answers nothing.
TEST(net_check, a_peer_that_sees_us_from_elsewhere) {
  node a("anna", id_a);
  test::probe nat;
  const std::string ping_id =
      net::build_identity("nora", "OS", 0, "i", "c", net::identity_extensions("", net::CAP_PING));
  a.p.network().receive_datagram(ping_id.data(), ping_id.size(), nat.addr,
                                 plat::to_net16(nat.port));
  a.pump();
  ASSERT_EQ(a.g.peers.count(), 3);
  a.p.start_net_check();
  char buf[2048];
  std::uint32_t from = 0;
  std::uint16_t from_port = 0;
  const int n = plat::udp_receive(nat.s, buf, sizeof buf, from, from_port, 2000);
  const std::uint64_t id = a.p.network_check().round_trips().at(0).id;
  ASSERT_EQ(std::string(buf, static_cast<std::size_t>(std::max(n, 0))), net::build_ping(id));
  const net::peer_address outside{plat::parse_dotted("198.51.100.7"), plat::to_net16(40001)};
  const net::peer_address wrong{plat::parse_dotted("203.0.113.9"), plat::to_net16(9)};
  test::probe stranger;
  for (const auto& [s, pong] : {std::make_pair(&stranger, net::build_pong(id, wrong)),
                                std::make_pair(&nat, net::build_pong(id + 1, wrong)),
                                std::make_pair(&nat, net::build_pong(id, outside))})
    plat::udp_send_to(s->s, from, from_port, pong.data(), pong.size());

  ASSERT_TRUE(run_until(
      {&a}, [&] { return a.p.network_check().done(); }, 10000));
  const std::vector<std::string> lines = a.p.network_check().lines();
  const auto& r = a.p.network_check().round_trips().at(0);
  ASSERT_TRUE(r.seen) << joined(lines);
  EXPECT_EQ(r.seen_addr, outside.addr);
  EXPECT_TRUE(
      has_line(lines, core::text(core::TEXT_CHECK_HINT_SEEN, "198.51.100.7", 40001, "nora")))
      << joined(lines);
  EXPECT_TRUE(has_line(lines, core::text(core::TEXT_CHECK_PONG, "nora", "127.0.0.1", nat.port,
                                         static_cast<int>(r.answered_ms), "198.51.100.7", 40001)))
      << joined(lines);
}

// Behind the SOCKS5 relay every datagram of the check goes wrapped to the
// relay, the pong comes back through it, and the address the peer sees is
// the relay's: no NAT hint for that.
TEST(net_check, through_the_relay) {
  node a("anna", id_a);
  test::probe relay;
  const std::uint32_t peer_addr = plat::parse_dotted("127.0.0.1");
  const std::uint16_t peer_port = plat::to_net16(40123);
  a.g.enableProxy = 1;
  a.g.relayAddress = relay.addr;
  a.g.relayPort = plat::to_net16(relay.port);
  a.p.network().publish_view(a.g);
  const std::string id =
      net::build_identity("rita", "OS", 0, "i", "c", net::identity_extensions("", net::CAP_PING));
  const std::string wrapped_id = net::wrap_for_relay(id, peer_addr, 40123);
  a.p.network().receive_datagram(wrapped_id.data(), wrapped_id.size(), relay.addr,
                                 plat::to_net16(relay.port));
  a.pump();
  ASSERT_EQ(a.g.peers.count(), 3);

  a.p.start_net_check();
  const std::uint64_t ping = a.p.network_check().round_trips().at(0).id;
  char buf[2048];
  std::uint32_t from = 0;
  std::uint16_t from_port = 0;
  // Identities that came through the relay are answered through it too.
  const std::string want = net::wrap_for_relay(net::build_ping(ping), peer_addr, 40123);
  std::string got;
  for (int i = 0; i < 5 && got != want; ++i) {
    const int n = plat::udp_receive(relay.s, buf, sizeof buf, from, from_port, 2000);
    got.assign(buf, static_cast<std::size_t>(std::max(n, 0)));
  }
  ASSERT_EQ(got, want);
  const net::peer_address outside{plat::parse_dotted("192.0.2.80"), plat::to_net16(5000)};
  const std::string pong = net::wrap_for_relay(net::build_pong(ping, outside), peer_addr, 40123);
  plat::udp_send_to(relay.s, from, from_port, pong.data(), pong.size());

  ASSERT_TRUE(run_until(
      {&a}, [&] { return a.p.network_check().done(); }, 10000));
  const std::vector<std::string> lines = a.p.network_check().lines();
  const auto& r = a.p.network_check().round_trips().at(0);
  ASSERT_GE(r.answered_ms, 0) << joined(lines);
  EXPECT_EQ(r.port, peer_port);
  EXPECT_TRUE(
      has_line(lines, core::text(core::TEXT_CHECK_PORT_RELAY, "127.0.0.1", relay.port, a.g.Port)))
      << joined(lines);
  EXPECT_EQ(joined(lines).find("a NAT or a VPN"), std::string::npos) << joined(lines);
}
