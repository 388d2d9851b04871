// Files and folders between peers over TCP on the chat's port number:
// offers, answers, the transfers themselves, resuming and cancelling. The
// engine owns its threads (a listener, one per connection, one that hashes,
// one that keeps time); the program talks to it from the window's thread
// and hears of it through WAKE.
//
// The sender offers (it connects to the receiver); the receiver pulls what
// it accepted (it connects to the sender). Data flows only on a connection
// the receiver opened for an offer its user accepted, so nothing can be
// pushed that was not asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "transfer/manifest.h"

namespace crypto {
class keyring;
}

namespace xfer {

struct peer {
  std::uint32_t addr = 0;  // network order
  std::uint16_t port = 0;  // network order: its chat port, where it listens on TCP too
  std::string key;         // its long-term key (32 bytes); the connection must prove it
  std::string name;        // display form, for reports
};

enum class state {
  preparing,    // sender: the files are being hashed
  offering,     // sender: connecting to hand the offer over
  waiting,      // offered; the receiver's user has not answered yet
  connecting,   // receiver: accepted, connecting (again, after a cut)
  checking,     // receiver: hashing a part kept from before, to go on after it
  running,      // bytes moving
  interrupted,  // the connection broke: tried again every retry_ms until give_up_ms
  done,         // everything there and checked against its hash
  failed,       // error says why; resumable() says whether resume() may go on
  cancelled,    // by this user or the peer (cancelled_by_peer)
  declined,     // the receiver said no
  expired,      // not answered in time, or withdrawn by the sender
};
// done, failed, cancelled, declined, expired.
bool is_finished(state s);

struct transfer_info {
  std::uint32_t id = 0;  // from 1 in each run, never reused
  bool outgoing = false;
  peer who;
  state st = state::preparing;
  std::uint64_t total = 0, done = 0;  // bytes of all files, and moved (or kept) so far
  std::size_t files = 0, files_done = 0;
  std::string title;            // "big.iso", "photos" (the first chosen name), display form
  std::string current;          // the file moving now (relative name), display form
  double bytes_per_second = 0;  // over the last few seconds
  std::string folder;           // receiver: where it goes, display form
  std::string error;            // failed, cancelled: why, display form
  bool cancelled_by_peer = false;
  bool resumable = false;    // failed, but the parts are kept (a full disk)
  long long expires_ms = 0;  // waiting: when the offer expires (steady clock, ms)
};

enum class event_kind {
  offered,       // sender: the peer has the offer and shows it
  offer_failed,  // sender: the peer could not be reached or refused it (error)
  incoming,      // receiver: an offer waits for the user's answer
  resumed,       // receiver: an offer again of what was interrupted; it goes on by itself
  refused,       // receiver: an offer with a name that would leave the folder (error)
  accepted,      // sender: the peer started taking it
  declined,      // sender: the peer said no
  finished,      // either side: done
  failed,        // either side
  cancelled,     // either side, by this user or by the peer
  expired,       // either side: unanswered too long, or withdrawn
};
struct event {
  event_kind kind;
  std::uint32_t id;
};

class engine {
 public:
  // An offer not answered in this time expires on both sides.
  static constexpr long long offer_expiry_ms = 10LL * 60 * 1000;
  // An interrupted transfer is tried again this often, and given up after
  // this long without progress.
  static constexpr long long retry_ms = 3000;
  static constexpr long long give_up_ms = 30LL * 60 * 1000;
  // A connection silent this long is taken as cut.
  static constexpr int idle_ms = 15000;

  // The times above, for tests that cannot wait minutes; set before start.
  struct timing {
    long long offer_expiry_ms = engine::offer_expiry_ms;
    long long retry_ms = engine::retry_ms;
    long long give_up_ms = engine::give_up_ms;
    int idle_ms = engine::idle_ms;
    std::size_t data_bytes = 256 * 1024;  // bytes of one data frame
    bool allow_aes = true;
    int data_pause_ms = 0;  // the sender waits this long after each data frame
  };
  void set_timing(const timing& t);

  // WAKE is called from any thread when events wait or progress moved; the
  // program posts itself one message and then calls take_events/snapshot.
  // It is called with the engine's lock held: it must not call the engine.
  explicit engine(std::function<void()> wake);
  ~engine();
  engine(const engine&) = delete;
  engine& operator=(const engine&) = delete;

  // Listens on TCP PORT_HOST on every address, proving this end with KEYS
  // (active, and outliving the engine's run). False with ERR, the system's code.
  bool start(std::uint16_t port_host, crypto::keyring& keys, int& err);
  // Every connection closed and every thread joined; parts stay on disk.
  void stop();
  bool running() const;

  // The peers that may offer files here: an offer over a connection that
  // proves no key among them is refused before anything of it is taken.
  void set_peers(const std::vector<peer>& peers);

  // Sender: the files and folders at PATHS (display form) offered to each
  // peer of TO; one new id per peer, index for index. Hashing runs on a
  // worker thread; a path that cannot be read fails them (event failed).
  std::vector<std::uint32_t> offer(const std::vector<std::string>& paths,
                                   const std::vector<peer>& to);

  // Receiver: what a waiting offer holds and who sent it, as the
  // connection proved it. False for an unknown id.
  bool offer_details(std::uint32_t id, manifest& m, peer& from) const;
  // Receiver: takes a waiting offer into FOLDER (display form, an existing
  // folder). Nothing is written before this. False with ERROR (display)
  // when the folder is not there or the offer is no longer waiting.
  bool accept(std::uint32_t id, const std::string& folder, std::string& error);
  bool decline(std::uint32_t id);
  // Either side, any unfinished transfer; the peer is told. The receiver's
  // parts are removed (the user wants none of it).
  bool cancel(std::uint32_t id);
  // An interrupted transfer, or a failed one whose parts are kept: try now.
  bool resume(std::uint32_t id);
  // Finished transfers leave the list.
  void forget_finished();

  std::vector<event> take_events();
  std::vector<transfer_info> snapshot() const;
  bool info(std::uint32_t id, transfer_info& out) const;

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace xfer
