#include "net/network.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/ids.h"
#include "core/peer_list.h"
#include "core/runtime.h"
#include "fake_desktop.h"
#include "net/datagram.h"
#include "platform/platform.h"
#include "platform/socket.h"

namespace {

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

// The program's network on a free loopback port, with nobody listed as own.
struct network : ::testing::Test {
  test::fake_desktop d;
  core::global_var g;
  probe peer;
  void SetUp() override {
    plat::socket_t tmp = plat::no_socket;
    int err = 0;
    tmp = plat::udp_create(err);
    plat::udp_bind(tmp, 0, err);
    g.Port = plat::local_port(tmp);
    plat::socket_close(tmp);
    g.activeUserName = "bob";
    g.osDescription = "OS";
    g.clientVersion = "Mervok v2.3";
    ASSERT_TRUE(net::open_network(g));
    core::rebuild_peer_list(g);
    net::publish_receiver_view(g);
  }
  void TearDown() override {
    net::stop_receiver();
    net::close_network();
    for (const auto& p : d.posts) core::discard_posted(p.msg, p.wparam, p.lparam);
  }
  void from_peer(const std::string& data) {
    net::receive_datagram(data.data(), data.size(), peer.addr, plat::to_net16(peer.port));
  }
  // Waits until at least N posts arrived from the receiver thread.
  std::size_t wait_posts(std::size_t n) {
    for (int i = 0; i < 300; ++i) {
      {
        std::lock_guard<std::mutex> lock(d.mu);
        if (d.posts.size() >= n) return d.posts.size();
      }
      plat::sleep_ms(10);
    }
    std::lock_guard<std::mutex> lock(d.mu);
    return d.posts.size();
  }
  void add_peer(const std::string& name, const std::string& addr, std::uint16_t port_host) {
    core::handle_identity(g, std::make_unique<std::string>(name + "\nOS\n0\ni\nc"),
                          std::make_unique<std::string>(addr + "\n" + std::to_string(plat::to_net16(port_host))));
  }
};

}  // namespace

TEST_F(network, a_query_is_answered_with_the_identity) {
  from_peer(net::build_query());
  EXPECT_EQ(peer.receive(), std::string("SendUserId\nbob\nOS\n0\n \nMervok v2.3") + '\0');
  from_peer("QueryUserIdXYZ");
  EXPECT_NE(peer.receive(), "<none>");
}

TEST_F(network, identities_and_messages_are_posted_as_heap_texts) {
  from_peer(net::build_identity("ann", "Linux", 1, "", "Mervok v2.3"));
  from_peer(net::build_message(net::datagram_kind::message, "ann", "hi"));
  from_peer(net::build_message(net::datagram_kind::to_message, "ann", "you"));
  from_peer("garbage");
  ASSERT_EQ(d.posts.size(), 3u);
  EXPECT_EQ(d.posts[0].msg, core::WM_USERID);
  EXPECT_EQ(*reinterpret_cast<std::string*>(d.posts[0].wparam), "ann\nLinux\n1\n \nMervok v2.3");
  EXPECT_EQ(*reinterpret_cast<std::string*>(d.posts[0].lparam),
            "127.0.0.1\n" + std::to_string(plat::to_net16(peer.port)));
  EXPECT_EQ(d.posts[1].msg, core::WM_USERMSG);
  EXPECT_EQ(*reinterpret_cast<std::string*>(d.posts[1].wparam), "SendUserMsg\nann\nhi");
  EXPECT_EQ(d.posts[2].msg, core::WM_USERTOMSG);
  EXPECT_EQ(peer.receive(200), "<none>") << "an identity is not answered without the relay";
}

TEST_F(network, own_and_ignored_senders_are_dropped) {
  g.localAddresses.add(std::make_unique<std::uint32_t>(peer.addr));
  net::publish_receiver_view(g);
  from_peer(net::build_query());
  EXPECT_EQ(peer.receive(200), "<none>");

  g.localAddresses.clear();
  auto ignored = std::make_unique<core::ip_addr_list>();
  ignored->name = "127.0.0.1";
  g.IgnoreHosts.add(std::move(ignored));
  net::resolve_hosts(g.IgnoreHosts);
  net::publish_receiver_view(g);
  from_peer(net::build_message(net::datagram_kind::message, "ann", "hi"));
  EXPECT_EQ(d.posts.size(), 1u) << "the list is off until enabled";
  g.enableIgnoreList = 1;
  net::publish_receiver_view(g);
  from_peer(net::build_message(net::datagram_kind::message, "ann", "again"));
  EXPECT_EQ(d.posts.size(), 1u);
}

TEST_F(network, a_full_queue_drops_and_frees) {
  d.accept_posts = false;
  std::uint64_t before = net::dropped_posts();
  for (int i = 0; i < 5; ++i) from_peer(net::build_message(net::datagram_kind::message, "a", "b"));
  EXPECT_EQ(net::dropped_posts() - before, 5u);
}

TEST_F(network, through_the_relay_queries_and_identities_are_wrapped) {
  g.enableProxy = 1;
  g.relayAddress = peer.addr;
  g.relayPort = plat::to_net16(peer.port);
  net::publish_receiver_view(g);
  std::uint32_t target = plat::parse_dotted("10.1.2.3");
  std::string query = net::wrap_for_relay(net::build_query(), target, 27777);
  from_peer(query);
  std::string reply = peer.receive();
  ASSERT_GE(reply.size(), 10u);
  EXPECT_EQ(reply.substr(10), "SendUserId\nbob\nOS\n0\n \nMervok v2.3");
  EXPECT_EQ(reply.substr(0, 10), net::wrap_for_relay("x", target, g.Port).substr(0, 10));

  from_peer(net::wrap_for_relay(net::build_identity("ann", "OS", 0, "i", "c"), target, 27777));
  ASSERT_EQ(d.posts.size(), 1u);
  EXPECT_EQ(*reinterpret_cast<std::string*>(d.posts[0].lparam), "10.1.2.3\n" + std::to_string(plat::to_net16(27777)));
  EXPECT_NE(peer.receive(), "<none>") << "through the relay every identity is answered";

  g.Hosts.add(std::make_unique<core::ip_addr_list>(core::ip_addr_list{"10.1.2.3", target}));
  net::discovery_round(g);
  EXPECT_EQ(peer.receive(), net::wrap_for_relay(net::build_query(), target, g.Port));
}

// With the relay in use, the relay form is believed only from the relay's own
// address and port; what anybody else sends, wrapped or not, is dropped.
TEST_F(network, through_the_relay_only_the_relay_is_believed) {
  probe relay;
  g.enableProxy = 1;
  g.relayAddress = relay.addr;
  g.relayPort = plat::to_net16(relay.port);
  net::publish_receiver_view(g);
  const std::uint32_t elsewhere = plat::parse_dotted("10.9.9.9");
  const std::string forged =
      net::wrap_for_relay(net::build_identity("eve", "OS", 0, "i", "c"), peer.addr, 27777);
  const struct {
    const char* name;
    std::uint32_t addr;
    std::uint16_t port;  // host order
  } strangers[] = {
      {"the relay's address, another port", relay.addr, static_cast<std::uint16_t>(relay.port + 1)},
      {"another address, the relay's port", elsewhere, relay.port},
  };
  for (const auto& c : strangers) {
    net::receive_datagram(forged.data(), forged.size(), c.addr, plat::to_net16(c.port));
    const std::string plain = net::build_message(net::datagram_kind::message, "eve", "hi");
    net::receive_datagram(plain.data(), plain.size(), c.addr, plat::to_net16(c.port));
    EXPECT_TRUE(d.posts.empty()) << c.name;
  }

  // The same through the receiver thread: a stranger on the relay's own host
  // sends first, then the relay forwards a real identity.
  ASSERT_TRUE(net::start_receiver());
  peer.send_to(g.Port, forged);
  peer.send_to(g.Port, net::wrap_for_relay(net::build_query(), peer.addr, 27777));
  peer.send_to(g.Port, net::build_query());
  relay.send_to(g.Port, net::wrap_for_relay(net::build_identity("ann", "OS", 0, "i", "c"),
                                            plat::parse_dotted("10.1.2.3"), 27777));
  ASSERT_EQ(wait_posts(1), 1u);
  std::string answer = relay.receive();
  net::stop_receiver();
  EXPECT_EQ(*reinterpret_cast<std::string*>(d.posts[0].wparam), "ann\nOS\n0\ni\nc");
  EXPECT_EQ(*reinterpret_cast<std::string*>(d.posts[0].lparam),
            "10.1.2.3\n" + std::to_string(plat::to_net16(27777)));
  EXPECT_EQ(answer.substr(0, 10), net::wrap_for_relay("x", plat::parse_dotted("10.1.2.3"), g.Port).substr(0, 10))
      << "the one answer is to the relayed identity";
  EXPECT_EQ(relay.receive(200), "<none>") << "no answer to the strangers' queries";
  EXPECT_EQ(peer.receive(200), "<none>");
}

// Hundreds of peers answer a round within milliseconds; the receiver must
// take a burst far larger than one datagram per wake-up.
TEST_F(network, a_burst_of_answers_is_taken_whole) {
  ASSERT_TRUE(net::start_receiver());
  const int burst = 200;
  for (int i = 0; i < burst; ++i)
    peer.send_to(g.Port, net::build_identity("p" + std::to_string(i), "OS", 0, "", "c"));
  EXPECT_EQ(wait_posts(burst), static_cast<std::size_t>(burst));
  net::stop_receiver();
  std::lock_guard<std::mutex> lock(d.mu);
  for (int i = 0; i < static_cast<int>(d.posts.size()); ++i)
    ASSERT_EQ(reinterpret_cast<std::string*>(d.posts[i].wparam)->substr(0, 1 + std::to_string(i).size() + 1),
              "p" + std::to_string(i) + "\n")
        << "in the order sent";
}

TEST_F(network, discovery_queries_resolved_hosts_and_ages_peers) {
  std::uint16_t own = g.Port;
  g.Port = peer.port;  // queries go to the probe
  for (const char* h : {"127.0.0.1", "255.255.255.255", "no-such-host.invalid.", "localhost"})
    g.Hosts.add(std::make_unique<core::ip_addr_list>(core::ip_addr_list{h, 0}));
  // Resolving a bad name must not leave the machine: only the literal ones here.
  g.Hosts[0]->address = peer.addr;
  g.Hosts[1]->address = plat::parse_dotted("255.255.255.255");
  g.Hosts[2]->address = core::unresolved_address;
  g.Hosts[3]->address = peer.addr;
  g.discoveryRound = 5;
  add_peer("ann", "10.0.0.1", 1);  // lastRound 5
  EXPECT_EQ(net::discovery_round(g), 4);
  EXPECT_EQ(peer.receive(), net::build_query());
  EXPECT_EQ(peer.receive(), net::build_query());
  EXPECT_EQ(peer.receive(200), "<none>");
  EXPECT_EQ(g.discoveryRound, 6);
  net::discovery_round(g);
  net::discovery_round(g);
  EXPECT_EQ(g.peers.count(), 3) << "still there in the round that starts with 7";
  net::discovery_round(g);
  EXPECT_EQ(g.peers.count(), 2) << "gone in the round that starts with 8";
  EXPECT_NE(d.view.find("(ann): has disconnected"), std::string::npos);
  g.Port = own;
}

TEST_F(network, send_message_to_all_and_to_selected) {
  probe other;
  add_peer("ann", "127.0.0.1", peer.port);
  add_peer("cat", "127.0.0.1", other.port);
  add_peer("bad", "not-an-address", 1);
  d.input = "hello";
  net::send_message(g, false);
  EXPECT_EQ(peer.receive(), std::string("SendUserMsg\nbob\nhello", 21) + '\0');
  EXPECT_EQ(other.receive(), std::string("SendUserMsg\nbob\nhello", 21) + '\0');
  ASSERT_EQ(d.boxes.size(), 1u);
  EXPECT_EQ(d.boxes[0].text, "sendto() error");
  EXPECT_NE(d.view.find("(bob): hello"), std::string::npos);
  EXPECT_EQ(d.input, "") << "ClearInput";
  EXPECT_EQ(g.sentLines.count(), 1);

  // The list: Online sep, bad, cat, ann, Offline sep.
  d.input = "to you";
  d.selection = {2};
  net::send_message(g, true);
  EXPECT_NE(d.view.find("(bob)(cat): to you"), std::string::npos);
  EXPECT_EQ(other.receive(), std::string("SendUserToMsg\nbob\nto you", 24) + '\0');
  d.input = "to three";
  d.selection = {0, 1, 2, 3};  // a separator, the bad one and two good ones
  std::size_t boxes = d.boxes.size();
  net::send_message(g, true);
  EXPECT_NE(d.view.find("(bob)(*): to three"), std::string::npos);
  EXPECT_EQ(d.boxes.size(), boxes + 1) << "one text 37 for the one that failed";
  EXPECT_EQ(peer.receive(), std::string("SendUserToMsg\nbob\nto three") + '\0');

  d.input = "nobody";
  d.selection = {};
  d.focused = false;
  net::send_message(g, true);
  EXPECT_EQ(d.boxes.back().text, "No selected users");
  EXPECT_EQ(d.input, "nobody");
  EXPECT_FALSE(d.focused) << "no focus change when nothing is selected";
  d.selection = {1};  // only the bad one: no echo, input kept
  std::size_t lines = g.sentLines.count();
  net::send_message(g, true);
  EXPECT_EQ(d.input, "nobody");
  EXPECT_EQ(static_cast<std::size_t>(g.sentLines.count()), lines);
  EXPECT_TRUE(d.focused);
}

TEST_F(network, the_echo_of_a_long_line_is_what_the_datagram_carries) {
  add_peer("ann", "127.0.0.1", peer.port);
  d.input = std::string(1100, 'x');
  net::send_message(g, false);
  std::string got = peer.receive();
  std::string user, text;
  ASSERT_TRUE(net::split_message(net::received_text(got.data(), got.size()), user, text));
  EXPECT_LT(text.size(), 1023u);
  EXPECT_NE(d.view.find("(bob): " + text), std::string::npos);
  EXPECT_EQ(d.view.find("(bob): " + text + "x"), std::string::npos);
  ASSERT_EQ(g.sentLines.count(), 1);
  EXPECT_EQ(*g.sentLines[0], text);
}

TEST_F(network, send_all_to_an_empty_list_sends_nothing_and_keeps_the_input) {
  d.input = "anyone?";
  net::send_message(g, false);
  EXPECT_EQ(d.input, "anyone?");
  EXPECT_TRUE(d.focused);
  EXPECT_EQ(d.view, "");
  EXPECT_EQ(g.sentLines.count(), 0);
  d.input = "";
  d.focused = false;
  net::send_message(g, false);
  EXPECT_FALSE(d.focused) << "an empty input does nothing at all";
}

TEST_F(network, a_refreshed_peer_survives_one_more_round) {
  g.Port = peer.port;
  add_peer("ann", "10.0.0.1", 1);        // first heard in round 0: lastRound 0
  add_peer("ann", "10.0.0.1", 1);        // refreshed: lastRound 1
  for (int round = 0; round < 4; ++round) net::discovery_round(g);
  EXPECT_EQ(g.peers.count(), 3) << "a new peer would be gone here";
  net::discovery_round(g);
  EXPECT_EQ(g.peers.count(), 2);
}

TEST_F(network, the_receiver_thread_starts_and_stops_promptly) {
  ASSERT_TRUE(net::start_receiver());
  peer.send_to(g.Port, net::build_message(net::datagram_kind::message, "ann", "live"));
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard<std::mutex> lock(d.mu);
      if (!d.posts.empty()) break;
    }
    plat::sleep_ms(10);
  }
  {
    std::lock_guard<std::mutex> lock(d.mu);
    ASSERT_EQ(d.posts.size(), 1u);
  }
  net::stop_receiver();
  EXPECT_FALSE(net::receiver_running());
}

TEST_F(network, a_second_instance_cannot_bind) {
  core::global_var second;
  second.Port = g.Port;
  plat::socket_t keep = net::network.udp;
  net::network.udp = plat::no_socket;
  EXPECT_FALSE(net::open_network(second));
  ASSERT_FALSE(d.boxes.empty());
  EXPECT_EQ(d.boxes.back().text.rfind("bind() error: rc = ", 0), 0u);
  EXPECT_NE(d.boxes.back().text.find("\r\nMervok now running?"), std::string::npos);
  net::close_network();
  net::network.udp = keep;
}
