#!/usr/bin/env python3
"""Lines that peers acknowledge, in a lab of network namespaces: a scripted
old peer that speaks only the four datagrams is listed, its lines shown, and
gets exactly the old bytes; two mervok-cli peers exchange lines with
acknowledgements; with 30% of the datagrams on the bridge dropped, 100 lines
are each shown exactly once; a recipient killed before a line goes gets
"Not delivered to" within 10 s; a one-shot send exits 3 when a peer that
announced acknowledgements never gives one."""
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lab import Lab, Peer, until  # noqa: E402
from old_peer import OldPeer, OldPeerCases, consoles  # noqa: E402

CLI = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "mervok-cli"
LAB = "mvack%d" % (os.getpid() % 10000)
ANN, BOB, OLGA, VIC, LIAR, ONE = 1, 2, 3, 4, 5, 6


def ini(dirname, name):
    path = os.path.join(dirname, name + ".ini")
    with open(path, "w", newline="") as f:
        # Empty Hosts: each peer broadcasts, but only inside the lab.
        f.write("[Main]\r\nUserName=%s\r\n[Network]\r\nIntervalBroadcast=0\r\n" % name)
    return path


def connected(name):
    return lambda line: line.startswith("(%s): has connected (" % name)


class Delivery(OldPeerCases, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        os.environ["XDG_CONFIG_HOME"] = cls.dir.name
        cls.lab = Lab(LAB, 6)
        cls.old = cls.olga = OldPeer(cls.lab, OLGA)
        cls.peers = {}
        for host, name in ((ANN, "ann"), (BOB, "bob"), (VIC, "vic")):
            cls.peers[name] = Peer(cls.lab, host, CLI, ini(cls.dir.name, name))
        for p in cls.peers.values():
            p.users(timeout=20)
        for p in cls.peers.values():
            p.say("/refresh")
        cls.scripts = [cls.olga]

    @classmethod
    def tearDownClass(cls):
        for p in cls.peers.values():
            if p.proc.poll() is None:
                p.kill()
        for s in cls.scripts:
            s.stop()
        cls.lab.down()
        cls.dir.cleanup()

    def old_peer_programs(self):
        return consoles(self.peers)

    def count(self, peer, line):
        peer._collect()
        return peer.lines.count(line)

    def test_1_the_old_peer_is_listed_and_gets_the_old_bytes(self):
        ann, bob = self.peers["ann"], self.peers["bob"]
        for other in ("bob", "vic", "olga"):
            self.assertIsNotNone(ann.wait_for(connected(other), 10), other)
        before = len(self.olga.got(Lab.addr(ANN)))
        ann.say("hello everyone")
        self.assertIsNotNone(bob.wait_for(lambda l: l == "(ann): hello everyone"))
        self.assertTrue(until(lambda: b"SendUserMsg\nann\nhello everyone\0"
                              in self.olga.got(Lab.addr(ANN))[before:], 5))
        # Only that: no ids, no repeats, nothing new.
        time.sleep(1.5)  # the first repeat would have come by now
        msgs = [d for d in self.olga.got(Lab.addr(ANN))[before:] if not d.startswith((b"SendUserId", b"QueryUserId"))]
        self.assertEqual(msgs, [b"SendUserMsg\nann\nhello everyone\0"])
        # Its identities carry the six fields as ever, extensions after them.
        ids = [d for d in self.olga.got(Lab.addr(ANN)) if d.startswith(b"SendUserId")]
        self.assertTrue(ids)
        for d in ids:
            fields = d.rstrip(b"\0").split(b"\n")
            self.assertEqual(fields[:2], [b"SendUserId", b"ann"])
            self.assertTrue(fields[6].startswith(b"instance="), d)
            self.assertEqual(fields[7], b"caps=ack,utf8,box,peers,ping,round,files")
        # Its lines are shown, once.
        self.olga.send(Lab.addr(ANN), "hi from the old days")
        self.assertIsNotNone(ann.wait_for(lambda l: l == "(olga): hi from the old days"))
        # Between the two capable peers the line is confirmed: no failure line.
        self.assertEqual(self.count(bob, "(ann): hello everyone"), 1)
        self.assertIsNone(ann.wait_for(lambda l: "Not delivered" in l, timeout=0.5))

    def test_2_with_30_percent_loss_every_line_is_shown_exactly_once(self):
        ann, bob, vic = self.peers["ann"], self.peers["bob"], self.peers["vic"]
        sw = LAB + "-sw"
        rules = ("table bridge loss {\n  chain forward {\n"
                 "    type filter hook forward priority 0;\n"
                 "    numgen random mod 100 < 30 counter drop\n  }\n}\n")
        r = subprocess.run(["ip", "netns", "exec", sw, "nft", "-f", "-"], input=rules,
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        try:
            lines = ["loss line %03d" % i for i in range(100)]
            for text in lines:
                ann.say(text)
            for p in (bob, vic):
                self.assertTrue(until(lambda p=p: all(self.count(p, "(ann): " + t) >= 1
                                                      for t in lines), 60),
                                [t for t in lines if self.count(p, "(ann): " + t) == 0])
            # The last repeats have gone out or been given up on by now.
            time.sleep(9)
            listing = subprocess.run(["ip", "netns", "exec", sw, "nft", "list", "table", "bridge",
                                      "loss"], capture_output=True, text=True).stdout
            dropped = int(listing.split("packets ")[1].split(" ")[0])
            self.assertGreater(dropped, 50, listing)
            for p in (bob, vic):
                for text in lines:
                    self.assertEqual(self.count(p, "(ann): " + text), 1, text)
        finally:
            subprocess.run(["ip", "netns", "exec", sw, "nft", "delete", "table", "bridge", "loss"],
                           capture_output=True)

    def test_3_a_killed_recipient_gets_a_line_of_its_own(self):
        ann, bob = self.peers["ann"], self.peers["bob"]
        # Lines before this one may have failure lines of their own (under 30%
        # loss each way a copy and its answer both pass half the time): only
        # what follows counts.
        ann._collect()
        mark = len(ann.lines)
        self.peers["vic"].kill()
        start = time.monotonic()
        ann.say("are you there")

        def failure():
            ann._collect()
            return next((l for l in ann.lines[mark:] if l.startswith("Not delivered to")), None)
        line = until(failure, 10)
        self.assertEqual(line, "Not delivered to vic")
        self.assertLess(time.monotonic() - start, 10)
        self.assertEqual(self.count(bob, "(ann): are you there"), 1)

    def test_4_a_one_shot_send_says_whether_it_was_confirmed(self):
        self.scripts.append(OldPeer(self.lab, LIAR, "liar", caps=True))
        path = ini(self.dir.name, "one")
        run = lambda *args: subprocess.run(  # noqa: E731
            ["ip", "netns", "exec", self.lab.host(ONE), CLI, "-f", path] + list(args),
            capture_output=True, text=True, timeout=60)
        r = run("--send", "to bob alone", "--to", "bob", "--wait", "3")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIsNotNone(self.peers["bob"].wait_for(lambda l: l == "(one)(bob): to bob alone"))
        # To everyone: the liar never confirms; olga's delivery is unknown.
        r = run("--send", "to all", "--wait", "3")
        self.assertEqual(r.returncode, 3, r.stdout + r.stderr)
        self.assertIn("not every user confirmed", r.stderr)
        self.assertTrue(until(lambda: any(d == b"SendUserMsg\none\nto all\0"
                                          for d in self.olga.got(Lab.addr(ONE))), 5))


if __name__ == "__main__":
    if os.geteuid() != 0:
        sys.exit("this test needs root for network namespaces")
    unittest.main(verbosity=2)
