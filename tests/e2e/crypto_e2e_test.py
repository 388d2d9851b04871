#!/usr/bin/env python3
"""End-to-end encryption between mervok-cli peers in a lab of network
namespaces, every datagram on the bridge captured, with an encrypted peer
of the test's own (crypto_peer.py, PyNaCl) as the independent side:

- a conversation (to all, to one, to two, Cyrillic, emoji, a long line)
  shows none of its text, in UTF-8 or an OEM form, in any datagram, and
  arrives with the sealed mark; the scripted peer opens what it is sent and
  its own sealed lines and acknowledgements are taken;
- a peer that announces a known peer's name and instance id with its own
  key is warned of, listed apart, skipped by lines to all, and its lines
  marked unverified; identities altered on the way change nothing;
- a captured box sent again from its sender's address, and boxes with a
  flipped bit or a counter below the window, are neither shown nor
  acknowledged; every repeat of a line is sealed anew and shown once;
- with KeyRotation=10 the signed ephemeral key changes, lines go on
  arriving, and a box recorded before cannot be opened with the key file;
- Encryption=2 sends nothing in clear to an old peer and says so;
- the key file: made 0600, refused when others may read it, a damaged or
  unreadable one reported and left as it was;
- /info shows one safety number on both sides, and /trust accepts a changed key;
- (class Relay) sealed lines both ways with a peer behind a SOCKS5 relay.

Usage: crypto_e2e_test.py MERVOK-CLI [Crypto | Relay] (as root; the Python with
PyNaCl)."""
import os
import re
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

import nacl.bindings as nb
from nacl.encoding import RawEncoder
from nacl.hash import blake2b
from nacl.signing import SigningKey

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lab import SEALED_MARK, UNVERIFIED_MARK, Lab, Peer, until  # noqa: E402
from old_peer import OldPeer, old_form_fault  # noqa: E402
from crypto_peer import (AT_BOX, AT_EPH, AT_NONCE, AT_RECIPIENT, AT_SENDER,  # noqa: E402
                         BOX, MAX_INNER, Capture, CryptoPeer, Injector,
                         box_key, instance_of, open_box, parse_identity, parse_key_file,
                         split_box)

CLI = "mervok-cli"  # the argument, when run
LAB = "mvbox%d" % (os.getpid() % 10000)
ANN, BOB, PYRA, FORGER, OLGA, RITA, CLEO, KAY, MALLORY = range(1, 10)
SEALED, UNVERIFIED = SEALED_MARK, UNVERIFIED_MARK
# Identities and queries stay clear; everything else between capable peers
# is a box.
CLEAR_KINDS = (b"QueryUserId", b"SendUserId\n")
LINE_KINDS = (b"SendUserMsg\n", b"SendUserToMsg\n", b"MervokMsg\n", b"MervokAck\n")


def ini(dirname, name, security=""):
    path = os.path.join(dirname, name + ".ini")
    with open(path, "w", newline="") as f:
        # Empty Hosts: each peer broadcasts, but only inside the lab.
        f.write("[Main]\r\nUserName=%s\r\n[Network]\r\nIntervalBroadcast=0\r\n" % name)
        if security:
            f.write("[Security]\r\n%s" % security)
    return path


def oem_forms(text):
    """TEXT as it could travel: UTF-8 and the OEM pages the programs use,
    a character a page lacks as "?" (only forms with letters left count)."""
    forms = {text.encode()}
    for codec in ("cp437", "cp866", "cp1251"):
        b = b"".join(c.encode(codec, "replace") for c in text)
        if sum(ch != ord("?") for ch in b) >= 4:
            forms.add(b)
    return forms


def secret_pieces(texts):
    """What may not appear in any datagram: each text and each of its words
    of four characters or more, in every form."""
    pieces = set()
    for t in texts:
        for part in [t] + [w for w in t.split() if len(w) >= 4]:
            pieces |= {p for p in oem_forms(part) if len(p) >= 4}
    return pieces


def leaks(packets, texts):
    pieces = secret_pieces(texts)
    return [(s, d, p) for s, d, p in packets if any(x in p for x in pieces)]


def connected(name):
    return lambda line: line.startswith("(%s): has connected (" % name)


def tracked(msg_id, flag, user, text):
    return b"MervokMsg\n%016x\n%d\n%s\n%s" % (msg_id, flag, user, text)


def boxes(packets):
    return [p for _, _, p in packets if p.startswith(BOX)]


class Checks:
    """What the labs below share; each sets self.capture."""

    def shown(self, peer, line, timeout=10):
        """Waits for LINE, marks included, in PEER's conversation."""
        def look():
            peer._collect()
            return line in peer.shown
        self.assertTrue(until(look, timeout), "%r not in\n%s" % (
            line, "\n".join(peer.shown[-15:])))

    def count(self, peer, line):
        peer._collect()
        return peer.shown.count(line)

    def said(self, peer, predicate, timeout=10):
        """A line of PEER's, either stream, that satisfies PREDICATE."""
        found = []

        def look():
            peer._collect()
            found[:] = [l for l in peer.lines + peer.errors if predicate(l)]
            return found
        until(look, timeout)
        return found[0] if found else None

    def identity(self, host, timeout=10):
        """The last identity the program at HOST gave the scripted peer,
        asked for once a second until one comes."""
        addr = Lab.addr(host)
        mark = len(self.pyra.log)

        def answered():
            got = self.pyra.identities(addr, mark)
            if got:
                return got[-1]
            self.pyra.query(addr)
            return None
        got = until(answered, timeout, 1)
        self.assertIsNotNone(got, "no identity from %s" % addr)
        return got

    def knows_all(self, peer, names, timeout=15):
        def listed():
            rows = [r[0] for r in peer.users() or []]
            if all(n in rows for n in names):
                return True
            peer.say("/refresh")
            return False
        self.assertTrue(until(listed, timeout, 0.5), names)

    def assert_quiet(self, since, texts):
        """No datagram since the capture mark SINCE holds any piece of TEXTS."""
        found = leaks(self.capture.since(since), texts)
        self.assertEqual(found, [], "text in clear on the wire")

    def wait_quiet(self, seconds=2.0):
        """Until the last datagram on the bridge is SECONDS old: repeats and
        acknowledgements have gone by then."""
        def calm():
            n = self.capture.mark()
            time.sleep(seconds)
            return self.capture.mark() == n
        until(calm, 20, 0)


class Crypto(Checks, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        os.environ["XDG_CONFIG_HOME"] = cls.dir.name
        cls.lab = Lab(LAB, 9)
        cls.scripts = []
        cls.peers = {}
        try:
            cls.capture = Capture(cls.lab, 290)
            cls.scripts.append(cls.capture)
            # Up first, so that the programs' first rounds find it.
            cls.pyra = CryptoPeer(cls.lab, PYRA, b"pyra")
            cls.scripts.append(cls.pyra)
            cls.inject = Injector(cls.lab)
            cls.scripts.append(cls.inject)
            for host, name, security in (
                    (ANN, "ann", ""), (BOB, "bob", ""),
                    (RITA, "rita", "KeyRotation=10\r\n"), (CLEO, "cleo", "Encryption=2\r\n")):
                cls.peers[name] = Peer(cls.lab, host, CLI, ini(cls.dir.name, name, security))
            for p in cls.peers.values():
                p.users(timeout=20)
            for p in cls.peers.values():
                p.say("/refresh")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for p in cls.peers.values():
            if p.proc.poll() is None:
                p.kill()
        for s in cls.scripts:
            s.stop()
        cls.lab.down()
        cls.dir.cleanup()

    # -- the cases -------------------------------------------------------

    def test_1_a_conversation_shows_no_text_on_the_wire(self):
        ann, bob = self.peers["ann"], self.peers["bob"]
        for p, other in ((ann, "bob"), (bob, "ann")):
            self.assertIsNotNone(p.wait_for(connected(other), 15), other)
        self.knows_all(ann, ["bob", "pyra", "rita", "cleo"])
        # Every identity of a capable peer is signed and offers boxes.
        for host in (ANN, BOB, RITA, CLEO):
            got = self.identity(host)
            self.assertEqual(got["state"], "verified", got)
            self.assertIn(b"box", got["ext"]["caps"].split(b","), got)
        mark = self.capture.mark()
        to_all = "plain words zebracorn to everyone"
        cyrillic = "Привет, мир: тайная строка"
        emoji = "секрет 🔐👋🌍 quokkasecret"
        to_one = "just for bob wombatword"
        to_two = "for two: Ёжик 🦔 narwhalish"
        answer = "ответ от Бориса platypus"
        long_line = "Длинная строка шифра " * 30
        for text in (to_all, cyrillic, emoji, long_line):
            ann.say(text)
        ann.say("/to bob " + to_one)
        ann.say("/to bob,pyra " + to_two)
        bob.say(answer)
        for text in (to_all, cyrillic, emoji):
            self.shown(bob, SEALED + "(ann): " + text)
            self.shown(ann, SEALED + "(ann): " + text)  # the echo: sealed to all
        self.shown(bob, SEALED + "(ann)(bob): " + to_one)
        self.shown(bob, SEALED + "(ann)(bob): " + to_two)
        self.shown(ann, SEALED + "(bob): " + answer)
        # The long line: cut between characters to what one box holds, and
        # the echo shows what went out.
        head = SEALED + "(ann): "
        self.assertTrue(until(lambda: bob.wait_for(lambda l: l.startswith("(ann): Длинная"), 0),
                              10))
        got = next((l for l in bob.shown if l.startswith(head + "Длинная")), None)
        self.assertIsNotNone(got, bob.shown[-3:])
        cut = got[len(head):]
        self.assertTrue(long_line.startswith(cut), cut)
        room = MAX_INNER - len(b"MervokMsg\n0123456789abcdef\n2\nann\n")
        self.assertLessEqual(len(cut.encode()), room)
        self.assertGreater(len(cut.encode()), room - 2)
        self.shown(ann, got)
        # None was lost: no failure lines.
        self.assertIsNone(ann.wait_for(lambda l: l.startswith("Not "), 1, "err"))
        self.assertIsNone(ann.wait_for(lambda l: l.startswith("Not "), 0))

        self.wait_quiet()
        packets = self.capture.since(mark)
        self.assertTrue(boxes(packets))
        self.assert_quiet(mark, [to_all, cyrillic, emoji, to_one, to_two, answer, long_line])
        for p in [p for s, _, p in packets if s in (Lab.addr(ANN), Lab.addr(BOB))]:
            self.assertTrue(p.startswith(CLEAR_KINDS + (BOX,)), p[:40])
        for p in boxes(packets):
            self.assertLessEqual(len(p), 1024)

    def test_2_the_scripted_peer_and_the_program_read_each_other(self):
        ann, pyra = self.peers["ann"], self.pyra
        self.knows_all(ann, ["pyra"])
        self.assertTrue(until(lambda: pyra.knows(Lab.addr(ANN)), 10))
        opened = len(pyra.opened)
        ann.say("Ключ и замок 🔑 capybara")
        ann.say("/to pyra только тебе")
        # Flags 2 and 3: to all and to the selected, in UTF-8.
        want = {b"2": "Ключ и замок 🔑 capybara".encode(), b"3": "только тебе".encode()}

        def inners():
            return [i for a, r, i in pyra.opened[opened:] if a == Lab.addr(ANN) and r == "opened"]
        self.assertTrue(until(lambda: len([i for i in inners() if i.startswith(b"MervokMsg")])
                              >= 2, 10), pyra.opened[opened:])
        msgs = [i for i in inners() if i.startswith(b"MervokMsg\n")]
        for flag, text in want.items():
            self.assertIn(flag, [m.split(b"\n")[2] for m in msgs if m.endswith(b"\nann\n" + text)],
                          msgs)
        # Its sealed acknowledgements count: no failure line at ann.
        self.assertIsNone(ann.wait_for(lambda l: "pyra" in l and l.startswith("Not "), 9.5,
                                       "err"))
        self.assertIsNone(ann.wait_for(lambda l: "pyra" in l and l.startswith("Not "), 0))
        # A line of its own is shown sealed and answered sealed.
        msg_id = 0x5eed000000000001
        pyra.seal(Lab.addr(ANN), tracked(msg_id, 2, b"pyra", "от питона 🐍 pythonic".encode()))
        self.shown(ann, SEALED + "(pyra): от питона 🐍 pythonic")
        self.assertTrue(until(lambda: b"MervokAck\n%016x" % msg_id in inners(), 5),
                        pyra.opened[opened:])
        # Sealed with a new ephemeral key it has not announced: not opened,
        # but ann asks for its identity (answered at once, before the
        # repeat), and the repeat opens.
        pyra.rotate()
        seen = len(pyra.log)
        line = tracked(msg_id + 1, 2, b"pyra", b"from a new key")
        pyra.seal(Lab.addr(ANN), line)
        self.assertTrue(until(lambda: any(d.startswith(b"QueryUserId")
                                          for d in pyra.got(Lab.addr(ANN), seen)), 5))
        self.assertEqual(self.count(ann, SEALED + "(pyra): from a new key"), 0)
        pyra.seal(Lab.addr(ANN), line)
        self.shown(ann, SEALED + "(pyra): from a new key")

    def test_3_a_forger_with_a_known_name_and_id_is_warned_of(self):
        ann, bob = self.peers["ann"], self.peers["bob"]
        self.knows_all(ann, ["bob"])
        real = self.identity(BOB)
        self.assertEqual(real["state"], "verified")
        instance = real["ext"]["instance"].decode()
        forger = CryptoPeer(self.lab, FORGER, b"bob", instance=instance)
        self.scripts.append(forger)
        forger.announce(Lab.addr(ANN))
        forger.query(Lab.addr(ANN))
        warning = "Warning: bob now uses a different key"
        self.assertIsNotNone(self.said(ann, lambda l: l == warning), ann.lines[-10:])

        # Its lines are shown, marked unverified.
        self.assertTrue(until(lambda: forger.knows(Lab.addr(ANN)), 5))
        forger.seal(Lab.addr(ANN), tracked(0xf0f0, 2, b"bob", b"forged words jackal"))
        self.shown(ann, UNVERIFIED + "(bob): forged words jackal")
        self.assertEqual(self.count(ann, SEALED + "(bob): forged words jackal"), 0)

        # A line to all reaches the real bob, sealed; the forger is skipped.
        mark, seen = self.capture.mark(), len(forger.log)
        text = "after the forgery mongoose"
        ann.say(text)
        self.shown(bob, SEALED + "(ann): " + text)
        self.assertIsNotNone(self.said(ann, lambda l: l.startswith("Not sent to bob") and
                                       "key changed" in l))
        self.wait_quiet()
        self.assertEqual([o for o in forger.opened if o[1] == "opened" and
                          o[0] == Lab.addr(ANN) and o[2].startswith(b"MervokMsg")], [])
        self.assertEqual([d for d in forger.got(since=seen) if d.startswith(BOX)], [])
        self.assert_quiet(mark, [text])
        # What was sealed for bob does not open with anything the forger holds.
        ann_id = self.identity(ANN)
        for p in boxes(self.capture.since(mark, Lab.addr(ANN), Lab.addr(BOB))):
            sender_eph = split_box(p).eph
            for own_key in (forger.key, real["key"]):
                k = box_key(forger.first_eph.secret, forger.first_eph.public, own_key,
                            sender_eph, ann_id["key"])
                self.assertIsNone(open_box(p, k))

        # Identities altered on the way change nothing: bob's own, with a
        # new status or name and its signature kept, from his address.
        signed = next(d for d in reversed(self.pyra.got(Lab.addr(BOB)))
                      if d.startswith(b"SendUserId\n") and b"\nsig=" in d)
        fields = signed.split(b"\n")
        for altered in (b"\n".join(fields[:3] + [b"2"] + fields[4:]),
                        b"\n".join(fields[:1] + [b"bobby"] + fields[2:]),
                        b"\n".join(fields[:3] + [b"2"] + fields[4:-1]) + b"\0"):
            self.assertEqual(parse_identity(altered)["state"], "bad")
            self.inject.send(Lab.addr(BOB), ANN, altered)
        # And bob's id with no key at all, Dnd, from the forger (whose entry
        # would then take lines in clear) and from a new host.
        unsigned = (b"SendUserId\nbob\nScripted OS\n2\n \nSomeone 1.0\ninstance=" +
                    instance.encode() + b"\ncaps=ack,utf8\0")
        mallory = CryptoPeer(self.lab, MALLORY, b"bob", mute=True)
        self.scripts.append(mallory)
        forger.raw(Lab.addr(ANN), unsigned)
        mallory.raw(Lab.addr(ANN), unsigned)
        mark = self.capture.mark()
        ann.say("/refresh")
        text = "after the tampering ocelot"
        ann.say(text)
        self.shown(bob, SEALED + "(ann): " + text)
        self.wait_quiet()
        rows = ann.users()
        self.assertIn(["bob", Lab.addr(BOB), "27777", "Online"], rows)
        self.assertFalse([l for l in ann.lines if "is now known as bobby" in l])
        self.assert_quiet(mark, [text])
        self.assertFalse([d for d in mallory.got() if d.startswith(LINE_KINDS + (BOX,))],
                         "bob's lines went to a host that only claimed his id")

        # Bob's own identity of a minute ago, sent again: his status then
        # does not come back.
        mark = self.capture.mark()
        bob.say("/status away")

        def away():
            return next((p for s, _, p in self.capture.since(mark, Lab.addr(BOB))
                         if p.startswith(b"SendUserId\nbob\n") and p.split(b"\n")[3] == b"1"),
                        None)
        recorded = until(away, 10)
        self.assertIsNotNone(recorded)
        self.assertEqual(parse_identity(recorded)["state"], "verified")
        self.assertTrue(until(lambda: ["bob", Lab.addr(BOB), "27777", "Away"] in ann.users(), 10))
        bob.say("/status online")
        self.assertTrue(until(lambda: ["bob", Lab.addr(BOB), "27777", "Online"] in ann.users(),
                              10))
        self.inject.send(Lab.addr(BOB), ANN, recorded)
        # A line in clear under bob's name from his address is what it has
        # always been: shown, and without a mark. Taken after the identity.
        self.inject.send(Lab.addr(BOB), ANN, b"SendUserMsg\nbob\nclear words from somewhere\0")
        self.shown(ann, "(bob): clear words from somewhere")
        self.assertIn(["bob", Lab.addr(BOB), "27777", "Online"], ann.users())

        # Listed apart, marked; the real one stays where it is.
        rows = until(lambda: [r for r in ann.users() or []
                              if r[0] == "bob (key changed)"], 5, 0.3)
        self.assertTrue(rows, ann.users())
        self.assertEqual(rows[0][1], Lab.addr(FORGER))

        # Accepted, the new key is the one trusted: lines to all reach it
        # sealed, and its lines carry the sealed mark.
        ann.say('/trust "bob (key changed)"')
        self.assertIsNotNone(self.said(ann, lambda l: l == "The new key of bob is accepted"))
        self.assertTrue(until(lambda: ["bob", Lab.addr(FORGER), "27777", "Online"] in
                              ann.users(), 5, 0.3), ann.users())
        opened = len(forger.opened)
        ann.say("now for the new key too")
        self.assertTrue(until(lambda: [o for o in forger.opened[opened:]
                                       if o[1] == "opened" and o[2].endswith(
                                           b"\nann\nnow for the new key too")], 10))
        forger.seal(Lab.addr(ANN), tracked(0xf0f1, 2, b"bob", b"accepted words"))
        self.shown(ann, SEALED + "(bob): accepted words")

    def test_4_replayed_and_altered_boxes_are_dropped(self):
        ann, bob, pyra = self.peers["ann"], self.peers["bob"], self.pyra
        mark = self.capture.mark()
        text = "replay target lynx"
        ann.say("/to bob " + text)
        line = SEALED + "(ann)(bob): " + text
        self.shown(bob, line)
        self.wait_quiet()
        sent = boxes(self.capture.since(mark, Lab.addr(ANN), Lab.addr(BOB)))
        self.assertTrue(sent)
        box = sent[0]
        # Sent again from ann's own address and port, as is and altered:
        # nothing shown, nothing acknowledged.
        mark = self.capture.mark()
        flipped = []
        head = len(BOX)
        for at in (head + AT_RECIPIENT + 3, head + AT_NONCE + 15, len(box) - 3):
            b = bytearray(box)
            b[at] ^= 0x01
            flipped.append(bytes(b))
        for d in [box] + flipped:
            self.inject.send(Lab.addr(ANN), BOB, d)
        self.wait_quiet()
        self.assertEqual(self.count(bob, line), 1)
        self.assertEqual(boxes(self.capture.since(mark, Lab.addr(BOB), Lab.addr(ANN))), [])

        # New boxes from the scripted peer, each with one bit flipped: the
        # version, its key, the recipient's, the nonce, the tag, the text.
        self.assertTrue(until(lambda: pyra.knows(Lab.addr(ANN)), 5))
        opened = len(pyra.opened)
        bits = {"version": head * 8 + 7, "sender eph": (head + AT_EPH + 4) * 8,
                "sender key": (head + AT_SENDER + 2) * 8,
                "recipient": (head + AT_RECIPIENT + 1) * 8,
                "counter": (head + AT_NONCE + 7) * 8 + 7, "nonce": (head + AT_NONCE + 12) * 8,
                "tag": (head + AT_BOX + 5) * 8 + 3, "text": (head + AT_BOX + 20) * 8}
        for n, (what, bit) in enumerate(bits.items()):
            pyra.seal(Lab.addr(ANN), tracked(0xbad0 + n, 2, b"pyra", b"flipped " + what.encode()),
                      flip=bit)
        # Counters: far ahead (taken), more than the window behind it
        # (dropped, though never seen), inside the window (taken).
        for n, counter in ((1, 5000), (2, 3000), (3, 4500)):
            pyra.seal(Lab.addr(ANN), tracked(0xc0de0 + n, 2, b"pyra", b"counter %d" % counter),
                      counter=counter)
        self.shown(ann, SEALED + "(pyra): counter 5000")
        self.shown(ann, SEALED + "(pyra): counter 4500")
        self.wait_quiet()
        for what in bits:
            self.assertFalse([l for l in ann.lines if "flipped " + what in l], what)
        self.assertFalse([l for l in ann.lines if "counter 3000" in l])
        acks = [i for a, r, i in pyra.opened[opened:] if r == "opened" and
                i.startswith(b"MervokAck\n")]
        self.assertEqual(sorted(acks), [b"MervokAck\n%016x" % (0xc0de0 + n) for n in (1, 3)])

    def test_4a_each_repeat_is_sealed_anew_and_shown_once(self):
        ann, bob = self.peers["ann"], self.peers["bob"]
        mark = self.capture.mark()
        # Bob hears nothing while stopped: ann repeats, then gives up.
        os.kill(bob.proc.pid, signal.SIGSTOP)
        try:
            ann.say("/to bob say it again heron")
            self.assertIsNotNone(self.said(ann, lambda l: l == "Not delivered to bob", 15))
        finally:
            os.kill(bob.proc.pid, signal.SIGCONT)
        line = SEALED + "(ann)(bob): say it again heron"
        self.shown(bob, line)
        self.wait_quiet()
        self.assertEqual(self.count(bob, line), 1)
        copies = boxes(self.capture.since(mark, Lab.addr(ANN), Lab.addr(BOB)))
        self.assertGreaterEqual(len(copies), 5)
        self.assertEqual(len({split_box(c).counter for c in copies}), len(copies), "a counter twice")
        self.assertEqual(len(set(copies)), len(copies))

    def test_5_rotation_changes_the_signed_key_and_forgets_the_old(self):
        ann, rita, pyra = self.peers["ann"], self.peers["rita"], self.pyra
        self.knows_all(ann, ["rita"])
        first = self.identity(RITA)
        self.assertEqual(first["state"], "verified")
        mark = self.capture.mark()
        ann.say("/to rita before the rotation kiwi")
        self.shown(rita, SEALED + "(ann)(rita): before the rotation kiwi")
        before = [p for p in boxes(self.capture.since(mark, Lab.addr(ANN), Lab.addr(RITA)))
                  if split_box(p).recipient == first["eph"][:8]]
        self.assertTrue(before)
        recorded_identity = next(d for d in reversed(pyra.got(Lab.addr(RITA)))
                                 if parse_identity(d) and parse_identity(d).get("eph") ==
                                 first["eph"])

        # Lines across the rotation, until ann seals to the new key.
        sent, later = [], None
        deadline = time.monotonic() + 45
        while time.monotonic() < deadline:
            text = "across the rotation %d" % len(sent)
            ann.say("/to rita " + text)
            sent.append(text)
            now = self.identity(RITA)
            self.assertEqual(now["state"], "verified")
            self.assertGreaterEqual(now["seq"], first["seq"])
            if now["eph"] != first["eph"]:
                later = now
                ids = [split_box(p).recipient for p in
                       boxes(self.capture.since(mark, Lab.addr(ANN), Lab.addr(RITA)))]
                if later["eph"][:8] in ids:
                    break
            time.sleep(1)
        self.assertIsNotNone(later, "the ephemeral key never changed")
        self.assertGreater(later["seq"], first["seq"])
        self.assertEqual(later["key"], first["key"])
        self.assertIn(later["eph"][:8], ids, "ann never sealed to the new key")
        for text in sent:
            self.shown(rita, SEALED + "(ann)(rita): " + text, 15)
            self.assertEqual(self.count(rita, SEALED + "(ann)(rita): " + text), 1)

        # A recorded identity with the old key, sent again from rita's
        # address: ann keeps sealing to the new one.
        self.inject.send(Lab.addr(RITA), ANN, recorded_identity)
        mark2 = self.capture.mark()
        ann.say("/to rita after the stale identity")
        self.shown(rita, SEALED + "(ann)(rita): after the stale identity")
        ids = [split_box(p).recipient for p in
               boxes(self.capture.since(mark2, Lab.addr(ANN), Lab.addr(RITA)))]
        self.assertTrue(ids)
        self.assertNotIn(first["eph"][:8], ids)

        # The key file, taken now, opens nothing recorded before: neither as
        # the X25519 key its Ed25519 seed converts to, nor as the seed itself.
        with open(os.path.join(self.dir.name, "rita.key"), "rb") as f:
            seed = parse_key_file(f.read())
        self.assertIsNotNone(seed)
        signing = SigningKey(seed)
        public = bytes(signing.verify_key)
        self.assertEqual(public, first["key"])
        converted = nb.crypto_sign_ed25519_sk_to_curve25519(seed + public)
        secrets = [converted, seed, blake2b(seed, digest_size=32, encoder=RawEncoder)]
        ann_key = self.identity(ANN)["key"]

        def opens(box, secret_list, own_ephs, own_keys):
            sender = split_box(box).eph
            for secret in secret_list:
                for own_eph in own_ephs:
                    for own_key in own_keys:
                        if open_box(box, box_key(secret, own_eph, own_key, sender, ann_key)):
                            return True
                for k in (seed, converted):
                    if open_box(box, k):
                        return True
            return False
        own_ephs = [first["eph"], later["eph"], nb.crypto_scalarmult_base(converted)]
        own_keys = [public, nb.crypto_sign_ed25519_pk_to_curve25519(public)]
        for box in before:
            self.assertFalse(opens(box, secrets, own_ephs, own_keys))
        # The same search opens a box when it has the right ephemeral secret:
        # the scripted peer's, as a check of the search itself.
        to_pyra = boxes(self.capture.since(0, Lab.addr(ANN), Lab.addr(PYRA)))
        self.assertTrue(to_pyra)
        self.assertTrue(opens(to_pyra[0], [pyra.first_eph.secret], [pyra.first_eph.public],
                              [pyra.key]))

    def test_6_only_encrypted_sends_nothing_in_clear_to_an_old_peer(self):
        cleo = self.peers["cleo"]
        olga = OldPeer(self.lab, OLGA)
        self.scripts.append(olga)
        olga.query()
        self.knows_all(cleo, ["olga", "ann", "bob"])
        mark, seen = self.capture.mark(), olga.mark()
        text, alone = "only sealed words tapirus", "direct words for olga"
        cleo.say(text)
        cleo.say("/to olga " + alone)
        for name in ("ann", "bob"):
            self.shown(self.peers[name], SEALED + "(cleo): " + text)
        told = "Not sent to olga: only encrypted lines go out (Encryption=2)"
        self.assertIsNotNone(self.said(cleo, lambda l: l == told))
        self.assertTrue(until(lambda: (cleo.lines + cleo.errors).count(told) >= 2, 5),
                        cleo.lines[-8:] + cleo.errors[-8:])
        # Its echo is marked sealed: all that went out went sealed.
        self.shown(cleo, SEALED + "(cleo): " + text)
        self.wait_quiet()
        self.assert_quiet(mark, [text, alone])
        for d in olga.got(Lab.addr(CLEO), seen):
            self.assertTrue(d.startswith(CLEAR_KINDS), d)
            self.assertIsNone(old_form_fault(d), d)
        for _, _, p in self.capture.since(0, Lab.addr(CLEO)):
            self.assertFalse(p.startswith(LINE_KINDS), p)
        # A long line cut to fit a box is cut so for the old peer too: the
        # same characters, one byte each in its code page.
        ann, bob = self.peers["ann"], self.peers["bob"]
        self.knows_all(ann, ["olga"])
        seen = olga.mark()
        long_line = "Строка для всех " * 40
        ann.say(long_line)
        head = SEALED + "(ann): "
        self.assertTrue(until(lambda: bob.wait_for(lambda l: l.startswith("(ann): Строка"), 0),
                              10))
        cut = next((l for l in bob.shown if l.startswith(head + "Строка")), "")[len(head):]
        self.assertTrue(cut and long_line.startswith(cut), bob.shown[-3:])
        self.assertTrue(until(lambda: [d for d in olga.got(Lab.addr(ANN), seen)
                                       if d.startswith(b"SendUserMsg\n")], 10))
        old_line = next(d for d in olga.got(Lab.addr(ANN), seen) if d.startswith(b"SendUserMsg\n"))
        self.assertEqual(len(old_line) - len(b"SendUserMsg\nann\n\0"), len(cut), old_line)
        # The old peer's lines are shown, never as sealed.
        olga.send(Lab.addr(ANN), "old words in clear")
        self.shown(self.peers["ann"], "(olga): old words in clear")

    def test_7_the_key_file(self):
        home = tempfile.mkdtemp(dir=self.dir.name)
        path = ini(home, "kay")
        key_path = os.path.join(home, "kay.key")

        def run(expect=None):
            kay = Peer(self.lab, KAY, CLI, path)
            try:
                self.assertIsNotNone(kay.users(timeout=20))
                said = expect and self.said(kay, lambda l: expect in l, 5)
                return self.identity(KAY), said
            finally:
                self.assertEqual(kay.quit(), 0)

        got, _ = run()
        mode = stat.S_IMODE(os.stat(key_path).st_mode)
        self.assertEqual(mode, 0o600, oct(mode))
        with open(key_path, "rb") as f:
            made = f.read()
        seed = parse_key_file(made)
        self.assertIsNotNone(seed, made)
        public = bytes(SigningKey(seed).verify_key)
        self.assertEqual(got["state"], "verified")
        self.assertEqual(got["key"], public)
        # A new installation's id is made from its key.
        self.assertEqual(got["ext"]["instance"], instance_of(public).encode())
        with open(path, "rb") as f:
            self.assertIn(b"InstanceId=" + instance_of(public).encode(), f.read())
        # The same key at the next start, also from a file with CR LF lines.
        self.assertEqual(run()[0]["key"], public)
        with open(key_path, "wb") as f:
            f.write(made.replace(b"\n", b"\r\n"))
        self.assertEqual(run()[0]["key"], public)
        with open(key_path, "rb") as f:
            self.assertEqual(f.read(), made.replace(b"\n", b"\r\n"))

        exposed = "The key file %s can be read by other users" % key_path
        damaged = "The key file %s is damaged" % key_path
        other = bytearray(made)
        at = made.index(b"seed=") + 9
        other[at] = ord("B") if other[at] != ord("B") else ord("C")
        cases = [("readable by others", 0o644, made, exposed),
                 ("a seed its check refuses", 0o600, bytes(other), damaged),
                 ("not a key file", 0o600, b"[Main]\r\nUserName=kay\r\n", damaged),
                 ("cut short", 0o600, made[:20], damaged)]
        for what, mode, content, message in cases:
            with self.subTest(what):
                with open(key_path, "wb") as f:
                    f.write(content)
                os.chmod(key_path, mode)
                got, said = run(message)
                self.assertIsNotNone(said, "no error for a key file %s" % what)
                self.assertEqual(got["state"], "unsigned", got)
                self.assertNotIn(b"box", got["ext"].get("caps", b"").split(b","))
                with open(key_path, "rb") as f:
                    self.assertEqual(f.read(), content)
                self.assertEqual(stat.S_IMODE(os.stat(key_path).st_mode), mode)

        # Not a file it can read.
        os.remove(key_path)
        os.mkdir(key_path)
        got, said = run("Could not read the key file %s" % key_path)
        self.assertIsNotNone(said)
        self.assertEqual(got["state"], "unsigned")
        self.assertTrue(os.path.isdir(key_path))
        os.rmdir(key_path)
        # Moved away: a new key, and the installation keeps its id.
        got, _ = run()
        self.assertEqual(got["state"], "verified")
        self.assertNotEqual(got["key"], public)
        self.assertEqual(got["ext"]["instance"], instance_of(public).encode())
        self.assertEqual(stat.S_IMODE(os.stat(key_path).st_mode), 0o600)

    def test_8_info_shows_the_same_safety_number_on_both_sides(self):
        ann, bob = self.peers["ann"], self.peers["bob"]
        number = re.compile(r"[0-9]{5}( [0-9]{5}){11}")

        def info(peer, name):
            peer._collect()
            mark = len(peer.lines)
            # Commands run in order: once the listing after it shows, all
            # of it is there (the list may hold two entries of one name).
            peer.say('/info "%s"' % name)
            peer.say("/users")
            got = peer.wait_for(lambda l: l == "--- Online ---" and
                                "--- Online ---" in peer.lines[mark:], 5)
            self.assertIsNotNone(got, name)
            return peer.lines[mark:]
        at_ann = [number.search(l).group(0) for l in info(ann, "bob") if number.search(l)]
        at_bob = [number.search(l).group(0) for l in info(bob, "ann") if number.search(l)]
        self.assertTrue(at_bob, "no safety number in /info")
        self.assertIn(at_bob[0], at_ann)
        self.assertTrue([l for l in info(ann, "olga")
                         if "none: lines travel in clear" in l.lower()])

    def test_zz_every_box_on_the_wire_was_new(self):
        # Over the whole run: every box of the programs has a counter of its
        # own for its sender's key, version 1, and fits one datagram.
        seen = {}
        programs = [Lab.addr(h) for h in (ANN, BOB, RITA, CLEO)]
        for source, _, p in self.capture.since(0):
            if not p.startswith(BOX) or source not in programs:
                continue
            parts = split_box(p)
            self.assertIsNotNone(parts, p[:80])
            self.assertLessEqual(len(p), 1024)
            key = (parts.eph, parts.counter)
            self.assertNotIn(key, seen, "counter %d twice from %s" % (parts.counter, source))
            seen[key] = source
        self.assertTrue(seen)


# A lab of its own: a peer behind a SOCKS5 relay.
ANN_HOST, RELAY_HOST, ERIN_HOST = 1, 2, 3


class Relay(Checks, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        os.environ["XDG_CONFIG_HOME"] = cls.dir.name
        cls.lab = Lab(LAB + "r", 3)
        cls.scripts, cls.ann, cls.erin = [], None, None
        try:
            cls.capture = Capture(cls.lab, 120)
            cls.scripts.append(cls.capture)
            cls.ann = Peer(cls.lab, ANN_HOST, CLI, ini(cls.dir.name, "ann"))
            cls.ann.users(timeout=20)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for p in (cls.ann, cls.erin):
            if p is not None and p.proc.poll() is None:
                p.kill()
        for s in cls.scripts:
            s.stop()
        cls.lab.down()
        cls.dir.cleanup()

    def test_sealed_lines_to_and_from_a_peer_behind_the_relay(self):
        ann = self.ann
        relay = Lab.addr(RELAY_HOST)
        conf = os.path.join(self.dir.name, "danted.conf")
        with open(conf, "w") as f:
            f.write("logoutput: %s/danted.log\n"
                    "internal: %s port = 1080\nexternal: %s\n"
                    "clientmethod: none\nsocksmethod: none\n"
                    "user.privileged: root\nuser.unprivileged: nobody\n"
                    "client pass { from: 10.78.0.0/16 to: 10.78.0.0/16 }\n"
                    "socks pass { from: 10.78.0.0/16 to: 10.78.0.0/16 "
                    "command: udpassociate udpreply }\n" % (self.dir.name, relay, relay))
        dante = self.lab.run(RELAY_HOST, ["/usr/sbin/danted", "-f", conf,
                                          "-p", os.path.join(self.dir.name, "danted.pid")])
        try:
            until(lambda: dante.poll() is not None or subprocess.run(
                ["ip", "netns", "exec", self.lab.host(RELAY_HOST), "ss", "-ltnH", "sport = :1080"],
                capture_output=True, text=True).stdout.strip(), timeout=15, step=0.1)
            self.assertIsNone(dante.poll(), "danted runs")
            path = os.path.join(self.dir.name, "erin.ini")
            with open(path, "w", newline="") as f:
                f.write("[Main]\r\nUserName=erin\r\n[Network]\r\nIntervalBroadcast=0\r\n"
                        "Hosts=1\r\nHost0=%s\r\n[Proxy]\r\nenableProxy=1\r\n"
                        "proxyServer=%s\r\n" % (Lab.addr(ANN_HOST), relay))
            erin = type(self).erin = Peer(self.lab, ERIN_HOST, CLI, path)
            self.assertIsNotNone(erin.wait_for(connected("ann"), 15), "\n".join(erin.errors))
            self.assertIsNotNone(ann.wait_for(connected("erin"), 15))
            mark = self.capture.mark()
            # Both ways, each acknowledged: no failure line once the last
            # repeat would have gone.
            ann.say("/to erin to behind the relay toucan")
            erin.say("from behind the relay pelican")
            self.shown(ann, SEALED + "(erin): from behind the relay pelican")
            self.assertIsNone(self.said(erin, lambda l: l.startswith("Not delivered"), 9),
                              "erin's line was not acknowledged")
            self.shown(erin, SEALED + "(ann)(erin): to behind the relay toucan", 0.5)
            self.assertIsNone(self.said(ann, lambda l: l.startswith("Not delivered"), 0.5))
            self.assert_quiet(mark, ["from behind the relay pelican",
                                     "to behind the relay toucan"])
            self.assertEqual(erin.quit(), 0)
        finally:
            dante.terminate()
            dante.wait(5)


if __name__ == "__main__":
    if len(sys.argv) > 1:
        CLI = os.path.abspath(sys.argv.pop(1))
    if os.geteuid() != 0:
        sys.exit("this test needs root for network namespaces")
    unittest.main(verbosity=2)
