#!/usr/bin/env python3
"""mervok-cli peers on a private LAN of network namespaces: discovery from
empty host lists, sections, status, messages to all and to selected users,
ageing, the ignore list and a second instance on one host."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from lab import Lab, Peer, unmarked, until  # noqa: E402
from old_peer import OldPeer, OldPeerCases, consoles  # noqa: E402

CLI = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "mervok-cli"
LAB = "mve2e%d" % (os.getpid() % 10000)


def ini(dirname, name, extra=""):
    path = os.path.join(dirname, name + ".ini")
    with open(path, "w", newline="") as f:
        # Empty Hosts: each peer broadcasts, but only inside the lab.
        f.write("[Main]\r\nUserName=%s\r\n[Network]\r\nIntervalBroadcast=0\r\n%s" % (name, extra))
    return path


def connected(name):
    return lambda line: line.startswith("(%s): has connected (" % name)


class EndToEnd(OldPeerCases, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        os.environ["XDG_CONFIG_HOME"] = cls.dir.name
        # Hosts 1-4: peers; 5: a SOCKS5 server; 6: a peer behind it; 7: an
        # old peer, up first so that the first rounds find it.
        cls.lab = Lab(LAB, 7)
        cls.old = OldPeer(cls.lab, 7)
        cls.peers = {}
        for i, name in enumerate(("alice", "bob", "carol"), start=1):
            cls.peers[name] = Peer(cls.lab, i, CLI, ini(cls.dir.name, name))
        # Dave ignores alice, who lists him only from his announcement at
        # start: she must be up to hear it. A peer takes commands once its
        # network is up.
        for p in cls.peers.values():
            p.users(timeout=20)
        cls.peers["dave"] = Peer(cls.lab, 4, CLI, ini(cls.dir.name, "dave",
                                 "enableIgnoreList=1\r\nIgnoreHosts=1\r\nIgnoreHost0=10.78.1.1\r\n"))
        # A peer takes commands once its network is up: then all can be found.
        for p in cls.peers.values():
            p.users(timeout=20)
        for p in cls.peers.values():
            p.say("/refresh")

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

    def test_1_everyone_finds_everyone(self):
        for me, p in self.peers.items():
            for other in self.peers:
                # Dave drops alice's queries and answers: they never list each other.
                if other == me or {me, other} == {"dave", "alice"}:
                    continue
                self.assertIsNotNone(p.wait_for(connected(other)), "%s sees %s" % (me, other))
        rows = self.peers["alice"].users()
        names = [r[0] for r in rows]
        self.assertEqual(names[0], "--- Online ---")
        self.assertEqual(names[-1], "--- Offline ---")
        # Dave drops alice, but his announcement at start reaches her like
        # everyone on the broadcast: she lists him, he never lists her.
        self.assertEqual(sorted(names[1:-1]), ["bob", "carol", "dave", "olga"])
        bob = next(r for r in rows if r[0] == "bob")
        self.assertEqual(bob[1:], ["10.78.1.2", "27777", "Online"])

    def test_2_ignored_host_is_never_listed(self):
        dave = self.peers["dave"]
        self.assertIsNotNone(dave.wait_for(connected("bob")))
        names = [r[0] for r in dave.users()]
        self.assertNotIn("alice", names)

    def test_3_status_moves_between_sections(self):
        alice, bob = self.peers["alice"], self.peers["bob"]

        def bob_listed(where):
            # Bob's commands run in order: once his listing is back, his
            # status has changed. Alice then asks until she has his answer.
            bob.users()
            rows = None

            def seen():
                nonlocal rows
                alice.say("/refresh")
                rows = alice.users()
                names = [r[0] for r in rows]
                return where(names.index("bob"), names.index("--- Offline ---"))
            self.assertTrue(until(seen, timeout=10, step=0.1))
            return rows

        bob.say("/status away")
        rows = bob_listed(lambda b, off: b > off)
        self.assertEqual(next(r for r in rows if r[0] == "bob")[3], "Away")
        bob.say("/status online")
        bob_listed(lambda b, off: b < off)

    def test_4_messages_to_all_and_to_selected(self):
        alice, bob, carol = self.peers["alice"], self.peers["bob"], self.peers["carol"]
        alice.say("hello all")
        self.assertIsNotNone(alice.wait_for(lambda l: l == "(alice): hello all"))
        self.assertIsNotNone(bob.wait_for(lambda l: l == "(alice): hello all"))
        self.assertIsNotNone(carol.wait_for(lambda l: l == "(alice): hello all"))
        alice.say("/to bob just you")
        self.assertIsNotNone(alice.wait_for(lambda l: l == "(alice)(bob): just you"))
        self.assertIsNotNone(bob.wait_for(lambda l: l == "(alice)(bob): just you"))
        alice.say("/to bob,carol you two")
        self.assertIsNotNone(alice.wait_for(lambda l: l == "(alice)(*): you two"))
        self.assertIsNotNone(carol.wait_for(lambda l: l == "(alice)(carol): you two"))
        self.assertIsNone(carol.wait_for(lambda l: "just you" in l, timeout=0.5))
        # Dave ignores alice: her message never shows there.
        self.assertIsNone(self.peers["dave"].wait_for(lambda l: "hello all" in l, timeout=0.5))
        alice.say("/to nobody text")
        self.assertIsNotNone(alice.wait_for(lambda l: l == "Error: No selected users",
                                            stream="err"))

    def test_5_second_instance_on_one_host_is_refused(self):
        second = Peer(self.lab, 2, CLI, ini(self.dir.name, "bob2"))
        try:
            line = second.wait_for(lambda l: l.startswith("Error: bind() error"), stream="err")
            self.assertIsNotNone(line)
            self.assertTrue(line.endswith("Mervok now running?"), line)
            rows = second.users()
            self.assertIsNone(rows, "no separators: the peer list was never built")
        finally:
            second.kill()

    def test_6_killed_peer_ages_out(self):
        alice, carol = self.peers["alice"], self.peers["carol"]
        self.assertIsNotNone(alice.wait_for(connected("carol")))
        carol.kill()
        gone = lambda l: l == "(carol): has disconnected"  # noqa: E731
        rounds = 0
        while rounds < 7 and alice.wait_for(gone, timeout=0) is None:
            alice.say("/refresh")
            rounds += 1
            alice.users()  # commands run in order: the round is done when this lists
        self.assertIsNotNone(alice.wait_for(gone, timeout=2))
        # Carol had answered alice's last round: she goes at the fifth round
        # after it, the one that starts with that round's number + 5.
        self.assertEqual(rounds, 5)
        self.assertNotIn("carol", [r[0] for r in alice.users()])

    def test_7_quit_saves_the_broadcast_host(self):
        bob = self.peers["bob"]
        self.assertEqual(bob.quit(), 0)
        with open(os.path.join(self.dir.name, "bob.ini"), "rb") as f:
            text = f.read().decode("latin-1")
        self.assertIn("Hosts=1\r\n", text)
        self.assertIn("Host0=10.78.255.255\r\n", text)


    def test_8_a_peer_behind_the_socks5_relay(self):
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
            alice = self.peers["alice"]
            erin = Peer(self.lab, 6, CLI, ini(self.dir.name, "erin",
                        "Hosts=1\r\nHost0=10.78.1.1\r\n"
                        "[Proxy]\r\nenableProxy=1\r\nproxyServer=10.78.1.5\r\n"))
            self.peers["erin"] = erin
            # Erin's query reaches alice through the relay; erin answers
            # alice's identity with its own, through the relay too.
            self.assertIsNotNone(erin.wait_for(connected("alice"), timeout=10),
                                 "\n".join(erin.errors))
            self.assertIsNotNone(alice.wait_for(
                lambda l: l == "(erin): has connected (10.78.1.5)", timeout=10))
            erin.say("through the relay")
            self.assertIsNotNone(erin.wait_for(lambda l: l == "(erin): through the relay"))
            # Messages travel directly, never through the relay.
            self.assertIsNotNone(alice.wait_for(lambda l: l == "(erin): through the relay"))
            self.assertEqual(erin.quit(), 0)
        finally:
            dante.terminate()
            dante.wait(5)

    def test_9_one_shot_send(self):
        alice = self.peers["alice"]
        path = ini(self.dir.name, "frank")
        cases = [(["--send", "hi alice", "--to", "alice", "--wait", "1.5"], 0,
                  "(frank)(alice): hi alice", []),
                 (["--send", "to nobody", "--to", "nobody", "--wait", "0.5"], 1, None,
                  ["Error: nothing was sent: no user named nobody answered within 0.5 s"]),
                 (["--send", "to some", "--to", "alice,nobody", "--wait", "1.5"], 0,
                  "(frank)(alice): to some",
                  ["Note: no user named nobody answered; not sent to it"])]
        for args, status, echo, errors in cases:
            with self.subTest(args=args):
                r = self.lab.run(2, [CLI, "-f", path] + args, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                out, err = r.communicate(timeout=20)
                self.assertEqual(r.returncode, status)
                self.assertEqual(err.decode().splitlines(), errors)
                if echo:
                    self.assertIn(echo, [unmarked(l) for l in out.decode().splitlines()])
                    self.assertIsNotNone(alice.wait_for(lambda l: l == echo))


if __name__ == "__main__":
    if os.geteuid() != 0:
        sys.exit("e2e tests need root for network namespaces")
    unittest.main(verbosity=2)
