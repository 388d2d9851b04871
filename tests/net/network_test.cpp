/*
 * Drives a net::endpoint and checks what it sends back and what it hands to its sink. The fixture
 * opens the endpoint on a free loopback port. Many tests call receive_datagram on their own
 * thread, so the result is in the sink when the call returns; others start the receiver thread and
 * have to wait and lock. A probe is the other side, as plain peer or as relay, and takes the
 * answers. Settings live in g, and tests that change them publish them again before sending
 * datagrams.
 */
#include "net/network.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/ids.h"
#include "fake_desktop.h"
#include "net/datagram.h"
#include "platform/platform.h"
#include "platform/socket.h"
#include "udp_probe.h"

namespace {

using test::probe;

// What the receiver hands on, as it arrived.
struct recording_sink : net::receiver_sink {
  // Guards got once the receiver thread runs deliver. The tests read got without the lock only
  // while no such thread runs.
  std::mutex mu;
  bool accept = true;
  std::vector<net::event> got;
  bool deliver(net::event e) override {
    std::lock_guard<std::mutex> lock(mu);
    if (!accept) return false;
    got.push_back(std::move(e));
    return true;
  }
};

// An endpoint on a free loopback port, with nobody listed as own.
struct network : ::testing::Test {
  test::fake_desktop d;
  recording_sink sink;
  // Declared after d and sink, which it is built from, so it is destroyed before them.
  net::endpoint ep{d, sink};
  core::global_var g;
  probe peer;
  void SetUp() override {
    plat::socket_t tmp = plat::no_socket;
    int err = 0;
    tmp = plat::udp_create(err);
    // Port 0 lets the system choose a free port. The socket has to be closed before ep.open binds
    // that number, since a port in use makes the bind fail.
    plat::udp_bind(tmp, 0, err);
    g.Port = plat::local_port(tmp);
    plat::socket_close(tmp);
    g.activeUserName = "bob";
    g.osDescription = "OS";
    g.clientVersion = "Mervok v2.3";
    ASSERT_TRUE(ep.open(g));
    ep.publish_view(g);
  }
  void from_peer(const std::string& data) {
    // Goes around the socket and the receiver thread, but names the peer's real address and port,
    // so answers still arrive at the peer's socket. The port is passed in network order, as a
    // socket gives it.
    ep.receive_datagram(data.data(), data.size(), peer.addr, plat::to_net16(peer.port));
  }
  // Waits until at least N posts arrived from the receiver thread.
  std::size_t wait_posts(std::size_t n) {
    // At most 300 rounds of 10 ms, about three seconds. The lock is let go before each sleep, or
    // deliver could not add anything. On a timeout the count so far is returned, so the caller's
    // check fails with the real number.
    for (int i = 0; i < 300; ++i) {
      {
        std::lock_guard<std::mutex> lock(sink.mu);
        if (sink.got.size() >= n) return sink.got.size();
      }
      plat::sleep_ms(10);
    }
    std::lock_guard<std::mutex> lock(sink.mu);
    return sink.got.size();
  }
};

}  // namespace

TEST_F(network, a_query_is_answered_with_the_identity) {
  from_peer(net::build_query());
  // The NUL is added as a character because a literal's own would be lost. The empty info goes out
  // as a single space.
  EXPECT_EQ(peer.receive(), std::string("SendUserId\nbob\nOS\n0\n \nMervok v2.3") + '\0');
  from_peer("QueryUserIdXYZ");
  EXPECT_NE(peer.receive(), "<none>");
}

TEST_F(network, identities_and_messages_are_handed_on_parsed) {
  from_peer(net::build_identity("ann", "Linux", 1, "", "Mervok v2.3"));
  from_peer(net::build_message(net::datagram_kind::message, "ann", "hi").bytes);
  from_peer(std::string("SendUserMsg\nann", 16));  // one line feed: dropped
  from_peer(std::string("SendUserId\nann\nOS", 18));
  from_peer(net::build_message(net::datagram_kind::to_message, "ann", "you").bytes);
  from_peer("garbage");
  ASSERT_EQ(sink.got.size(), 3u);
  EXPECT_EQ(sink.got[0].kind, net::datagram_kind::identity);
  EXPECT_EQ(sink.got[0].id.name, "ann");
  EXPECT_EQ(sink.got[0].id.os, "Linux");
  EXPECT_EQ(sink.got[0].id.status, 1);
  EXPECT_EQ(sink.got[0].id.info, " ");
  EXPECT_EQ(sink.got[0].id.client, "Mervok v2.3");
  EXPECT_EQ(sink.got[0].addr, peer.addr);
  EXPECT_EQ(sink.got[0].port, plat::to_net16(peer.port));
  EXPECT_EQ(sink.got[1].kind, net::datagram_kind::message);
  EXPECT_EQ(sink.got[1].user, "ann");
  EXPECT_EQ(sink.got[1].text, "hi");
  EXPECT_EQ(sink.got[2].kind, net::datagram_kind::to_message);
  EXPECT_EQ(sink.got[2].text, "you");
  EXPECT_EQ(peer.receive(200), "<none>") << "an identity is not answered without the relay";
}

TEST_F(network, own_and_ignored_senders_are_dropped) {
  // With its address listed as local, the peer counts as the endpoint itself, so even a query gets
  // no answer.
  g.localAddresses.add(std::make_unique<std::uint32_t>(peer.addr));
  ep.publish_view(g);
  from_peer(net::build_query());
  EXPECT_EQ(peer.receive(200), "<none>");

  // Emptied first, or the own-address rule would go on dropping the peer and hide what the ignore
  // list does.
  g.localAddresses.clear();
  auto ignored = std::make_unique<core::ip_addr_list>();
  ignored->name = "127.0.0.1";
  g.IgnoreHosts.add(std::move(ignored));
  net::resolve_hosts(g.IgnoreHosts);
  ep.publish_view(g);
  from_peer(net::build_message(net::datagram_kind::message, "ann", "hi").bytes);
  EXPECT_EQ(sink.got.size(), 1u) << "the list is off until enabled";
  g.enableIgnoreList = 1;
  ep.publish_view(g);
  from_peer(net::build_message(net::datagram_kind::message, "ann", "again").bytes);
  EXPECT_EQ(sink.got.size(), 1u);
}

TEST_F(network, a_full_queue_drops_and_frees) {
  sink.accept = false;
  std::uint64_t before = ep.dropped_posts();
  for (int i = 0; i < 5; ++i)
    from_peer(net::build_message(net::datagram_kind::message, "a", "b").bytes);
  EXPECT_EQ(ep.dropped_posts() - before, 5u);
}

TEST_F(network, through_the_relay_queries_and_identities_are_wrapped) {
  g.enableProxy = 1;
  // The peer now plays the relay, which is why what from_peer sends is believed below.
  g.relayAddress = peer.addr;
  g.relayPort = plat::to_net16(peer.port);
  ep.publish_view(g);
  std::uint32_t target = plat::parse_dotted("10.1.2.3");
  std::string query = net::wrap_for_relay(net::build_query(), target, 27777);
  from_peer(query);
  std::string reply = peer.receive();
  ASSERT_GE(reply.size(), 10u);
  // Behind the ten header bytes the identity has no closing NUL, unlike the direct answer.
  EXPECT_EQ(reply.substr(10), "SendUserId\nbob\nOS\n0\n \nMervok v2.3");
  // The x does not matter, as only the header is compared. It names the target with the endpoint's
  // own port, not the 27777 the query came with.
  EXPECT_EQ(reply.substr(0, 10), net::wrap_for_relay("x", target, g.Port).substr(0, 10));

  from_peer(net::wrap_for_relay(net::build_identity("ann", "OS", 0, "i", "c"), target, 27777));
  ASSERT_EQ(sink.got.size(), 1u);
  EXPECT_EQ(sink.got[0].addr, target);
  EXPECT_EQ(sink.got[0].port, plat::to_net16(27777));
  EXPECT_NE(peer.receive(), "<none>") << "through the relay every identity is answered";
  // Parsing drops it but still yields the kind and the sender from the header, which is enough to
  // answer.
  from_peer(net::wrap_for_relay("SendUserId\nann", target, 27777));
  EXPECT_EQ(sink.got.size(), 1u) << "a malformed one is not listed";
  reply = peer.receive();
  ASSERT_GE(reply.size(), 10u) << "but answered all the same";
  EXPECT_EQ(reply.substr(0, 10), net::wrap_for_relay("x", target, g.Port).substr(0, 10));

  g.Hosts.add(std::make_unique<core::ip_addr_list>(core::ip_addr_list{"10.1.2.3", target}));
  ep.send_queries(g);
  EXPECT_EQ(peer.receive(), net::wrap_for_relay(net::build_query(), target, g.Port));
}

// With the relay in use, the relay form is believed only from the relay's own
// address and port; what anybody else sends, wrapped or not, is dropped.
TEST_F(network, through_the_relay_only_the_relay_is_believed) {
  probe relay;
  g.enableProxy = 1;
  g.relayAddress = relay.addr;
  g.relayPort = plat::to_net16(relay.port);
  ep.publish_view(g);
  const std::uint32_t elsewhere = plat::parse_dotted("10.9.9.9");
  const std::string forged =
      net::wrap_for_relay(net::build_identity("eve", "OS", 0, "i", "c"), peer.addr, 27777);
  // Each stranger matches the relay in one half only, address or port, so a check of just that
  // half would let it in.
  const struct {
    const char* name;
    std::uint32_t addr;
    std::uint16_t port;  // host order
  } strangers[] = {
      {"the relay's address, another port", relay.addr, static_cast<std::uint16_t>(relay.port + 1)},
      {"another address, the relay's port", elsewhere, relay.port},
  };
  for (const auto& c : strangers) {
    ep.receive_datagram(forged.data(), forged.size(), c.addr, plat::to_net16(c.port));
    const std::string plain = net::build_message(net::datagram_kind::message, "eve", "hi").bytes;
    ep.receive_datagram(plain.data(), plain.size(), c.addr, plat::to_net16(c.port));
    EXPECT_TRUE(sink.got.empty()) << c.name;
  }

  // The same through the receiver thread: a stranger on the relay's own host
  // sends first, then the relay forwards a real identity.
  ASSERT_TRUE(ep.start_receiver());
  // All three go out ahead of the relay's identity: had one been taken, it would show up in the
  // sink or have drawn an answer of its own.
  peer.send_to(g.Port, forged);
  peer.send_to(g.Port, net::wrap_for_relay(net::build_query(), peer.addr, 27777));
  peer.send_to(g.Port, net::build_query());
  relay.send_to(g.Port, net::wrap_for_relay(net::build_identity("ann", "OS", 0, "i", "c"),
                                            plat::parse_dotted("10.1.2.3"), 27777));
  ASSERT_EQ(wait_posts(1), 1u);
  std::string answer = relay.receive();
  ep.stop_receiver();
  EXPECT_EQ(sink.got[0].id.name, "ann");
  EXPECT_EQ(sink.got[0].id.client, "c");
  EXPECT_EQ(sink.got[0].addr, plat::parse_dotted("10.1.2.3"));
  EXPECT_EQ(sink.got[0].port, plat::to_net16(27777));
  EXPECT_EQ(answer.substr(0, 10),
            net::wrap_for_relay("x", plat::parse_dotted("10.1.2.3"), g.Port).substr(0, 10))
      << "the one answer is to the relayed identity";
  // Both probes are asked, as an answer to a wrapped query would go to the relay, while one to a
  // plain query could go straight to the peer.
  EXPECT_EQ(relay.receive(200), "<none>") << "no answer to the strangers' queries";
  EXPECT_EQ(peer.receive(200), "<none>");
}

// Hundreds of peers answer a round within milliseconds; the receiver must
// take a burst far larger than one datagram per wake-up.
TEST_F(network, a_burst_of_answers_is_taken_whole) {
  ASSERT_TRUE(ep.start_receiver());
  const int burst = 200;
  for (int i = 0; i < burst; ++i)
    peer.send_to(g.Port, net::build_identity("p" + std::to_string(i), "OS", 0, "", "c"));
  EXPECT_EQ(wait_posts(burst), static_cast<std::size_t>(burst));
  ep.stop_receiver();
  std::lock_guard<std::mutex> lock(sink.mu);
  // Runs over what arrived, not over burst, so a loss does not index past the end.
  for (int i = 0; i < static_cast<int>(sink.got.size()); ++i)
    ASSERT_EQ(sink.got[i].id.name, "p" + std::to_string(i)) << "in the order sent";
}

TEST_F(network, the_receiver_thread_starts_and_stops_promptly) {
  ASSERT_TRUE(ep.start_receiver());
  peer.send_to(g.Port, net::build_message(net::datagram_kind::message, "ann", "live").bytes);
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard<std::mutex> lock(sink.mu);
      if (!sink.got.empty()) break;
    }
    plat::sleep_ms(10);
  }
  {
    // The lock ends with this block, so a deliver still under way can finish while the receiver is
    // being stopped.
    std::lock_guard<std::mutex> lock(sink.mu);
    ASSERT_EQ(sink.got.size(), 1u);
  }
  ep.stop_receiver();
  EXPECT_FALSE(ep.receiver_running());
}

TEST_F(network, a_second_instance_cannot_bind) {
  core::global_var second;
  second.Port = g.Port;
  net::endpoint other(d, sink);
  EXPECT_FALSE(other.open(second));
  ASSERT_FALSE(d.boxes.empty());
  // rfind with position 0 can match only at the start, so this is a starts-with test.
  EXPECT_EQ(d.boxes.back().text.rfind("bind() error: rc = ", 0), 0u);
  EXPECT_NE(d.boxes.back().text.find("\r\nMervok now running?"), std::string::npos);
}

// A tracked line is acknowledged to where it came from once it is handed on;
// one the queue refused is not, so that its sender repeats it.
TEST_F(network, a_tracked_line_is_acknowledged_only_when_taken) {
  const std::string msg = net::build_tracked(0xabcdef, false, "ann", "hi").bytes;
  sink.accept = false;
  from_peer(msg);
  EXPECT_EQ(peer.receive(300), "<none>");
  sink.accept = true;
  from_peer(msg);
  EXPECT_EQ(peer.receive(), net::build_ack(0xabcdef));
  ASSERT_EQ(sink.got.size(), 1u);
  EXPECT_EQ(sink.got[0].kind, net::datagram_kind::tracked);
  EXPECT_EQ(sink.got[0].text, "hi");
  // An acknowledgement is handed on, never answered.
  from_peer(net::build_ack(7));
  EXPECT_EQ(peer.receive(300), "<none>");
  ASSERT_EQ(sink.got.size(), 2u);
  EXPECT_EQ(sink.got[1].kind, net::datagram_kind::ack);
  EXPECT_EQ(sink.got[1].msg_id, 7u);
  // Through the relay, the acknowledgement goes back through it.
  g.enableProxy = 1;
  g.relayAddress = peer.addr;
  g.relayPort = plat::to_net16(peer.port);
  ep.publish_view(g);
  const std::uint32_t target = plat::parse_dotted("10.1.2.3");
  // The same id once more: it is acknowledged again although it was taken before, and the header
  // carries g.Port, not 27777.
  from_peer(net::wrap_for_relay(msg, target, 27777));
  EXPECT_EQ(peer.receive(), net::wrap_for_relay(net::build_ack(0xabcdef), target, g.Port));
}

// With an instance id the identity announces it and "ack"; without one,
// the six fields alone, as before.
TEST_F(network, the_identity_announces_the_instance_and_what_it_takes) {
  from_peer(net::build_query());
  EXPECT_EQ(peer.receive(), std::string("SendUserId\nbob\nOS\n0\n \nMervok v2.3") + '\0');
  // The added lines come after the client, the fifth field. As the event tests show, parse_event
  // still reads the client correctly when more lines follow it.
  g.InstanceId = "0123456789abcdef0123456789abcdef";
  ep.publish_view(g);
  from_peer(net::build_query());
  EXPECT_EQ(
      peer.receive(),
      std::string("SendUserId\nbob\nOS\n0\n \nMervok v2.3\n"
                  "instance=0123456789abcdef0123456789abcdef\ncaps=ack,utf8,peers,ping,round") +
          '\0');
  // A name and an info the OEM fields may not carry whole follow in UTF-8;
  // where all would not fit, the info's line is left out, never the rest.
  g.UserName = g.activeUserName = "J\x81rgen";
  g.UserInfo = std::string(200, 'i');
  g.UserInfoUtf8 = std::string(79, 'i') + "\xc3\xbc";
  // Fills the datagram: with 650 bytes here and a long info, the name8 line still fits, but not
  // the 81 bytes of UserInfoUtf8 as well.
  g.osDescription = std::string(650, 'o');
  ep.publish_view(g);
  from_peer(net::build_query());
  const std::string id = peer.receive();
  const std::string ext =
      "\ninstance=0123456789abcdef0123456789abcdef\ncaps=ack,utf8,peers,ping,round\nname8=";
  EXPECT_NE(id.find(ext), std::string::npos) << id;
  EXPECT_EQ(id.find("info8="), std::string::npos) << id;
  // What stands before the extension must equal the plain identity byte for byte, so the added
  // lines take no room from the ordinary fields.
  EXPECT_EQ(id.substr(0, id.find(ext)),
            net::build_identity(g.UserName, g.osDescription, 0, g.UserInfo, "Mervok v2.3")
                .substr(0, id.find(ext)));
}
