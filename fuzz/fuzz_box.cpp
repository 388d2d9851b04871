// Sealed bodies through crypto::keyring::open, with keyrings that have
// learnt each other so that opening gets past the header to the tag and the
// replay window. The input is a little program for three parties, alice,
// bob and mallory (who also signs the ephemeral keys of the others, as
// anyone may with a key seen on the wire):
//   seal    one party seals a fuzzer-given inner text to another
//   deliver a sealed body reaches its recipient, whole or bent
//   raw     fuzzer bytes as a body, as they stand or under the live header
//   rotate  a party takes a new ephemeral pair and announces it (or an old seq)
//   expire  the clock moves on and the grace of old pairs may end
//   claim   mallory signs another party's ephemeral key
// Whatever happens: nothing opens that its claimed sender did not seal,
// nothing opens twice, an open names the real sender and gives its inner
// text, every refusal is counted under its reason, and a body delivered
// whole and first opens while both its keys are current or within their
// grace after one rotation (unless mallory has since signed another's key).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "crypto/keyring.h"
#include "crypto/sodium.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

constexpr int parties = 3;  // alice, bob, mallory
constexpr int mallory = 2;
// What is left of a datagram for the inner text: the name and its line
// feed, the sealing, the NUL.
constexpr std::size_t max_inner = 1024 - 10 - crypto::box_overhead - 1;
constexpr std::size_t max_sealed = 64;
// The header: version, sender's ephemeral key, the first bytes of the
// sender's long-term key and of the recipient's ephemeral key, the nonce.
constexpr std::size_t sender_at = 1 + crypto::key_bytes;
constexpr std::size_t recipient_at = sender_at + crypto::box_key_id_bytes;
constexpr std::size_t counter_at = recipient_at + crypto::box_key_id_bytes;

struct input {
  const std::uint8_t* p;
  std::size_t n;
  bool empty() const { return n == 0; }
  std::uint8_t byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  std::size_t u16() {
    const std::size_t hi = byte();
    return hi << 8 | byte();
  }
  std::string bytes(std::size_t k) {
    if (k > n) k = n;
    std::string s(reinterpret_cast<const char*>(p), k);
    p += k;
    n -= k;
    return s;
  }
};

struct sealed {
  int from, to;
  std::string body, inner;
  unsigned epoch;             // the world's epoch (claims) when it was sealed
  unsigned rot_from, rot_to;  // the rotations of sender and recipient then
  bool claimed;               // between mallory and a party it had claimed to
  bool opened = false;
};

std::uint64_t counter_of(const std::string& body) {
  std::uint64_t c = 0;
  for (std::size_t i = 0; i < 8; ++i) c = c << 8 | static_cast<unsigned char>(body[counter_at + i]);
  return c;
}

std::uint64_t total(const crypto::keyring::counters& c) {
  return c.replayed + c.tampered + c.unknown_key + c.malformed;
}

class world {
 public:
  world() {
    for (int i = 0; i < parties; ++i) {
      crypto::signing_key k;
      check(k.from_seed(std::string(crypto::key_bytes, static_cast<char>('a' + i))));
      key_[i] = k.public_key();
      ring_[i].start(std::move(k), now_);
    }
    for (int i = 0; i < parties; ++i)
      for (int j = 0; j < parties; ++j)
        if (i != j) announce(i, j, false);
  }

  void run(input& in) {
    while (!in.empty()) {
      const std::uint8_t op = in.byte();
      const int a = op >> 3 & 3, b = op >> 5 & 3;
      switch (op & 7) {
        case 0:
        case 1: seal(a % parties, b % parties, in); break;
        case 2: deliver(in, false); break;
        case 3: deliver(in, true); break;
        case 4: raw(a % parties, op >> 5, in); break;
        case 5: rotate(a % parties, (op >> 5 & 1) != 0); break;
        case 6: expire(in); break;
        case 7: claim(a % parties, b % parties); break;
      }
    }
  }

 private:
  // FROM's current ephemeral key, as its signed identity tells TO.
  void announce(int from, int to, bool stale) {
    const std::string eph = ring_[from].current_eph();
    if (stale) {
      // A recorded identity of the key before sent again: refused and counted.
      const std::uint64_t before = ring_[to].count().stale;
      const bool took = ring_[to].learn_peer(key_[from], old_eph_[from], old_seq_[from], now_);
      check(!took && ring_[to].count().stale == before + 1);
      return;
    }
    check(ring_[to].learn_peer(key_[from], eph, seq_[from], now_));
    check(ring_[to].peer_eph(key_[from]) == eph);
  }

  void seal(int from, int to, input& in) {
    if (from == to) to = (to + 1) % parties;
    const std::size_t low = in.byte();
    std::string inner = in.bytes(low | (in.byte() & 3u) << 8);
    if (inner.size() > max_inner) inner.resize(max_inner);
    std::string body;
    if (!ring_[from].seal(key_[to], inner, body)) return;
    check(body.size() == inner.size() + crypto::box_overhead);
    check(static_cast<unsigned char>(body[0]) == crypto::box_version);
    check(body.compare(1, crypto::key_bytes, ring_[from].current_eph()) == 0);
    check(body.compare(sender_at, crypto::box_key_id_bytes, key_[from], 0,
                       crypto::box_key_id_bytes) == 0);
    check(body.compare(recipient_at, crypto::box_key_id_bytes, ring_[from].peer_eph(key_[to]), 0,
                       crypto::box_key_id_bytes) == 0);
    if (sealed_.size() >= max_sealed) sealed_.erase(sealed_.begin());
    sealed_.push_back({from, to, body, inner, epoch_, rotations_[from], rotations_[to],
                       claimed_between(from, to)});
  }

  // One sealed body to its recipient, whole or with the fuzzer's edits.
  void deliver(input& in, bool bend) {
    if (sealed_.empty()) return;
    sealed& s = sealed_[in.byte() % sealed_.size()];
    std::string body = s.body;
    if (bend) {
      for (int edits = in.byte() % 8 + 1; edits > 0; --edits) {
        const std::uint8_t how = in.byte();
        const std::size_t at = in.u16();
        if (how < 16) body.resize(at % (body.size() + 16));
        else if (!body.empty())
          body[at % body.size()] = static_cast<char>(body[at % body.size()] ^ how);
      }
    }
    crypto::keyring& r = ring_[s.to];
    const crypto::keyring::counters before = r.count();
    std::string inner, sender;
    const auto res = r.open(body.data(), body.size(), inner, sender);
    const crypto::keyring::counters after = r.count();
    if (res == crypto::keyring::open_result::opened) {
      // Only the very bytes sealed open, once, from their sealer.
      check(body == s.body && !s.opened);
      check(inner == s.inner && sender == key_[s.from]);
      check(total(after) == total(before));
      s.opened = true;
      top_[s.to][window_id(s)] = std::max(top_[s.to][window_id(s)], counter_of(s.body));
      return;
    }
    check(total(after) == total(before) + 1);
    if (body != s.body) return;
    if (s.opened) return;
    // Both its keys still open, and its counter is inside the window: it
    // must have opened.
    const std::uint64_t top = top_[s.to][window_id(s)], c = counter_of(s.body);
    // A claimant that announced another's key gave up its own there.
    if (s.claimed || claimed_between(s.from, s.to)) return;
    check(!still_opens(s) || (c <= top && top - c >= 1024));
  }

  bool claimed_between(int a, int b) const {
    return (a == mallory && claimed_[b]) || (b == mallory && claimed_[a]);
  }

  // A pair rotated once since the seal opens until its grace ends and an
  // expiry has run; rotated twice, it is gone.
  bool still_opens(const sealed& s) const {
    if (s.epoch != epoch_) return false;
    for (const auto& side : {std::make_pair(s.from, s.rot_from), std::make_pair(s.to, s.rot_to)}) {
      const unsigned since = rotations_[side.first] - side.second;
      if (since > 1 || (since == 1 && !old_alive_[side.first])) return false;
    }
    return true;
  }

  std::string window_id(const sealed& s) const {
    return s.body.substr(1, crypto::key_bytes) + key_[s.from];
  }

  // Bytes no keyring sealed never open, even under a live header.
  void raw(int to, int how, input& in) {
    std::string body = in.bytes(in.u16() % 1100);
    if (how & 1 && body.size() >= counter_at) {
      const int from = (to + 1 + (how >> 1 & 1)) % parties;
      body[0] = static_cast<char>(crypto::box_version);
      body.replace(1, crypto::key_bytes, ring_[from].current_eph());
      body.replace(sender_at, crypto::box_key_id_bytes,
                   key_[from].substr(0, crypto::box_key_id_bytes));
      body.replace(recipient_at, crypto::box_key_id_bytes,
                   ring_[to].current_eph().substr(0, crypto::box_key_id_bytes));
    }
    const std::uint64_t before = total(ring_[to].count());
    std::string inner, sender;
    check(ring_[to].open(body.data(), body.size(), inner, sender) !=
          crypto::keyring::open_result::opened);
    check(total(ring_[to].count()) == before + 1);
  }

  void rotate(int who, bool stale_too) {
    now_ += 1000;
    old_eph_[who] = ring_[who].current_eph();
    old_seq_[who] = seq_[who];
    ring_[who].rotate(now_);
    ++seq_[who];
    ++rotations_[who];
    rotated_ms_[who] = now_;
    old_alive_[who] = true;
    if (who == mallory)
      for (bool& c : claimed_) c = false;
    for (int j = 0; j < parties; ++j) {
      if (j == who) continue;
      announce(who, j, false);
      if (stale_too) announce(who, j, true);
    }
  }

  void expire(input& in) {
    now_ += static_cast<long long>(in.byte()) * 10000;
    for (crypto::keyring& r : ring_) r.expire(now_);
    for (int i = 0; i < parties; ++i)
      if (now_ >= rotated_ms_[i] + crypto::keyring::grace_ms) old_alive_[i] = false;
  }

  // Mallory signs VICTIM's ephemeral key towards TO: its boxes still open
  // only as VICTIM's, and Mallory's own only as Mallory's.
  void claim(int victim, int to) {
    if (victim == mallory) victim = 0;
    if (to == mallory) to = 1;
    if (to == victim) to = 1 - victim;
    ring_[to].learn_peer(key_[mallory], ring_[victim].current_eph(), ++seq_[mallory], now_);
    claimed_[to] = true;
    ++epoch_;
  }

  long long now_ = 1000000;
  crypto::keyring ring_[parties];
  std::string key_[parties];
  std::uint64_t seq_[parties] = {1, 1, 1};
  std::string old_eph_[parties];
  std::uint64_t old_seq_[parties] = {};
  unsigned epoch_ = 0;  // one more at each claim
  unsigned rotations_[parties] = {};
  long long rotated_ms_[parties] = {};
  bool old_alive_[parties] = {};  // the pair before the last rotation still opens
  bool claimed_[parties] = {};    // mallory announced another's key to this party
  std::vector<sealed> sealed_;
  // The highest counter each recipient opened, by sender ephemeral key and
  // long-term key.
  std::map<std::string, std::uint64_t> top_[parties];
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!crypto::ready()) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input in{data, size};
  world w;
  w.run(in);
  return 0;
}
