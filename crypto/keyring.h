// The running program's keys: its long-term signing key, its ephemeral key
// pairs, and the ephemeral keys its peers signed. It seals and opens the
// body of MervokBox datagrams and keeps the replay windows. One lock guards
// it: the window's thread seals, the receiver's thread opens.
//
// A sealed body (what follows "MervokBox" and its line feed):
//   version        1 byte, 1
//   sender's key   32 bytes: the sender's current ephemeral X25519 key
//   sender         8 bytes: the first 8 bytes of the sender's long-term key
//   recipient      8 bytes: the first 8 bytes of the recipient's ephemeral key
//   nonce          24 bytes: a counter (8 bytes, big-endian, from 1, one
//                  series per sender ephemeral key), then 16 random bytes
//   box            crypto_secretbox (XSalsa20-Poly1305) of the inner
//                  datagram text: 16-byte tag, then the text
// The box's key is BLAKE2b-256 of "MervokBox1", the X25519 product of the
// two ephemeral keys, then the two pairs (ephemeral key, long-term key) of
// sender and recipient, the one whose bytes sort first first. Only the
// holders of the two ephemeral secrets can open it, and the recipient knows
// the sender: its ephemeral key is one the sender's long-term key signed,
// and a box made for another long-term key does not open. Each copy is
// sealed anew, so a datagram seen twice is a replay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "crypto/sodium.h"

namespace crypto {

constexpr std::uint8_t box_version = 1;
constexpr std::size_t box_key_id_bytes = 8;
constexpr std::size_t box_nonce_bytes = 24;
constexpr std::size_t box_tag_bytes = 16;
// Everything a sealed body adds to the inner text.
constexpr std::size_t box_overhead =
    1 + key_bytes + 2 * box_key_id_bytes + box_nonce_bytes + box_tag_bytes;

// What an identity's signature covers: this label, then the identity's
// text up to the line feed before its "sig=" line.
constexpr char identity_signature_label[] = "MervokIdentity1\n";
bool verify_identity(const std::string& public_key, const std::string& signed_text,
                     const std::string& signature);

class keyring {
 public:
  // A new ephemeral key pair at least this often; the one before it still
  // opens for the grace after the change, for lines already on their way.
  static constexpr long long default_rotation_ms = 3600LL * 1000;
  static constexpr long long grace_ms = 10LL * 60 * 1000;
  // Peers whose keys are kept at most; the one heard from longest ago goes.
  static constexpr std::size_t max_peers = 8192;

  enum class open_result { opened, malformed, unknown_key, tampered, replayed };
  struct counters {
    std::uint64_t replayed = 0;     // a body seen before
    std::uint64_t tampered = 0;     // a tag that does not check
    std::uint64_t unknown_key = 0;  // from or to an ephemeral key not known (or no more)
    std::uint64_t malformed = 0;    // too short, another version
    std::uint64_t stale = 0;        // a signed identity older than one already taken
  };

  keyring() = default;
  ~keyring();
  keyring(const keyring&) = delete;
  keyring& operator=(const keyring&) = delete;

  // Takes KEY and makes the first ephemeral pair; NOW_MS on a steady clock.
  void start(signing_key key, long long now_ms);
  // Everything wiped; seals and opens nothing until the next start.
  void stop();
  bool active() const;

  // The long-term public key (32 bytes; empty while not active).
  std::string public_key() const;
  // The current ephemeral public key (32 bytes; empty while not active).
  std::string current_eph() const;
  // A number for the next signed identity: higher than every one before it
  // from this key (milliseconds of the wall clock, or one more than the last).
  std::uint64_t next_identity_seq();
  // The signature of TEXT as verify_identity checks it (empty while not active).
  std::string sign_identity(const std::string& text) const;
  // The long-term key's signature of MESSAGE as given, for proofs made
  // elsewhere (a file connection's handshake); empty while not active.
  std::string sign(const std::string& message) const;

  // A new ephemeral pair now; the previous one opens until NOW_MS + grace_ms.
  void rotate(long long now_ms);
  // True when the current pair is PERIOD_MS old.
  bool rotation_due(long long now_ms, long long period_ms) const;
  // Wipes the secrets and peer keys whose grace has ended.
  void expire(long long now_ms);

  // From an identity whose signature checked: PEER_KEY signed PEER_EPH at
  // SEQ. False (counted as stale) when the keyring has taken a later or equal
  // SEQ with another ephemeral key for PEER_KEY: a recorded identity sent again.
  bool learn_peer(const std::string& peer_key, const std::string& peer_eph, std::uint64_t seq,
                  long long now_ms);
  // The ephemeral key last learnt for PEER_KEY; empty when none.
  std::string peer_eph(const std::string& peer_key) const;

  // INNER sealed for the peer with the long-term key PEER_KEY, to the
  // ephemeral key last learnt for it; BODY as above. False while not active
  // or for a peer without a learnt key.
  bool seal(const std::string& peer_key, const std::string& inner, std::string& body);
  // BODY (N bytes) opened: the inner text and the long-term key of the
  // sender. Counts what it refuses.
  open_result open(const char* body, std::size_t n, std::string& inner, std::string& sender_key);

  counters count() const;

 private:
  struct own_pair {
    std::string pk, sk;  // X25519
    long long made_ms = 0;
    long long ends_ms = 0;  // the previous pair: when its grace ends
    std::uint64_t counter = 0;
  };
  // The replay window of one sender: the highest counter taken and which of
  // the 1024 below it were. Wide, because copies to many peers share one
  // series and an answer may overtake lines still queued.
  struct window {
    static constexpr std::uint64_t bits = 1024;
    std::uint64_t top = 0;
    std::uint64_t seen[bits / 64] = {};  // bit (c % bits): counter c was seen
    bool test_and_set(std::uint64_t counter);
  };
  struct peer {
    std::string eph, old_eph;  // the last two ephemeral keys it signed
    long long old_ends_ms = 0;
    std::uint64_t seq = 0;
    std::uint64_t learnt = 0;  // order of the last learn_peer
  };
  void wipe_pair(own_pair& p);
  // The previous pair's secret and its box keys wiped.
  void drop_previous_locked();
  void forget_eph_locked(const std::string& eph, const std::string& owner);
  const own_pair* own_by_id_locked(const char* id) const;
  // Empty when the product is unusable (a low-order point).
  std::string shared_key_locked(const own_pair& own, const std::string& peer_eph,
                                const std::string& peer_key);
  void make_pair(own_pair& p, long long now_ms);
  void evict_locked();

  mutable std::mutex mu_;
  signing_key key_;
  std::uint64_t last_seq_ = 0;
  own_pair current_, previous_;
  bool has_previous_ = false;
  std::map<std::string, peer> peers_;  // by long-term key
  // Ephemeral key + the first 8 bytes of a long-term key that signed it ->
  // that long-term key. Anyone may sign a key seen on the wire; the box
  // names which signer sealed it, and only the holder's boxes open.
  std::map<std::string, std::string> eph_owner_;
  std::map<std::string, window> windows_;  // by sender ephemeral key + long-term key
  // Box keys by own ephemeral key + peer ephemeral key + peer long-term key.
  std::map<std::string, std::string> shared_;
  std::uint64_t learn_clock_ = 0;
  counters count_;
};

}  // namespace crypto
