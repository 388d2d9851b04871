#!/usr/bin/env python3
"""mervok-cli in a lab whose host list names 10,000 addresses that nobody
holds on its own subnet: the sends of a round wait for neighbour resolution,
which must never hold the program's own thread. And a peer that takes its
second name is renamed in place and gets each line once."""
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from lab import Lab, Peer, until  # noqa: E402
from old_peer import OldPeer, OldPeerChecks, consoles  # noqa: E402

CLI = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "mervok-cli"
LAB = "mvoff%d" % (os.getpid() % 10000)
ABSENT = 10000


def absent_hosts():
    # 10.78.100.0 and up: inside the lab's /16, held by no host.
    return ["10.78.%d.%d" % (100 + i // 250, 1 + i % 250) for i in range(ABSENT)]


def ini(dirname, name, hosts, extra=""):
    path = os.path.join(dirname, name + ".ini")
    with open(path, "w", newline="") as f:
        f.write("[Main]\r\nUserName=%s\r\n%s[Network]\r\nIntervalBroadcast=0\r\nHosts=%d\r\n"
                % (name, extra, len(hosts)))
        for i, h in enumerate(hosts):
            f.write("Host%d=%s\r\n" % (i, h))
    return path


class OfflineHosts(OldPeerChecks, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        os.environ["XDG_CONFIG_HOME"] = cls.dir.name
        cls.lab = Lab(LAB, 3)
        # Host 3: an old peer, up first, on both host lists.
        cls.old = OldPeer(cls.lab, 3)
        cls.bob = Peer(cls.lab, 2, CLI, ini(cls.dir.name, "bob", [Lab.addr(1), Lab.addr(3)],
                                             "UserName2=bobby\r\n"))
        if cls.bob.users(timeout=20) is None:
            raise RuntimeError("bob did not start: %s" % cls.bob.errors)
        # Bob first: his query goes before the absent hosts'.
        cls.start = time.monotonic()
        cls.alice = Peer(cls.lab, 1, CLI, ini(cls.dir.name, "alice",
                                               [Lab.addr(2), Lab.addr(3)] + absent_hosts()))

    @classmethod
    def tearDownClass(cls):
        for p in (cls.alice, cls.bob):
            if p.proc.poll() is None:
                p.kill()
        cls.old.stop()
        cls.lab.down()
        cls.dir.cleanup()

    def old_peer_programs(self):
        return consoles({"alice": self.alice, "bob": self.bob})

    # The first case times the start: the old peer's comes after it. Alice's
    # lines to it wait behind her round to the absent hosts, and while that
    # round fills her send buffer her answers to queries are dropped.
    old_peer_timeout = 20
    old_peer_unanswered = ("alice",)

    def test_1b_an_old_peer_is_listed_and_its_lines_are_shown(self):
        self.check_old_peer_talk()

    def test_1_the_program_answers_while_the_round_waits_for_absent_hosts(self):
        rows = self.alice.users(timeout=20)
        took = time.monotonic() - self.start
        print("\nfirst /users answered %.2f s after the start, its round to %d absent hosts "
              "in flight" % (took, ABSENT), file=sys.stderr)
        self.assertIsNotNone(rows, self.alice.errors)
        # Blocking sends held it for more than 40 s; the bound is generous.
        self.assertLess(took, 10)
        asked = time.monotonic()
        self.assertIsNotNone(self.alice.users(timeout=10))
        print("a second /users took %.3f s" % (time.monotonic() - asked), file=sys.stderr)
        self.assertTrue(until(lambda: ["bob", Lab.addr(2), "27777", "Online"] in
                              (self.alice.users() or []), 10, 0.2), self.alice.lines[-20:])

    def test_2_a_rename_is_one_entry_that_gets_each_line_once(self):
        self.bob.say("/name 2")
        self.assertIsNotNone(self.alice.wait_for(lambda l: l == "(bob): is now known as bobby"))
        rows = self.alice.users() or []
        self.assertIn(["bobby", Lab.addr(2), "27777", "Online"], rows)
        self.assertNotIn("bob", [r[0] for r in rows])
        self.alice.say("to everyone")
        self.assertIsNotNone(self.bob.wait_for(lambda l: l == "(alice): to everyone", timeout=20), (self.alice.errors[-5:], self.alice.lines[-5:], self.bob.lines[-5:]))
        self.bob.say("/users")  # a later line: anything sent twice has arrived by then
        self.assertIsNotNone(self.bob.wait_for(lambda l: l == "--- Online ---"))
        self.assertEqual(self.bob.lines.count("(alice): to everyone"), 1, self.bob.lines)

    def test_3_quit_is_answered_while_sends_still_wait(self):
        self.alice.say("/refresh")  # another 10,000 queries queued
        asked = time.monotonic()
        self.assertEqual(self.alice.quit(timeout=15), 0, self.alice.errors)
        took = time.monotonic() - asked
        print("/quit ended the program in %.2f s with a round queued" % took, file=sys.stderr)
        self.assertLess(took, 10)

    def test_zz_the_old_peer_got_only_old_datagrams(self):
        self.check_old_peer_history()


if __name__ == "__main__":
    if os.geteuid() != 0:
        sys.exit("this test needs root for network namespaces")
    unittest.main(verbosity=2)
