#include "net/network.h"

#include <cstring>
#include <thread>

#include "conversation/message_view.h"
#include "core/desktop.h"
#include "core/ids.h"
#include "core/peer_list.h"
#include "core/texts.h"
#include "net/datagram.h"
#include "net/socks5.h"
#include "platform/platform.h"

namespace net {

network_state network;

namespace {

// The receiver's snapshot, replaced whole by the user-interface thread.
std::mutex view_mu;
std::shared_ptr<const receiver_view> current_view = std::make_shared<receiver_view>();

std::shared_ptr<const receiver_view> view() {
  std::lock_guard<std::mutex> lock(view_mu);
  return current_view;
}

struct receiver_state {
  plat::thread* thread = nullptr;
  std::atomic<bool> stop{false};
  // Held by the receiver around each datagram, and by hold_receiver.
  std::mutex busy;
  std::atomic<std::uint64_t> dropped{0};
} receiver;

// How often a blocked receive looks at the stop flag.
constexpr int receive_poll_ms = 100;
// Datagrams taken per wake-up.
constexpr std::size_t receive_batch = 32;
// What the socket's receive queue is asked to hold: the answers of hundreds
// of peers to one round with room to spare (the system may give less).
constexpr int receive_buffer_bytes = 4 << 20;

void send_identity(const receiver_view& v, std::uint32_t addr, std::uint16_t port) {
  if (v.enableProxy) {
    if (v.relayPort == 0) return;  // the association has ended
    std::string wrapped = wrap_for_relay(v.identity, addr, v.Port);
    plat::udp_send_to(network.udp, v.relayAddress, v.relayPort, wrapped.data(), wrapped.size());
  } else {
    plat::udp_send_to(network.udp, addr, port, v.identity.data(), v.identity.size());
  }
}

// Hands a heap text to the window; a full queue drops it.
void post_texts(unsigned msg, std::string* first, std::string* second) {
  if (!core::ui().post(msg, reinterpret_cast<std::uintptr_t>(first),
                       reinterpret_cast<std::intptr_t>(second))) {
    delete first;
    delete second;
    ++receiver.dropped;
  }
}

bool contains(const std::vector<std::uint32_t>& list, std::uint32_t addr) {
  for (std::uint32_t a : list)
    if (a == addr) return true;
  return false;
}

void receiver_loop(void*) {
  // Taken in batches: with hundreds of peers the answers to one round arrive
  // within milliseconds, and one wake-up per datagram lets the queue overflow.
  std::vector<char> store(receive_batch * max_datagram, 0);
  plat::datagram_slot slots[receive_batch];
  for (std::size_t i = 0; i < receive_batch; ++i) {
    slots[i].buf = store.data() + i * max_datagram;
    slots[i].cap = max_datagram;
  }
  int used = 0;
  while (!receiver.stop) {
    // Each buffer is all zero bytes before a datagram goes in.
    std::memset(store.data(), 0, static_cast<std::size_t>(used) * max_datagram);
    used = 0;
    int n = plat::udp_receive_batch(network.udp, slots, receive_batch, receive_poll_ms);
    if (n <= 0) continue;
    used = n;
    for (int i = 0; i < n; ++i) {
      std::lock_guard<std::mutex> lock(receiver.busy);
      if (receiver.stop) return;
      receive_datagram(slots[i].buf, slots[i].size, slots[i].addr, slots[i].port);
    }
  }
}

}  // namespace

void receive_datagram(const char* buf, std::size_t n, std::uint32_t addr, std::uint16_t port) {
  std::shared_ptr<const receiver_view> v = view();
  if (contains(v->localAddresses, addr)) return;
  if (v->enableIgnoreList && contains(v->ignored, addr)) return;
  std::string text;
  if (v->enableProxy) {
    // Only the relay speaks in relay form; from anyone else the header would
    // be a source of the sender's choosing. Peers reach this instance only
    // through the relay, so nothing else is for it.
    if (addr != v->relayAddress || port != v->relayPort || v->relayPort == 0) return;
    if (!unwrap_from_relay(buf, n, addr, port, text)) return;
  } else {
    text = received_text(buf, n);
  }
  switch (classify(text)) {
    case datagram_kind::query:
      send_identity(*v, addr, port);
      break;
    case datagram_kind::identity:
      post_texts(core::WM_USERID, new std::string(identity_text(text)),
                 new std::string(source_text(plat::dotted(addr), port)));
      if (v->enableProxy) send_identity(*v, addr, port);
      break;
    case datagram_kind::message:
      post_texts(core::WM_USERMSG, new std::string(std::move(text)), nullptr);
      break;
    case datagram_kind::to_message:
      post_texts(core::WM_USERTOMSG, new std::string(std::move(text)), nullptr);
      break;
    case datagram_kind::none:
      break;
  }
}

std::uint64_t dropped_posts() { return receiver.dropped; }

void publish_receiver_view(const core::global_var& g) {
  auto v = std::make_shared<receiver_view>();
  for (int i = 0; i < g.localAddresses.count(); ++i) v->localAddresses.push_back(*g.localAddresses[i]);
  v->enableIgnoreList = g.enableIgnoreList != 0;
  for (int i = 0; i < g.IgnoreHosts.count(); ++i)
    if (g.IgnoreHosts[i]->address != core::unresolved_address)
      v->ignored.push_back(g.IgnoreHosts[i]->address);
  v->enableProxy = g.enableProxy != 0;
  v->relayAddress = g.relayAddress;
  v->relayPort = g.relayPort;
  v->Port = g.Port;
  v->identity = build_identity(g.activeUserName, g.osDescription, g.Status, g.UserInfo,
                               g.clientVersion);
  std::lock_guard<std::mutex> lock(view_mu);
  current_view = std::move(v);
}

bool open_network(core::global_var& g) {
  int err = plat::socket_startup();
  if (err != 0) {
    core::report_text_code(30, err);
    return false;
  }
  if (g.enableProxy && !negotiate_relay(g, network.control)) return false;
  network.udp = plat::udp_create(err);
  if (network.udp == plat::no_socket) {
    core::report_text_code(31, err);
    return false;
  }
  if (!plat::udp_bind(network.udp, g.enableProxy ? 0 : g.Port, err)) {
    core::report_text_code(32, err);
    return false;
  }
  if (!plat::udp_allow_broadcast(network.udp, err)) core::report_text_code(33, err);
  // Best effort: the system's default buffer still works, it only drops sooner.
  plat::udp_set_receive_buffer(network.udp, receive_buffer_bytes);
  return true;
}

void close_network() {
  if (network.udp != plat::no_socket) plat::socket_close(network.udp);
  if (network.control != plat::no_socket) plat::socket_close(network.control);
  network.udp = plat::no_socket;
  network.control = plat::no_socket;
}

void read_interfaces(core::global_var& g) {
  bool fill_hosts = g.Hosts.count() == 0;
  std::vector<plat::interface_address> list;
  int err = 0;
  if (!plat::list_interfaces(list, err)) {
    core::report_text_code(36, err);
    return;
  }
  for (const auto& i : list) {
    g.localAddresses.add(std::make_unique<std::uint32_t>(i.address));
    if (i.loopback || !fill_hosts) continue;
    auto host = std::make_unique<core::ip_addr_list>();
    host->address = i.address | ~i.netmask;
    host->name = plat::dotted(host->address);
    g.Hosts.add(std::move(host));
  }
}

void resolve_hosts(core::ptr_array<core::ip_addr_list>& list) {
  for (int i = 0; i < list.count(); ++i) list[i]->address = plat::resolve_host(list[i]->name);
}

// While the relay is in use: once the server closes the control connection
// the association has ended (RFC 1928), the relay forwards nothing more, and
// its port may soon belong to someone else. Said once; the relay is dropped
// until the network is started again.
static void watch_relay(core::global_var& g) {
  if (!g.enableProxy || network.control == plat::no_socket) return;
  if (control_connection_open(network.control)) return;
  plat::socket_close(network.control);
  network.control = plat::no_socket;
  g.relayPort = 0;
  publish_receiver_view(g);
  core::report_text(TEXT_SOCKS_CLOSED);
}

int discovery_round(core::global_var& g) {
  watch_relay(g);
  for (int i = 0; i < g.peers.count();) {
    core::user_entry* e = g.peers[i];
    if (!e->separator && static_cast<unsigned>(e->lastRound) + 3u <=
                             static_cast<unsigned>(g.discoveryRound)) {
      core::remove_aged_peer(g, i);
      continue;
    }
    ++i;
  }
  const std::string query = build_query();
  for (int i = 0; i < g.Hosts.count(); ++i) {
    std::uint32_t addr = g.Hosts[i]->address;
    if (addr == core::unresolved_address) continue;
    if (g.enableProxy) {
      if (g.relayPort == 0) continue;
      std::string wrapped = wrap_for_relay(query, addr, g.Port);
      plat::udp_send_to(network.udp, g.relayAddress, g.relayPort, wrapped.data(), wrapped.size());
    } else {
      plat::udp_send_to(network.udp, addr, plat::to_net16(g.Port), query.data(), query.size());
    }
  }
  ++g.discoveryRound;
  return g.Hosts.count();
}

void send_message(core::global_var& g, bool to_selected) {
  core::desktop& d = core::ui();
  std::string text = plat::display_to_oem(d.input_text());
  if (text.size() > 1023) text.resize(1023);
  if (text.empty()) return;

  std::vector<int> targets;
  if (to_selected) {
    std::vector<int> sel = d.list_selection();
    for (auto it = sel.rbegin(); it != sel.rend(); ++it) {
      core::user_entry* e = g.peers[*it];
      if (e && !e->separator) targets.push_back(*it);
    }
    if (sel.empty()) {
      core::report_text(60);
      return;
    }
  } else {
    for (int i = 0; i < g.peers.count(); ++i)
      if (!g.peers[i]->separator) targets.push_back(i);
  }

  const std::string datagram = build_message(
      to_selected ? datagram_kind::to_message : datagram_kind::message, g.activeUserName, text);
  // The builder may cut a long line further to fit the datagram: the echo,
  // the history and the log show what went out, not what was typed.
  std::string sent_user;
  split_message(received_text(datagram.data(), datagram.size()), sent_user, text);
  int sent = 0;
  std::string first;
  for (int i : targets) {
    core::user_entry* e = g.peers[i];
    std::uint32_t addr = plat::parse_dotted(e->address);
    if (addr != plat::no_address &&
        plat::udp_send_to(network.udp, addr, e->port, datagram.data(), datagram.size())) {
      if (sent++ == 0) first = e->name;
    } else {
      core::report_text(37);
    }
  }
  if (sent > 0) {
    std::string recipient = !to_selected ? std::string() : sent == 1 ? first : "*";
    conv::add_message_line(g, &g.activeUserName, text, recipient);
    conv::record_sent_line(g, text);
    if (g.ClearInput) d.input_set(std::string());
  }
  d.input_focus();
}

bool start_receiver() {
  if (receiver.thread) return true;
  receiver.stop = false;
  unsigned err = 0;
  receiver.thread = plat::thread_start(receiver_loop, nullptr, core::WORKER_STACK_SIZE, err);
  if (!receiver.thread) core::report_text_code(20, err);
  return receiver.thread != nullptr;
}

void stop_receiver() {
  if (!receiver.thread) return;
  receiver.stop = true;
  plat::thread_join(receiver.thread);
  receiver.thread = nullptr;
}

bool receiver_running() { return receiver.thread != nullptr; }

void hold_receiver() { receiver.busy.lock(); }
void release_receiver() { receiver.busy.unlock(); }

}  // namespace net
