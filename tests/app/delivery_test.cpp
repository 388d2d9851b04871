// Lines that peers acknowledge: two programs with their real receivers on
// loopback, their timers run as a window's loop runs them, and probes that
// stand in for peers that stay silent or speak only the old protocol.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/program.h"
#include "app_fixture.h"
#include "core/ids.h"
#include "net/datagram.h"
#include "net/network.h"
#include "platform/platform.h"
#include "two_programs.h"

namespace {

// A capable peer that never answers, listed at A.
void list_probe(node& a, const test::probe& silent, const std::string& name,
                const std::string& caps) {
  // The instance is the same for every probe listed here, so a test that lists two must give the
  // second its own. A caps list with "ack" in it is what makes a sender wait for this peer.
  test::identify(a.p,
                 name + "\nOS\n0\ni\nc\ninstance=cccccccccccccccccccccccccccccccc\ncaps=" + caps,
                 "127.0.0.1", plat::to_net16(silent.port));
}

}  // namespace

TEST(delivery, an_acknowledged_line_is_marked_once_every_capable_peer_has_it) {
  node a("ann", id_a), b("bob", id_b);
  a.hears(b);
  b.hears(a);
  // Hearing one peer makes three entries, so two of them are not remote peers. Bob is entry 1, the
  // index used below.
  ASSERT_EQ(a.g.peers.count(), 3);
  // An exact match: a node without keys announces these five and no files.
  EXPECT_EQ(a.g.peers[1]->caps,
            net::CAP_ACK | net::CAP_UTF8 | net::CAP_PEERS | net::CAP_PING | net::CAP_ROUND);
  EXPECT_EQ(a.g.peers[1]->instance, id_b);

  a.d.input = "lunch at one?";
  a.p.command(CMD_SEND_ALL);
  // Counted as soon as the command returns, before the loop has run: one line to one capable peer.
  EXPECT_EQ(a.p.deliveries_pending(), 1);
  ASSERT_TRUE(run_until({&a, &b}, [&] { return !a.d.delivered.empty(); }));
  // The echo numbers the sender's own shown lines, 1 here and 2 for the next, and so ties the mark
  // to its line.
  EXPECT_EQ(a.d.delivered[0].echo, 1u);
  EXPECT_NE(a.d.delivered[0].shown.find("(ann): lunch at one?"), std::string::npos);
  EXPECT_EQ(count_of(b.d.view, "(ann): lunch at one?"), 1u) << b.d.view;
  EXPECT_EQ(a.p.deliveries_pending(), 0);
  EXPECT_EQ(a.d.running.count(TIMER_DELIVERY), 0u) << "no timer once nothing waits";

  // To the selected: shown as a line to this one.
  a.d.input = "just you";
  // Selections are indexes into the peer list, so 1 is bob.
  a.d.selection = {1};
  a.p.command(CMD_SEND_SELECTED);
  ASSERT_TRUE(run_until({&a, &b}, [&] { return a.d.delivered.size() == 2; }));
  EXPECT_EQ(a.d.delivered[1].echo, 2u);
  EXPECT_NE(b.d.view.find("(ann)(bob): just you"), std::string::npos) << b.d.view;
  EXPECT_EQ(a.d.view.find("Not delivered"), std::string::npos);
}

TEST(delivery, a_repeat_is_acknowledged_again_and_shown_once) {
  node b("bob", id_b);
  test::probe sender;
  const std::string msg = net::build_tracked(42, false, "zed", "once only").bytes;
  for (int i = 0; i < 3; ++i) {
    sender.send_to(b.g.Port, msg);
    // The answer comes without the window's loop being run, so it does not wait for the line to be
    // shown.
    EXPECT_EQ(sender.receive(), net::build_ack(42)) << "every copy is acknowledged";
  }
  // Another line, and the first id again from another sender: both shown.
  sender.send_to(b.g.Port, net::build_tracked(43, false, "zed", "second").bytes);
  EXPECT_EQ(sender.receive(), net::build_ack(43));
  test::probe other;
  other.send_to(b.g.Port, net::build_tracked(42, false, "yan", "same id elsewhere").bytes);
  EXPECT_EQ(other.receive(), net::build_ack(42));
  // Malformed: neither shown nor acknowledged.
  sender.send_to(b.g.Port, std::string("MervokMsg\n42\n0\nzed\nbad") + '\0');
  // An id travels as 16 characters, and this one had only two. Silence for 300 ms counts as no
  // answer.
  EXPECT_EQ(sender.receive(300), "<none>");
  // Waits for the valid line sent last, so that the counts below are not taken before the earlier
  // ones are shown.
  ASSERT_TRUE(
      run_until({&b}, [&] { return b.d.view.find("same id elsewhere") != std::string::npos; }));
  EXPECT_EQ(count_of(b.d.view, "once only"), 1u) << b.d.view;
  EXPECT_EQ(count_of(b.d.view, "(zed): second"), 1u) << b.d.view;
  EXPECT_EQ(b.d.view.find("bad"), std::string::npos);
}

TEST(delivery, a_silent_peer_gets_the_repeats_then_a_line_of_its_own) {
  node a("ann", id_a), b("bob", id_b);
  a.hears(b);
  test::probe silent;
  list_probe(a, silent, "zed", "utf8,ack");
  ASSERT_EQ(a.g.peers.count(), 4);

  const std::uint64_t start = plat::monotonic_ms();
  a.d.input = "hello both";
  a.p.command(CMD_SEND_ALL);
  // Pending falls to 0 both when a peer acknowledges and when the sender gives up; undelivered()
  // tells the two apart.
  ASSERT_TRUE(run_until({&a, &b}, [&] { return a.p.deliveries_pending() == 0; }));
  const std::uint64_t took = plat::monotonic_ms() - start;
  // Only a lower bound, since a busy machine may give up later.
  EXPECT_GE(took, static_cast<std::uint64_t>(app::program::give_up_after_ms));
  EXPECT_EQ(a.p.undelivered(), 1);
  EXPECT_TRUE(a.d.delivered.empty()) << "not every capable peer has it";
  EXPECT_NE(a.d.view.find("Not delivered to zed"), std::string::npos) << a.d.view;
  EXPECT_EQ(count_of(b.d.view, "hello both"), 1u);
  EXPECT_NE(a.log_text().find("Not delivered to zed\r\n"), std::string::npos) << "in the log";

  // The first copy and every repeat, all the same bytes.
  std::vector<std::string> got;
  // Nobody read the probe's socket during the run, so every copy is still queued there; 100 ms
  // without one ends the loop.
  for (std::string s; (s = silent.receive(100)) != "<none>";) got.push_back(s);
  // One first copy plus one per entry of the repeat table: three entries would make four
  // datagrams.
  ASSERT_EQ(got.size(), 1 + sizeof app::program::repeat_after_ms / sizeof(long long));
  // Equal bytes mean an equal id, by which a receiver knows a repeat from a new line.
  for (const std::string& s : got) EXPECT_EQ(s, got[0]);
  EXPECT_EQ(got[0].compare(0, 10, "MervokMsg\n"), 0);
}

TEST(delivery, two_silent_peers_are_named_in_one_line) {
  node a("ann", id_a);
  test::probe p1, p2;
  list_probe(a, p1, "yan", "ack");
  // Identified by hand because list_probe would give this peer the same instance as yan.
  test::identify(a.p, "zed\nOS\n0\ni\nc\ninstance=dddddddddddddddddddddddddddddddd\ncaps=ack",
                 "127.0.0.1", plat::to_net16(p2.port));
  a.d.input = "anyone?";
  a.p.command(CMD_SEND_ALL);
  ASSERT_TRUE(run_until({&a}, [&] { return a.p.deliveries_pending() == 0; }));
  // Newest first in the list, and so in the line.
  EXPECT_NE(a.d.view.find("Not delivered to zed, yan"), std::string::npos) << a.d.view;
  EXPECT_EQ(a.p.undelivered(), 2);
}

TEST(delivery, a_late_acknowledgement_stops_the_repeats) {
  node a("ann", id_a);
  test::probe slow;
  list_probe(a, slow, "zed", "ack");
  a.d.input = "slowly";
  a.p.command(CMD_SEND_ALL);
  std::string first = slow.receive();
  std::string second;
  // The condition reads the socket for just 1 ms at a time, so the timer that sends the repeat
  // keeps running between tries.
  ASSERT_TRUE(run_until({&a}, [&] { return (second = slow.receive(1)) != "<none>"; }));
  EXPECT_EQ(second, first) << "a repeat";
  std::uint64_t id = 0;
  // Skips the 10 characters of "MervokMsg\n" and takes the 16 of the id, which split_ack turns
  // back into a number.
  ASSERT_TRUE(net::split_ack("MervokAck\n" + first.substr(10, 16), id));
  const std::string ack = net::build_ack(id);
  // From the address and port it went to.
  a.p.network().receive_datagram(ack.data(), ack.size(), slow.addr, plat::to_net16(slow.port));
  ASSERT_TRUE(run_until({&a}, [&] { return !a.d.delivered.empty(); }));
  EXPECT_EQ(a.p.deliveries_pending(), 0);
  EXPECT_EQ(slow.receive(1200), "<none>") << "no repeat after the acknowledgement";
  EXPECT_EQ(a.d.view.find("Not delivered"), std::string::npos);
}

// An old peer: today's bytes, no mark, no failure line, no timer.
TEST(delivery, an_old_peer_gets_exactly_the_old_datagram) {
  node a("ann", id_a);
  test::probe old;
  // The identity ends at its program field with no caps line, which marks the peer as old.
  test::identify(a.p, "olga\nOS\n0\ni\nMervok v2.3", "127.0.0.1", plat::to_net16(old.port));
  a.d.input = "hi";
  a.p.command(CMD_SEND_ALL);
  // The closing NUL is part of the datagram and has to be appended, as a literal alone would lose
  // it.
  EXPECT_EQ(old.receive(), std::string("SendUserMsg\nann\nhi") + '\0');
  EXPECT_EQ(a.p.deliveries_pending(), 0);
  EXPECT_EQ(a.d.running.count(TIMER_DELIVERY), 0u);
  a.d.input = "hi you";
  a.d.selection = {1};
  a.p.command(CMD_SEND_SELECTED);
  EXPECT_EQ(old.receive(), std::string("SendUserToMsg\nann\nhi you") + '\0');
  EXPECT_EQ(old.receive(300), "<none>");
  EXPECT_TRUE(a.d.delivered.empty());
  EXPECT_EQ(a.d.view.find("Not delivered"), std::string::npos);
  // Its queries are answered with the six fields and, after them, the extensions.
  old.send_to(a.g.Port, net::build_query());
  const std::string id = old.receive();
  const std::string six = net::build_identity("ann", "OS", 0, "", "Mervok v2.3");
  // The last byte of the six-field form is its NUL. In the longer reply the extensions begin at
  // that place, so the comparison stops one short.
  EXPECT_EQ(id.compare(0, six.size() - 1, six, 0, six.size() - 1), 0) << id;
  EXPECT_EQ(id.substr(six.size() - 1),
            "\ninstance=" + id_a + "\ncaps=ack,utf8,peers,ping,round" + std::string(1, '\0'));
}
