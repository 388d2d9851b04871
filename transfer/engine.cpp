/*
 * Moves files between this machine and its peers in both directions. Each transfer is a record
 * kept under one lock; the public calls change records and start worker threads, which copy what
 * they need from a record, use the network and the disk, and put state, progress and events back
 * for the caller to collect. A sender gathers its files into a manifest, offers it and waits; the
 * accepting receiver connects back, names the files and offsets it wants, and checks the hash of
 * each file as it completes. A cut leaves part files behind, and the receiver's next connection
 * goes on from their lengths. start() must come before traffic, and stop() joins the threads.
 */
#include "transfer/engine.h"

#include "core/texts.h"
#include "core/translate.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "crypto/keyring.h"
#include "crypto/sodium.h"
#include "platform/platform.h"
#include "platform/socket.h"
#include "transfer/channel.h"
#include "transfer/hash_pipe.h"
#include "transfer/names.h"
#include "transfer/read_ahead.h"
#include "transfer/wire.h"

namespace xfer {

// The states in which a worker leaves a record alone. An interrupted transfer is not among them,
// as it may still go on; a failed one is, though resume() can take it out again when it is marked
// resumable.
bool is_finished(state s) {
  return s == state::done || s == state::failed || s == state::cancelled || s == state::declined ||
         s == state::expired;
}

namespace {

// Counts incoming connections being served at one moment; connections this side opens are not
// counted.
constexpr std::size_t max_connections = 32;
// Only incoming offers still waiting for the user's answer count here. With eight of them from one
// peer, its ninth is answered with a_busy until one is accepted, declined or expires.
constexpr std::size_t max_waiting_per_peer = 8;
constexpr std::size_t max_waiting = 64;
// How often a blocked thread looks whether it should stop.
constexpr int slice_ms = 200;
// How far back the speed looks: an average over about the last five seconds, so a short stall does
// not make the shown figure jump.
constexpr long long speed_window_ms = 5000;

// Monotonic, so a change of the wall clock neither expires an offer nor makes a transfer give up.
// The values compare only with each other and cannot be shown as a time of day.
long long now_ms() { return static_cast<long long>(plat::monotonic_ms()); }

char separator() { return plat::is_windows_build() ? '\\' : '/'; }

// FOLDER joined with a relative path whose components '/' separates.
std::string join(const std::string& folder, const std::string& rel) {
  // A separator is added only when the folder does not end in one already: "/tmp/in" and "a/b"
  // give "/tmp/in/a/b", and "/" with "a" gives "/a". An empty folder leaves the relative path
  // relative.
  std::string out = folder;
  if (!out.empty() && out.back() != '/' && out.back() != '\\') out.push_back(separator());
  for (char c : rel) out.push_back(c == '/' ? separator() : c);
  return out;
}

// For display only: a name from a peer could hold line breaks or other control characters, and
// each byte below 0x20 becomes a question mark. The cast matters, because where char is signed the
// bytes of non-ASCII UTF-8 are negative and would be replaced as well.
std::string show_path(const std::string& p) {
  std::string out;
  for (char c : p) out.push_back(static_cast<unsigned char>(c) < 0x20 ? '?' : c);
  return out;
}

}  // namespace

// Holds the state behind the public class. mu guards the records, events, peers and worker list;
// it is not recursive, so helpers that lock it (track, untrack, reap) must not be called by a
// thread that holds it, while spawn, notify, set_state, progress and tell expect the caller to
// hold it.
struct engine::impl {
  // One transfer, either way. The fields are the engine's lock's, except
  // where a comment says the owning thread's.
  struct record {
    transfer_info info;
    std::string offer_id;
    // The entries give the numbering used everywhere: sources, targets, file_done and the index in
    // a want all refer to the position of an entry here, folders included.
    manifest m;
    std::vector<std::string> sources;  // sender
    std::vector<std::string> targets;  // receiver: below info.folder
    std::vector<bool> file_done;       // receiver
    std::uint16_t sender_port = 0;     // receiver: where the sender listens, host order
    bool accepted_once = false;
    bool cancel = false;  // the user asked; the thread carrying it tells the peer
    // At most one worker carries a receiving record. Whoever wants to start one looks at this
    // under the lock first; while it is set, other threads only raise flags such as cancel or kick
    // and leave the clean-up to the worker.
    bool busy = false;    // a thread works on it
    bool kick = false;    // receiver: try again now
    // Monotonic time of the last sign of life. The give-up time of an interrupted transfer is
    // counted from here.
    long long last_progress = 0;
    // Pairs of time and bytes done, oldest first, from which speed() takes its average.
    std::deque<std::pair<long long, std::uint64_t>> samples;
    long long last_wake = 0;
    // Points at a channel on the stack of the thread serving it, so that thread sets it back to
    // null under the lock before the channel goes away.
    channel* ch = nullptr;  // the open data connection, for stop
  };
  using rec_ptr = std::shared_ptr<record>;

  struct worker {
    std::thread t;
    // Set as the thread's last act, so reap() can tell which threads can be joined without a long
    // wait.
    std::atomic<bool> finished{false};
  };

  // May be empty. It is called with mu held, so it must not call back into the engine: that would
  // lock mu a second time on the same thread.
  std::function<void()> wake;
  mutable std::mutex mu;
  // Signals a cancel, a kick or a stop. The workers waiting for a retry and the timer thread both
  // sleep on it.
  std::condition_variable cv;
  engine::timing tm;
  // Borrowed from the caller of start(), so the keyring must outlive the running engine.
  crypto::keyring* keys = nullptr;
  plat::socket_t listener = plat::no_socket;
  std::uint16_t port = 0;
  // Atomic because the loops read it without the lock, between blocking calls.
  std::atomic<bool> stopping{false};
  bool is_running = false;
  std::vector<peer> peers;
  std::map<std::uint32_t, rec_ptr> recs;
  std::uint32_t next_id = 1;
  std::vector<event> events;
  std::list<worker> workers;
  std::size_t connections = 0;
  std::thread listen_thread, timer_thread;
  // Channels on the stacks of running threads, so that stop() can shut them down and wake whoever
  // blocks in one. Each is entered with track() and must be taken out with untrack() before it is
  // destroyed.
  std::vector<channel*> open_channels;

  // ---------------------------------------------------------------- helpers

  void notify(event_kind k, std::uint32_t id) {
    events.push_back({k, id});
    // Under the lock: WAKE only posts a message.
    if (wake) wake();
  }

  // Runs BODY on a new thread; the caller holds mu. The thread keeps a pointer to its own flag,
  // which works because the nodes of a std::list never move, not even when reap() or stop()
  // splices them into another list.
  void spawn(std::function<void()> body) {
    workers.emplace_back();
    worker& w = workers.back();
    std::atomic<bool>* flag = &w.finished;
    w.t = std::thread([body = std::move(body), flag] {
      body();
      flag->store(true);
    });
  }

  // Joins threads that are through. They are moved out under the lock and joined without it, so
  // the other threads do not wait for the join.
  void reap() {
    std::list<worker> done;
    {
      std::lock_guard<std::mutex> lock(mu);
      for (auto it = workers.begin(); it != workers.end();) {
        auto next = std::next(it);
        if (it->finished.load()) done.splice(done.end(), workers, it);
        it = next;
      }
    }
    for (worker& w : done) w.t.join();
  }

  // The look at stopping closes a gap: a channel entered after stop() went through the list would
  // otherwise block its thread until the idle time ran out.
  void track(channel* c) {
    std::lock_guard<std::mutex> lock(mu);
    open_channels.push_back(c);
    if (stopping) c->shutdown();
  }
  void untrack(channel* c) {
    std::lock_guard<std::mutex> lock(mu);
    open_channels.erase(std::remove(open_channels.begin(), open_channels.end(), c),
                        open_channels.end());
  }

  rec_ptr find(std::uint32_t id) const {
    auto it = recs.find(id);
    return it == recs.end() ? nullptr : it->second;
  }

  // The id alone is not enough: direction and the peer's key must match as well, so a peer that
  // names an offer belonging to another one gets nullptr, just as for an unknown id. The caller
  // holds mu.
  rec_ptr find_offer(const std::string& offer_id, bool outgoing, const std::string& key) const {
    for (const auto& r : recs)
      if (r.second->offer_id == offer_id && r.second->info.outgoing == outgoing &&
          r.second->info.who.key == key)
        return r.second;
    return nullptr;
  }

  std::string name_of(const std::string& key) const {
    for (const peer& p : peers)
      if (p.key == key) return p.name;
    return "";
  }

  void set_state(record& r, state s, event_kind k) {
    r.info.st = s;
    notify(k, r.info.id);
  }

  // Called for every data frame, so the costly parts are spaced: a new sample and a wake come at
  // most every 250 ms, while the byte count is always current. At least two samples are kept
  // however old they are, since speed() needs a span.
  void progress(record& r, std::uint64_t done) {
    const long long now = now_ms();
    r.info.done = done;
    r.last_progress = now;
    if (r.samples.empty() || now - r.samples.back().first >= 250) {
      r.samples.emplace_back(now, done);
      while (r.samples.size() > 2 && now - r.samples.front().first > speed_window_ms)
        r.samples.pop_front();
    }
    if (now - r.last_wake >= 250) {
      r.last_wake = now;
      if (wake) wake();
    }
  }

  // Average from the oldest sample to this moment, not to the newest sample, so the figure sinks
  // while nothing arrives. With 1,000,000 bytes at the oldest sample, 5,000,000 done now and 2000
  // ms between, it gives 2,000,000 bytes per second. Zero unless running.
  static double speed(const record& r) {
    if (r.info.st != state::running || r.samples.size() < 2) return 0;
    const auto& a = r.samples.front();
    const long long now = now_ms();
    const long long span = now - a.first;
    if (span <= 0) return 0;
    return static_cast<double>(r.info.done - a.second) * 1000.0 / static_cast<double>(span);
  }

  // A frame within the idle time, looking every slice whether to stop.
  // frame, or the reason it ended.
  channel::status receive(channel& c, std::uint8_t& type, const char*& body, std::size_t& n,
                          const rec_ptr& r) {
    // Only whole slices without a frame are added up: with an idle time of 1000 ms, the fifth
    // empty slice returns timed_out. A stop or a cancel is noticed at the next slice and comes
    // back as failed, so the caller has to look at the flags to tell it from a broken connection.
    // R may be null when there is no record to watch.
    long long silent = 0;
    for (;;) {
      if (stopping) return channel::status::failed;
      if (r) {
        std::lock_guard<std::mutex> lock(mu);
        if (r->cancel) return channel::status::failed;
      }
      auto st = c.receive(type, body, n, slice_ms);
      if (st != channel::status::timed_out) return st;
      silent += slice_ms;
      if (silent >= tm.idle_ms) return channel::status::timed_out;
    }
  }

  bool connect(channel& c, std::uint32_t addr, std::uint16_t port_host, const std::string& key,
               std::string& error) {
    c.set_silence_ms(tm.idle_ms);
    return c.connect(addr, port_host, *keys, key, tm.allow_aes, error);
  }

  // A small message on a connection of its own (WITHDRAW, DECLINE), on a
  // worker: the window's thread never waits for the network.
  void tell(const peer& to, std::uint16_t port_host, std::uint8_t type, std::string body) {
    // Everything is captured by value, as the caller's record may change or vanish before the
    // thread runs. Nothing is reported back: if the peer cannot be reached, the message is lost
    // and the state set here stands.
    spawn([this, to, port_host, type, body] {
      channel c;
      std::string error;
      track(&c);
      if (connect(c, to.addr, port_host, to.key, error)) c.send(type, body);
      untrack(&c);
      c.close();
    });
  }

  // ---------------------------------------------------------------- listener

  void listen_loop() {
    while (!stopping) {
      std::uint32_t addr;
      std::uint16_t p;
      int err;
      plat::socket_t s = plat::tcp_accept(listener, slice_ms, addr, p, err);
      // The listener is also the one that collects finished workers, once per round, so at the
      // latest after about one slice even when nobody connects.
      reap();
      if (s == plat::no_socket) {
        // Without the pause a lasting error of the accept would make this loop spin.
        if (err != 0 && !stopping) plat::sleep_ms(50);
        continue;
      }
      // The count goes up under the same lock that checks it, before the thread exists, so a burst
      // of connections cannot pass the limit together. The worker takes its own place back when
      // serve() returns.
      std::lock_guard<std::mutex> lock(mu);
      if (stopping || connections >= max_connections) {
        plat::socket_close(s);
        continue;
      }
      ++connections;
      spawn([this, s, addr] {
        serve(s, addr);
        std::lock_guard<std::mutex> l(mu);
        --connections;
      });
    }
  }

  void serve(plat::socket_t s, std::uint32_t addr) {
    channel c;
    c.set_silence_ms(tm.idle_ms);
    track(&c);
    std::string key, error;
    if (c.accept(s, *keys, tm.allow_aes, key, error)) {
      std::uint8_t type;
      const char* body;
      std::size_t n;
      // One request per connection: the first frame decides what it is for, and KEY, which the
      // handshake yielded, says which peer is asking. Other frame types end the connection without
      // an answer.
      if (receive(c, type, body, n, nullptr) == channel::status::frame) {
        if (type == wire::t_offer) {
          take_offer(c, addr, key, body, n);
          // A refusal may come before the whole manifest was read: the
          // sender must still get to read it.
          c.drain(2000, 2 * wire::max_manifest_bytes);
        } else if (type == wire::t_withdraw) take_withdraw(key, body, n);
        else if (type == wire::t_decline) take_decline(key, body, n);
        else if (type == wire::t_get) serve_get(c, key, body, n);
      }
    } else {
      plat::socket_close(s);
    }
    untrack(&c);
    c.close();
  }

  // ---------------------------------------------------------------- receiver: offers

  void answer(channel& c, std::uint8_t code, const std::string& text) {
    std::string b;
    wire::build_answer({code, text}, b);
    c.send(wire::t_answer, b);
  }

  void take_offer(channel& c, std::uint32_t addr, const std::string& key, const char* body,
                  std::size_t n) {
    std::string from;
    {
      std::lock_guard<std::mutex> lock(mu);
      bool known = false;
      // Only offers are checked against the peer list. A message about an existing record is
      // matched by key in find_offer() instead, so taking a peer off the list does not end its
      // running transfers.
      for (const peer& p : peers) known = known || p.key == key;
      if (!known) {
        answer(c, wire::a_unknown_peer, "not a known peer");
        return;
      }
      from = name_of(key);
    }
    wire::offer_head h;
    if (!wire::parse_offer(body, n, h)) return;
    manifest m;
    std::size_t bytes = 0;
    // Collects the manifest, which may span many frames, up to the end frame. The byte limit is
    // checked before a frame is parsed and the entry count after it, so a sender that promised 10
    // entries and sends an 11th is dropped at that frame.
    for (;;) {
      std::uint8_t type;
      const char* b;
      std::size_t bn;
      if (receive(c, type, b, bn, nullptr) != channel::status::frame) return;
      if (type == wire::t_offer_end) break;
      bytes += bn;
      if (type != wire::t_entries || bytes > wire::max_manifest_bytes ||
          !wire::parse_entries(b, bn, m.entries) || m.entries.size() > h.count)
        return;
    }
    // The head announced a count and a total; a manifest that disagrees with them is dropped
    // without an answer.
    if (m.entries.size() != h.count || m.total_bytes() != h.total) return;

    // Every name safe, every folder before what it holds.
    // An empty path is refused too: the flag says so, not the path.
    std::string bad;
    bool refused = false;
    std::map<std::string, bool> seen;  // path -> is a folder
    for (const entry& e : m.entries) {
      std::vector<std::string> parts;
      if (safe_path(e.path, parts) == name_verdict::refused) {
        bad = e.path;
        refused = true;
        break;
      }
      // The parent must have come earlier and be a folder: "a/b/c.txt" is accepted only after an
      // entry "a/b" marked as one. accept() relies on this order when it makes the folders one
      // after the other.
      const std::size_t slash = e.path.rfind('/');
      if (slash != std::string::npos) {
        auto it = seen.find(e.path.substr(0, slash));
        if (it == seen.end() || !it->second) {
          bad = e.path;
          refused = true;
          break;
        }
      }
      // emplace fails on a path that is there already, so a duplicate is refused and two entries
      // never claim the same path.
      if (!seen.emplace(e.path, e.folder).second) {
        bad = e.path;
        refused = true;
        break;
      }
    }

    std::unique_lock<std::mutex> lock(mu);
    if (refused) {
      // A refused offer still gets a record, already failed, so the user can see who sent it and
      // which name was the trouble. It has no manifest or targets, so it cannot be accepted or
      // resumed.
      auto r = std::make_shared<record>();
      r->info.id = next_id++;
      r->info.who = {addr, plat::to_net16(h.port), key, from};
      r->info.title = show_path(h.title);
      r->info.st = state::failed;
      r->info.error = show_path(bad);
      recs[r->info.id] = r;
      // The answer goes over the network and may block; the lock is let go for it so the other
      // transfers and the caller's snapshot() do not wait.
      lock.unlock();
      answer(c, wire::a_unsafe, "unsafe name");
      lock.lock();
      notify(event_kind::refused, r->info.id);
      return;
    }
    // The same files again from the same peer: an interrupted one goes on.
    for (auto& kv : recs) {
      record& o = *kv.second;
      if (o.info.outgoing || o.info.who.key != key || !(o.m.entries == m.entries)) continue;
      if (!(o.info.st == state::interrupted || o.info.st == state::connecting ||
            (o.info.st == state::failed && o.info.resumable)))
        continue;
      // The match above is by content, so the offer id may be new. The sender finds its record
      // only under the id it just sent, and the next GET has to carry that one and go to the port
      // named here.
      o.offer_id = h.id;
      o.sender_port = h.port;
      o.info.who.addr = addr;
      o.info.who.port = plat::to_net16(h.port);
      o.info.error.clear();
      o.info.resumable = false;
      // Ends the retry wait of a worker that sleeps between two attempts; otherwise it would sleep
      // out the rest of tm.retry_ms.
      o.kick = true;
      lock.unlock();
      answer(c, wire::a_resumed, "");
      lock.lock();
      notify(event_kind::resumed, o.info.id);
      if (!o.busy) start_receive(kv.second);
      cv.notify_all();
      return;
    }
    // Counts anew for each offer instead of keeping counters, so nothing has to be adjusted where
    // an offer leaves the waiting state.
    std::size_t waiting = 0, from_peer = 0;
    for (const auto& kv : recs)
      if (!kv.second->info.outgoing && kv.second->info.st == state::waiting) {
        ++waiting;
        if (kv.second->info.who.key == key) ++from_peer;
      }
    if (waiting >= max_waiting || from_peer >= max_waiting_per_peer) {
      lock.unlock();
      answer(c, wire::a_busy, "too many offers");
      return;
    }
    auto r = std::make_shared<record>();
    r->info.id = next_id++;
    r->info.who = {addr, plat::to_net16(h.port), key, from};
    r->info.title = show_path(h.title);
    r->info.total = m.total_bytes();
    r->info.files = m.file_count();
    r->info.st = state::waiting;
    r->info.expires_ms = now_ms() + tm.offer_expiry_ms;
    r->offer_id = h.id;
    r->sender_port = h.port;
    r->m = std::move(m);
    // As long as the entries, folders included, so the same index fits all of them.
    r->file_done.assign(r->m.entries.size(), false);
    // Stored before the answer goes out: a withdraw that the sender sends right after it must
    // already find the record.
    recs[r->info.id] = r;
    lock.unlock();
    answer(c, wire::a_shown, "");
    lock.lock();
    notify(event_kind::incoming, r->info.id);
  }

  void take_withdraw(const std::string& key, const char* body, std::size_t n) {
    std::string id;
    if (!wire::parse_withdraw(body, n, id)) return;
    std::lock_guard<std::mutex> lock(mu);
    rec_ptr r = find_offer(id, false, key);
    if (!r || is_finished(r->info.st)) return;
    // A waiting offer simply expires, as nothing is on disk yet. Once it was accepted, the cancel
    // flag goes to the worker, which cleans up after closing its part; only without a worker are
    // the parts removed here. cancelled_by_peer keeps the worker from sending a decline back for
    // it.
    if (r->info.st == state::waiting) {
      set_state(*r, state::expired, event_kind::expired);
    } else {
      r->info.cancelled_by_peer = true;
      r->cancel = true;
      r->info.error = core::tr("withdrawn by the sender");
      if (!r->busy) {
        remove_parts(*r);
        set_state(*r, state::cancelled, event_kind::cancelled);
      }
      cv.notify_all();
    }
  }

  // ---------------------------------------------------------------- sender: answers

  void take_decline(const std::string& key, const char* body, std::size_t n) {
    std::string id;
    std::uint8_t reason;
    if (!wire::parse_decline(body, n, id, reason)) return;
    std::lock_guard<std::mutex> lock(mu);
    rec_ptr r = find_offer(id, true, key);
    if (!r || is_finished(r->info.st)) return;
    r->info.cancelled_by_peer = true;
    if (reason == wire::d_declined) set_state(*r, state::declined, event_kind::declined);
    else if (reason == wire::d_expired) set_state(*r, state::expired, event_kind::expired);
    else set_state(*r, state::cancelled, event_kind::cancelled);
    // The state is final by now, so when the shutdown makes run_sender() fail, its end() and cut()
    // find a finished record and do not write over the reason.
    r->cancel = true;
    if (r->ch) r->ch->shutdown();
  }

  // ---------------------------------------------------------------- sender: offering

  void offer_worker(std::vector<std::string> paths, std::vector<rec_ptr> rs) {
    // The files are gathered once for all recipients, then the offers are handed over one peer
    // after the other; a peer that is slow to answer delays those behind it. Setting stopping ends
    // the gathering early.
    gathered g;
    std::string error;
    const bool ok = gather(paths, g, error, {}, &stopping);
    for (const rec_ptr& r : rs) {
      {
        std::lock_guard<std::mutex> lock(mu);
        if (is_finished(r->info.st)) continue;
        if (!ok) {
          r->info.error = stopping ? core::tr("stopped") : error;
          r->busy = false;
          set_state(*r, state::failed, event_kind::failed);
          continue;
        }
        // Each record gets its own copy, since the peers may fetch at different times and the
        // records are dropped independently.
        r->m = g.m;
        r->sources = g.sources;
        r->info.total = g.m.total_bytes();
        r->info.files = g.m.file_count();
        r->info.st = state::offering;
        if (wake) wake();
      }
      hand_over(r);
    }
  }

  // A peer that has not heard this one's identity yet does not know its
  // key: right after a start the offer may overtake the announcement. It is
  // tried again a few times before it fails.
  static constexpr int unknown_peer_tries = 6;
  static constexpr unsigned unknown_peer_wait_ms = 1000;

  void hand_over(const rec_ptr& r) {
    for (int tries = 1;; ++tries) {
      // Tries 1 to 5 may report an unknown key and come round again; the sixth takes that answer
      // as final. With a second between them, the waits add up to about five seconds.
      if (hand_over_once(r, tries < unknown_peer_tries)) return;
      // Waits in steps of 100 ms so that a stop or a cancel does not have to sit out the whole
      // second.
      for (unsigned waited = 0; waited < unknown_peer_wait_ms; waited += 100) {
        plat::sleep_ms(100);
        std::lock_guard<std::mutex> lock(mu);
        if (stopping || r->cancel) {
          r->busy = false;
          if (!stopping && !is_finished(r->info.st))
            set_state(*r, state::cancelled, event_kind::cancelled);
          return;
        }
      }
    }
  }

  // False when the peer did not know this one's key and AGAIN allows another try.
  bool hand_over_once(const rec_ptr& r, bool again) {
    peer to;
    manifest m;
    wire::offer_head h;
    {
      // Copies what the conversation needs, so no lock is held while the peer is slow. The port in
      // the head is this side's own listener, where the receiver will connect to fetch the files.
      std::lock_guard<std::mutex> lock(mu);
      to = r->info.who;
      m = r->m;
      h = {r->offer_id, port, static_cast<std::uint32_t>(m.entries.size()), m.total_bytes(),
           r->info.title};
    }
    channel c;
    track(&c);
    std::string error, b;
    bool ok = connect(c, to.addr, plat::from_net16(to.port), to.key, error);
    if (ok) {
      wire::build_offer(h, b);
      ok = c.send(wire::t_offer, b);
      // build_entries() returns the index at which the next frame starts, so the loop ends when
      // the whole manifest is out or a send fails.
      for (std::size_t at = 0; ok && at < m.entries.size();) {
        at = wire::build_entries(m, at, 64 * 1024, b);
        ok = c.send(wire::t_entries, b);
      }
      ok = ok && c.send(wire::t_offer_end, nullptr, 0);
      if (!ok) error = core::tr("the connection broke");
    }
    wire::answer a;
    if (ok) {
      std::uint8_t type;
      const char* body;
      std::size_t n;
      ok = receive(c, type, body, n, nullptr) == channel::status::frame && type == wire::t_answer &&
           wire::parse_answer(body, n, a);
      if (!ok) error = core::tr("no answer");
    }
    untrack(&c);
    c.close();
    std::lock_guard<std::mutex> lock(mu);
    // Returning false leaves busy set, because hand_over() keeps working on this record. Past this
    // point the attempt is the last one.
    if (ok && a.code == wire::a_unknown_peer && again && !is_finished(r->info.st) && !r->cancel &&
        !stopping)
      return false;
    r->busy = false;
    if (is_finished(r->info.st)) return true;
    if (ok && (a.code == wire::a_shown || a.code == wire::a_resumed)) {
      // The peer has the offer on its screen by now, so clearing the state here alone would leave
      // it there; the withdraw goes out on a connection of its own.
      if (r->cancel) {
        // Cancelled while it was handed over: take it back.
        withdraw_locked(*r);
        return true;
      }
      r->info.st = state::waiting;
      // The expiry counts from the answer, so the time spent gathering or retrying is not taken
      // from the user on the other side.
      r->info.expires_ms = now_ms() + tm.offer_expiry_ms;
      r->last_progress = now_ms();
      notify(event_kind::offered, r->info.id);
      return true;
    }
    if (ok)
      error = a.code == wire::a_unsafe ? core::tr("the peer refused a name in it")
              : a.code == wire::a_busy ? core::tr("the peer has too many offers waiting")
                                       : core::tr("the peer does not take files from here");
    r->info.error = error;
    r->info.st = state::failed;
    notify(event_kind::offer_failed, r->info.id);
    return true;
  }

  // The caller holds mu. The record is cancelled at once while the message travels in the
  // background; should it get lost, a later GET still finds no servable record and is answered
  // with c_unknown.
  void withdraw_locked(record& r) {
    std::string b;
    wire::build_withdraw(r.offer_id, b);
    tell(r.info.who, plat::from_net16(r.info.who.port), wire::t_withdraw, b);
    set_state(r, state::cancelled, event_kind::cancelled);
  }

  // ---------------------------------------------------------------- sender: serving

  void send_cancel(channel& c, std::uint8_t reason, const std::string& text) {
    std::string b;
    wire::build_cancel({reason, text}, b);
    c.send(wire::t_cancel, b);
  }

  void serve_get(channel& c, const std::string& key, const char* body, std::size_t n) {
    std::string id;
    std::vector<wire::want> wants;
    if (!wire::parse_get(body, n, id, wants)) return;
    rec_ptr r;
    {
      std::lock_guard<std::mutex> lock(mu);
      r = find_offer(id, true, key);
      // An interrupted record is servable: that is how a receiver comes back after a cut. An
      // expired, failed or cancelled one is not.
      const bool servable = r && !r->cancel &&
                            (r->info.st == state::waiting || r->info.st == state::running ||
                             r->info.st == state::interrupted);
      if (!servable) r = nullptr;
      // One bad want rejects the whole request, since run_sender() uses the indexes and offsets
      // unchecked. An offset equal to the size is allowed: the receiver holds all bytes and only
      // needs the end frame to check and name the file.
      for (const wire::want& w : wants)
        if (r && (w.index >= r->m.entries.size() || r->m.entries[w.index].folder ||
                  w.offset > r->m.entries[w.index].size))
          r = nullptr;
      if (r) {
        // A receiver that came back while its old connection hangs: this
        // one carries it now.
        if (r->ch) r->ch->shutdown();
        // The old thread clears ch itself once run_sender() has returned, and needs mu for that,
        // so the lock is given up during each pause. Overwriting ch at once would let the old
        // thread reset the new pointer later.
        while (r->ch && !stopping) {
          mu.unlock();
          plat::sleep_ms(5);
          mu.lock();
        }
        r->ch = &c;
        // Only the first GET counts as the acceptance; later ones continue a transfer and raise no
        // event.
        const bool first = !r->accepted_once;
        r->accepted_once = true;
        r->info.st = state::running;
        r->last_progress = now_ms();
        if (first) notify(event_kind::accepted, r->info.id);
      }
    }
    if (!r) {
      send_cancel(c, wire::c_unknown, "no such offer here");
      return;
    }
    run_sender(c, r, wants);
    // Must come before serve() ends and destroys the channel: take_decline() and a newer
    // connection call shutdown() through this pointer.
    std::lock_guard<std::mutex> lock(mu);
    r->ch = nullptr;
  }

  // ---------------------------------------------------------------- receiver: taking

  void remove_parts(record& r) {
    // The caller holds mu, and the parts must be closed. Files already under their final name are
    // kept, as are the folders. Before an accept the targets are empty, so nothing happens.
    for (std::size_t i = 0; i < r.targets.size(); ++i) {
      if (r.m.entries[i].folder || r.file_done[i]) continue;
      int err;
      plat::remove_file(join(r.info.folder, part_name(r.targets[i])), err);
    }
  }

  void start_receive(const rec_ptr& r) {
    // Set here under the caller's lock and not in the thread, so that a second start cannot slip
    // in before the thread gets to run.
    r->busy = true;
    spawn([this, r] { receive_worker(r); });
  }

  void receive_worker(const rec_ptr& r);
  void run_sender(channel& c, const rec_ptr& r, const std::vector<wire::want>& wants);
  void timer_loop();
};

void engine::impl::run_sender(channel& c, const rec_ptr& r, const std::vector<wire::want>& wants) {
  manifest m;
  std::vector<std::string> sources;
  std::size_t chunk;
  std::uint64_t done;
  {
    std::lock_guard<std::mutex> lock(mu);
    m = r->m;
    sources = r->sources;
    // Keeps a block between 1 byte and what one frame can carry, whatever the timing says.
    chunk = std::min(std::max<std::size_t>(tm.data_bytes, 1), channel::max_body);
    // What the receiver does not ask for it has already. With files of 40 and 60 bytes and one
    // want for the second at offset 20, done starts at 100 - (60 - 20) = 60 and one file counts as
    // finished.
    done = m.total_bytes();
    for (const wire::want& w : wants) done -= m.entries[w.index].size - w.offset;
    r->info.done = done;
    r->info.files_done = m.file_count() - wants.size();
  }
  // Ends it with STATE and the event of KIND.
  auto end = [&](state st, event_kind kind, const std::string& error, bool by_peer) {
    std::lock_guard<std::mutex> lock(mu);
    if (is_finished(r->info.st)) return;
    r->info.error = error;
    r->info.cancelled_by_peer = by_peer;
    r->info.current.clear();
    set_state(*r, st, kind);
  };
  // A broken connection is no failure yet: the record becomes interrupted and servable, and
  // timer_loop() fails it if the receiver stays away for give_up_ms. If the user cancelled
  // meanwhile, the cancel wins, except during a stop.
  auto cut = [&] {
    std::lock_guard<std::mutex> lock(mu);
    if (is_finished(r->info.st)) return;
    if (r->cancel && !stopping) {
      set_state(*r, state::cancelled, event_kind::cancelled);
      return;
    }
    r->info.st = state::interrupted;
    r->last_progress = now_ms();
    if (wake) wake();
  };
  // The receiver stopped on an error of its own (a full disk): its parts
  // are kept and it may resume, so the offer stays servable as after a cut.
  auto keep = [&](const std::string& error) {
    {
      std::lock_guard<std::mutex> lock(mu);
      r->info.error = error;
    }
    cut();
  };
  // False when the transfer must end: the user or the peer ended it.
  auto still_on = [&]() -> bool {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (r->cancel && !is_finished(r->info.st)) {
        r->info.st = state::cancelled;
        notify(event_kind::cancelled, r->info.id);
      }
      if (stopping || is_finished(r->info.st)) return false;
    }
    return true;
  };
  std::string b;
  std::uint32_t index = 0;
  read_ahead ra(chunk);
  for (const wire::want& w : wants) {
    index = w.index;
    const entry& e = m.entries[w.index];
    {
      std::lock_guard<std::mutex> lock(mu);
      r->info.current = e.path;
    }
    int err;
    std::uint64_t size = 0;
    plat::big_file* f = nullptr;
    // The order matters: each test needs the one before it, and f is set only once the file is
    // open, so a failed seek is the one case that leaves something to close. A file changed
    // without changing its size passes here and is left to the receiver's hash.
    if (plat::path_kind(sources[w.index], &size, err) != plat::entry_kind::file || size != e.size ||
        !(f = plat::file_open_read(sources[w.index], err)) || !plat::file_seek(f, w.offset, err)) {
      if (f) plat::file_close(f);
      // The peer gets the English; this side shows its own language.
      send_cancel(c, wire::c_error, e.path + " changed since it was offered");
      end(state::failed, event_kind::failed,
          core::fill_text(core::tr("%s changed since it was offered"), e.path), false);
      return;
    }
    // The reading ahead stops before the file is closed.
    auto close_file = [&] {
      ra.end();
      plat::file_close(f);
    };
    std::uint64_t left = e.size - w.offset;
    // Reading begins before the file frame is sent, so the disk already works while the network
    // does.
    ra.begin(f, left);
    wire::build_file(w, b);
    bool ok = c.send(wire::t_file, b);
    // An empty file, or one the receiver holds completely, skips this loop and sends just its file
    // and end frames.
    while (ok && left > 0) {
      if (!still_on()) {
        close_file();
        bool cancelled;
        {
          std::lock_guard<std::mutex> lock(mu);
          // A cancel that came from the peer is not sent back to it; only the user's own is
          // announced.
          cancelled = r->info.st == state::cancelled && !r->info.cancelled_by_peer;
        }
        if (cancelled) send_cancel(c, wire::c_user, "cancelled by the sender");
        if (stopping) cut();
        return;
      }
      char* block;
      std::size_t got;
      // More bytes than left would wrap the unsigned count below zero and keep the loop running,
      // so it ends the transfer like a read that failed.
      if (!ra.next(block, got, err) || got > left) {
        close_file();
        send_cancel(c, wire::c_error, e.path + " changed since it was offered");
        end(state::failed, event_kind::failed,
            core::fill_text(core::tr("%s changed since it was offered"), e.path), false);
        return;
      }
      ok = c.send_in_place(wire::t_data, block, got);
      left -= static_cast<std::uint64_t>(got);
      done += static_cast<std::uint64_t>(got);
      // A word from the receiver (a cancel) between frames, without waiting.
      std::uint8_t type;
      const char* body;
      std::size_t n;
      // With a wait of 0 this only looks. timed_out is the normal result and means the receiver
      // said nothing; any other status without a frame clears ok and ends in cut().
      auto st = c.receive(type, body, n, 0);
      if (st == channel::status::frame) {
        wire::cancel cc;
        close_file();
        // A cancel by the user on the other side is final. With any other reason the receiver
        // keeps its parts, so the record stays servable. A frame of another type does not belong
        // here and counts as a cut.
        if (type == wire::t_cancel && wire::parse_cancel(body, n, cc)) {
          if (cc.reason == wire::c_user)
            end(state::cancelled, event_kind::cancelled, "cancelled by the receiver", true);
          else keep(show_path(cc.text));
        } else {
          cut();
        }
        return;
      }
      if (st != channel::status::timed_out) ok = false;
      if (tm.data_pause_ms > 0) plat::sleep_ms(static_cast<unsigned>(tm.data_pause_ms));
      std::lock_guard<std::mutex> lock(mu);
      progress(*r, done);
    }
    close_file();
    if (ok) {
      wire::build_file_end(index, b);
      ok = c.send(wire::t_file_end, b);
    }
    if (!ok) {
      cut();
      return;
    }
    std::lock_guard<std::mutex> lock(mu);
    ++r->info.files_done;
  }
  if (!c.send(wire::t_done, nullptr, 0)) {
    cut();
    return;
  }
  std::uint8_t type;
  const char* body;
  std::size_t n;
  std::uint32_t checked, failed;
  // The receiver has the last word, as only it knows whether the hashes matched. A cancel by the
  // user here also ends this wait, and cut() at the end then turns it into the cancelled state.
  auto st = receive(c, type, body, n, r);
  if (st == channel::status::frame && type == wire::t_result &&
      wire::parse_result(body, n, checked, failed)) {
    if (failed == 0) end(state::done, event_kind::finished, "", false);
    else
      end(state::failed, event_kind::failed,
          core::fill_text(core::tr("%s of the files arrived damaged"), std::to_string(failed)),
          false);
  } else if (st == channel::status::frame && type == wire::t_cancel) {
    wire::cancel cc;
    keep(wire::parse_cancel(body, n, cc) ? show_path(cc.text) : std::string(core::tr("cancelled")));
  } else {
    cut();
  }
}

void engine::impl::receive_worker(const rec_ptr& r) {
  // Each pass of the loop below is one connection: look at what is on disk, connect, take frames,
  // then decide whether to end, tell the sender, or wait and try again. The pipe and the channel
  // are used again from pass to pass.
  hash_pipe pipe(channel::max_body);
  channel c;
  for (;;) {
    manifest m;
    std::vector<std::string> targets;
    std::vector<bool> file_done;
    std::string folder, offer_id;
    peer from;
    std::uint16_t sender_port;
    {
      std::unique_lock<std::mutex> lock(mu);
      if (stopping) break;
      // Also reached by the continue further down, when the cancel came while the connection was
      // lost. A withdraw by the sender arrives here too, but is not answered with a decline.
      if (r->cancel) {
        // No connection open: the sender hears of it on one of its own.
        std::string b;
        wire::build_decline(r->offer_id, wire::d_cancelled, b);
        if (!r->info.cancelled_by_peer) tell(r->info.who, r->sender_port, wire::t_decline, b);
        remove_parts(*r);
        set_state(*r, state::cancelled, event_kind::cancelled);
        break;
      }
      if (is_finished(r->info.st)) break;
      // Cleared at the start, not before the wait: a kick that arrives during this attempt still
      // cuts the next wait short.
      r->kick = false;
      // Read anew on each pass, because a repeated offer may have changed the id, the address and
      // the port while this thread slept.
      m = r->m;
      targets = r->targets;
      file_done = r->file_done;
      folder = r->info.folder;
      offer_id = r->offer_id;
      from = r->info.who;
      sender_port = r->sender_port;
      r->info.st = state::checking;
      if (wake) wake();
    }

    // What each part holds already, hashed so that the file's hash covers it.
    std::vector<wire::want> wants;
    std::map<std::uint32_t, tree_prefix> kept;
    std::uint64_t done = 0;
    std::size_t files_done = 0;
    for (std::size_t i = 0; i < m.entries.size(); ++i) {
      const entry& e = m.entries[i];
      if (e.folder) continue;
      if (file_done[i]) {
        done += e.size;
        ++files_done;
        continue;
      }
      const std::string part = join(folder, part_name(targets[i]));
      int err;
      std::uint64_t len = 0;
      if (plat::path_kind(part, &len, err) == plat::entry_kind::file) {
        // A part longer than the file cannot be its beginning, so it is thrown away and the file
        // starts from nothing, as it does when the part cannot be read.
        if (len > e.size) {
          plat::remove_file(part, err);
          len = 0;
        } else if (len > 0) {
          if (hash_file(pipe.tree(), part, len, err)) {
            kept[static_cast<std::uint32_t>(i)] = pipe.tree().take();
          } else {
            plat::remove_file(part, err);
            len = 0;
          }
        }
      } else {
        len = 0;
      }
      // A part of 40 bytes for a file of 100 asks for offset 40 and counts 40 as done. A complete
      // part is asked for as well, with the offset at its size, because the check and the renaming
      // happen on the file's end frame.
      done += len;
      wants.push_back({static_cast<std::uint32_t>(i), len});
    }
    {
      std::lock_guard<std::mutex> lock(mu);
      r->info.done = done;
      r->info.files_done = files_done;
      // A cancel or stop that came during the hashing keeps its say: the state is not moved on
      // over it.
      if (!r->cancel && !stopping) r->info.st = state::connecting;
    }

    std::string error;
    track(&c);
    bool ok = connect(c, from.addr, sender_port, from.key, error);
    if (ok) {
      std::string b;
      wire::build_get(offer_id, wants, b);
      ok = c.send(wire::t_get, b);
      // Opening the frames is most of this side's work: on several cores.
      if (ok) c.read_ahead_frames(channel::ahead_workers(), 8);
    }
    if (ok) {
      std::lock_guard<std::mutex> lock(mu);
      r->ch = &c;
      r->info.st = state::running;
      r->last_progress = now_ms();
      if (wake) wake();
    }

    // The frames of the files asked for.
    plat::big_file* f = nullptr;
    std::uint32_t index = 0;
    std::uint64_t written = 0;
    std::size_t asked = 0;
    std::uint32_t checked = 0, bad = 0;
    std::string bad_name;
    bool finished = false;
    // Why the connection ended, when it did not finish.
    enum { cut, cancelled_here, ended } why = cut;
    // Everything pushed is on its way to the part before it is closed.
    auto close_part = [&] {
      int e;
      pipe.finish(e);
      pipe.begin(nullptr);
      if (f) plat::file_close(f);
      f = nullptr;
    };
    // The part cannot be written: the sender is told, the parts stay.
    auto write_failed = [&](int err) {
      close_part();
      std::uint64_t free_bytes = 0;
      int e2;
      std::unique_lock<std::mutex> lock(mu);
      std::string wire_text;
      if (plat::disk_full(err)) {
        plat::free_space(folder, free_bytes, e2);
        const std::string mb = std::to_string(free_bytes / (1024 * 1024));
        wire_text = "The disk is full (" + mb + " MB free in " + folder + ")";
        r->info.error =
            core::fill_text(core::tr("The disk is full (%s MB free in %s)"), mb, folder);
      } else {
        wire_text = "cannot write " + targets[index];
        r->info.error = core::fill_text(core::tr("cannot write %s"), targets[index]);
      }
      // Lets the user continue with resume() once there is room; the parts stay on disk and give
      // the offsets then.
      r->info.resumable = true;
      why = ended;
      // The peer gets the English.
      const std::string text = wire_text;
      // The send may block, so the lock is released for it. The final state is set only after it.
      lock.unlock();
      send_cancel(c, wire::c_error, text);
      lock.lock();
      set_state(*r, state::failed, event_kind::failed);
    };
    while (ok) {
      std::uint8_t type;
      const char* body;
      std::size_t n;
      auto st = receive(c, type, body, n, r);
      if (st != channel::status::frame) {
        std::lock_guard<std::mutex> lock(mu);
        if (r->cancel) why = cancelled_here;
        break;
      }
      if (type == wire::t_data) {
        // Compares with the room left instead of adding up, which cannot overflow, as written
        // never exceeds the size. With 90 of 100 bytes written, a frame of 11 ends the connection.
        if (!f || n > r->m.entries[index].size - written) break;
        int err;
        // Writing goes on behind push(), so an error may belong to an earlier block; it is asked
        // for before each new one.
        if (pipe.failed(err)) {
          write_failed(err);
          break;
        }
        pipe.push(body, n);
        written += n;
        done += n;
        std::lock_guard<std::mutex> lock(mu);
        progress(*r, done);
      } else if (type == wire::t_file) {
        wire::want w;
        // The sender must deliver the files in the order asked and with the very offsets asked;
        // anything else would put bytes at the wrong place in a part.
        if (f || !wire::parse_file(body, n, w) || asked >= wants.size() || !(w == wants[asked]))
          break;
        ++asked;
        index = w.index;
        const std::string part = join(folder, part_name(targets[index]));
        int err;
        std::uint64_t size = 0;
        tree_prefix before;
        if (w.offset > 0) {
          f = plat::file_open_resume(part, size, err);
          if (f && size != w.offset) close_part();
          auto it = kept.find(index);
          if (it == kept.end()) break;
          // The hash state of the bytes already on disk is handed to the pipe, so the final hash
          // covers the whole file and not just what arrives now.
          before = std::move(it->second);
          kept.erase(it);
        } else {
          if (plat::path_kind(part, nullptr, err) == plat::entry_kind::file)
            plat::remove_file(part, err);  // empty: nothing kept
          f = plat::file_create_new(part, err);
        }
        if (!f) {
          write_failed(err);
          break;
        }
        written = w.offset;
        pipe.begin(f, before);
        std::lock_guard<std::mutex> lock(mu);
        r->info.current = m.entries[index].path;
      } else if (type == wire::t_file_end) {
        std::uint32_t i;
        if (!f || !wire::parse_file_end(body, n, i) || i != index ||
            written != m.entries[index].size)
          break;
        int err;
        // Waits for the pending blocks, since a full disk may show up only with the last of them,
        // and the hash is complete only afterwards. The hash is then read before close_part()
        // starts the pipe anew.
        if (!pipe.finish(err)) {
          write_failed(err);
          break;
        }
        const std::string hash = pipe.file_hash();
        close_part();
        ++checked;
        const std::string part = join(folder, part_name(targets[index]));
        if (hash != m.entries[index].hash) {
          ++bad;
          bad_name = m.entries[index].path;
          plat::remove_file(part, err);
        } else {
          // Something that appeared at the target meanwhile stays; this goes
          // beside it.
          std::string target = join(folder, targets[index]);
          const std::size_t slash = targets[index].rfind('/');
          const std::string dir = slash == std::string::npos ? "" : targets[index].substr(0, slash);
          const std::string last =
              slash == std::string::npos ? targets[index] : targets[index].substr(slash + 1);
          // Only the last component is numbered. If "docs/a.txt" is taken, the next name is
          // numbered_name("a.txt", 2) inside "docs", then 3 and so on while the error says the
          // name exists; the counter stops short of 10000.
          for (int k = 2; !plat::rename_no_replace(part, target, err) && k < 10000; ++k) {
            if (!plat::exists_error(err)) break;
            target = join(
                folder, dir.empty() ? numbered_name(last, k) : dir + "/" + numbered_name(last, k));
          }
        }
        std::lock_guard<std::mutex> lock(mu);
        // From now on a retry does not ask for this file, and remove_parts() passes it over.
        r->file_done[index] = true;
        ++r->info.files_done;
      } else if (type == wire::t_done) {
        // No file may be under way and every one asked for must have begun; otherwise this is
        // treated as a cut.
        if (f || asked != wants.size()) break;
        std::string b;
        wire::build_result(checked, bad, b);
        c.send(wire::t_result, b);
        finished = true;
        why = ended;
        break;
      } else if (type == wire::t_cancel) {
        wire::cancel cc;
        if (!wire::parse_cancel(body, n, cc)) break;
        // The part is closed before remove_parts() runs, as some platforms do not delete an open
        // file.
        close_part();
        std::lock_guard<std::mutex> lock(mu);
        why = ended;
        r->info.cancelled_by_peer = true;
        if (cc.reason == wire::c_user) {
          remove_parts(*r);
          r->info.error = core::tr("cancelled by the sender");
          set_state(*r, state::cancelled, event_kind::cancelled);
        } else if (cc.reason == wire::c_unknown) {
          // The sender ran again since: the same offer from it goes on.
          r->info.cancelled_by_peer = false;
          r->info.resumable = true;
          r->info.error = core::tr("the sender no longer has it");
          set_state(*r, state::failed, event_kind::failed);
        } else {
          // An error on the sender's side, such as a changed source file, makes the parts
          // worthless, so they go and the record is not resumable. This differs from the other
          // direction, where the receiver's error keeps them.
          remove_parts(*r);
          r->info.error = show_path(cc.text);
          set_state(*r, state::failed, event_kind::failed);
        }
        break;
      } else {
        break;  // not a frame of this connection
      }
    }
    // Covers the breaks that left the loop in the middle of a file. What was written so far stays
    // and gives the offset for the next attempt.
    close_part();
    if (why == cancelled_here && c.open())
      send_cancel(c, wire::c_user, "cancelled by the receiver");
    {
      std::lock_guard<std::mutex> lock(mu);
      r->ch = nullptr;
    }
    untrack(&c);
    c.close();

    // Held from here through the decision and the wait, so a cancel or a kick cannot fall unseen
    // between the check and the sleep.
    std::unique_lock<std::mutex> lock(mu);
    r->info.current.clear();
    if (finished) {
      if (bad == 0) {
        set_state(*r, state::done, event_kind::finished);
      } else {
        r->info.error = core::fill_text(core::tr("%s: damaged on the way"), show_path(bad_name));
        set_state(*r, state::failed, event_kind::failed);
      }
      break;
    }
    if (why == cancelled_here) {
      remove_parts(*r);
      set_state(*r, state::cancelled, event_kind::cancelled);
      break;
    }
    if (why == ended || is_finished(r->info.st) || stopping) break;
    if (r->cancel) continue;  // told on a connection of its own
    // Cut: the parts stay, and it is tried again until the peer has been
    // gone too long.
    if (now_ms() - r->last_progress >= tm.give_up_ms) {
      r->info.error = ok ? std::string(core::tr("the connection broke")) : error;
      r->info.resumable = true;
      set_state(*r, state::failed, event_kind::failed);
      break;
    }
    if (r->info.st != state::interrupted) {
      r->info.st = state::interrupted;
      if (wake) wake();
    }
    if (r->last_progress == 0) r->last_progress = now_ms();
    // The condition is tested before sleeping too, so a kick raised during the attempt leads
    // straight to the next one.
    cv.wait_for(lock, std::chrono::milliseconds(tm.retry_ms),
                [&] { return stopping.load() || r->cancel || r->kick; });
  }
  // Cleared last, when this thread does nothing more with the record: from here on resume() or
  // start() may give it a new worker and forget_finished() may drop it.
  std::lock_guard<std::mutex> lock(mu);
  r->busy = false;
}

void engine::impl::timer_loop() {
  std::unique_lock<std::mutex> lock(mu);
  while (!stopping) {
    // A notify meant for a worker wakes this loop early as well; the extra round does no harm, as
    // it only compares times.
    cv.wait_for(lock, std::chrono::milliseconds(slice_ms));
    if (stopping) break;
    const long long now = now_ms();
    for (auto& kv : recs) {
      record& r = *kv.second;
      // Both sides run their own expiry and send nothing about it.
      if (r.info.st == state::waiting && now >= r.info.expires_ms) {
        if (r.info.outgoing) r.cancel = true;
        set_state(r, state::expired, event_kind::expired);
      } else if (r.info.outgoing && r.info.st == state::interrupted &&
                 now - r.last_progress >= tm.give_up_ms) {
        r.info.error = core::tr("the peer did not come back");
        set_state(r, state::failed, event_kind::failed);
      }
    }
  }
}

engine::engine(std::function<void()> wake) : impl_(std::make_unique<impl>()) {
  impl_->wake = std::move(wake);
}

engine::~engine() { stop(); }

void engine::set_timing(const timing& t) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->tm = t;
}

// Restarts a running engine, since it stops first. When crypto is not ready or no key is active it
// returns false with err 0, which tells this case from a socket error. The records of an earlier
// run are still there and go on.
bool engine::start(std::uint16_t port_host, crypto::keyring& keys, int& err) {
  stop();
  if (!crypto::ready() || !keys.active()) {
    err = 0;
    return false;
  }
  plat::socket_t s = plat::tcp_listen(port_host, 16, err);
  if (s == plat::no_socket) return false;
  impl& d = *impl_;
  d.keys = &keys;
  d.listener = s;
  // Read back from the socket, since asking for port 0 lets the system choose, and the offers must
  // carry the real one.
  d.port = plat::local_port(s);
  // Has to be cleared before the threads start, as both loops would end at once otherwise.
  d.stopping = false;
  d.is_running = true;
  d.listen_thread = std::thread([&d] { d.listen_loop(); });
  d.timer_thread = std::thread([&d] { d.timer_loop(); });
  // What a stop interrupted goes on.
  std::lock_guard<std::mutex> lock(d.mu);
  for (auto& kv : d.recs) {
    impl::record& r = *kv.second;
    // Only accepted transfers have targets. An interrupted sender needs no thread: it waits for
    // the receiver to connect.
    if (!r.info.outgoing && r.info.st == state::interrupted && !r.targets.empty() && !r.busy)
      d.start_receive(kv.second);
  }
  return true;
}

// Does nothing when not running, so the destructor can call it always. It joins threads, so it
// must not be called from one of the engine's own or with mu held.
void engine::stop() {
  impl& d = *impl_;
  if (!d.is_running) return;
  d.stopping = true;
  {
    std::lock_guard<std::mutex> lock(d.mu);
    for (channel* c : d.open_channels) c->shutdown();
  }
  d.cv.notify_all();
  // The listener and the timer end first, so no further connection is taken on while the workers
  // are collected.
  d.listen_thread.join();
  d.timer_thread.join();
  // Goes in rounds because a worker may start another one, for instance when hand_over_once()
  // takes an offer back through tell(). The joins happen without the lock, which the workers need
  // to finish; an empty round means none is left.
  for (;;) {
    std::list<impl::worker> all;
    {
      std::lock_guard<std::mutex> lock(d.mu);
      for (channel* c : d.open_channels) c->shutdown();
      all.splice(all.end(), d.workers);
    }
    d.cv.notify_all();
    if (all.empty()) break;
    for (impl::worker& w : all) w.t.join();
  }
  plat::socket_close(d.listener);
  d.listener = plat::no_socket;
  std::lock_guard<std::mutex> lock(d.mu);
  for (auto& kv : d.recs) {
    transfer_info& i = kv.second->info;
    // An offer still waiting for an answer keeps that state over a stop. The other unfinished ones
    // become interrupted, which is what start() looks for.
    if (!is_finished(i.st) && i.st != state::waiting) i.st = state::interrupted;
    kv.second->busy = false;
  }
  d.is_running = false;
}

bool engine::running() const { return impl_->is_running; }

void engine::set_peers(const std::vector<peer>& peers) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Replaces the whole list. With an empty one, every incoming offer is answered as coming from an
  // unknown peer.
  impl_->peers = peers;
}

std::vector<std::uint32_t> engine::offer(const std::vector<std::string>& paths,
                                         const std::vector<peer>& to) {
  impl& d = *impl_;
  std::vector<std::uint32_t> ids;
  std::vector<impl::rec_ptr> rs;
  // The title is the last component of the first path, with trailing separators cut:
  // "/home/photos/" gives "photos". Further paths do not show in it.
  std::string title = paths.empty() ? "" : paths.front();
  while (title.size() > 1 && (title.back() == '/' || title.back() == '\\')) title.pop_back();
  const std::size_t slash = title.find_last_of(plat::is_windows_build() ? "/\\" : "/");
  if (slash != std::string::npos) title = title.substr(slash + 1);
  std::lock_guard<std::mutex> lock(d.mu);
  for (const peer& p : to) {
    // One record and one random id per recipient, so each can accept, cancel or fail without the
    // others. The ids are returned at once; what becomes of the offers, even a failure right here,
    // comes through the events.
    auto r = std::make_shared<impl::record>();
    r->info.id = d.next_id++;
    r->info.outgoing = true;
    r->info.who = p;
    r->info.title = title;
    r->info.st = state::preparing;
    r->offer_id = crypto::random_bytes(wire::offer_id_bytes);
    r->busy = true;
    d.recs[r->info.id] = r;
    ids.push_back(r->info.id);
    rs.push_back(r);
  }
  if (!rs.empty()) {
    if (!d.is_running || paths.empty()) {
      for (auto& r : rs) {
        r->info.error =
            paths.empty() ? core::tr("nothing to send") : core::tr("file transfer is off");
        r->busy = false;
        d.set_state(*r, state::failed, event_kind::failed);
      }
    } else {
      d.spawn([&d, paths, rs] { d.offer_worker(paths, rs); });
    }
  }
  return ids;
}

bool engine::offer_details(std::uint32_t id, manifest& m, peer& from) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto r = impl_->find(id);
  if (!r || r->info.outgoing) return false;
  m = r->m;
  from = r->info.who;
  return true;
}

bool engine::accept(std::uint32_t id, const std::string& folder, std::string& error) {
  impl& d = *impl_;
  int err;
  // The chosen folder may be a link to one (Wine's Downloads is).
  if (!plat::folder_exists(folder)) {
    error = core::fill_text(core::tr("The folder %s is not there"), folder);
    return false;
  }
  std::lock_guard<std::mutex> lock(d.mu);
  auto r = d.find(id);
  // Checked under the lock, since the offer may have expired or been withdrawn while the user
  // chose a folder.
  if (!r || r->info.outgoing || r->info.st != state::waiting || !d.is_running) {
    error = core::tr("The offer is no longer there");
    return false;
  }
  std::vector<std::string> targets;
  std::string bad;
  int made_safe = 0;
  auto exists = [&folder](const std::string& name) {
    int e;
    return plat::path_kind(join(folder, name), nullptr, e) != plat::entry_kind::missing;
  };
  // Works out a name below the folder for each entry, knowing what exists there already and
  // whether the platform folds case. The result runs parallel to the entries.
  if (!plan_targets(r->m, plat::names_fold_case(), exists, targets, bad, made_safe)) {
    error = core::fill_text(core::tr("A name in the offer cannot be used: %s"), show_path(bad));
    return false;
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (!r->m.entries[i].folder) continue;
    const std::string p = join(folder, targets[i]);
    // A folder that is there already will do, but a file of that name will not. On a failure the
    // record is still waiting, so the user can try another folder; folders made up to then remain.
    if (!plat::make_folder(p, err) &&
        !(plat::exists_error(err) &&
          plat::path_kind(p, nullptr, err) == plat::entry_kind::folder)) {
      error = core::fill_text(core::tr("The folder %s cannot be made"), p);
      return false;
    }
  }
  r->info.folder = folder;
  r->targets = std::move(targets);
  r->info.st = state::connecting;
  r->last_progress = now_ms();
  d.start_receive(r);
  return true;
}

bool engine::decline(std::uint32_t id) {
  impl& d = *impl_;
  std::lock_guard<std::mutex> lock(d.mu);
  auto r = d.find(id);
  if (!r || r->info.outgoing || r->info.st != state::waiting) return false;
  std::string b;
  wire::build_decline(r->offer_id, wire::d_declined, b);
  if (d.is_running) d.tell(r->info.who, r->sender_port, wire::t_decline, b);
  // Raises no event, just a wake, so the change is seen through snapshot() or info().
  r->info.st = state::declined;
  if (d.wake) d.wake();
  return true;
}

bool engine::cancel(std::uint32_t id) {
  impl& d = *impl_;
  std::lock_guard<std::mutex> lock(d.mu);
  auto r = d.find(id);
  if (!r || is_finished(r->info.st)) return false;
  // Raised before the cases below, because for an offer being handed over or a transfer with a
  // worker this flag is all that happens here; the thread carrying it does the rest.
  r->cancel = true;
  if (r->info.outgoing) {
    switch (r->info.st) {
      case state::preparing: d.set_state(*r, state::cancelled, event_kind::cancelled); break;
      case state::waiting:
      case state::interrupted:
        if (d.is_running) {
          d.withdraw_locked(*r);
        } else {
          d.set_state(*r, state::cancelled, event_kind::cancelled);
        }
        break;
      default: break;  // offering: taken back once handed over; running: told on its connection
    }
  } else if (r->info.st == state::waiting) {
    std::string b;
    wire::build_decline(r->offer_id, wire::d_cancelled, b);
    if (d.is_running) d.tell(r->info.who, r->sender_port, wire::t_decline, b);
    d.set_state(*r, state::cancelled, event_kind::cancelled);
  } else if (!r->busy) {
    std::string b;
    wire::build_decline(r->offer_id, wire::d_cancelled, b);
    if (d.is_running) d.tell(r->info.who, r->sender_port, wire::t_decline, b);
    d.remove_parts(*r);
    d.set_state(*r, state::cancelled, event_kind::cancelled);
  }
  d.cv.notify_all();
  return true;
}

bool engine::resume(std::uint32_t id) {
  impl& d = *impl_;
  std::lock_guard<std::mutex> lock(d.mu);
  auto r = d.find(id);
  if (!r || r->info.outgoing || !d.is_running) return false;
  // A worker sleeps between two attempts; waking it is enough, and a second worker would write to
  // the same parts.
  if (r->info.st == state::interrupted && r->busy) {
    r->kick = true;
    d.cv.notify_all();
    return true;
  }
  if ((r->info.st == state::interrupted || (r->info.st == state::failed && r->info.resumable)) &&
      !r->busy && !r->targets.empty()) {
    r->info.error.clear();
    r->info.resumable = false;
    // The state must leave failed before the worker starts, because receive_worker() ends at once
    // on a finished record. The fresh last_progress gives it the full give-up time again.
    r->info.st = state::connecting;
    r->last_progress = now_ms();
    d.start_receive(r);
    return true;
  }
  return false;
}

void engine::forget_finished() {
  // A finished record whose worker has not left yet is kept and goes with a later call.
  std::lock_guard<std::mutex> lock(impl_->mu);
  for (auto it = impl_->recs.begin(); it != impl_->recs.end();)
    it = is_finished(it->second->info.st) && !it->second->busy ? impl_->recs.erase(it)
                                                               : std::next(it);
}

std::vector<event> engine::take_events() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::vector<event> out;
  // Swapping hands over the events in the order they happened and empties the queue in one step,
  // so each event is delivered once.
  out.swap(impl_->events);
  return out;
}

// Copies in order of id, which is the order of creation, as the map is sorted by it. The speed is
// worked out at the moment of the call and not stored in the record.
std::vector<transfer_info> engine::snapshot() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::vector<transfer_info> out;
  for (const auto& kv : impl_->recs) {
    out.push_back(kv.second->info);
    out.back().bytes_per_second = impl::speed(*kv.second);
  }
  return out;
}

bool engine::info(std::uint32_t id, transfer_info& out) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto r = impl_->find(id);
  if (!r) return false;
  out = r->info;
  out.bytes_per_second = impl::speed(*r);
  return true;
}

}  // namespace xfer
