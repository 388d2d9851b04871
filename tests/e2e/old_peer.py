#!/usr/bin/env python3
"""A peer that speaks only the four datagrams of the first programs, and the
checks every lab runs with it.

Run in a host of a lab (old_peer.py NAME_HEX [--caps] [--for SECONDS]
[--self ADDR]), it drops what comes from its own ADDR, answers queries with
its identity, prints every other datagram it gets as "got ADDR HEX", and
sends what it is told on its input: "raw ADDR HEX" (the bytes to port 27777
there). It ends when its input closes or after SECONDS (600). With --caps it
announces "caps=ack" (and an instance id) yet never acknowledges a line: a
peer that broke its word.

Imported, OldPeer starts and drives it from a test, and OldPeerCases is
the pair of cases a lab mixes into its test class (OldPeerChecks, the
checks alone): the old peer is listed and its lines are shown by every
program of the lab, and what it gets is exactly what the first programs
sent: identities whose first six fields are the old ones, lines as
SendUserMsg and SendUserToMsg with the sender's OEM bytes, once, and
nothing else."""
import os
import re
import select
import socket
import subprocess
import sys
import threading
import time

from lab import Lab, until

PORT = 27777
BROADCAST = "10.78.255.255"  # the lab's
CLIENT = re.compile(rb"Mervok v[0-9]+(\.[0-9]+)*")
# A repeat to a peer that acknowledges lines goes after half a second.
FIRST_REPEAT = 0.5
LINE_COMMANDS = (b"SendUserMsg\n", b"SendUserToMsg\n")


def serve(argv):
    name = bytes.fromhex(argv[1])
    liar = "--caps" in argv
    lifetime = float(argv[argv.index("--for") + 1]) if "--for" in argv else 600.0
    # Like the first programs, it never hears itself.
    me = argv[argv.index("--self") + 1] if "--self" in argv else None
    identity = b"SendUserId\n" + name + b"\nScripted OS\n0\n \nOld peer 1.0"
    if liar:
        identity += b"\ninstance=" + os.urandom(16).hex().encode() + b"\ncaps=ack"
    identity += b"\0"
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.bind(("", PORT))
    print("ready", flush=True)
    end = time.monotonic() + lifetime
    pending = b""
    while True:
        left = end - time.monotonic()
        if left <= 0:
            return
        ready, _, _ = select.select([s, 0], [], [], left)
        if s in ready:
            data, (addr, port) = s.recvfrom(4096)
            if addr == me:
                continue
            print("got %s %s" % (addr, data.hex()), flush=True)
            if data.startswith(b"QueryUserId"):
                s.sendto(identity, (addr, port))
        if 0 in ready:
            chunk = os.read(0, 65536)
            if not chunk:
                return
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                words = line.decode().split(" ")
                if words[0] == "raw" and len(words) == 3:
                    s.sendto(bytes.fromhex(words[2]), (words[1], PORT))


def line_datagram(name, text, to_selected=False):
    """A line as the first programs sent it: NAME and TEXT are bytes."""
    command = b"SendUserToMsg" if to_selected else b"SendUserMsg"
    return command + b"\n" + name + b"\n" + text + b"\0"


def old_form_fault(d):
    """Why D is none of the four datagrams in the form the first programs
    sent them, or None. An identity may carry key=value lines after its
    sixth field: old peers ignore them."""
    if len(d) > 1024:
        return "longer than 1024 bytes"
    if not d.endswith(b"\0") or b"\0" in d[:-1]:
        return "not ended by its one NUL"
    text = d[:-1]
    if text == b"QueryUserId":
        return None
    command, _, rest = text.partition(b"\n")
    if command == b"SendUserId":
        fields = rest.split(b"\n")
        if len(fields) < 5:
            return "fewer than six fields"
        name, osname, status, info, _ = fields[:5]
        if not (name and osname and info):
            return "an empty field"
        if not re.fullmatch(rb"[0-9]+", status):
            return "status %r" % status
        if any(not re.fullmatch(rb"[a-z0-9_]+=.*", ext) for ext in fields[5:]):
            return "a line after the client that is not key=value"
        return None
    if command in (b"SendUserMsg", b"SendUserToMsg"):
        return None if b"\n" in rest else "no text"
    return "not one of the four"


class OldPeer:
    """The old peer in HOST of LAB, named NAME, whose texts are in the code
    page OEM (a Python codec)."""

    def __init__(self, lab, host, name="olga", oem="ascii", caps=False, lifetime=600,
                 texts=None):
        self.addr, self.name, self.oem = lab.addr(host), name, oem
        # What the checks send and expect (see TEXTS): two old peers in one
        # lab each need their own, or their lines would look sent twice.
        self.texts = texts or TEXTS[oem]
        # A lab of several subnets says which broadcast is the host's.
        self.broadcast = lab.broadcast(host) if hasattr(lab, "broadcast") else BROADCAST
        args = [sys.executable, os.path.abspath(__file__), name.encode(oem).hex(),
                "--for", str(lifetime), "--self", self.addr] + (["--caps"] if caps else [])
        self.proc = lab.run(host, args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
        self.ready = threading.Event()
        self.log = []  # (source, datagram, monotonic time it was read)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        if not self.ready.wait(10):
            self.stop()
            raise RuntimeError("the old peer did not start")

    def _read(self):
        for raw in iter(self.proc.stdout.readline, b""):
            words = raw.decode().split()
            if words == ["ready"]:
                self.ready.set()
            elif len(words) == 3 and words[0] == "got":
                self.log.append((words[1], bytes.fromhex(words[2]), time.monotonic()))

    def mark(self):
        return len(self.log)

    def got(self, source=None, since=0):
        """The datagrams from SOURCE (None: anyone) since the mark SINCE."""
        return [d for s, d, _ in self.log[since:] if source in (None, s)]

    def encode(self, text):
        return text.encode(self.oem)

    def _raw(self, addr, data):
        self.proc.stdin.write(("raw %s %s\n" % (addr, data.hex())).encode())
        self.proc.stdin.flush()

    def send(self, addr, text, to_selected=False):
        self._raw(addr, line_datagram(self.encode(self.name), self.encode(text), to_selected))

    def query(self, addr=None):
        self._raw(addr or self.broadcast, b"QueryUserId\0")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(5)
        for stream in (self.proc.stdin, self.proc.stdout):
            try:
                stream.close()
            except OSError:
                pass


class Console:
    """A mervok-cli Peer of lab.py as the checks see a program."""

    def __init__(self, name, peer):
        self.name, self.peer = name, peer

    def rows(self):
        return [r[0] for r in self.peer.users() or []]

    def view(self):
        self.peer.wait_for(lambda _: False, timeout=0)  # takes what has arrived
        return list(self.peer.lines)

    def round(self):
        self.peer.say("/refresh")

    def send(self, text, to=None):
        self.peer.say(text if to is None else '/to "%s" %s' % (to, text))


def consoles(peers):
    """[(address, Console)] of the running ones of PEERS ({name: Peer})."""
    return [(Lab.addr(p.host), Console(name, p)) for name, p in peers.items()
            if p.proc.poll() is None]


# What the old peer and the programs say to each other, by its code page:
# only letters that the lab's keyboard layout has, as mervok2 gets its
# lines typed.
TEXTS = {"ascii": ("old words to all", "old words to you", "new words to all", "new words to olga"),
         "cp866": ("Старые слова всем", "Старые слова лично", "Новые слова всем",
                   "Новые слова Ольге")}


class OldPeerChecks:
    """The checks, for a lab's test class. It sets self.old (an OldPeer
    started before the programs, so that their first rounds find it) and
    gives old_peer_programs(): [(address, program)] of the programs running
    now, each with name, rows(), view(), send(text, to=None) and round()."""

    # How long a datagram may take to come: a lab whose sends queue may say more.
    old_peer_timeout = 10
    # Programs of which the lab expects no identity (their answers are lost).
    old_peer_unanswered = ()

    def check_old_peer_talk(self):
        """It is listed, its lines are shown, and it gets the identities and
        the lines of every program in the old form."""
        old, programs = self.old, self.old_peer_programs()
        self.assert_lists_old_peer(programs)
        for addr, p in programs:
            if p.name not in self.old_peer_unanswered:
                self.assert_old_identities(addr, p.name)

        to_all, to_you, from_all, from_one = old.texts
        mark = old.mark()
        expected = []
        for addr, p in programs:
            p.send(from_all)
            p.send(from_one, to=old.name)
            expected += [(addr, line_datagram(old.encode(p.name), old.encode(from_all))),
                         (addr, line_datagram(old.encode(p.name), old.encode(from_one), True))]

        # As the first programs did: one datagram to every user it lists.
        for addr, _ in programs:
            old.send(addr, to_all)
            old.send(addr, to_you, to_selected=True)
        for _, p in programs:
            for line in ("(%s): %s" % (old.name, to_all),
                         "(%s)(%s): %s" % (old.name, p.name, to_you)):
                self.assertTrue(until(lambda: line in p.view(), 10), "%s: %r not in\n%s" % (
                    p.name, line, "\n".join(p.view()[-20:])))

        for addr, d in expected:
            self.assertTrue(until(lambda: d in old.got(addr, mark), self.old_peer_timeout),
                            "%r never reached the old peer; the last it got: %r" % (
                                d, [(src, got) for src, got, _ in old.log[mark:][-8:]]))
        # Each once, and nothing else but queries and identities.
        self.wait_past_repeats()
        lines = [(s, d) for s, d, _ in old.log[mark:]
                 if not d.startswith((b"SendUserId\n", b"QueryUserId"))]
        self.assertEqual(sorted(lines), sorted(expected))

    def check_old_peer_history(self):
        """Everything it got in the lab, every case's traffic included, was
        one of the four in the old form, and no line came twice."""
        self.assert_lists_old_peer(self.old_peer_programs())
        self.wait_past_repeats()
        log = [(s, d) for s, d, _ in self.old.log]
        self.assertTrue(log, "the old peer got nothing")
        for s, d in log:
            self.assertIsNone(old_form_fault(d), "from %s: %r" % (s, d))
        lines = [(s, d) for s, d in log if d.startswith(LINE_COMMANDS)]
        self.assertEqual([x for x in lines if lines.count(x) > 1], [], "lines twice")

    def assert_old_identities(self, addr, name, status=b"0", info=b" "):
        """The program at ADDR has given the old peer an identity as NAME,
        and every one it gave as NAME has the old six fields first. Asked
        once a second while none has come: an answer may be lost."""
        old = self.old
        head = b"SendUserId\n" + old.encode(name) + b"\n"

        def identities():
            return [d for d in old.got(addr) if d.startswith(head)]

        def answered():
            if identities():
                return True
            old.query()
            return False
        self.assertTrue(until(answered, self.old_peer_timeout, 1),
                        "%s gives the old peer no identity" % name)
        for d in identities():
            fields = d[:-1].split(b"\n")
            self.assertEqual(fields[3:5], [status, info], d)
            self.assertIsNone(old_form_fault(d), d)
            self.assertTrue(CLIENT.fullmatch(fields[5]), d)

    def assert_lists_old_peer(self, programs):
        for _, p in programs:
            def listed():
                if self.old.name in p.rows():
                    return True
                p.round()
                return False
            self.assertTrue(until(listed, 15, 0.3), "%s does not list %s: %s" % (
                p.name, self.old.name, p.rows()))

    def wait_past_repeats(self):
        """Until a repeat of the last line the old peer got would have come
        too."""
        last = max((t for _, d, t in self.old.log if d.startswith(LINE_COMMANDS)), default=0)
        time.sleep(max(0.0, last + 3 * FIRST_REPEAT - time.monotonic()))


class OldPeerCases(OldPeerChecks):
    """The checks as the first and the last case of a lab."""

    def test_0_an_old_peer_is_listed_and_its_lines_are_shown(self):
        self.check_old_peer_talk()

    def test_zz_the_old_peer_got_only_old_datagrams(self):
        self.check_old_peer_history()


if __name__ == "__main__":
    serve(sys.argv)
