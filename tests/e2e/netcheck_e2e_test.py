#!/usr/bin/env python3
"""The network check of mervok-cli in a lab of two subnets (subnets.py) with
a NAT subnet: a firewall dropping everything on one host (nftables in that
host's namespace), then on the checking host itself; a peer behind the NAT,
which its peer sees at the router's outside address; the port in use by a
running peer; a host name that does not resolve and an address where no
host is; an old peer, which gets a query and nothing new.

No peer runs timer rounds: the start-up rounds are the only ones."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from lab import Peer, until  # noqa: E402
from old_peer import OldPeer, old_form_fault  # noqa: E402
from subnets import NAT_OUTSIDE, PORT, Subnets  # noqa: E402

CLI = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "mervok-cli"
PREFIX = "mvchk"
LAB = PREFIX + str(os.getpid())

LEFT = {"lea": "l1", "leo": "l2", "lily": "l3"}
OLD = ("oleg", "l4")
NAT = ("nina", "n1")
NO_NAME = "nohost.invalid"
NO_HOST = "10.79.1.99"


def ini(dirname, name, hosts):
    path = os.path.join(dirname, name + ".ini")
    with open(path, "w", newline="") as f:
        f.write("[Main]\r\nUserName=%s\r\n[Network]\r\nIntervalBroadcast=0\r\nHosts=%d\r\n%s"
                % (name, len(hosts), "".join("Host%d=%s\r\n" % (i, h)
                                             for i, h in enumerate(hosts))))
    return path


def report_of(peer, timeout=15):
    """The lines of the report /netcheck prints, from its first line to its
    last hint."""
    mark = len(peer.lines)
    peer.say("/netcheck")
    # The wait looks at every line since the start: a new report is one more.
    if peer.wait_for(lambda _: peer.lines[mark:].count("Hints:") > 0, timeout) is None:
        raise AssertionError("no report: %s" % (peer.lines[mark:] + peer.errors))
    # Printed in one piece: a listing asked after it comes after its end.
    peer.users()
    lines = peer.lines[mark:]
    first = next(i for i, l in enumerate(lines) if l.startswith("Done: "))
    end = lines.index("--- Online ---", first)
    return lines[first:end]


def round_trip(name, host, port=PORT):
    return "  %s (%s:%d): " % (name, host, port)


class NetCheck(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        os.environ["XDG_CONFIG_HOME"] = cls.dir.name
        Subnets.sweep(PREFIX)
        cls.lab = Subnets(LAB, count=4, nat=1)
        cls.peers = {}
        cls.old = None
        try:
            cls.faults = cls.lab.verify()
            cls.old = OldPeer(cls.lab, OLD[1], OLD[0])
            own = cls.lab.broadcast("l1")
            cls.start("lea", "l1", [own, NO_NAME, NO_HOST])
            for name in ("leo", "lily"):
                cls.start(name, LEFT[name], [own])
            # Behind the NAT: lea's address is its one way out.
            cls.start(NAT[0], NAT[1], [cls.lab.addr("l1")])
            everyone = {"leo", "lily", OLD[0], NAT[0]}
            if not until(lambda: everyone <= cls.listed("lea"), timeout=20, step=0.3):
                raise RuntimeError("lea lists only %s" % sorted(cls.listed("lea")))
            if not until(lambda: "lea" in cls.listed(NAT[0]), timeout=20, step=0.3):
                raise RuntimeError("nina does not list lea")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def start(cls, name, host, hosts):
        p = Peer(cls.lab, host, CLI, ini(cls.dir.name, name, hosts))
        cls.peers[name] = p
        if p.users(timeout=20) is None:
            raise RuntimeError("%s does not start: %s" % (name, p.errors))

    @classmethod
    def listed(cls, name):
        return {r[0] for r in cls.peers[name].users() or [] if len(r) == 4}

    @classmethod
    def tearDownClass(cls):
        for p in cls.peers.values():
            if p.proc.poll() is None:
                p.kill()
        if cls.old:
            cls.old.stop()
        cls.lab.down()
        cls.dir.cleanup()

    def nat_port(self):
        """The port at which lea sees nina."""
        rows = [r for r in self.peers["lea"].users() if r[0] == NAT[0]]
        self.assertEqual(len(rows), 1, rows)
        self.assertEqual(rows[0][1], NAT_OUTSIDE)
        return int(rows[0][2])

    def test_0_the_lab_forwards_as_it_should(self):
        self.assertEqual(self.faults, [])

    def test_1_every_target_and_peer_with_its_answer(self):
        mark = self.old.mark()
        report = report_of(self.peers["lea"])
        text = "\n".join(report)
        self.assertIn("This machine's networks:", report)
        self.assertIn("  10.79.1.1/24, broadcast address 10.79.1.255", report)
        self.assertIn("Chat port: UDP %d is open." % PORT, report)
        # The host list: the broadcast with the peers that answered it, a name
        # that does not resolve, an address where nobody is.
        self.assertTrue(any(l.startswith("  10.79.1.255: broadcast to 10.79.1.0/24: ") and
                            l.endswith(" peer(s) answered") for l in report), text)
        self.assertIn("  %s: does not resolve" % NO_NAME, report)
        self.assertIn("  %s: nothing heard from it since the start" % NO_HOST, report)
        self.assertIn("  %s does not resolve: correct the name in the host list, or give its "
                      "address." % NO_NAME, report)
        # Round trips: a ping to each of ours, with where it sees lea; a query
        # to the old peer.
        for name in ("leo", "lily"):
            addr = self.lab.addr(LEFT[name])
            self.assertTrue(any(l.startswith(round_trip(name, addr) + "answered in ") and
                                l.endswith("; it sees this machine at 10.79.1.1:%d" % PORT)
                                for l in report), text)
        self.assertTrue(any(l.startswith(round_trip(OLD[0], self.lab.addr(OLD[1])) + "answered")
                            and "an older program" in l for l in report), text)
        self.assertTrue(any(l.startswith(round_trip(NAT[0], NAT_OUTSIDE, self.nat_port()) +
                                         "answered in ") for l in report), text)
        self.assertNotIn("a NAT or a VPN", text)
        # The old peer got the query and nothing it would not know.
        got = self.old.got(self.lab.addr("l1"), since=mark)
        self.assertEqual([d for d in got if old_form_fault(d)], [])

    def test_2_a_firewall_on_one_host_then_on_this_one(self):
        lily = self.lab.addr(LEFT["lily"])
        self.lab.firewall(LEFT["lily"])
        try:
            report = report_of(self.peers["lea"])
            text = "\n".join(report)
            self.assertIn(round_trip("lily", lily) + "no answer within 2 s", report)
            self.assertIn("  lily did not answer: it may have ended, or a firewall on its way "
                          "drops UDP %d." % PORT, report)
            self.assertTrue(any(l.startswith(round_trip("leo", self.lab.addr("l2")) +
                                             "answered") for l in report), text)
            self.assertNotIn("Nothing answers", text)
            self.assertTrue(any(l.startswith("  Some answer.") for l in report), text)
            # Everything dropped where the check runs: nothing answers.
            self.lab.firewall("l1")
            report = report_of(self.peers["lea"])
            self.assertIn("  Nothing answers: a firewall on this machine or theirs drops the "
                          "chat: open UDP %d on both." % PORT, report)
            self.assertIn("  10.79.1.255: broadcast to 10.79.1.0/24: no answer now; last heard "
                          "from that network", "\n".join(report))
        finally:
            self.lab.firewall("l1", on=False)
            self.lab.firewall(LEFT["lily"], on=False)

    def test_3_a_peer_behind_a_nat_is_seen_at_its_outside_address(self):
        report = report_of(self.peers[NAT[0]])
        text = "\n".join(report)
        seen = [l for l in report if l.startswith(round_trip("lea", self.lab.addr("l1")) +
                                                   "answered in ")]
        self.assertEqual(len(seen), 1, text)
        at = seen[0].split("it sees this machine at ")[1]
        self.assertEqual(at, "%s:%d" % (NAT_OUTSIDE, self.nat_port()))
        # Everyone nina reaches sees the same outside address: one hint names them.
        hints = [l for l in report if l.startswith("  Seen at %s, not at this machine's own "
                                                   "address and port, by " % at)]
        self.assertEqual(len(hints), 1, text)
        self.assertTrue(hints[0].endswith(": a NAT or a VPN lies in between."), hints[0])
        self.assertIn("lea", hints[0].split(" by ")[1])
        self.assertIn("  10.79.3.1/24, broadcast address 10.79.3.255", report)

    def test_4_the_port_in_use_by_a_running_peer(self):
        path = ini(self.dir.name, "second", [self.lab.broadcast("l2")])
        with open(path, "rb") as f:
            before = f.read()
        run = subprocess.run(["ip", "netns", "exec", self.lab.host("l2"), CLI, "-f", path,
                              "--netcheck", "--wait", "0"], capture_output=True, text=True,
                             timeout=30)
        self.assertEqual(run.returncode, 0, run.stderr)
        out = run.stdout.splitlines()
        self.assertIn("Chat port: UDP %d is taken by another program; this one has no network."
                      % PORT, out)
        self.assertIn("  The chat port UDP %d is taken: another program holds it, most often a "
                      "second Mervok. End it, then start this one again." % PORT, out)
        self.assertIn("  10.79.2.255: not tried: this program has no network".replace(
            "10.79.2.255", self.lab.broadcast("l2")), out)
        self.assertNotIn("Nothing answers", run.stdout)
        self.assertIn("bind() error", run.stderr)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), before, "the second one wrote nothing")
        # The first one still runs and answers.
        self.assertIn("lea", self.listed("leo"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
