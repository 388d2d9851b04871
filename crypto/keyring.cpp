/*
 * Seals and opens messages between peers with short-lived box keys, each tied to a long-term
 * signing key. start() makes the first own pair, rotate() keeps it as the previous one and makes
 * another, and expire() drops keys whose grace has run out. learn_peer() records a peer's box key,
 * without which seal() and open() refuse. Both of these derive the same symmetric key through
 * shared_key_locked(), and open() then checks the nonce's counter against a window to refuse
 * repeats. Public methods take mu_, while the _locked helpers expect it to be held already.
 */
#include "crypto/keyring.h"

#include <sodium.h>

#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

namespace crypto {

namespace {

const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Wall clock, unlike the now_ms that callers pass in, so identity sequence numbers keep growing
// over a restart as long as the system clock does.
std::uint64_t wall_ms() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

constexpr char box_label[] = "MervokBox1";
// Box keys cached at most before the cache starts again.
constexpr std::size_t max_shared = 4 * keyring::max_peers;

}  // namespace

bool verify_identity(const std::string& public_key, const std::string& signed_text,
                     const std::string& signature) {
  // sign_identity() puts the same label in front, so the two must change together. sign() adds
  // none, which keeps its signatures from passing as identity ones.
  return verify(public_key, identity_signature_label + signed_text, signature);
}

keyring::~keyring() { stop(); }

// True the first time a counter is seen, false for a repeat or one too old to tell. With top at
// 10, counter 12 clears bits 11 and 12, moves top to 12 and sets bit 12; 11 may still come once,
// but a second 12 is refused. The bits form a ring, so a jump longer than the window clears each
// of them once and stops.
bool keyring::window::test_and_set(std::uint64_t counter) {
  const auto bit = [this](std::uint64_t c) -> std::uint64_t& { return seen[c % bits / 64]; };
  if (counter > top) {
    // Whatever the window moves past is cleared for the counters to come.
    for (std::uint64_t c = top + 1; c <= counter && c - top <= bits; ++c)
      bit(c) &= ~(std::uint64_t{1} << (c % 64));
    top = counter;
  } else if (top - counter >= bits || (bit(counter) >> (counter % 64) & 1)) {
    return false;
  }
  bit(counter) |= std::uint64_t{1} << (counter % 64);
  return true;
}

void keyring::wipe_pair(own_pair& p) {
  // Wiped before the assignment, which would otherwise just let go of the buffer with the secret
  // still in it.
  crypto::wipe(p.sk);
  p = own_pair();
}

void keyring::drop_previous_locked() {
  // Cache ids begin with the own public key, so this prefix finds the box keys derived from the
  // old pair. It must not be empty, or it would match every id; callers check has_previous_ first.
  const std::string old = previous_.pk;
  for (auto it = shared_.begin(); it != shared_.end();) {
    if (it->first.compare(0, old.size(), old) == 0) {
      crypto::wipe(it->second);
      it = shared_.erase(it);
    } else {
      ++it;
    }
  }
  wipe_pair(previous_);
  has_previous_ = false;
}

void keyring::make_pair(own_pair& p, long long now_ms) {
  p.pk.assign(crypto_box_PUBLICKEYBYTES, '\0');
  p.sk.assign(crypto_box_SECRETKEYBYTES, '\0');
  crypto_box_keypair(reinterpret_cast<unsigned char*>(&p.pk[0]),
                     reinterpret_cast<unsigned char*>(&p.sk[0]));
  p.made_ms = now_ms;
  p.ends_ms = 0;
  // seal() raises the counter before use, so the first box carries 1 and open() can refuse 0.
  p.counter = 0;
}

void keyring::start(signing_key key, long long now_ms) {
  // Runs before the lock because stop() takes mu_ itself. A key that is not valid therefore leaves
  // the keyring stopped, not running on the old key.
  stop();
  if (!ready() || !key.valid()) return;
  std::lock_guard<std::mutex> lock(mu_);
  key_ = std::move(key);
  make_pair(current_, now_ms);
}

void keyring::stop() {
  std::lock_guard<std::mutex> lock(mu_);
  key_.clear();
  wipe_pair(current_);
  wipe_pair(previous_);
  has_previous_ = false;
  for (auto& s : shared_) crypto::wipe(s.second);
  shared_.clear();
  peers_.clear();
  eph_owner_.clear();
  windows_.clear();
}

bool keyring::active() const {
  std::lock_guard<std::mutex> lock(mu_);
  return key_.valid();
}

std::string keyring::public_key() const {
  std::lock_guard<std::mutex> lock(mu_);
  return key_.public_key();
}

std::string keyring::current_eph() const {
  std::lock_guard<std::mutex> lock(mu_);
  return key_.valid() ? current_.pk : std::string();
}

std::uint64_t keyring::next_identity_seq() {
  std::lock_guard<std::mutex> lock(mu_);
  const std::uint64_t now = wall_ms();
  // Strictly rising even when the clock stands still or steps back: with last_seq_ at 1000, a
  // clock of 1000 or 990 gives 1001.
  last_seq_ = now > last_seq_ ? now : last_seq_ + 1;
  return last_seq_;
}

std::string keyring::sign_identity(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mu_);
  return key_.sign(identity_signature_label + text);
}

std::string keyring::sign(const std::string& message) const {
  std::lock_guard<std::mutex> lock(mu_);
  return key_.sign(message);
}

void keyring::rotate(long long now_ms) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!key_.valid()) return;
  // Just one earlier pair is kept, so rotating again within the grace period ends the older pair
  // early.
  if (has_previous_) drop_previous_locked();
  previous_ = std::move(current_);
  previous_.ends_ms = now_ms + grace_ms;
  has_previous_ = true;
  make_pair(current_, now_ms);
}

bool keyring::rotation_due(long long now_ms, long long period_ms) const {
  std::lock_guard<std::mutex> lock(mu_);
  return key_.valid() && now_ms - current_.made_ms >= period_ms;
}

// Only OWNER's claim on EPH goes: another peer may have signed the same
// key, and the key's holder must not lose it when a claimant moves on.
void keyring::forget_eph_locked(const std::string& eph, const std::string& owner) {
  eph_owner_.erase(eph + owner.substr(0, box_key_id_bytes));
  windows_.erase(eph + owner);
  const std::string claim = eph + owner;
  for (auto it = shared_.begin(); it != shared_.end();) {
    // A cache id is own public key, peer box key, peer long-term key. The claim thus starts
    // key_bytes in, and matches under the current and the previous own pair alike.
    if (it->first.compare(key_bytes, claim.size(), claim) == 0) {
      crypto::wipe(it->second);
      it = shared_.erase(it);
    } else {
      ++it;
    }
  }
}

void keyring::expire(long long now_ms) {
  std::lock_guard<std::mutex> lock(mu_);
  if (has_previous_ && now_ms >= previous_.ends_ms) drop_previous_locked();
  for (auto& p : peers_) {
    if (p.second.old_eph.empty() || now_ms < p.second.old_ends_ms) continue;
    forget_eph_locked(p.second.old_eph, p.first);
    p.second.old_eph.clear();
  }
}

void keyring::evict_locked() {
  auto oldest = peers_.end();
  for (auto it = peers_.begin(); it != peers_.end(); ++it)
    if (oldest == peers_.end() || it->second.learnt < oldest->second.learnt) oldest = it;
  if (oldest == peers_.end()) return;
  for (const std::string* e : {&oldest->second.eph, &oldest->second.old_eph})
    if (!e->empty()) forget_eph_locked(*e, oldest->first);
  peers_.erase(oldest);
}

bool keyring::learn_peer(const std::string& peer_key, const std::string& eph, std::uint64_t seq,
                         long long now_ms) {
  if (peer_key.size() != key_bytes || eph.size() != key_bytes) return false;
  std::lock_guard<std::mutex> lock(mu_);
  auto it = peers_.find(peer_key);
  if (it == peers_.end()) {
    if (peers_.size() >= max_peers) evict_locked();
    it = peers_.emplace(peer_key, peer()).first;
  }
  peer& p = it->second;
  // A running count instead of a time, so no two peers tie when evict_locked() looks for the
  // lowest.
  p.learnt = ++learn_clock_;
  if (!p.eph.empty()) {
    // With sequence 5 held, 4 is stale, and so is 5 with a different key; 5 with the same key is a
    // harmless repeat, and 6 may bring a new key.
    if (seq < p.seq || (seq == p.seq && eph != p.eph)) {
      ++count_.stale;
      return false;
    }
    p.seq = seq;
    if (eph == p.eph) return true;
    // The one before still opens for a while: lines sealed to it may be on
    // their way.
    if (!p.old_eph.empty() && p.old_eph != eph) forget_eph_locked(p.old_eph, peer_key);
    // If the peer goes back to its old key, the test above has spared that claim, because it is
    // about to be the current one again.
    p.old_eph = p.eph;
    p.old_ends_ms = now_ms + grace_ms;
  }
  p.eph = eph;
  p.seq = seq;
  // A second key with the same first 8 bytes would take 2^64 tries to make.
  eph_owner_.emplace(eph + peer_key.substr(0, box_key_id_bytes), peer_key);
  return true;
}

std::string keyring::peer_eph(const std::string& peer_key) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = peers_.find(peer_key);
  return it == peers_.end() ? std::string() : it->second.eph;
}

// Both ends reach the same key: the Diffie-Hellman result is symmetric, and the two key pairs are
// hashed in sorted order, whoever is asking. Hashing the long-term keys too means that a box
// opened under the wrong owner fails. Empty when the exchange fails, which both callers test for.
std::string keyring::shared_key_locked(const own_pair& own, const std::string& peer_eph,
                                       const std::string& peer_key) {
  const std::string id = own.pk + peer_eph + peer_key;
  auto it = shared_.find(id);
  if (it != shared_.end()) return it->second;
  unsigned char dh[crypto_scalarmult_BYTES];
  if (crypto_scalarmult(dh, bytes(own.sk), bytes(peer_eph)) != 0) return std::string();
  std::string mine = own.pk + key_.public_key(), theirs = peer_eph + peer_key;
  if (theirs < mine) std::swap(mine, theirs);
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, crypto_secretbox_KEYBYTES);
  crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(box_label),
                            sizeof box_label - 1);
  crypto_generichash_update(&st, dh, sizeof dh);
  crypto_generichash_update(&st, bytes(mine), mine.size());
  crypto_generichash_update(&st, bytes(theirs), theirs.size());
  std::string k(crypto_secretbox_KEYBYTES, '\0');
  crypto_generichash_final(&st, reinterpret_cast<unsigned char*>(&k[0]), k.size());
  sodium_memzero(dh, sizeof dh);
  // Emptying the whole cache costs no more than deriving the keys again.
  if (shared_.size() >= max_shared) {
    for (auto& s : shared_) crypto::wipe(s.second);
    shared_.clear();
  }
  shared_.emplace(id, k);
  return k;
}

bool keyring::seal(const std::string& peer_key, const std::string& inner, std::string& body) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!key_.valid()) return false;
  auto p = peers_.find(peer_key);
  if (p == peers_.end() || p->second.eph.empty()) return false;
  const std::string& eph = p->second.eph;
  std::string k = shared_key_locked(current_, eph, peer_key);
  if (k.empty()) return false;
  unsigned char nonce[box_nonce_bytes];
  // One counter serves all peers, so a single peer may see 1, 4, 9; the window accepts such gaps.
  // It never repeats within a pair, which keeps the nonces distinct.
  const std::uint64_t counter = ++current_.counter;
  for (int i = 0; i < 8; ++i) nonce[i] = static_cast<unsigned char>(counter >> (56 - 8 * i));
  randombytes_buf(nonce + 8, sizeof nonce - 8);
  body.assign(1, static_cast<char>(box_version));
  body += current_.pk;
  body.append(key_.public_key(), 0, box_key_id_bytes);
  body.append(eph, 0, box_key_id_bytes);
  body.append(reinterpret_cast<const char*>(nonce), sizeof nonce);
  const std::size_t head = body.size();
  // Resized before the pointer into it is taken, since growing may move the buffer.
  body.resize(head + box_tag_bytes + inner.size());
  crypto_secretbox_easy(reinterpret_cast<unsigned char*>(&body[head]), bytes(inner), inner.size(),
                        nonce, bytes(k));
  return true;
}

const keyring::own_pair* keyring::own_by_id_locked(const char* id) const {
  if (std::memcmp(current_.pk.data(), id, box_key_id_bytes) == 0) return &current_;
  // Still tried so that boxes sealed before the peer learnt of a rotation can be opened.
  if (has_previous_ && std::memcmp(previous_.pk.data(), id, box_key_id_bytes) == 0)
    return &previous_;
  return nullptr;
}

keyring::open_result keyring::open(const char* body, std::size_t n, std::string& inner,
                                   std::string& sender_key) {
  std::lock_guard<std::mutex> lock(mu_);
  // The length test comes first because the fixed offsets below rely on it. At exactly
  // box_overhead bytes, box_len equals the tag and the text is empty.
  if (n < box_overhead || static_cast<unsigned char>(body[0]) != box_version || !key_.valid()) {
    ++count_.malformed;
    return open_result::malformed;
  }
  const std::string eph(body + 1, key_bytes);
  const std::string claim(body + 1, key_bytes + box_key_id_bytes);
  const char* id = body + 1 + key_bytes + box_key_id_bytes;
  const unsigned char* nonce = reinterpret_cast<const unsigned char*>(id + box_key_id_bytes);
  const unsigned char* box = nonce + box_nonce_bytes;
  const std::size_t box_len = n - (box_overhead - box_tag_bytes);
  const own_pair* own = own_by_id_locked(id);
  auto claimed = eph_owner_.find(claim);
  if (!own || claimed == eph_owner_.end()) {
    ++count_.unknown_key;
    return open_result::unknown_key;
  }
  const std::string owner = claimed->second;
  const std::string k = shared_key_locked(*own, eph, owner);
  std::string plain(box_len - box_tag_bytes, '\0');
  if (!k.empty() && crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(&plain[0]), box,
                                               box_len, nonce, bytes(k)) == 0) {
    std::uint64_t counter = 0;
    for (int i = 0; i < 8; ++i) counter = counter << 8 | nonce[i];
    if (counter == 0) {
      ++count_.malformed;
      return open_result::malformed;
    }
    // Reached only after the box has authenticated, so a forged counter cannot move the window.
    // The outputs are set after this test, and stay untouched on any other result.
    if (!windows_[eph + owner].test_and_set(counter)) {
      ++count_.replayed;
      return open_result::replayed;
    }
    inner = std::move(plain);
    sender_key = owner;
    return open_result::opened;
  }
  ++count_.tampered;
  return open_result::tampered;
}

keyring::counters keyring::count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return count_;
}

}  // namespace crypto
