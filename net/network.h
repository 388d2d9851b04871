// The UDP endpoint: opening and closing the network, the own interfaces,
// host resolution, discovery rounds, identity replies, sending messages, and
// the receiver thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/global_var.h"
#include "platform/socket.h"

namespace net {

// What the receiver thread reads. The user-interface thread publishes a new
// snapshot whenever one of these settings changes; the receiver takes the
// current one per datagram, so it never sees a list being rebuilt.
struct receiver_view {
  std::vector<std::uint32_t> localAddresses;
  bool enableIgnoreList = false;
  std::vector<std::uint32_t> ignored;  // resolved IgnoreHosts
  bool enableProxy = false;
  std::uint32_t relayAddress = core::unresolved_address;
  std::uint16_t relayPort = 0;  // network order
  std::uint16_t Port = 27777;   // host order
  std::string identity;         // the identity datagram, NUL included
};

struct network_state {
  plat::socket_t udp = plat::no_socket;
  plat::socket_t control = plat::no_socket;  // SOCKS5 control connection
};
extern network_state network;

bool open_network(core::global_var& g);
void close_network();

// Appends the interface addresses to localAddresses; fills an empty Hosts
// with the broadcast addresses of the non-loopback interfaces.
void read_interfaces(core::global_var& g);

void resolve_hosts(core::ptr_array<core::ip_addr_list>& list);

// Ages out silent peers, queries every resolved host, advances the round.
// While the relay is in use it first checks the SOCKS5 control connection:
// once the server has closed it, text 87 is shown once and nothing more goes
// to the relay. Returns the number of Hosts entries.
int discovery_round(core::global_var& g);

// The receiver's copy of the settings it reads; call after any change to
// them (status, names, info, ignore list, proxy, interfaces).
void publish_receiver_view(const core::global_var& g);

// Sends the input line to all peers or to the selected ones.
void send_message(core::global_var& g, bool to_selected);

// The receiver thread. start_receiver reports text 20 when it cannot start.
bool start_receiver();
void stop_receiver();
bool receiver_running();
// While held, the receiver takes no datagram (they wait in the socket).
void hold_receiver();
void release_receiver();

// One pass of the receiver over one received datagram (for tests and the
// benchmark): filters, unwraps, classifies, replies or posts. While the proxy
// is on, only datagrams from the relay's own address and port are taken.
void receive_datagram(const char* buf, std::size_t n, std::uint32_t from_addr,
                      std::uint16_t from_port);

// Datagrams posted to the user interface and dropped because its queue was full.
std::uint64_t dropped_posts();

}  // namespace net
