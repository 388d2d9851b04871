/*
 * Turns the machine's interfaces into networks and broadcast addresses, keeps the host list in
 * step with them, and holds the peers learned from others. Addresses stay in network order;
 * host_order() serves where the top byte must be read. learned_peers ages its entries by round
 * number, while remembered_text() and parse_remembered() write and read targets as text, the
 * reading filtered through learnable().
 */
#include "app/discovery.h"

#include <algorithm>
#include <cstring>

#include "crypto/key_file.h"
#include "platform/platform.h"

namespace app {

namespace {

// Builds the value from its bytes, so the result is the same on little- and big-endian machines.
std::uint32_t host_order(std::uint32_t net) {
  unsigned char b[4];
  std::memcpy(b, &net, 4);
  return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
         static_cast<std::uint32_t>(b[2]) << 8 | b[3];
}

}  // namespace

network_list networks_of(const std::vector<plat::interface_address>& list) {
  network_list out;
  for (const plat::interface_address& i : list)
    if (!i.loopback) out.push_back({i.address, i.netmask});
  return out;
}

bool inside(const network_list& nets, std::uint32_t addr) {
  for (const local_network& n : nets)
    if ((addr & n.netmask) == (n.address & n.netmask)) return true;
  return false;
}

std::vector<std::string> broadcast_texts(const network_list& nets) {
  std::vector<std::string> out;
  for (const local_network& n : nets) {
    const std::string b = plat::dotted(n.address | ~n.netmask);
    if (std::find(out.begin(), out.end(), b) == out.end()) out.push_back(b);
  }
  return out;
}

bool loopback(std::uint32_t addr) { return host_order(addr) >> 24 == 127; }

bool learnable(std::uint32_t addr, std::uint32_t from) {
  const std::uint32_t top = host_order(addr) >> 24;
  // Without a FROM (0) a loopback address is refused.
  if (top == 127) return from != 0 && host_order(from) >> 24 == 127;
  return top != 0 && top < 224;
}

namespace {

bool named(const core::ptr_array<core::ip_addr_list>& list, const std::string& name) {
  for (int i = 0; i < list.count(); ++i)
    if (list[i]->name == name) return true;
  return false;
}

std::unique_ptr<core::ip_addr_list> host_entry(const std::string& name) {
  auto e = std::make_unique<core::ip_addr_list>();
  e->name = name;
  e->address = plat::parse_dotted(name);
  // A name that is no dotted address is kept as unresolved, not dropped.
  if (e->address == plat::no_address) e->address = core::unresolved_address;
  return e;
}

// Host list entries at most, as the settings file holds them.
constexpr int max_hosts = 10000;

}  // namespace

void follow_networks(core::ptr_array<core::ip_addr_list>& hosts,
                     core::ptr_array<core::ip_addr_list>& autos,
                     const std::vector<std::string>& now) {
  // Backwards, so that a removal does not shift the entries still to be visited.
  for (int i = autos.count(); i-- > 0;)
    if (!named(hosts, autos[i]->name)) autos.remove(i);
  if (autos.count() == 0)
    for (int i = 0; i < hosts.count(); ++i)
      if (std::find(now.begin(), now.end(), hosts[i]->name) != now.end() &&
          !named(autos, hosts[i]->name))
        autos.add(host_entry(hosts[i]->name));
  // Hosts exist but none is automatic: the list is the user's own.
  if (autos.count() == 0 && hosts.count() != 0) return;
  for (const std::string& b : now) {
    // With a full list the address is not added, and so does not enter AUTOS either.
    if (!named(hosts, b) && hosts.count() < max_hosts) hosts.add(host_entry(b));
    if (named(hosts, b) && !named(autos, b)) autos.add(host_entry(b));
  }
}

bool host_in_use(const std::string& name, const core::ptr_array<core::ip_addr_list>& autos,
                 const std::vector<std::string>& now) {
  return std::find(now.begin(), now.end(), name) != now.end() || !named(autos, name);
}

bool learned_peers::learn(const net::peer_address& a, int round) {
  auto it = last_.find(a);
  if (it != last_.end()) {
    // A late report of an earlier round must not make the entry look older.
    it->second = std::max(it->second, round);
    return false;
  }
  if (last_.size() >= max_targets) {
    auto oldest = std::min_element(last_.begin(), last_.end(), [](const auto& x, const auto& y) {
      return x.second < y.second;
    });
    last_.erase(oldest);
  }
  last_.emplace(a, round);
  return true;
}

void learned_peers::age(int round) {
  for (auto it = last_.begin(); it != last_.end();) {
    // Heard in round 5, an entry survives rounds 6 and 7 and goes in round 8.
    if (static_cast<unsigned>(it->second) + 3u <= static_cast<unsigned>(round))
      it = last_.erase(it);
    else ++it;
  }
}

net::target_list learned_peers::targets() const {
  net::target_list out;
  out.reserve(last_.size());
  for (const auto& t : last_) out.push_back(t.first);
  return out;
}

std::string remembered_path(const std::string& settings_path) {
  std::string p = crypto::key_file_path(settings_path);
  // Swaps the last four characters of the key file's path for the new ending; a path shorter than
  // four would make replace() throw.
  p.replace(p.size() - 4, 4, ".peers");
  return p;
}

std::string remembered_text(const net::target_list& list) {
  std::string out;
  for (std::size_t i = 0; i < list.size() && i < max_remembered; ++i)
    out += net::address_text(list[i]) + "\n";
  return out;
}

net::target_list parse_remembered(const std::string& text) {
  net::target_list out;
  for (std::size_t pos = 0; pos < text.size() && out.size() < max_remembered;) {
    std::size_t end = text.find('\n', pos);
    // The last line may lack its newline.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    net::peer_address a;
    // No FROM is given, so loopback addresses in the file are skipped too.
    if (!net::read_address(line, a) || !learnable(a.addr)) continue;
    // The first of two equal lines stays, which keeps the file's order.
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  }
  return out;
}

}  // namespace app
