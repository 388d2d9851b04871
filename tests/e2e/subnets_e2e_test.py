#!/usr/bin/env python3
"""mervok-cli peers on two subnets joined by a router that forwards no
broadcasts (subnets.py), with an old peer on each side: the left users name
one right host in Hosts and everyone finds everyone; lines go directly and
nobody speaks for others; peers that leave, the named host among them, age
out everywhere and nobody keeps asking them; a restart finds the remembered
peers with no Hosts entry for the other subnet; the old peers list and are
listed across the router and get only the old datagrams; a host moved onto
a subnet finds its peers within the networks' re-read, keeping the user's
own Hosts entry; a list of peers nobody asked for is ignored. And a crowd
behind the named host, more than one answer holds, comes page by page.

No peer runs timer rounds: the start-up rounds and /refresh are the only
rounds, so each case says how many it needed."""
import os
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from lab import Peer, until  # noqa: E402
from old_peer import LINE_COMMANDS, Console, OldPeer, OldPeerChecks, old_form_fault  # noqa: E402
from subnets import PORT, Capture, Subnets  # noqa: E402

CLI = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "mervok-cli"
PREFIX = "mvsub"
LAB = PREFIX + str(os.getpid())

# Users by host. The left ones name one right host (rita's) in Hosts.
LEFT = {"lea": "l1", "leo": "l2", "lily": "l3"}
RIGHT = {"rita": "r1", "rob": "r2", "ruth": "r3"}
OLD = {"oleg": "l4", "olga": "r4"}
NAMED = "rita"
LONE = ("xena", "x1")
# What a line travels as, whichever way it is sent.
LINE_KINDS = LINE_COMMANDS + (b"MervokMsg\n", b"MervokBox\n")


def ini_path(dirname, name):
    return os.path.join(dirname, name + ".ini")


def peers_path(dirname, name):
    # Beside the key file, named as it is.
    return os.path.join(dirname, name + ".peers")


def ini(dirname, name, hosts, extra=""):
    path = ini_path(dirname, name)
    with open(path, "w", newline="") as f:
        f.write("[Main]\r\nUserName=%s\r\n[Network]\r\nIntervalBroadcast=0\r\nHosts=%d\r\n%s%s"
                % (name, len(hosts), "".join("Host%d=%s\r\n" % (i, h)
                                             for i, h in enumerate(hosts)), extra))
    return path


def ini_hosts(path):
    """The Hosts entries of the INI file at PATH."""
    with open(path, newline="") as f:
        lines = f.read().replace("\r\n", "\n").split("\n")
    section, keys = None, {}
    for line in lines:
        if line.startswith("["):
            section = line.strip("[]")
        elif "=" in line and section == "Network":
            k, v = line.split("=", 1)
            keys[k] = v
    return [keys.get("Host%d" % i, "") for i in range(int(keys.get("Hosts", "0")))]


def remembered(path):
    """The remembered peers file at PATH: {(address, port)}; a line is
    "A.B.C.D:PORT" (or "A.B.C.D PORT")."""
    try:
        with open(path) as f:
            return {(w[0], int(w[1])) for w in (line.replace(":", " ").split() for line in f)
                    if len(w) == 2}
    except FileNotFoundError:
        return None


class Subnets19(OldPeerChecks, unittest.TestCase):
    # Lines to an old peer across the router, with rounds between.
    old_peer_timeout = 15

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        os.environ["XDG_CONFIG_HOME"] = cls.dir.name
        Subnets.sweep(PREFIX)
        cls.lab = Subnets(LAB, count=4, lone=1)
        cls.peers = {}
        cls.olds = {}
        try:
            cls.faults = cls.lab.verify()
            # The old peers first, so that the first rounds find them.
            for (name, host), texts in zip(sorted(OLD.items()), (
                    ("oleg to all", "oleg to you", "all from the left", "to oleg"),
                    ("olga to all", "olga to you", "all from the right", "to olga"))):
                cls.olds[name] = OldPeer(cls.lab, host, name, texts=texts)
            cls.old = cls.olds["olga"]
            # The right side up first: the left peers' first rounds find rita.
            for name, host in RIGHT.items():
                cls.start(name, host, [cls.lab.broadcast(host)])
            cls.up(RIGHT)
            for name, host in LEFT.items():
                cls.start(name, host, [cls.lab.broadcast(host), cls.lab.addr(RIGHT[NAMED])])
            cls.up(LEFT)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def start(cls, name, host, hosts, extra=""):
        p = Peer(cls.lab, host, CLI, ini(cls.dir.name, name, hosts, extra))
        cls.peers[name] = p
        return p

    @classmethod
    def up(cls, names):
        for name in names:
            if cls.peers[name].users(timeout=20) is None:
                raise RuntimeError("%s does not start: %s" % (name, cls.peers[name].errors))

    @classmethod
    def tearDownClass(cls):
        for p in cls.peers.values():
            if p.proc.poll() is None:
                p.kill()
        for old in cls.olds.values():
            old.stop()
        cls.lab.down()
        cls.dir.cleanup()

    # Helpers.

    def running(self, names=None):
        return {n: p for n, p in self.peers.items()
                if p.proc.poll() is None and (names is None or n in names)}

    def addr_of(self, name):
        host = {**LEFT, **RIGHT, **OLD, LONE[0]: LONE[1]}[name]
        return self.lab.addr(host)

    def listed(self, name):
        return {r[0] for r in self.peers[name].users() or [] if len(r) == 4}

    def missing(self, expected):
        """{name: users it should list and does not} of the running peers;
        EXPECTED(name) is what NAME should list."""
        gaps = {}
        for name in self.running():
            gap = expected(name) - self.listed(name)
            if gap:
                gaps[name] = sorted(gap)
        return gaps

    def rounds(self, count, names=None):
        """COUNT /refresh rounds in every running peer (of NAMES), each
        after the answers to the last have been taken."""
        for _ in range(count):
            peers = self.running(names)
            for p in peers.values():
                p.say("/refresh")
            # A /users answered is a round taken; the answers to it are
            # given the time a datagram takes on a loaded machine.
            for p in peers.values():
                p.users(timeout=10)
            time.sleep(0.5)

    def rounds_until(self, condition, most, names=None):
        """Rounds until CONDITION holds, at most MOST; how many it took, or
        None."""
        for n in range(most + 1):
            if until(condition, timeout=3, step=0.2):
                return n
            if n < most:
                self.rounds(1, names)
        return None

    def old_peer_programs(self):
        return [(self.addr_of(n), Console(n, p)) for n, p in self.running().items()]

    def capable(self):
        return set(self.running()) - {LONE[0]}

    # Cases.

    def test_0_the_router_forwards_unicasts_and_no_broadcasts(self):
        self.assertEqual(self.faults, [])

    def test_1_one_named_host_and_everyone_lists_everyone(self):
        users = set(LEFT) | set(RIGHT)
        # The left peers' start-up rounds, and nothing more.

        def everyone():
            return not self.missing(lambda n: users - {n})
        until(everyone, timeout=15, step=0.5)
        self.assertEqual(self.missing(lambda n: users - {n}), {})

    def test_2_lines_go_directly_and_nobody_speaks_for_others(self):
        self.assertEqual(self.missing(lambda n: {"ruth", "rob"} - {n}), {})
        at_router, right = Capture(self.lab, "rt"), Capture(self.lab, "r")
        try:
            leo, lily = self.peers["leo"], self.peers["lily"]
            leo.say("/to ruth across to ruth")
            lily.say("across to all")
            self.assertIsNotNone(self.peers["ruth"].wait_for(
                lambda l: l == "(leo)(ruth): across to ruth"))
            for name in (set(LEFT) | set(RIGHT)) - {"lily"}:
                self.assertIsNotNone(self.peers[name].wait_for(
                    lambda l: l == "(lily): across to all"), name)
            # A round, so that identities go both ways too.
            self.rounds(1)
            time.sleep(1)
        finally:
            at_router.stop()
            right.stop()
        names = {self.addr_of(n): n for n in set(LEFT) | set(RIGHT) | set(OLD)}
        senders = {self.addr_of("leo"): {self.addr_of("ruth")},
                   self.addr_of("lily"): {self.addr_of(n) for n in set(RIGHT) | set(OLD)} |
                   {self.addr_of(n) for n in LEFT if n != "lily"}}
        lines = [p for p in at_router.packets + right.packets if p.data.startswith(LINE_KINDS)]
        # Each line from its sender's address to its reader's, the only
        # others the readers' acknowledgements straight back.
        self.assertIn((self.addr_of("leo"), self.addr_of("ruth")),
                      {(p.src, p.dst) for p in at_router.packets
                       if p.data.startswith(LINE_KINDS)})
        for p in lines:
            ok = (p.src in senders and p.dst in senders[p.src]) or (
                p.dst in senders and p.src in senders[p.dst])
            self.assertTrue(ok, "a line that is not its sender's own: %r" % p)
        # An identity always names the one who sends it: nobody, the named
        # host least, answers for another.
        for p in at_router.packets + right.packets:
            if p.data.startswith(b"SendUserId\n"):
                self.assertEqual(p.data.split(b"\n")[1].rstrip(b"\0").decode(),
                                 names.get(p.src), p)
        # What the named host tells the askers is addresses of peers it
        # hears, never the asker's own.
        answers = [p for p in at_router.packets
                   if p.src == self.addr_of(NAMED) and p.data.startswith(b"MervokPeers\n")]
        self.assertTrue(answers, "the left peers' round asked rita for nobody")
        for p in answers:
            fields = p.data.rstrip(b"\0").decode().split("\n")[3:]
            self.assertTrue(fields and len(fields) <= 40, p)
            told = {f.partition(":")[0] for f in fields}
            self.assertTrue(told <= set(names) - {p.dst}, p)
            self.assertTrue(all(f.endswith(":%d" % PORT) for f in fields), p)

    def test_3_old_peers_on_both_sides(self):
        capable = self.capable()
        for name, old in self.olds.items():
            with self.subTest(old=name):
                # Listed by every capable peer of both sides (rounds allowed:
                # an old peer on the far side is only learned from a capable one).
                def unlisted():
                    return sorted(n for n in capable if name not in self.listed(n))
                took = self.rounds_until(lambda: not unlisted(), 6)
                self.assertIsNotNone(took, "%s not listed by %s" % (name, unlisted()))

                # And it lists the capable peers: an identity from each.
                def silent():
                    return sorted(n for n in capable if not any(
                        d.startswith(b"SendUserId\n" + n.encode() + b"\n")
                        for d in old.got(self.addr_of(n))))
                took = self.rounds_until(lambda: not silent(), 6)
                self.assertIsNotNone(took, "%s has no identity from %s" % (name, silent()))
                self.old = old
                self.check_old_peer_talk()

    def test_4_a_restart_finds_the_remembered_peers(self):
        path = peers_path(self.dir.name, "lily")
        far = {n for n in self.running() if n in RIGHT} | {"olga"}
        self.assertEqual(self.missing(lambda n: far if n == "lily" else set()), {})
        self.assertEqual(self.peers["lily"].quit(), 0)
        kept = remembered(path)
        self.assertIsNotNone(kept, "no peers file beside the settings")
        self.assertTrue({(self.addr_of(n), PORT) for n in far} <= kept, kept)
        self.assertFalse({a for a, _ in kept if a.startswith("10.79.1.")}, "own subnet kept")
        # Her broadcast only: only the file can bring the right side back,
        # and nobody else runs a round meanwhile.
        lily = self.start("lily", LEFT["lily"], [self.lab.broadcast(LEFT["lily"])])
        self.assertIsNotNone(lily.users(timeout=20))
        until(lambda: far <= self.listed("lily"), timeout=15, step=0.5)
        self.assertEqual(far - self.listed("lily"), set())

    def test_5_peers_that_leave_age_out_everywhere(self):
        # Ruth was only ever learned on the left; rita is named there too.
        gone = ("ruth", NAMED)
        before = {n: self.listed(n) - set(gone) for n in self.running() if n not in gone}
        right = Capture(self.lab, "r")
        try:
            for name in gone:
                self.peers[name].kill()

            def listing():
                return {n: sorted(set(gone) & self.listed(n)) for n in self.running()
                        if set(gone) & self.listed(n)}
            took = self.rounds_until(lambda: not listing(), 8)
            self.assertIsNotNone(took, "still listed: %s" % listing())
            print("\naged out everywhere after %d rounds" % took, file=sys.stderr)
            # Gone from the targets too: a few rounds on, nothing more is
            # sent to them but what the users' own Hosts entry asks for.
            self.rounds(3)
            mark = right.mark()
            self.rounds(2)
            named_by = {self.addr_of(n) for n in LEFT}
            sent = [p for n in gone for p in right.since(mark, destination=self.addr_of(n))
                    if not (n == NAMED and p.src in named_by and
                            p.data.startswith((b"QueryUserId", b"SendUserId\n")))]
            self.assertEqual(sent, [])
        finally:
            right.stop()
        # The others keep each other: what they learned from rita is theirs.
        self.assertEqual(self.missing(lambda n: before[n]), {})

    def test_6_a_host_moved_onto_a_subnet_finds_its_peers(self):
        name, host = LONE
        own = self.addr_of("lea")
        path = ini_path(self.dir.name, name)
        # Her own network's broadcast (filled by the program, as it is one of
        # her networks) and a left host of her own choosing, not reachable yet.
        xena = self.start(name, host, [self.lab.broadcast(host), own])
        self.assertIsNotNone(xena.users(timeout=20))
        self.assertEqual(self.listed(name), set())
        # The laptop leaves its network and joins the right subnet.
        right = Capture(self.lab, "r")
        try:
            self.lab.unaddress(host)
            self.lab.attach(host, "r", 50, route=True)
            there = {n for n in self.running() if n in RIGHT} | {"olga"}
            start = time.monotonic()
            until(lambda: there | {"lea"} <= self.listed(name), timeout=20, step=0.5)
            took = time.monotonic() - start
            self.assertEqual((there | {"lea"}) - self.listed(name), set())
            print("\n%s listed the right subnet %.1f s after the move" % (name, took),
                  file=sys.stderr)
            until(lambda: not self.missing(lambda n: {name} if n in RIGHT else set()),
                  timeout=10, step=0.5)
            self.assertEqual(self.missing(lambda n: {name} if n in RIGHT else set()), {})
            # Her round goes to the network she is on and to her own entry,
            # no longer to the one she left.
            mark = right.mark()
            self.rounds(1, {name})
            asked = {p.dst for p in right.since(mark, source=self.lab.attached[host][0][1])
                     if p.data.startswith((b"QueryUserId", b"SendUserId\n"))}
            self.assertTrue({own, self.lab.broadcast("r1")} <= asked, asked)
            self.assertNotIn(self.lab.broadcast(host), asked)
        finally:
            right.stop()
        self.assertEqual(xena.quit(), 0)
        hosts = ini_hosts(path)
        self.assertIn(own, hosts)
        self.assertIn(self.lab.broadcast("r1"), hosts)

    def test_7_a_list_nobody_asked_for_is_ignored(self):
        # From a listed peer, in the form of an answer, yet unasked: a host
        # beyond the router that nobody runs on (what lea sent it would
        # cross the router, where nobody answers).
        ghost = "10.79.2.77"
        lea = self.addr_of("lea")
        at_router = Capture(self.lab, "rt")
        try:
            self.olds["olga"]._raw(lea, b"MervokPeers\n0\n1\n%s:%d\0" % (ghost.encode(), PORT))
            self.rounds(2, {"lea"})
        finally:
            at_router.stop()
        self.assertTrue(at_router.since(source=self.addr_of("olga"), destination=lea),
                        "the list never came")
        self.assertEqual(at_router.since(destination=ghost), [])

    def test_zz_the_old_peers_got_only_old_datagrams(self):
        for name, old in self.olds.items():
            with self.subTest(old=name):
                # The bytes first: they hold even where a listing fails below.
                self.assertEqual([(s, d) for s, d, _ in old.log if old_form_fault(d)], [])
                self.old = old
                self.check_old_peer_history()


class Crowd(unittest.TestCase):
    """More peers behind the named host than one answer holds: lea asks
    rita for the next page on each answer and lists them all."""
    FAR = 45  # old peers beside rita on the right

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        os.environ["XDG_CONFIG_HOME"] = cls.dir.name
        cls.lab = Subnets(LAB, count=1, right=cls.FAR + 1)
        cls.peers, cls.olds = {}, {}
        try:
            for key in cls.lab.hosts("r")[1:]:
                cls.olds["o" + key[1:]] = OldPeer(cls.lab, key, "o" + key[1:], lifetime=280)
            cls.peers["rita"] = Peer(cls.lab, "r1", CLI,
                                     ini(cls.dir.name, "rita", [cls.lab.broadcast("r1")]))
            if cls.peers["rita"].users(timeout=20) is None:
                raise RuntimeError("rita does not start")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for p in cls.peers.values():
            if p.proc.poll() is None:
                p.kill()
        for old in cls.olds.values():
            old.stop()
        cls.lab.down()
        cls.dir.cleanup()

    @staticmethod
    def listed(peer):
        return {r[0] for r in peer.users() or [] if len(r) == 4}

    def test_pages_bring_everyone_behind_the_named_host(self):
        rita, far = self.peers["rita"], set(self.olds)
        # Her broadcast finds them (an answer lost is asked again).
        for _ in range(5):
            if until(lambda: far <= self.listed(rita), timeout=5, step=0.5):
                break
            rita.say("/refresh")
        self.assertEqual(far - self.listed(rita), set())
        at_router = Capture(self.lab, "rt")
        try:
            lea = self.peers["lea"] = Peer(self.lab, "l1", CLI, ini(
                self.dir.name, "lea", [self.lab.broadcast("l1"), self.lab.addr("r1")]))
            # Her start-up round and nothing more.
            until(lambda: (far | {"rita"}) <= self.listed(lea), timeout=20, step=0.5)
            self.assertEqual((far | {"rita"}) - self.listed(lea), set())
        finally:
            at_router.stop()
        pages = [p.data for p in at_router.packets
                 if p.src == self.lab.addr("r1") and p.data.startswith(b"MervokPeers\n")]
        told = set()
        for d in pages:
            self.assertLessEqual(len(d), 1024)
            fields = d.rstrip(b"\0").decode().split("\n")
            start, total, entries = int(fields[1]), int(fields[2]), fields[3:]
            self.assertLessEqual(len(entries), 40, d)
            self.assertEqual(total, self.FAR, d)
            told |= {e.partition(":")[0] for e in entries}
        self.assertGreaterEqual(len(pages), 2)
        self.assertEqual(told, {old.addr for old in self.olds.values()})
        # And the old peers got what old peers get.
        for name, old in self.olds.items():
            self.assertEqual([d for d in old.got() if old_form_fault(d)], [], name)


if __name__ == "__main__":
    if os.geteuid() != 0:
        sys.exit("e2e tests need root for network namespaces")
    # A timeout's SIGTERM still removes the lab.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    unittest.main(verbosity=2)
