// Sealed lines between programs through their real receivers on loopback:
// the mark, trust on first use, a forged key, Encryption=2 against an old
// peer, replays and tampering.
#include <gtest/gtest.h>

#include <string>

#include "app/program.h"
#include "core/ids.h"
#include "core/texts.h"
#include "net/datagram.h"
#include "platform/platform.h"
#include "two_programs.h"
#include "udp_probe.h"

namespace {

// Stands in the view directly before the sender's name when a line travelled sealed, in the
// receiver's view and in the sender's echo alike.
const std::string sealed_mark = "\xE2\x96\xA3";
// Takes the same place when the line comes from a peer whose changed key has not been accepted.
const std::string unverified_mark = "\xE2\x9A\xA0";

bool has(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

// Looks a peer up by key and port together, since two peers here can share name, instance and
// address. PORT is in network order, so callers convert with to_net16; -1 means no such row.
int row_of(const node& n, const std::string& key, std::uint16_t port) {
  for (int i = 0; i < n.g.peers.count(); ++i)
    if (n.g.peers[i]->key == key && n.g.peers[i]->port == port) return i;
  return -1;
}

}  // namespace

// Follows a line from ann to all and then one from bob to a single peer, checking the mark at both
// ends.
TEST(encryption, lines_between_capable_peers_go_sealed_and_are_marked_both_ways) {
  node a("ann", id_a), b("bob", id_b);
  a.with_keys();
  b.with_keys();
  a.hears(b);
  b.hears(a);
  // Row 1 is the peer just heard. Its key and its CAP_BOX bit are the preconditions for sealing,
  // so the test stops here if either is absent rather than failing later on a missing mark.
  ASSERT_EQ(a.g.peers[1]->key, b.p.keys().public_key());
  ASSERT_NE(a.g.peers[1]->caps & net::CAP_BOX, 0u);
  EXPECT_EQ(a.g.peers[1]->keyTrust, core::KEY_TRUSTED);

  a.d.input = "Привет, секрет 🗝";
  a.p.command(CMD_SEND_ALL);
  ASSERT_TRUE(run_until({&a, &b}, [&] {
    return has(b.d.view, "(ann): Привет, секрет 🗝");
  })) << b.d.view;
  EXPECT_TRUE(has(b.d.view, sealed_mark + "(ann): Привет")) << b.d.view;
  EXPECT_TRUE(has(a.d.view, sealed_mark + "(ann): Привет")) << "the echo: " << a.d.view;
  // The answer came sealed from bob's key: the line is confirmed.
  ASSERT_TRUE(run_until({&a, &b}, [&] { return a.d.delivered.size() == 1; }));
  EXPECT_EQ(a.p.deliveries_pending(), 0);

  // Selects row 1 of bob's list, which is ann; a line to selected peers shows the recipient after
  // the sender, hence "(bob)(ann)" below.
  b.d.selection = {1};
  b.d.input = "to you alone";
  b.p.command(CMD_SEND_SELECTED);
  ASSERT_TRUE(run_until({&a, &b}, [&] { return has(a.d.view, "(bob)(ann): to you alone"); }));
  EXPECT_TRUE(has(a.d.view, sealed_mark + "(bob)(ann): to you alone")) << a.d.view;
}

// The forger has bob's name and instance id but a key pair of its own. The order matters: ann
// hears bob first, so his key is the one trusted on first use and the forger's counts as the
// changed one.
TEST(encryption, a_known_instance_with_another_key_is_marked_and_gets_nothing_until_accepted) {
  node a("ann", id_a), b("bob", id_b), forger("bob", id_b);
  for (node* n : {&a, &b, &forger}) n->with_keys();
  a.hears(b);
  b.hears(a);
  forger.hears(a);
  a.hears(forger);
  // The forger is an entry of its own, marked; bob's stays as it was.
  const int real = row_of(a, b.p.keys().public_key(), plat::to_net16(b.g.Port));
  const int fake = row_of(a, forger.p.keys().public_key(), plat::to_net16(forger.g.Port));
  ASSERT_GE(real, 0);
  ASSERT_GE(fake, 0);
  EXPECT_EQ(a.g.peers[real]->keyTrust, core::KEY_TRUSTED);
  EXPECT_EQ(a.g.peers[fake]->keyTrust, core::KEY_CHANGED);
  EXPECT_TRUE(has(a.d.view, "Warning: bob now uses a different key")) << a.d.view;
  // The desktop's list runs parallel to g.peers, so the same index finds the row's text.
  EXPECT_EQ(a.d.list[static_cast<std::size_t>(fake)], "bob (key changed)");

  a.d.input = "for bob only";
  a.p.command(CMD_SEND_ALL);
  EXPECT_TRUE(has(a.d.view, "Not sent to bob: the key changed; accept it in User info first"));
  // The forger is pumped in the same loop as bob, so a line that had been sent to it could reach
  // its view before the check that follows.
  ASSERT_TRUE(run_until({&a, &b, &forger}, [&] { return has(b.d.view, "(ann): for bob only"); }));
  EXPECT_FALSE(has(forger.d.view, "for bob only")) << forger.d.view;

  // What the forger sends shows as unverified.
  forger.d.input = "trust me";
  forger.p.command(CMD_SEND_ALL);
  ASSERT_TRUE(run_until({&a, &forger}, [&] { return has(a.d.view, "(bob): trust me"); }));
  EXPECT_TRUE(has(a.d.view, unverified_mark + "(bob): trust me")) << a.d.view;

  // Accepting lifts the mark from the row and lets lines go to that peer again; a second call
  // returns false because there is no longer a changed key to accept.
  ASSERT_TRUE(a.p.accept_key(*a.g.peers[fake]));
  EXPECT_EQ(a.g.peers[fake]->keyTrust, core::KEY_TRUSTED);
  EXPECT_EQ(a.d.list[static_cast<std::size_t>(fake)], "bob");
  EXPECT_TRUE(has(a.d.view, "The new key of bob is accepted"));
  EXPECT_FALSE(a.p.accept_key(*a.g.peers[fake])) << "trusted already";
  a.d.input = "now both";
  a.p.command(CMD_SEND_ALL);
  EXPECT_TRUE(run_until({&a, &forger}, [&] { return has(forger.d.view, "(ann): now both"); }));
}

// Sends one line to a capable peer and to an old one while ann insists on encryption: bob gets it,
// olga is named in a notice instead.
TEST(encryption, only_encrypted_lines_leave_old_peers_out_and_say_so) {
  node a("ann", id_a), b("bob", id_b);
  a.with_keys();
  b.with_keys();
  a.g.Encryption = core::ENCRYPTION_ONLY;
  a.hears(b);
  b.hears(a);
  test::probe old;
  // The identity has just the five basic fields, with no key and no capabilities, which is what
  // makes olga an old peer. She adds one row to the three ann has after hearing bob.
  test::identify(a.p, "olga\nOS\n0\ni\nOld 1.0", "127.0.0.1", plat::to_net16(old.port));
  ASSERT_EQ(a.g.peers.count(), 4);

  a.d.input = "sealed or nothing";
  a.p.command(CMD_SEND_ALL);
  // Checked without pumping first: the notice is written while the send command itself runs.
  EXPECT_TRUE(has(a.d.view, "Not sent to olga: only encrypted lines go out (Encryption=2)"))
      << a.d.view;
  ASSERT_TRUE(run_until({&a, &b}, [&] { return has(b.d.view, "(ann): sealed or nothing"); }));
  // Bob may have learnt of olga from ann and asked her who she is: no line.
  for (std::string d = old.receive(500); d != "<none>"; d = old.receive(500)) {
    // The loop reads until olga's socket has been silent for 500 ms. Queries and identities may
    // pass, while a datagram of another kind, such as a text line, fails the test.
    const net::datagram_kind k = net::classify(d);
    EXPECT_TRUE(k == net::datagram_kind::query || k == net::datagram_kind::identity) << d;
  }
}

TEST(encryption, an_unsigned_identity_cannot_change_a_signed_peer) {
  node a("ann", id_a), b("bob", id_b);
  a.with_keys();
  b.with_keys();
  a.hears(b);
  ASSERT_EQ(a.g.peers[1]->status, core::STATUS_ONLINE);
  // From bob's own address and port, with bob's instance: not signed.
  const std::string forged = net::build_identity("bob", "OS", core::STATUS_DND, "i", "Mervok v2.3",
                                                 "instance=" + id_b + "\ncaps=ack,utf8");
  // Calling the receiver's entry directly lets the datagram claim bob's own address and port, so
  // the missing signature is what sets it apart from a real one.
  a.p.network().receive_datagram(forged.data(), forged.size(), plat::parse_dotted("127.0.0.1"),
                                 plat::to_net16(b.g.Port));
  a.pump();
  // Neither a new row nor a changed status may result: the forged DND is ignored and bob stays
  // online.
  ASSERT_EQ(a.g.peers.count(), 3);
  EXPECT_EQ(a.g.peers[1]->status, core::STATUS_ONLINE);

  // A signed identity with its signature broken is dropped as a whole.
  std::string id = b.p.network().identity();
  // find gives the line break before "OS", so +1 hits the O and the field becomes "XS". The length
  // and the layout stay the same; just the signature no longer fits the content.
  id[id.find("\nOS\n") + 1] = 'X';
  a.p.network().receive_datagram(id.data(), id.size(), plat::parse_dotted("127.0.0.1"),
                                 plat::to_net16(b.g.Port));
  a.pump();
  EXPECT_EQ(a.g.peers[1]->os, "OS");
}

// Sends one sealed box three times: intact, repeated and with one bit changed. Only the first may
// show a line and earn an acknowledgement.
TEST(encryption, a_box_seen_twice_or_changed_is_dropped_and_counted) {
  node a("ann", id_a), b("bob", id_b);
  a.with_keys();
  b.with_keys();
  a.hears(b);
  b.hears(a);
  const std::string inner = "MervokMsg\n000000000000002a\n2\nann\nonce only";
  std::string body;
  // Sealed with ann's real keys but sent from a probe socket, so the acknowledgement comes back to
  // the probe, where the test can see it.
  ASSERT_TRUE(a.p.keys().seal(b.p.keys().public_key(), inner, body));
  const std::string box = net::build_box(body);
  test::probe wire;
  wire.send_to(b.g.Port, box);
  ASSERT_TRUE(run_until({&b}, [&] { return has(b.d.view, "(ann): once only"); }));
  EXPECT_NE(wire.receive(), "<none>") << "the first is acknowledged";
  wire.send_to(b.g.Port, box);
  std::string flipped = box;
  // Flips the lowest bit of the third byte from the end, leaving the size and the datagram's head
  // untouched.
  flipped[flipped.size() - 3] = static_cast<char>(flipped[flipped.size() - 3] ^ 1);
  wire.send_to(b.g.Port, flipped);
  // Separate counters show that each box was refused for its own reason. Waiting for both also
  // makes sure they have been processed before the silence on the wire is taken as proof.
  ASSERT_TRUE(run_until({&b}, [&] {
    const auto c = b.p.keys().count();
    return c.replayed == 1 && c.tampered == 1;
  }));
  EXPECT_EQ(wire.receive(300), "<none>") << "neither is acknowledged";
  EXPECT_EQ(count_of(b.d.view, "once only"), 1u);
}

// Rotates ann's ephemeral key with a line still under way: the old secret must open it during the
// grace period and no longer afterwards.
TEST(encryption, lines_go_on_across_a_rotation_of_the_ephemeral_keys) {
  node a("ann", id_a), b("bob", id_b);
  a.with_keys();
  b.with_keys();
  a.hears(b);
  b.hears(a);
  const std::string before = a.p.keys().current_eph();
  // Sealed to ann's first key and still on its way while she rotates.
  std::string body;
  ASSERT_TRUE(b.p.keys().seal(a.p.keys().public_key(),
                              "MervokMsg\n0000000000000007\n2\nbob\nin flight", body));
  a.g.KeyRotation = 10;
  a.p.keys().rotate(static_cast<long long>(plat::monotonic_ms()));
  ASSERT_NE(a.p.keys().current_eph(), before);
  // Publishing comes before bob hears ann again, so that he learns her identity as it stands after
  // the rotation.
  a.p.network().publish_view(a.g);
  b.hears(a);
  test::probe wire;
  wire.send_to(a.g.Port, net::build_box(body));
  ASSERT_TRUE(run_until({&a}, [&] { return has(a.d.view, "(bob): in flight"); }));
  b.d.input = "after the change";
  b.p.command(CMD_SEND_ALL);
  ASSERT_TRUE(run_until({&a, &b}, [&] { return has(a.d.view, "(bob): after the change"); }));
  // Once the grace is over the old secret is gone: nothing sealed to it opens.
  a.p.keys().expire(static_cast<long long>(plat::monotonic_ms()) + crypto::keyring::grace_ms);
  // The same body that opened above, after expire was given a time one grace period ahead instead
  // of waiting for it. It counts as an unknown key and not as a replay, since the secret needed to
  // open it is gone.
  wire.send_to(a.g.Port, net::build_box(body));
  ASSERT_TRUE(run_until({&a}, [&] { return a.p.keys().count().unknown_key == 1; }));
}

TEST(encryption, a_line_from_a_peer_not_heard_yet_opens_once_its_identity_is_asked_for) {
  node a("ann", id_a), b("bob", id_b);
  a.with_keys();
  b.with_keys();
  // Ann has bob's keys; bob has never heard of ann (her start was unsaid).
  a.hears(b);
  a.d.input = "you do not know me yet";
  a.p.command(CMD_SEND_ALL);
  // Both programs have to be pumped here: bob asks for ann's identity, and her answer must reach
  // him before the line can be shown.
  ASSERT_TRUE(run_until({&a, &b}, [&] { return has(b.d.view, "(ann): you do not know me yet"); }))
      << b.d.view;
  EXPECT_TRUE(has(b.d.view, sealed_mark + "(ann): you do not know me yet"));
  ASSERT_TRUE(run_until({&a, &b}, [&] { return a.d.delivered.size() == 1; }));
}

TEST(encryption, turned_off_the_identity_stays_signed_and_lines_go_in_clear) {
  node a("ann", id_a), b("bob", id_b);
  a.with_keys();
  b.with_keys();
  // Just bob turns encryption off. His view is published again before his identity is read, so
  // that the identity reflects the setting.
  b.g.Encryption = core::ENCRYPTION_OFF;
  b.p.network().publish_view(b.g);
  const std::string id = b.p.network().identity();
  // "key=" follows directly after "round", which proves that no further capability is listed; ann
  // therefore sends to bob in clear although her own setting is unchanged.
  EXPECT_TRUE(has(id, "\ncaps=ack,utf8,peers,ping,round\nkey=")) << id;
  EXPECT_TRUE(has(id, "\nsig=")) << id;
  a.hears(b);
  b.hears(a);
  ASSERT_EQ(a.g.peers[1]->key, b.p.keys().public_key()) << "still signed";
  a.d.input = "in clear";
  a.p.command(CMD_SEND_ALL);
  b.d.input = "also in clear";
  b.p.command(CMD_SEND_ALL);
  ASSERT_TRUE(run_until({&a, &b}, [&] {
    return has(b.d.view, "(ann): in clear") && has(a.d.view, "(bob): also in clear");
  }));
  // Each view holds an echo and a received line by now, so the two checks cover both directions at
  // both ends.
  EXPECT_FALSE(has(a.d.view, sealed_mark)) << a.d.view;
  EXPECT_FALSE(has(b.d.view, sealed_mark)) << b.d.view;
}
