// Where rounds go and what peers tell each other: the round targets, the
// automatic Hosts entries that follow the machine's networks, the addresses
// peers share, and the peers remembered across a restart.
#include <algorithm>
#include <set>

#include "app/program.h"
#include "core/ids.h"
#include "core/texts.h"
#include "platform/platform.h"

namespace app {

namespace {

long long steady_ms() { return static_cast<long long>(plat::monotonic_ms()); }

// Pages of one list asked or answered in a round at most.
constexpr int pages_per_round = 8;
// An answer to an ask is taken this long.
constexpr long long answer_within_ms = 5000;
// An ask not answered is sent again after this, once.
constexpr long long ask_again_ms = 2000;

}  // namespace

net::peer_address program::entry_address(const core::user_entry& e) {
  return {plat::parse_dotted(e.address), e.port};
}

const core::user_entry* program::listed_at(const net::peer_address& a) const {
  const core::global_var& g = settings_;
  const std::string address = plat::dotted(a.addr);
  for (int i = 0; i < g.peers.count(); ++i) {
    const core::user_entry* p = g.peers[i];
    if (!p->separator && p->port == a.port && p->address == address) return p;
  }
  return nullptr;
}

void program::refresh() {
  full_round_ = true;
  discovery_round();
}

net::target_list program::round_targets() const {
  const core::global_var& g = settings_;
  net::target_list out;
  std::set<net::peer_address> done;
  const std::vector<std::string> now = broadcast_texts(networks_);
  for (int i = 0; i < g.Hosts.count(); ++i) {
    const core::ip_addr_list* h = g.Hosts[i];
    if (h->address == core::unresolved_address || !host_in_use(h->name, g.AutoHosts, now)) continue;
    // Each entry as the list has it, twice if it is there twice.
    const net::peer_address a{h->address, plat::to_net16(g.Port)};
    done.insert(a);
    out.push_back(a);
  }
  for (const net::peer_address& a : learned_.targets())
    if (done.insert(a).second) out.push_back(a);
  return out;
}

void program::sync_auto_hosts() {
  core::global_var& g = settings_;
  follow_networks(g.Hosts, g.AutoHosts, broadcast_texts(networks_));
}

void program::take_interfaces(const std::vector<plat::interface_address>& list) {
  networks_ = networks_of(list);
  interfaces_.clear();
  for (const plat::interface_address& i : list) interfaces_.push_back({i.address, i.netmask});
}

void program::networks_timer() {
  core::global_var& g = settings_;
  // Asks whose answer is late go once more: the other side may not have
  // listed this instance yet when the first came.
  const long long now = steady_ms();
  for (auto& a : asking_)
    if (!a.second.again && now - a.second.sent_ms >= ask_again_ms) {
      a.second.again = true;
      a.second.sent_ms = now;
      net_.queue_send(net::build_ask_peers(a.second.start), a.first.addr, a.first.port);
    }
  if (net_.udp() == plat::no_socket) return;
  std::vector<plat::interface_address> list;
  int err = 0;
  if (!plat::list_interfaces(list, err)) return;
  network_list seen;
  for (const plat::interface_address& i : list) seen.push_back({i.address, i.netmask});
  if (seen == interfaces_) return;
  // A laptop moved, a cable in, a VPN up: its own addresses anew, the
  // automatic entries for the networks it is on now, and everyone asked.
  take_interfaces(list);
  net_.hold_receiver();
  g.localAddresses.clear();
  for (const plat::interface_address& i : list)
    g.localAddresses.add(std::make_unique<std::uint32_t>(i.address));
  sync_auto_hosts();
  net::resolve_hosts(g.Hosts);
  net_.release_receiver();
  net_.publish_view(g);
  refresh();
}

bool program::bridgehead(const net::peer_address& a) const {
  const core::global_var& g = settings_;
  for (int i = 0; i < g.Hosts.count(); ++i) {
    if (g.Hosts[i]->address != a.addr) continue;
    // A broadcast address answers from other addresses, never its own.
    for (const local_network& n : networks_)
      if ((n.address | ~n.netmask) == a.addr) return false;
    return true;
  }
  return false;
}

void program::ask_peers(const net::peer_address& a, std::uint16_t start, int pages) {
  asking_[a] = {start, steady_ms(), pages, false};
  net_.queue_send(net::build_ask_peers(start), a.addr, a.port);
}

void program::heard_identity(const net::peer_address& a, std::uint32_t caps) {
  core::global_var& g = settings_;
  if (g.enableProxy || inside(networks_, a.addr) || !listed_at(a)) return;
  // Beyond this machine's networks no broadcast reaches it: it is a target
  // of every round while it is heard.
  const bool fresh = learned_.learn(a, g.discoveryRound + 1);
  // First heard across a router, it knows who is there: the old peers on
  // its side too, which never speak across it. One on this machine hears
  // what this one hears, unless the user named it.
  if (fresh && (caps & net::CAP_PEERS) && (!loopback(a.addr) || bridgehead(a)) && !asking_.count(a))
    ask_peers(a, 0, 0);
}

void program::handle_query(const net::event& e) {
  // Answered already by the receiver. One that does not announce itself
  // may be an old peer: the next round asks, as the first programs did.
  if (unknown_askers_.size() < 4096) unknown_askers_.insert({e.addr, e.port});
}

bool program::old_peers_around() {
  bool old = false;
  for (const net::peer_address& a : unknown_askers_) {
    const core::user_entry* p = listed_at(a);
    old |= !p || !(p->caps & net::CAP_ROUND);
  }
  unknown_askers_.clear();
  const core::global_var& g = settings_;
  for (int i = 0; i < g.peers.count() && !old; ++i)
    old = !g.peers[i]->separator && !(g.peers[i]->caps & net::CAP_ROUND);
  return old;
}

void program::handle_ask_peers(const net::event& e) {
  core::global_var& g = settings_;
  const net::peer_address src{e.addr, e.port};
  const core::user_entry* asker = listed_at(src);
  // Only to peers of ours that are listed: a list for anyone who asks
  // would turn a few bytes into a kilobyte aimed at a forged source.
  if (g.enableProxy || !asker || !(asker->caps & net::CAP_PEERS)) return;
  if (answered_.size() > 4096) answered_.clear();
  std::pair<int, int>& count = answered_[src];
  if (count.first != g.discoveryRound) count = {g.discoveryRound, 0};
  if (count.second >= pages_per_round) return;
  ++count.second;
  std::vector<net::peer_address> list;
  for (int i = 0; i < g.peers.count(); ++i) {
    const core::user_entry* p = g.peers[i];
    if (p->separator) continue;
    const net::peer_address a = entry_address(*p);
    if (a.addr != plat::no_address && !(a == src)) list.push_back(a);
  }
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  const std::uint16_t start = static_cast<std::uint16_t>(
      std::min<std::size_t>(e.peer_start, std::min<std::size_t>(list.size(), 65535)));
  net_.queue_send(net::build_peers(list, start), src.addr, src.port);
}

void program::handle_peers(const net::event& e) {
  core::global_var& g = settings_;
  const net::peer_address src{e.addr, e.port};
  auto it = asking_.find(src);
  // Only the answer asked for, from where it was asked.
  if (it == asking_.end() || it->second.start != e.peer_start ||
      steady_ms() - it->second.sent_ms > answer_within_ms)
    return;
  const int pages = it->second.pages + 1;
  asking_.erase(it);
  const std::string hello = net_.hello_identity();
  for (const net::peer_address& a : e.peer_list) {
    if (!learnable(a.addr, src.addr) || a == src) continue;
    bool own = false;
    for (int i = 0; i < g.localAddresses.count(); ++i) own |= *g.localAddresses[i] == a.addr;
    bool ignored = false;
    if (g.enableIgnoreList)
      for (int i = 0; i < g.IgnoreHosts.count(); ++i)
        ignored |= g.IgnoreHosts[i]->address == a.addr;
    if (own || ignored) continue;
    if (!learned_.learn(a, g.discoveryRound + 1) || listed_at(a)) continue;
    // Asked at once, old peers by the query, ours by the hello that lists
    // this instance there and brings their answer.
    net_.queue_send(net::build_query(), a.addr, a.port, true);
    if (net::own_caps(g, &keys_) & net::CAP_ROUND) net_.queue_send(hello, a.addr, a.port, true);
  }
  const std::size_t next = static_cast<std::size_t>(e.peer_start) + e.peer_list.size();
  if (!e.peer_list.empty() && next < e.peer_total && pages < pages_per_round)
    ask_peers(src, static_cast<std::uint16_t>(next), pages);
}

void program::publish_round_peers() {
  if (!round_peers_changed_) return;
  round_peers_changed_ = false;
  std::vector<net::peer_address> list;
  const core::global_var& g = settings_;
  for (int i = 0; i < g.peers.count(); ++i) {
    const core::user_entry* p = g.peers[i];
    if (!p->separator && (p->caps & net::CAP_ROUND)) list.push_back(entry_address(*p));
  }
  std::sort(list.begin(), list.end());
  net_.set_round_peers(std::move(list));
}

void program::load_remembered() {
  core::global_var& g = settings_;
  remembered_.clear();
  if (!file_.loaded() || g.enableProxy) return;
  std::string text;
  int err = 0;
  if (plat::read_whole_file(remembered_path(file_.path(g)), text, err) != plat::read_result::ok)
    return;
  remembered_ = parse_remembered(text);
  remembered_text_ = remembered_text(remembered_);
  for (const net::peer_address& a : remembered_) learned_.learn(a, g.discoveryRound + 1);
}

void program::save_remembered() {
  core::global_var& g = settings_;
  if (!file_.loaded() || g.enableProxy || ending_unsaved_) return;
  // Those listed now first, then those remembered before: one away for a
  // while is still asked at the next start.
  net::target_list list;
  for (int i = 0; i < g.peers.count(); ++i) {
    const core::user_entry* p = g.peers[i];
    const net::peer_address a = entry_address(*p);
    if (!p->separator && !inside(networks_, a.addr) && learnable(a.addr) &&
        std::find(list.begin(), list.end(), a) == list.end())
      list.push_back(a);
  }
  for (const net::peer_address& a : remembered_)
    if (std::find(list.begin(), list.end(), a) == list.end()) list.push_back(a);
  if (list.size() > max_remembered) list.resize(max_remembered);
  const std::string text = remembered_text(list);
  if (text == remembered_text_) return;
  int err = 0;
  const std::string path = remembered_path(file_.path(g));
  if (!plat::replace_file_atomic(path, text, err)) {
    // Said once: the file is a convenience, and a round is every 30 s.
    if (!remembered_failed_)
      core::error_box(desk_, core::text(core::TEXT_REMEMBERED_SAVE, path, plat::error_text(err)));
    remembered_failed_ = true;
    return;
  }
  remembered_ = list;
  remembered_text_ = text;
}

}  // namespace app
