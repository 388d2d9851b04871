#!/usr/bin/env python3
"""mervok-cli peers on a private LAN of network namespaces, none of them
running discovery rounds of its own: a peer that starts is listed by the
others at once, its status changes reach them, the last of a quick run of
changes is what they keep, AnnounceIdentity=0 keeps a start unsaid, and a
status change travels through a dante relay too."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from lab import Lab, Peer, until  # noqa: E402
from old_peer import OldPeer, OldPeerCases, consoles  # noqa: E402

CLI = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "mervok-cli"
LAB = "mvpres%d" % (os.getpid() % 10000)


def ini(dirname, name, main="", extra="", proxy="", host="10.78.255.255"):
    path = os.path.join(dirname, name + ".ini")
    with open(path, "w", newline="") as f:
        # No timer rounds: only the start-up round and the announcements.
        f.write("[Main]\r\nUserName=%s\r\n%s[Network]\r\nIntervalBroadcast=0\r\n"
                "Hosts=1\r\nHost0=%s\r\n%s%s" % (name, main, host, extra, proxy))
    return path


def connected(name):
    return lambda line: line.startswith("(%s): has connected (" % name)


def status_seen(peer, name, status, timeout=10):
    """Asks PEER for NAME's entry until it shows STATUS."""
    def answer(mark):
        peer._collect()
        return [l for l in peer.lines[mark:] if l.startswith("status\t")]

    def seen():
        peer._collect()
        mark = len(peer.lines)
        peer.say("/info " + name)
        got = until(lambda: answer(mark), timeout=2, step=0.02)
        return bool(got) and got[0] == "status\t" + status
    return until(seen, timeout=timeout, step=0.1)


class Presence(OldPeerCases, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        os.environ["XDG_CONFIG_HOME"] = cls.dir.name
        # Hosts 1-4: peers; 5: a SOCKS5 server; 6: a peer behind it; 7: an
        # old peer, up first so that the start-up rounds find it.
        cls.lab = Lab(LAB, 7)
        cls.old = OldPeer(cls.lab, 7)
        cls.peers = {}
        cls.alice = cls.start("alice", 1)

    @classmethod
    def start(cls, name, where, **kw):
        p = Peer(cls.lab, where, CLI, ini(cls.dir.name, name, **kw))
        cls.peers[name] = p
        return p

    @classmethod
    def tearDownClass(cls):
        for p in cls.peers.values():
            if p.proc.poll() is None:
                p.kill()
        cls.old.stop()
        cls.lab.down()
        cls.dir.cleanup()

    def old_peer_programs(self):
        return consoles(self.peers)

    def test_1_a_new_peer_is_listed_at_once_and_its_last_status_is_kept(self):
        alice = self.alice
        self.assertIsNotNone(alice.users(timeout=20), "alice is up")
        bob = self.start("bob", 2, main="UserName2=bobby\r\n")
        # Alice runs no rounds: only bob's announcement can list him there.
        self.assertIsNotNone(alice.wait_for(connected("bob"), timeout=10))
        self.assertIsNotNone(bob.wait_for(connected("alice"), timeout=10),
                             "bob's start-up round found alice")
        # The first goes at once, the others within its second as one: the last.
        for status in ("away", "online", "dnd"):
            bob.say("/status " + status)
        self.assertTrue(status_seen(alice, "bob", "DND"))
        # The other name renames his entry, also at once: one instance, one entry.
        bob.say("/name 2")
        self.assertIsNotNone(alice.wait_for(lambda l: l == "(bob): is now known as bobby",
                                            timeout=10))
        self.assertTrue(status_seen(alice, "bobby", "DND"))
        self.assertEqual(sorted(r[0] for r in alice.users() or [] if len(r) == 4),
                         ["bobby", "olga"])

    def test_2_turned_off_a_start_stays_unsaid_until_a_query(self):
        alice = self.alice
        self.assertIsNotNone(alice.users(timeout=20))
        # Her lines in clear: a sealed one would make alice ask for her
        # identity at once (the encryption lab checks that).
        carol = self.start("carol", 3,
                           extra="AnnounceIdentity=0\r\n[Security]\r\nEncryption=0\r\n")
        self.assertIsNotNone(carol.wait_for(connected("alice"), timeout=10))
        carol.say("/status away")
        # A line from her after the change: an announcement of the start or
        # of the change would have gone before it, the same way.
        carol.say("/to alice after the change")
        self.assertIsNotNone(alice.wait_for(lambda l: l == "(carol)(alice): after the change"))
        self.assertFalse([l for l in alice.lines if connected("carol")(l)])
        alice.say("/refresh")
        self.assertIsNotNone(alice.wait_for(connected("carol"), timeout=10))
        self.assertTrue(status_seen(alice, "carol", "Away"))

    def test_3_a_status_change_through_the_relay(self):
        conf = os.path.join(self.dir.name, "danted.conf")
        with open(conf, "w") as f:
            f.write("logoutput: %s/danted.log\n"
                    "internal: 10.78.1.5 port = 1080\nexternal: 10.78.1.5\n"
                    "clientmethod: none\nsocksmethod: none\n"
                    "user.privileged: root\nuser.unprivileged: nobody\n"
                    "client pass { from: 10.78.0.0/16 to: 10.78.0.0/16 }\n"
                    "socks pass { from: 10.78.0.0/16 to: 10.78.0.0/16 "
                    "command: udpassociate udpreply }\n" % self.dir.name)
        dante = self.lab.run(5, ["/usr/sbin/danted", "-f", conf,
                                 "-p", os.path.join(self.dir.name, "danted.pid")])
        try:
            until(lambda: dante.poll() is not None or subprocess.run(
                ["ip", "netns", "exec", self.lab.host(5), "ss", "-ltnH", "sport = :1080"],
                capture_output=True, text=True).stdout.strip(), timeout=15, step=0.1)
            self.assertIsNone(dante.poll(), "danted runs")
            alice = self.alice
            self.assertIsNotNone(alice.users(timeout=20))
            erin = self.start("erin", 6, host="10.78.1.1", proxy="[Proxy]\r\nenableProxy=1\r\n"
                              "proxyServer=10.78.1.5\r\n")
            self.assertIsNotNone(alice.wait_for(
                lambda l: l == "(erin): has connected (10.78.1.5)", timeout=10),
                "\n".join(erin.errors))
            # Neither runs rounds: only the announcement through the relay
            # can bring the change.
            erin.say("/status dnd")
            self.assertTrue(status_seen(alice, "erin", "DND"))
            self.assertEqual(erin.quit(), 0)
        finally:
            dante.terminate()
            dante.wait(5)


if __name__ == "__main__":
    if os.geteuid() != 0:
        sys.exit("e2e tests need root for network namespaces")
    unittest.main(verbosity=2)
