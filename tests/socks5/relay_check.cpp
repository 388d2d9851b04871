// Negotiates with a real SOCKS5 server on 127.0.0.1 and, when that is meant
// to succeed, relays a query to a UDP peer and the peer's identity back.
//
//   socks5_relay_check PORT USER PASSWORD relay     negotiation and relay must work
//   socks5_relay_check PORT USER PASSWORD NUMBER    must fail with text NUMBER alone
//
// Exit status 0 when everything went as expected; what went wrong on stderr.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/texts.h"
#include "fake_desktop.h"
#include "net/datagram.h"
#include "net/network.h"
#include "net/socks5.h"
#include "platform/platform.h"
#include "platform/socket.h"

namespace {

int failures = 0;

void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    ++failures;
  }
}

std::string boxes(const test::fake_desktop& desk) {
  std::string all;
  for (const auto& box : desk.boxes) all += "[" + box.text + "] ";
  return all.empty() ? "(none)" : all;
}

plat::socket_t udp_socket() {
  int err = 0;
  plat::socket_t s = plat::udp_create(err);
  check(s != plat::no_socket && plat::udp_bind(s, 0, err), "UDP socket: " + std::to_string(err));
  return s;
}

struct datagram {
  std::string data;
  std::uint32_t addr = 0;
  std::uint16_t port = 0;  // network order
};

bool receive(plat::socket_t s, datagram& d) {
  char buf[2048];
  int n = plat::udp_receive(s, buf, sizeof buf, d.addr, d.port, 3000);
  if (n < 0) return false;
  d.data.assign(buf, static_cast<std::size_t>(n));
  return true;
}

// CLIENT stays the same socket throughout: the relay takes datagrams only
// from the port it first heard the client on.
void relay_round_trip(const core::global_var& g, plat::socket_t client) {
  const std::uint32_t loopback = plat::parse_dotted("127.0.0.1");
  plat::socket_t peer = udp_socket();
  const std::uint16_t peer_port = plat::local_port(peer);

  // The query goes to the relay, addressed to the peer.
  std::string wrapped = net::wrap_for_relay(net::build_query(), loopback, peer_port);
  check(plat::udp_send_to(client, g.relayAddress, g.relayPort, wrapped.data(), wrapped.size()),
        "send to the relay");
  datagram at_peer;
  check(receive(peer, at_peer), "the peer got nothing from the relay");
  check(at_peer.data == "QueryUserId", "the peer got [" + at_peer.data + "]");

  // The peer answers straight to where the query came from, as any peer does.
  std::string identity = net::build_identity("bob", "Test OS", 1, "", "Mervok v2.3");
  check(plat::udp_send_to(peer, at_peer.addr, at_peer.port, identity.data(), identity.size()),
        "the peer's answer");
  datagram at_client;
  check(receive(client, at_client), "the client got nothing back from the relay");
  check(at_client.addr == g.relayAddress && at_client.port == g.relayPort,
        "the answer came from " + plat::dotted(at_client.addr) + ":" +
            std::to_string(plat::from_net16(at_client.port)) + ", not from the relay");
  std::uint32_t from_addr = 0;
  std::uint16_t from_port = 0;
  std::string text;
  check(net::unwrap_from_relay(at_client.data.data(), at_client.data.size(), from_addr, from_port,
                               text),
        "unwrap a datagram of " + std::to_string(at_client.data.size()) + " bytes");
  check(from_addr == loopback && from_port == plat::to_net16(peer_port),
        "the header names " + plat::dotted(from_addr) + ":" +
            std::to_string(plat::from_net16(from_port)) +
            ", the peer is 127.0.0.1:" + std::to_string(peer_port));
  check(text == identity.substr(0, identity.size() - 1), "the client got [" + text + "]");

  plat::socket_close(peer);
}

// The program's receiver thread on the relayed socket: a stranger that sends
// the relay form straight to it is not believed, an identity that came
// through the relay is listed with the peer's address and answered through
// the relay.
void receiver_through_the_relay(core::global_var& g, test::fake_desktop& desk,
                                plat::socket_t client) {
  const std::uint32_t loopback = plat::parse_dotted("127.0.0.1");
  plat::socket_t peer = udp_socket();
  plat::socket_t stranger = udp_socket();
  const std::uint16_t peer_port = plat::local_port(peer);
  g.enableProxy = 1;
  g.Port = peer_port;  // the answer is addressed to the peer's port
  g.activeUserName = "alice";
  struct : net::receiver_sink {
    std::mutex mu;
    std::vector<net::event> identities;
    bool deliver(net::event e) override {
      std::lock_guard<std::mutex> lock(mu);
      if (e.kind == net::datagram_kind::identity) identities.push_back(std::move(e));
      return true;
    }
  } sink;
  // The relay knows the client's port: the endpoint works on that socket.
  net::endpoint ep(desk, sink);
  ep.adopt_udp(client);
  ep.publish_view(g);
  check(ep.start_receiver(), "receiver thread");

  // Through the relay first, so the peer learns the relay's outside address.
  std::string wrapped = net::wrap_for_relay(net::build_query(), loopback, peer_port);
  check(plat::udp_send_to(client, g.relayAddress, g.relayPort, wrapped.data(), wrapped.size()),
        "send to the relay");
  datagram at_peer;
  check(receive(peer, at_peer), "the peer got nothing from the relay");

  std::string forged = net::wrap_for_relay(net::build_identity("eve", "OS", 0, "", "c"), 0, 27777);
  check(plat::udp_send_to(stranger, loopback, plat::to_net16(plat::local_port(client)),
                          forged.data(), forged.size()),
        "the stranger's datagram");
  std::string identity = net::build_identity("bob", "Test OS", 1, "", "Mervok v2.3");
  check(plat::udp_send_to(peer, at_peer.addr, at_peer.port, identity.data(), identity.size()),
        "the peer's identity");
  datagram answer;
  check(receive(peer, answer), "no answer came back through the relay");
  check(answer.data.rfind("SendUserId\nalice\n", 0) == 0, "the peer got [" + answer.data + "]");
  ep.stop_receiver();
  ep.release_udp();

  std::lock_guard<std::mutex> lock(sink.mu);
  check(sink.identities.size() == 1,
        std::to_string(sink.identities.size()) + " identities listed, not 1");
  if (!sink.identities.empty()) {
    const net::event& e = sink.identities[0];
    check(e.id.name == "bob" && e.id.os == "Test OS" && e.id.status == 1 && e.id.info == " " &&
              e.id.client == "Mervok v2.3",
          "listed [" + e.id.name + "]");
    check(e.addr == loopback && e.port == plat::to_net16(peer_port),
          "from [" + plat::dotted(e.addr) + ":" + std::to_string(plat::to_net16(e.port)) + "]");
  }
  plat::socket_close(peer);
  plat::socket_close(stranger);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s PORT USER PASSWORD relay|TEXT_NUMBER\n", argv[0]);
    return 2;
  }
  if (plat::socket_startup() != 0) return 2;
  test::fake_desktop desk;
  core::global_var g;
  g.proxyServer = "127.0.0.1";
  g.proxyPort = static_cast<std::uint16_t>(std::atoi(argv[1]));
  g.proxyUsername = argv[2];
  g.proxyPassword = argv[3];
  const std::string expect = argv[4];

  plat::socket_t control = plat::no_socket;
  bool ok = net::negotiate_relay(g, desk, control);
  if (expect == "relay") {
    check(ok, "negotiation failed, boxes: " + boxes(desk));
    check(desk.boxes.empty(), "boxes: " + boxes(desk));
    if (ok) {
      std::printf("relay at %s:%u\n", plat::dotted(g.relayAddress).c_str(),
                  plat::from_net16(g.relayPort));
      plat::socket_t client = udp_socket();
      relay_round_trip(g, client);
      receiver_through_the_relay(g, desk, client);
      plat::socket_close(client);
    }
  } else {
    const std::string text = core::text_of(std::atoi(expect.c_str()));
    check(!ok, "negotiation succeeded, expected [" + text + "]");
    check(desk.boxes.size() == 1 && desk.boxes[0].text == text,
          "expected [" + text + "], boxes: " + boxes(desk));
  }
  if (control != plat::no_socket) plat::socket_close(control);
  std::printf("%s\n", failures ? "FAILED" : "ok");
  return failures ? 1 : 0;
}
