#include "net/network.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/ids.h"
#include "core/texts.h"
#include "net/socks5.h"

namespace net {

namespace {

// How often a blocked receive looks at the stop flag.
constexpr int receive_poll_ms = 100;
// Datagrams taken per wake-up.
constexpr std::size_t receive_batch = 32;
// What the socket's receive queue is asked to hold: the answers of hundreds
// of peers to one round with room to spare (the system may give less).
constexpr int receive_buffer_bytes = 4 << 20;
// Datagrams the sender thread may have waiting: a round to the longest host
// list with room to spare.
constexpr std::size_t max_queued_sends = 1u << 16;
// How long a send waits for room before it looks at the stop flag again.
constexpr int send_poll_ms = 100;

bool contains(const std::vector<std::uint32_t>& list, std::uint32_t addr) {
  for (std::uint32_t a : list)
    if (a == addr) return true;
  return false;
}

// Whether SOURCE may have its answer now: at most one in SPACING_MS each.
bool note_source(std::map<std::uint64_t, std::uint64_t>& noted, std::uint32_t addr,
                 std::uint16_t port, std::uint64_t spacing_ms) {
  constexpr std::size_t max_noted = 4096;
  const std::uint64_t now = plat::monotonic_ms();
  const std::uint64_t source = static_cast<std::uint64_t>(addr) << 16 | port;
  auto it = noted.find(source);
  if (it != noted.end() && now - it->second < spacing_ms) return false;
  if (noted.size() >= max_noted) noted.clear();
  noted[source] = now;
  return true;
}

}  // namespace

endpoint::~endpoint() {
  stop_receiver();
  close();
}

std::shared_ptr<const receiver_view> endpoint::view() {
  std::lock_guard<std::mutex> lock(view_mu_);
  return view_;
}

void endpoint::send_identity(const receiver_view& v, std::uint32_t addr, std::uint16_t port) {
  send_reply(v, v.identity, addr, port);
}

void endpoint::send_reply(const receiver_view& v, const std::string& datagram, std::uint32_t addr,
                          std::uint16_t port) {
  if (v.enableProxy) {
    if (v.relayPort == 0) return;  // the association has ended
    std::string wrapped = wrap_for_relay(datagram, addr, v.Port);
    plat::udp_send_wait(udp_, v.relayAddress, v.relayPort, wrapped.data(), wrapped.size(), 0);
  } else {
    // Not waiting: while a round to absent hosts fills the send buffer, a
    // lost answer costs less than a receiver that stops taking datagrams.
    plat::udp_send_wait(udp_, addr, port, datagram.data(), datagram.size(), 0);
  }
}

bool endpoint::hand_on(event e) {
  if (sink_.deliver(std::move(e))) return true;
  ++dropped_;
  return false;
}

std::uint32_t own_caps(const core::global_var& g, crypto::keyring* keys, bool files) {
  if (!core::valid_instance_id(g.InstanceId)) return 0;
  const bool boxes = keys && keys->active() && g.Encryption != core::ENCRYPTION_OFF;
  std::uint32_t caps = CAP_ACK | CAP_UTF8 | CAP_PING | (boxes ? CAP_BOX : 0u);
  // Behind the relay the others cannot reach the addresses it would share,
  // and it cannot announce to them unasked.
  if (!g.enableProxy) caps |= CAP_PEERS | (g.AnnounceIdentity ? CAP_ROUND : 0u);
  if (files && boxes && !g.enableProxy) caps |= CAP_FILES;
  return caps;
}

target_list host_targets(const core::global_var& g) {
  target_list out;
  for (int i = 0; i < g.Hosts.count(); ++i)
    if (g.Hosts[i]->address != core::unresolved_address)
      out.push_back({g.Hosts[i]->address, plat::to_net16(g.Port)});
  return out;
}

std::string own_identity(const core::global_var& g, crypto::keyring* keys, bool hello,
                         std::uint64_t seq, bool files) {
  const bool with_id = core::valid_instance_id(g.InstanceId);
  const bool sealing = with_id && keys && keys->active();
  const std::uint32_t caps = own_caps(g, keys, files);
  const std::string name8 = g.shown_name(), info8 = g.shown_info();
  std::string tail;
  if (sealing) {
    tail = "\n" + signed_lines(keys->public_key(), keys->current_eph(),
                               seq != 0 ? seq : keys->next_identity_seq());
    // Room for the signature, which covers everything before it.
    tail += signature_line + std::string(signature_chars, 'A');
  }
  // A long info in UTF-8 goes first, then a long name: the id, the
  // capabilities and the keys matter more.
  const std::string none;
  const std::pair<const std::string*, const std::string*> tries[] = {
      {&name8, &info8}, {&name8, &none}, {&none, &none}};
  for (const auto& t : tries) {
    const std::string ext =
        identity_extensions(g.InstanceId, caps, *t.first, *t.second, hello) + tail;
    std::string id = build_identity(g.activeUserName, g.osDescription, g.Status, g.UserInfo,
                                    g.clientVersion, ext);
    const std::string ending = ext + '\0';
    if (id.size() < ending.size() ||
        id.compare(id.size() - ending.size(), ending.size(), ending) != 0)
      continue;
    if (sealing) {
      // Signed without the NUL, the placeholder and its line's head.
      const std::size_t sig_at = id.size() - 1 - signature_chars;
      const std::string sig =
          keys->sign_identity(id.substr(0, sig_at - (sizeof signature_line - 1)));
      id.replace(sig_at, signature_chars, crypto::to_base64(sig));
    }
    return id;
  }
  // Not even the id and the keys fit beside the six fields: those alone.
  return build_identity(g.activeUserName, g.osDescription, g.Status, g.UserInfo, g.clientVersion);
}

std::string endpoint::identity() { return view()->identity; }

std::string endpoint::hello_identity() { return view()->hello; }

void endpoint::receiver_main(void* self) { static_cast<endpoint*>(self)->receive_loop(); }

void endpoint::receive_loop() {
  // Taken in batches: with hundreds of peers the answers to one round arrive
  // within milliseconds, and one wake-up per datagram lets the queue overflow.
  std::vector<char> store(receive_batch * max_datagram, 0);
  plat::datagram_slot slots[receive_batch];
  for (std::size_t i = 0; i < receive_batch; ++i) {
    slots[i].buf = store.data() + i * max_datagram;
    slots[i].cap = max_datagram;
  }
  int used = 0;
  while (!stop_) {
    // Each buffer is all zero bytes before a datagram goes in.
    std::memset(store.data(), 0, static_cast<std::size_t>(used) * max_datagram);
    used = 0;
    int n = plat::udp_receive_batch(udp_, slots, receive_batch, receive_poll_ms);
    if (n <= 0) continue;
    used = n;
    for (int i = 0; i < n; ++i) {
      std::lock_guard<std::mutex> lock(busy_);
      if (stop_) return;
      receive_datagram(slots[i].buf, slots[i].size, slots[i].addr, slots[i].port);
    }
  }
}

void endpoint::receive_datagram(const char* buf, std::size_t n, std::uint32_t addr,
                                std::uint16_t port) {
  std::shared_ptr<const receiver_view> v = view();
  if (contains(v->localAddresses, addr)) return;
  if (v->enableIgnoreList && contains(v->ignored, addr)) return;
  // Only the relay speaks in relay form; from anyone else the header would
  // be a source of the sender's choosing. Peers reach this instance only
  // through the relay, so nothing else is for it.
  if (v->enableProxy && (addr != v->relayAddress || port != v->relayPort || v->relayPort == 0))
    return;
  event e;
  bool taken = parse_event(buf, n, addr, port, v->enableProxy, e, keys_);
  const datagram_kind kind = e.kind;
  addr = e.addr;  // through the relay: the peer its header names
  port = e.port;
  const std::uint64_t msg_id = e.msg_id;
  const bool hello = e.id.hello;
  const bool sealed = e.sealed;
  const std::string sender_key = e.sender_key;
  // The keys its signature vouches for open its boxes from now on; a
  // recorded identity older than one taken is not taken again.
  if (taken && kind == datagram_kind::identity && e.id.verified && keys_)
    taken = keys_->learn_peer(e.id.key, e.id.eph, e.id.seq,
                              static_cast<long long>(plat::monotonic_ms()));
  // Sealed to us by a peer we have not heard (its start unannounced, or a
  // new key on its way): asking it makes its repeat open.
  if (e.unknown_key) ask_for_identity(*v, addr, port);
  if (kind == datagram_kind::query) {
    // A peer that hears this instance's announcements needs no answer; any
    // other may be an old peer that the window wants to know of.
    if (v->enableProxy || !(v->caps & CAP_ROUND) || !round_peer(addr, port)) {
      send_identity(*v, addr, port);
      // Its hello, if it says one now, has had its answer.
      note_source(answered_, addr, port, 0);
      if (!v->enableProxy && note_query(addr, port)) hand_on(std::move(e));
    }
    return;
  }
  if (kind == datagram_kind::ping) {
    if (taken && (v->caps & CAP_PING)) send_reply(*v, build_pong(msg_id, {addr, port}), addr, port);
    return;
  }
  // A line is acknowledged once the window will have it, repeats too: the
  // acknowledgement of the first may have been lost. A sealed line gets a
  // sealed answer.
  else if (taken && hand_on(std::move(e)) && kind == datagram_kind::tracked) {
    std::string body;
    if (!sealed) send_reply(*v, build_ack(msg_id), addr, port);
    else if (keys_ &&
             keys_->seal(sender_key, build_ack(msg_id).substr(0, sizeof MERVOK_ACK + 16), body))
      send_reply(*v, build_box(body), addr, port);
  }
  // Peers behind the relay cannot ask us: every identity that comes through
  // it is answered, listed or not. Elsewhere a peer that has just started
  // asks for answers.
  if (kind == datagram_kind::identity && v->enableProxy) send_identity(*v, addr, port);
  else if (kind == datagram_kind::identity && taken && hello && (v->caps & CAP_ROUND) &&
           !answered_lately(addr, port))
    send_identity(*v, addr, port);
}

bool endpoint::answered_lately(std::uint32_t addr, std::uint16_t port) {
  const auto it = answered_.find(static_cast<std::uint64_t>(addr) << 16 | port);
  return it != answered_.end() && plat::monotonic_ms() - it->second < 1000;
}

bool endpoint::note_query(std::uint32_t addr, std::uint16_t port) {
  return note_source(queried_, addr, port, 10000);
}

void endpoint::set_round_peers(std::vector<peer_address> sorted) {
  std::lock_guard<std::mutex> lock(round_mu_);
  round_peers_.swap(sorted);
}

bool endpoint::round_peer(std::uint32_t addr, std::uint16_t port) {
  std::lock_guard<std::mutex> lock(round_mu_);
  return std::binary_search(round_peers_.begin(), round_peers_.end(), peer_address{addr, port});
}

void endpoint::ask_for_identity(const receiver_view& v, std::uint32_t addr, std::uint16_t port) {
  // A peer of ours that hears this instance's rounds answers no query from
  // it, but answers a hello, which tells it the keys of now as well.
  if (!note_source(asked_, addr, port, 1000)) return;
  send_reply(v, build_query(), addr, port);
  if (v.caps & CAP_ROUND) send_reply(v, v.hello, addr, port);
}

void endpoint::publish_view(const core::global_var& g) {
  auto v = std::make_shared<receiver_view>();
  for (int i = 0; i < g.localAddresses.count(); ++i)
    v->localAddresses.push_back(*g.localAddresses[i]);
  v->enableIgnoreList = g.enableIgnoreList != 0;
  for (int i = 0; i < g.IgnoreHosts.count(); ++i)
    if (g.IgnoreHosts[i]->address != core::unresolved_address)
      v->ignored.push_back(g.IgnoreHosts[i]->address);
  v->enableProxy = g.enableProxy != 0;
  v->relayAddress = g.relayAddress;
  v->relayPort = g.relayPort;
  v->Port = g.Port;
  const std::uint64_t seq = keys_ && keys_->active() ? keys_->next_identity_seq() : 0;
  v->identity = own_identity(g, keys_, false, seq, files_);
  v->hello = own_identity(g, keys_, true, seq, files_);
  v->caps = own_caps(g, keys_, files_);
  std::lock_guard<std::mutex> lock(view_mu_);
  view_ = std::move(v);
}

bool endpoint::open(core::global_var& g) {
  bind_failed_ = false;
  int err = plat::socket_startup();
  if (err != 0) {
    core::report_text_code(report_, core::TEXT_WSA_STARTUP, err);
    return false;
  }
  if (g.enableProxy && !negotiate_relay(g, report_, control_)) return false;
  udp_ = plat::udp_create(err);
  if (udp_ == plat::no_socket) {
    core::report_text_code(report_, core::TEXT_SOCKET, err);
    return false;
  }
  if (!plat::udp_bind(udp_, g.enableProxy ? 0 : g.Port, err)) {
    bind_failed_ = true;
    core::report_text_code(report_, core::TEXT_BIND, err);
    return false;
  }
  if (!plat::udp_allow_broadcast(udp_, err))
    core::report_text_code(report_, core::TEXT_BROADCAST, err);
  // Best effort: the system's default buffer still works, it only drops sooner.
  plat::udp_set_receive_buffer(udp_, receive_buffer_bytes);
  return true;
}

void endpoint::close() {
  stop_sender();
  if (udp_ != plat::no_socket) plat::socket_close(udp_);
  if (control_ != plat::no_socket) plat::socket_close(control_);
  udp_ = plat::no_socket;
  control_ = plat::no_socket;
}

bool endpoint::read_interfaces(core::global_var& g, std::vector<plat::interface_address>* out) {
  bool fill_hosts = g.Hosts.count() == 0;
  std::vector<plat::interface_address> list;
  int err = 0;
  if (!plat::list_interfaces(list, err)) {
    core::report_text_code(report_, core::TEXT_INTERFACES, err);
    return false;
  }
  for (const auto& i : list) {
    g.localAddresses.add(std::make_unique<std::uint32_t>(i.address));
    if (i.loopback || !fill_hosts) continue;
    auto host = std::make_unique<core::ip_addr_list>();
    host->address = i.address | ~i.netmask;
    host->name = plat::dotted(host->address);
    g.Hosts.add(std::move(host));
  }
  if (out) out->swap(list);
  return true;
}

void resolve_hosts(core::ptr_array<core::ip_addr_list>& list) {
  for (int i = 0; i < list.count(); ++i) list[i]->address = plat::resolve_host(list[i]->name);
}

// Once the server closes the control connection the association has ended
// (RFC 1928), the relay forwards nothing more, and its port may soon belong
// to someone else. Said once; the relay is dropped until the network is
// started again.
void endpoint::watch_relay(core::global_var& g) {
  if (!g.enableProxy || control_ == plat::no_socket) return;
  if (control_connection_open(control_)) return;
  plat::socket_close(control_);
  control_ = plat::no_socket;
  g.relayPort = 0;
  publish_view(g);
  core::report_text(report_, core::TEXT_SOCKS_CLOSED);
}

void endpoint::send_queries(const core::global_var& g) {
  send_round(build_query(), g, host_targets(g));
}

int endpoint::send_round(const std::string& datagram, const core::global_var& g,
                         const target_list& targets) {
  int sent = 0;
  for (const peer_address& t : targets) {
    if (g.enableProxy) {
      if (g.relayPort == 0) break;  // no relay (any more)
      sent += queue_send(wrap_for_relay(datagram, t.addr, plat::from_net16(t.port)), g.relayAddress,
                         g.relayPort, true);
    } else {
      sent += queue_send(datagram, t.addr, t.port, true);
    }
  }
  return sent;
}

bool endpoint::send(const std::string& datagram, std::uint32_t addr, std::uint16_t port) {
  if (queue_send(datagram, addr, port)) return true;
  core::report_text(report_, core::TEXT_SENDTO);
  return false;
}

bool endpoint::queue_send(std::string datagram, std::uint32_t addr, std::uint16_t port,
                          bool round) {
  if (addr == plat::no_address || udp_ == plat::no_socket) return false;
  {
    std::lock_guard<std::mutex> lock(send_mu_);
    std::deque<outgoing>& q = round ? queries_ : sends_;
    if (q.size() >= max_queued_sends) return false;
    q.push_back({std::move(datagram), addr, port});
  }
  if (!sender_) {
    send_stop_ = false;
    unsigned err = 0;
    sender_ = plat::thread_start(sender_main, this, core::WORKER_STACK_SIZE, err);
    if (!sender_) {
      std::lock_guard<std::mutex> lock(send_mu_);
      sends_.clear();
      queries_.clear();
      core::report_text_code(report_, core::TEXT_CREATE_THREAD, err);
      return false;
    }
  }
  send_wake_.notify_one();
  return true;
}

bool endpoint::flush_sends(int timeout_ms) {
  std::unique_lock<std::mutex> lock(send_mu_);
  return send_done_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return sends_.empty() && !sending_line_; });
}

std::size_t endpoint::queued_sends() {
  std::lock_guard<std::mutex> lock(send_mu_);
  return sends_.size() + queries_.size() + (sending_ ? 1 : 0);
}

void endpoint::sender_main(void* self) { static_cast<endpoint*>(self)->send_loop(); }

void endpoint::send_loop() {
  std::unique_lock<std::mutex> lock(send_mu_);
  for (;;) {
    send_wake_.wait(lock, [&] { return send_stop_ || pending_locked(); });
    if (send_stop_) return;
    const bool round = sends_.empty();
    std::deque<outgoing>& q = round ? queries_ : sends_;
    outgoing o = std::move(q.front());
    q.pop_front();
    sending_ = true;
    sending_line_ = !round;
    lock.unlock();
    plat::send_result r;
    for (;;) {
      r = plat::udp_send_wait(udp_, o.addr, o.port, o.bytes.data(), o.bytes.size(), send_poll_ms);
      if (r != plat::send_result::timed_out || send_stop_) break;
      // A query waiting for room lets a line that came meanwhile go first.
      lock.lock();
      const bool overtaken = round && !sends_.empty();
      if (overtaken) queries_.push_front(std::move(o));
      lock.unlock();
      if (overtaken) break;
    }
    lock.lock();
    if (r == plat::send_result::failed) {
      lock.unlock();
      sink_.send_failed();
      lock.lock();
    }
    sending_ = false;
    sending_line_ = false;
    if (sends_.empty()) send_done_.notify_all();
  }
}

void endpoint::stop_sender() {
  if (!sender_) return;
  {
    std::lock_guard<std::mutex> lock(send_mu_);
    send_stop_ = true;
    sends_.clear();
    queries_.clear();
  }
  send_wake_.notify_one();
  plat::thread_join(sender_);
  sender_ = nullptr;
  send_done_.notify_all();
}

bool endpoint::start_receiver() {
  if (thread_) return true;
  stop_ = false;
  unsigned err = 0;
  thread_ = plat::thread_start(receiver_main, this, core::WORKER_STACK_SIZE, err);
  if (!thread_) core::report_text_code(report_, core::TEXT_CREATE_THREAD, err);
  return thread_ != nullptr;
}

void endpoint::stop_receiver() {
  if (!thread_) return;
  stop_ = true;
  plat::thread_join(thread_);
  thread_ = nullptr;
}

}  // namespace net
