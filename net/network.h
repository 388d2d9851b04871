// The UDP endpoint: opening and closing the network, the own interfaces,
// host resolution, discovery queries, identity replies, sending datagrams,
// and the receiver thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/desktop.h"
#include "core/global_var.h"
#include "crypto/keyring.h"
#include "net/datagram.h"
#include "net/event.h"
#include "platform/platform.h"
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
  std::string hello;            // the same with "hello=1"
  std::uint32_t caps = 0;       // what it announces
};

// Where the receiver hands what it accepted, from its own thread, in the
// order received.
class receiver_sink {
 public:
  virtual ~receiver_sink() = default;
  // An identity or a message, parsed. False when it could not be taken (a
  // full queue): the datagram is lost.
  virtual bool deliver(event e) = 0;
  // From the sender thread: a queued datagram could not go.
  virtual void send_failed() {}
};

void resolve_hosts(core::ptr_array<core::ip_addr_list>& list);

// The identity this instance sends. With an instance id it announces the id
// and what it takes beyond the four datagrams; without one, the six fields
// alone. With KEYS active it is signed; with Encryption on as well, it
// announces "box".
// HELLO: with "hello=1" (identity_extensions). SEQ: the number to sign
// with (0: the keyring's next); the two forms of one identity share it, so
// that neither makes the other look stale.
// FILES: the program's file engine listens (see own_caps).
std::string own_identity(const core::global_var& g, crypto::keyring* keys = nullptr,
                         bool hello = false, std::uint64_t seq = 0, bool files = false);
// What that identity announces. FILES: the program's file engine listens;
// "files" goes out only with the keys in use and the proxy off, since an
// offer is proved by the key and comes in straight over TCP.
std::uint32_t own_caps(const core::global_var& g, crypto::keyring* keys = nullptr,
                       bool files = false);

// Where a round goes: an address and port (network order), reached through
// the relay while the proxy is in use.
using target_list = std::vector<peer_address>;
// The resolved Hosts entries at Port.
target_list host_targets(const core::global_var& g);

class endpoint {
 public:
  // Failures go to R; accepted datagrams to SINK.
  endpoint(core::reporter& r, receiver_sink& sink) : report_(r), sink_(sink) {}
  ~endpoint();
  endpoint(const endpoint&) = delete;
  endpoint& operator=(const endpoint&) = delete;

  bool open(core::global_var& g);
  // The last open failed at the bind: the port is someone else's (most
  // often a second instance on this machine).
  bool bind_failed() const { return bind_failed_; }
  // Datagrams still queued are dropped: flush_sends first to let them go.
  void close();
  plat::socket_t udp() const { return udp_; }
  // A socket set up elsewhere (a tool that holds a relay association) in
  // place of one of its own; release_udp hands it back unclosed.
  void adopt_udp(plat::socket_t s) { udp_ = s; }
  plat::socket_t release_udp() {
    plat::socket_t s = udp_;
    udp_ = plat::no_socket;
    return s;
  }
  plat::socket_t control() const { return control_; }

  // Appends the interface addresses to localAddresses; fills an empty Hosts
  // with the broadcast addresses of the non-loopback interfaces. LIST, when
  // given, gets the interfaces; false when they could not be read.
  bool read_interfaces(core::global_var& g, std::vector<plat::interface_address>* list = nullptr);

  // While the relay is in use: once the server has closed the SOCKS5 control
  // connection, text 87 is shown once and nothing more goes to the relay.
  void watch_relay(core::global_var& g);
  // The discovery query to every resolved host (through the relay while it
  // is in use).
  void send_queries(const core::global_var& g);
  // DATAGRAM to every one of TARGETS as one of a round (queue_send's ROUND),
  // through the relay while it is in use. Returns the number queued.
  int send_round(const std::string& datagram, const core::global_var& g,
                 const target_list& targets);
  // DATAGRAM to ADDR (network order; no_address fails) and PORT (network
  // order), queued for the sender thread: the caller never waits for the
  // network. Reports text 37 when it cannot be queued; a datagram that fails
  // later goes to the sink's send_failed.
  bool send(const std::string& datagram, std::uint32_t addr, std::uint16_t port);
  // As send, but says nothing; false when it cannot be queued. ROUND: one of
  // what goes to the whole host list (queries, announcements), which gives
  // way to everything else: a line typed must not wait behind a round to
  // thousands of absent hosts.
  bool queue_send(std::string datagram, std::uint32_t addr, std::uint16_t port, bool round = false);
  // Waits up to TIMEOUT_MS until every queued line to a peer has gone (or
  // failed); false when some still wait. What goes to the host list is not
  // waited for: a round to absent hosts would hold every end.
  bool flush_sends(int timeout_ms);
  // Datagrams waiting for the sender thread.
  std::size_t queued_sends();

  // The receiver's copy of the settings it reads; call after any change to
  // them (status, names, info, ignore list, proxy, interfaces).
  void publish_view(const core::global_var& g);

  // The receiver thread. start_receiver reports text 20 when it cannot start.
  bool start_receiver();
  void stop_receiver();
  bool receiver_running() const { return thread_ != nullptr; }
  // While held, the receiver takes no datagram (they wait in the socket).
  void hold_receiver() { busy_.lock(); }
  void release_receiver() { busy_.unlock(); }

  // One pass of the receiver over one received datagram (for tests and the
  // benchmark): filters, parses, replies or delivers. While the
  // proxy is on, only datagrams from the relay's own address and port are
  // taken.
  void receive_datagram(const char* buf, std::size_t n, std::uint32_t from_addr,
                        std::uint16_t from_port);

  // Datagrams the sink refused.
  std::uint64_t dropped_posts() const { return dropped_; }

  // The keys that sign the identity, open MervokBox and seal the answers to
  // them; null: none. Set before the receiver starts; they outlive it.
  void use_keys(crypto::keyring* keys) { keys_ = keys; }
  // Whether the file engine listens: the identities publish_view builds
  // announce "files" from then on.
  void use_files(bool listening) { files_ = listening; }
  bool files() const { return files_; }
  crypto::keyring* keys() const { return keys_; }
  // The identity as the last publish_view built it, and its form that asks
  // every peer of ours for an answer.
  std::string identity();
  std::string hello_identity();
  // The peers listed with "round", sorted: their plain queries go
  // unanswered, since they hear this instance's announcements.
  void set_round_peers(std::vector<peer_address> sorted);

 private:
  static void receiver_main(void* self);
  static void sender_main(void* self);
  void send_loop();
  void stop_sender();
  void receive_loop();
  std::shared_ptr<const receiver_view> view();
  void send_identity(const receiver_view& v, std::uint32_t addr, std::uint16_t port);
  void send_reply(const receiver_view& v, const std::string& datagram, std::uint32_t addr,
                  std::uint16_t port);
  bool hand_on(event e);
  // A query to one source, at most once a second for each (receiver thread).
  void ask_for_identity(const receiver_view& v, std::uint32_t addr, std::uint16_t port);
  std::map<std::uint64_t, std::uint64_t> asked_;
  // Plain queries handed on, at most one per source in a while: the window
  // learns of old peers from them, and a flood of them costs it nothing.
  bool note_query(std::uint32_t addr, std::uint16_t port);
  std::map<std::uint64_t, std::uint64_t> queried_;
  // When each source's query was last answered: its hello that follows
  // needs no second answer.
  std::map<std::uint64_t, std::uint64_t> answered_;
  bool answered_lately(std::uint32_t addr, std::uint16_t port);
  std::mutex round_mu_;
  std::vector<peer_address> round_peers_;
  bool round_peer(std::uint32_t addr, std::uint16_t port);

  core::reporter& report_;
  receiver_sink& sink_;
  plat::socket_t udp_ = plat::no_socket;
  plat::socket_t control_ = plat::no_socket;  // SOCKS5 control connection
  bool bind_failed_ = false;
  // The receiver's snapshot, replaced whole by the user-interface thread.
  std::mutex view_mu_;
  std::shared_ptr<const receiver_view> view_ = std::make_shared<receiver_view>();
  plat::thread* thread_ = nullptr;
  std::atomic<bool> stop_{false};
  // Held by the receiver around each datagram, and by hold_receiver.
  std::mutex busy_;
  std::atomic<std::uint64_t> dropped_{0};
  crypto::keyring* keys_ = nullptr;
  bool files_ = false;

  struct outgoing {
    std::string bytes;
    std::uint32_t addr;
    std::uint16_t port;
  };
  std::mutex send_mu_;
  std::condition_variable send_wake_;  // a datagram queued, or stop
  std::condition_variable send_done_;  // the queue ran empty
  std::deque<outgoing> sends_;         // lines to peers
  std::deque<outgoing> queries_;       // to the host list
  bool pending_locked() const { return !sends_.empty() || !queries_.empty(); }
  bool sending_ = false;       // one taken off the queue is on its way
  bool sending_line_ = false;  // and it is a line to a peer
  std::atomic<bool> send_stop_{false};
  plat::thread* sender_ = nullptr;
};

}  // namespace net
