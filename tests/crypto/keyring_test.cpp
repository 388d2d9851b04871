// The keyring as its header describes it: boxes between two installations,
// and everything it must refuse.
#include "crypto/keyring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace {

using result = crypto::keyring::open_result;
constexpr long long t0 = 1000000;

// One installation: its long-term key and its running keyring.
struct side {
  crypto::keyring ring;
  std::string pub;
  explicit side(long long now = t0) {
    crypto::signing_key k;
    EXPECT_TRUE(k.generate());
    pub = k.public_key();
    ring.start(std::move(k), now);
  }
  // What a verified identity of this side tells OTHER.
  bool tell(side& other, std::uint64_t seq, long long now = t0) {
    return other.ring.learn_peer(pub, ring.current_eph(), seq, now);
  }
  // WHO signed EPH at SEQ, as TO's receiver takes it.
  static void learn(side& to, const side& who, const std::string& eph, std::uint64_t seq) {
    EXPECT_TRUE(to.ring.learn_peer(who.pub, eph, seq, t0));
  }
  std::string seal(side& to, const std::string& inner) {
    std::string body;
    EXPECT_TRUE(ring.seal(to.pub, inner, body));
    return body;
  }
  result open(const std::string& body, std::string* inner = nullptr,
              std::string* sender = nullptr) {
    std::string in, from;
    result r = ring.open(body.data(), body.size(), in, from);
    if (inner) *inner = in;
    if (sender) *sender = from;
    return r;
  }
};

void introduce(side& a, side& b) {
  ASSERT_TRUE(a.tell(b, 1));
  ASSERT_TRUE(b.tell(a, 1));
}

TEST(Keyring, SealedBodyOpensOnlyAtItsRecipient) {
  side a, b, c;
  introduce(a, b);
  introduce(a, c);
  const std::string inner = "MervokMsg\nline \xd0\x9f\xf0\x9f\x98\x80";
  const std::string body = a.seal(b, inner);
  EXPECT_EQ(body.size(), inner.size() + crypto::box_overhead);
  EXPECT_EQ(body[0], 1);
  EXPECT_EQ(body.substr(1, 32), a.ring.current_eph());
  EXPECT_EQ(body.substr(33, 8), a.pub.substr(0, 8));
  EXPECT_EQ(body.substr(41, 8), b.ring.current_eph().substr(0, 8));
  EXPECT_EQ(body.find("line"), std::string::npos);

  std::string got, from;
  EXPECT_EQ(b.open(body, &got, &from), result::opened);
  EXPECT_EQ(got, inner);
  EXPECT_EQ(from, a.pub);
  // C knows A, but the box is not for it.
  EXPECT_EQ(c.open(body), result::unknown_key);

  // And back, an empty inner too.
  EXPECT_EQ(a.open(b.seal(a, ""), &got, &from), result::opened);
  EXPECT_EQ(got, "");
  EXPECT_EQ(from, b.pub);

  // Nothing for a peer whose key is not known, nor while stopped.
  std::string body2;
  EXPECT_FALSE(b.ring.seal(c.pub, "x", body2));
  a.ring.stop();
  EXPECT_FALSE(a.ring.active());
  EXPECT_FALSE(a.ring.seal(b.pub, "x", body2));
  EXPECT_EQ(a.open(b.seal(a, "x")), result::malformed);
}

TEST(Keyring, EveryChangedByteRefused) {
  side a, b;
  introduce(a, b);
  const std::string body = a.seal(b, "MervokMsg\nhello");
  const struct {
    std::size_t at;
    result want;
  } cases[] = {
      {0, result::malformed},    // version
      {1, result::unknown_key},  // sender's key
      {32, result::unknown_key},
      {33, result::unknown_key},  // sender's long-term key id
      {40, result::unknown_key},
      {41, result::unknown_key},  // recipient's key id
      {48, result::unknown_key},
      {49, result::tampered},  // counter
      {56, result::tampered},
      {57, result::tampered},  // random half of the nonce
      {72, result::tampered},
      {73, result::tampered},  // tag
      {88, result::tampered},
      {89, result::tampered},  // text
      {body.size() - 1, result::tampered},
  };
  for (const auto& c : cases) {
    for (int bit : {0, 7}) {
      std::string bad = body;
      bad[c.at] = static_cast<char>(bad[c.at] ^ (1 << bit));
      EXPECT_EQ(b.open(bad), c.want) << "byte " << c.at << " bit " << bit;
    }
  }
  EXPECT_EQ(b.open(body.substr(0, crypto::box_overhead - 1)), result::malformed);
  EXPECT_EQ(b.open(body.substr(0, body.size() - 1)), result::tampered);
  EXPECT_EQ(b.open(body + "x"), result::tampered);
  // The untouched body still opens after all of that.
  EXPECT_EQ(b.open(body), result::opened);
  const auto n = b.ring.count();
  EXPECT_EQ(n.malformed, 3u);
  EXPECT_EQ(n.unknown_key, 12u);
  EXPECT_EQ(n.tampered, 16u + 2u);
}

TEST(Keyring, ReplaysRefusedInAnyOrder) {
  side a, b;
  introduce(a, b);
  std::string bodies[1100];
  for (auto& body : bodies) body = a.seal(b, "x");
  EXPECT_EQ(b.open(bodies[5]), result::opened);
  EXPECT_EQ(b.open(bodies[5]), result::replayed);
  // Older ones still open once, within the window.
  EXPECT_EQ(b.open(bodies[2]), result::opened);
  EXPECT_EQ(b.open(bodies[2]), result::replayed);
  EXPECT_EQ(b.open(bodies[1099]), result::opened);
  // Counter 1100 is the top: the window holds 77 to 1100, and what is
  // older cannot be told from a replay.
  EXPECT_EQ(b.open(bodies[74]), result::replayed);  // counter 75
  EXPECT_EQ(b.open(bodies[75]), result::replayed);  // counter 76
  EXPECT_EQ(b.open(bodies[76]), result::opened);
  EXPECT_EQ(b.open(bodies[76]), result::replayed);
  EXPECT_EQ(b.open(bodies[5]), result::replayed);
  EXPECT_EQ(b.ring.count().replayed, 6u);
  // The same line sealed again is a new box.
  EXPECT_EQ(b.open(a.seal(b, "x")), result::opened);
}

TEST(Keyring, RotatedPairOpensForTheGraceOnly) {
  side a, b;
  introduce(a, b);
  const std::string before = a.seal(b, "sealed to B's first pair");
  const std::string late = a.seal(b, "another");
  EXPECT_FALSE(b.ring.rotation_due(t0 + 1000, 3600000));
  EXPECT_TRUE(b.ring.rotation_due(t0 + 3600000, 3600000));
  const std::string old_eph = b.ring.current_eph();
  b.ring.rotate(t0 + 3600000);
  EXPECT_NE(b.ring.current_eph(), old_eph);
  EXPECT_FALSE(b.ring.rotation_due(t0 + 3600000, 3600000));
  EXPECT_EQ(b.open(before), result::opened);
  b.ring.expire(t0 + 3600000 + crypto::keyring::grace_ms - 1);
  EXPECT_EQ(b.open(late), result::opened);
  const std::string after = a.seal(b, "still to the old pair");
  b.ring.expire(t0 + 3600000 + crypto::keyring::grace_ms);
  EXPECT_EQ(b.open(after), result::unknown_key);

  // Once A has learnt the new pair, its boxes open again.
  ASSERT_TRUE(b.tell(a, 2));
  EXPECT_EQ(b.open(a.seal(b, "new")), result::opened);

  // Only the one pair before opens: two rotations within the grace end the
  // first at once.
  const std::string to_second = a.seal(b, "to the second pair");
  b.ring.rotate(t0 + 7200000);
  b.ring.rotate(t0 + 7200001);
  EXPECT_EQ(b.open(to_second), result::unknown_key);
}

TEST(Keyring, PeerHeardFromLongestAgoGoesFirst) {
  side a, b;
  introduce(a, b);
  const std::string early = a.seal(b, "before the crowd");
  std::string key(32, '\0'), eph(32, '\1');
  // A and the crowd fill the keyring.
  for (std::size_t i = 0; i + 1 < crypto::keyring::max_peers; ++i) {
    key[0] = static_cast<char>(i & 0xff);
    key[1] = static_cast<char>(i >> 8);
    key[2] = 'x';
    eph[0] = key[0];
    eph[1] = key[1];
    ASSERT_TRUE(b.ring.learn_peer(key, eph, 1, t0));
    // A hears B again half-way and stays: the order is of the last identity.
    if (i == 10) {
      ASSERT_TRUE(a.tell(b, 1));
    }
  }
  std::string first(32, '\0');
  first[2] = 'x';
  EXPECT_NE(b.ring.peer_eph(first), "");
  // One more: the first of the crowd goes, A stays.
  key[2] = 'y';
  ASSERT_TRUE(b.ring.learn_peer(key, eph, 1, t0));
  EXPECT_EQ(b.ring.peer_eph(first), "");
  std::string second = first;
  second[0] = 1;
  EXPECT_NE(b.ring.peer_eph(second), "");
  EXPECT_EQ(b.ring.peer_eph(a.pub), a.ring.current_eph());
  EXPECT_EQ(b.open(early), result::opened);
  EXPECT_EQ(b.open(a.seal(b, "still known")), result::opened);
}

TEST(Keyring, SenderRotationKeepsItsOldKeyForTheGrace) {
  side a, b;
  introduce(a, b);
  const std::string recorded = a.seal(b, "before");
  const std::string recorded2 = a.seal(b, "before, later");
  a.ring.rotate(t0 + 10);
  ASSERT_TRUE(a.tell(b, 2, t0 + 10));
  std::string from;
  EXPECT_EQ(b.open(a.seal(b, "after"), nullptr, &from), result::opened);
  EXPECT_EQ(from, a.pub);
  EXPECT_EQ(b.open(recorded), result::opened);
  b.ring.expire(t0 + 10 + crypto::keyring::grace_ms);
  EXPECT_EQ(b.open(recorded2), result::unknown_key);
  EXPECT_EQ(b.open(a.seal(b, "still")), result::opened);
  // Stopped, the keyring has forgotten every key: nothing recorded opens.
  const std::string last = a.seal(b, "last");
  b.ring.stop();
  EXPECT_EQ(b.open(last), result::malformed);
}

TEST(Keyring, ForgerSigningAnothersKeyGainsNothing) {
  side a, b, forger;
  introduce(forger, b);
  // The forger signs A's ephemeral key, seen on the wire, before B hears A.
  ASSERT_TRUE(b.ring.learn_peer(forger.pub, a.ring.current_eph(), 5, t0));
  ASSERT_TRUE(b.tell(a, 1));  // so that A can seal to B
  std::string body = a.seal(b, "from A");
  // B does not know A yet: the box names A as its signer, and does not
  // open as the forger's.
  std::string from;
  EXPECT_EQ(b.open(body, nullptr, &from), result::unknown_key);
  EXPECT_EQ(from, "");
  // Once A's identity is known, the same box opens, as A's.
  ASSERT_TRUE(a.tell(b, 1));
  EXPECT_EQ(b.open(body, nullptr, &from), result::opened);
  EXPECT_EQ(from, a.pub);
  EXPECT_EQ(b.open(a.seal(b, "again"), nullptr, &from), result::opened);
  EXPECT_EQ(from, a.pub);
  // However many sign A's key first, A's boxes find A.
  side more[8];
  for (side& m : more) ASSERT_TRUE(b.ring.learn_peer(m.pub, a.ring.current_eph(), 5, t0));
  EXPECT_EQ(b.open(a.seal(b, "still A"), nullptr, &from), result::opened);
  EXPECT_EQ(from, a.pub);
  // And the forger's own boxes still open as its.
  EXPECT_EQ(b.open(forger.seal(b, "mine"), nullptr, &from), result::opened);
  EXPECT_EQ(from, forger.pub);
  // A forger that claimed A's key and moves on to keys of its own takes
  // nothing of A's claim with it.
  side::learn(b, forger, std::string(32, 'm'), 6);
  side::learn(b, forger, std::string(32, 'n'), 7);
  EXPECT_EQ(b.open(a.seal(b, "after the move"), nullptr, &from), result::opened);
  EXPECT_EQ(from, a.pub);
}

TEST(Keyring, StaleIdentityRefused) {
  side a, b;
  const std::string eph1 = a.ring.current_eph();
  ASSERT_TRUE(b.ring.learn_peer(a.pub, eph1, 10, t0));
  a.ring.rotate(t0 + 1);
  const std::string eph2 = a.ring.current_eph();
  EXPECT_FALSE(b.ring.learn_peer(a.pub, eph2, 9, t0));
  EXPECT_FALSE(b.ring.learn_peer(a.pub, eph2, 10, t0));
  EXPECT_TRUE(b.ring.learn_peer(a.pub, eph1, 10, t0));  // the same identity again
  EXPECT_EQ(b.ring.count().stale, 2u);
  EXPECT_EQ(b.ring.peer_eph(a.pub), eph1);
  EXPECT_TRUE(b.ring.learn_peer(a.pub, eph2, 11, t0));
  EXPECT_EQ(b.ring.peer_eph(a.pub), eph2);
  // A recorded identity with the first key, sent again later.
  EXPECT_FALSE(b.ring.learn_peer(a.pub, eph1, 10, t0));
  EXPECT_EQ(b.ring.peer_eph(a.pub), eph2);
  EXPECT_FALSE(b.ring.learn_peer(a.pub, "short", 12, t0));
  EXPECT_EQ(b.ring.peer_eph(std::string(32, 'z')), "");

  // The seq of its own identities only grows.
  std::uint64_t last = a.ring.next_identity_seq();
  for (int i = 0; i < 100; ++i) {
    const std::uint64_t s = a.ring.next_identity_seq();
    EXPECT_GT(s, last);
    last = s;
  }
}

TEST(Keyring, IdentitySignatures) {
  side a;
  const std::string text = "SendUserId\nann\n...\nseq=1";
  const std::string sig = a.ring.sign_identity(text);
  ASSERT_EQ(sig.size(), crypto::signature_bytes);
  EXPECT_TRUE(crypto::verify_identity(a.pub, text, sig));
  EXPECT_FALSE(crypto::verify_identity(a.pub, text + "2", sig));
  EXPECT_FALSE(crypto::verify_identity(side().pub, text, sig));
  // Not a signature of the bare text: the label is part of it.
  EXPECT_FALSE(crypto::verify(a.pub, text, sig));
  a.ring.stop();
  EXPECT_EQ(a.ring.sign_identity(text), "");
  EXPECT_EQ(a.ring.public_key(), "");
}

// A message signed as given, with no label: what a file connection proves.
TEST(Keyring, PlainSignatures) {
  side a;
  const std::string msg("MervokFileServer1\0\x01", 19);
  const std::string sig = a.ring.sign(msg);
  ASSERT_EQ(sig.size(), crypto::signature_bytes);
  EXPECT_TRUE(crypto::verify(a.pub, msg, sig));
  EXPECT_FALSE(crypto::verify(a.pub, msg.substr(1), sig));
  EXPECT_FALSE(crypto::verify(side().pub, msg, sig));
  EXPECT_FALSE(crypto::verify_identity(a.pub, msg, sig));
  a.ring.stop();
  EXPECT_EQ(a.ring.sign(msg), "");
}

// One thread seals on both keyrings while another opens on both, as the
// window's thread and the receiver's thread do, while a third takes
// identities and expires keys.
TEST(Keyring, SealAndOpenOnTwoThreads) {
  side a, b;
  introduce(a, b);
  struct queue {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::string> items;
    bool done = false;
  } q;
  constexpr int n = 2000;
  std::atomic<int> opened{0};
  std::thread sealer([&] {
    for (int i = 0; i < n; ++i) {
      std::string body;
      side& from = i % 2 ? a : b;
      side& to = i % 2 ? b : a;
      EXPECT_TRUE(from.ring.seal(to.pub, "line " + std::to_string(i), body));
      std::lock_guard<std::mutex> lock(q.mu);
      q.items.push_back(std::move(body));
      q.cv.notify_one();
    }
    std::lock_guard<std::mutex> lock(q.mu);
    q.done = true;
    q.cv.notify_one();
  });
  std::thread opener([&] {
    for (int i = 0;; ++i) {
      std::string body;
      {
        std::unique_lock<std::mutex> lock(q.mu);
        q.cv.wait(lock, [&] { return !q.items.empty() || q.done; });
        if (q.items.empty()) return;
        body = std::move(q.items.front());
        q.items.pop_front();
      }
      side& to = i % 2 ? b : a;
      std::string inner, from;
      if (to.open(body, &inner, &from) == result::opened && inner == "line " + std::to_string(i))
        ++opened;
    }
  });
  // The identity goes out again meanwhile, as it does every few minutes.
  for (int i = 0; i < 200; ++i) {
    a.tell(b, 1);
    b.ring.count();
    a.ring.expire(t0 + i);
  }
  sealer.join();
  opener.join();
  EXPECT_EQ(opened.load(), n);
  EXPECT_EQ(a.ring.count().replayed + b.ring.count().tampered, 0u);
}

}  // namespace
