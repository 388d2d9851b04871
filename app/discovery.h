// Peers beyond this machine's networks: the addresses learned from other
// peers and from those that reached this one by unicast, the file that
// remembers them across a restart, and the networks the machine is on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/global_var.h"
#include "net/datagram.h"
#include "net/network.h"
#include "platform/socket.h"

namespace app {

// One network of this machine, both in network order.
struct local_network {
  std::uint32_t address = 0;
  std::uint32_t netmask = 0;
  bool operator==(const local_network& o) const {
    return address == o.address && netmask == o.netmask;
  }
};
using network_list = std::vector<local_network>;
// The networks of LIST but the loopback, in its order.
network_list networks_of(const std::vector<plat::interface_address>& list);
// Whether ADDR (network order) lies inside one of NETS.
bool inside(const network_list& nets, std::uint32_t addr);
// The directed broadcast address of each, dotted as Hosts holds them.
std::vector<std::string> broadcast_texts(const network_list& nets);
// Whether ADDR is a loopback address: a peer there is on this machine and
// hears what this instance hears.
bool loopback(std::uint32_t addr);
// Whether another peer's word can make ADDR a target: never "this" network,
// multicast, the reserved range or the limited broadcast; loopback only
// from a peer on this machine (FROM, 0: none).
bool learnable(std::uint32_t addr, std::uint32_t from = 0);

// The automatic Hosts entries follow NOW (the broadcast addresses of the
// machine's networks): those the user took out of HOSTS leave AUTOS; with
// no record yet, the entries of HOSTS in NOW are taken as automatic; while
// any is (or HOSTS is empty), every address of NOW is in both. A list the
// user wrote by hand stays as it is.
void follow_networks(core::ptr_array<core::ip_addr_list>& hosts,
                     core::ptr_array<core::ip_addr_list>& autos,
                     const std::vector<std::string>& now);
// Whether the Hosts entry NAME is a target: the user's always, an automatic
// one while its network is in NOW.
bool host_in_use(const std::string& name, const core::ptr_array<core::ip_addr_list>& autos,
                 const std::vector<std::string>& now);

// Round targets learned at run time, aged as peer entries are.
class learned_peers {
 public:
  static constexpr std::size_t max_targets = 1024;
  // A heard or reported in ROUND; true when it is new. When full, the one
  // heard least recently makes room.
  bool learn(const net::peer_address& a, int round);
  bool contains(const net::peer_address& a) const { return last_.count(a) != 0; }
  // Drops those neither heard nor reported in the last three rounds.
  void age(int round);
  net::target_list targets() const;
  std::size_t size() const { return last_.size(); }
  void clear() { last_.clear(); }

 private:
  std::map<net::peer_address, int> last_;
};

// The remembered peers beside the settings file: "A.B.C.D:PORT" a line,
// the most recently listed first.
constexpr std::size_t max_remembered = 256;
std::string remembered_path(const std::string& settings_path);
std::string remembered_text(const net::target_list& list);
// What a damaged or foreign line holds is skipped; at most max_remembered.
net::target_list parse_remembered(const std::string& text);

}  // namespace app
