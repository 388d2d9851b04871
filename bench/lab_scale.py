#!/usr/bin/env python3
"""Many mervok-cli peers on one private LAN of network namespaces: datagrams
the kernel dropped because a peer's receive queue was full (RcvbufErrors) and
discovery rounds until every peer lists every other.

    bench/lab_scale.py [--peers 250] [--rounds 4] [--cpus 0,1] [--name mvscalePID]
                       LABEL=PATH_TO_mervok-cli [LABEL=PATH ...]

Needs root and iproute2. Each LABEL runs in a lab of its own, made anew and
removed at the end: host i is NAME-i at 10.78.1.i/16 on one bridge, and its
peer queries only the lab's broadcast address 10.78.255.255, so nothing
leaves the lab. The discovery timer is off (IntervalBroadcast=0); the rounds
are started by "/refresh" sent to every peer at once, the worst case of
timers that happen to fire together: each peer then gets 249 queries and 249
answers within milliseconds. Before round 1 every peer has run its start-up
round while the others were still starting, which is not counted.

A LABEL written as LABEL:nocap runs its peers without CAP_NET_ADMIN, so a
receive buffer beyond net.core.rmem_max cannot be forced.

Per round it prints, from each peer's own UDP counters (InDatagrams and
RcvbufErrors of its namespace) for that round alone: the drops summed over
all peers and the most one peer dropped, and how many peers took the whole
round (no drop, and every query and every answer of the round delivered:
N-1 queries from the others, N-1 answers, its own broadcast). The listings
("has connected" lines, of N*(N-1)) are shown too, but they only add up:
a peer listed once stays listed, so they cannot show a round that lost
answers. It stops after the first round that every peer took whole, or
after --rounds. Everything runs pinned to --cpus (default 2 CPUs).
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import lab as e2e_lab  # noqa: E402

JOINED = re.compile(r"^\((p\d+)\): has connected \(")


def sh(*args, check=True):
    return subprocess.run(list(args), check=check, capture_output=True, text=True)


class Lab(e2e_lab.Lab):
    """The end-to-end tests' lab: host i is NAME-i at 10.78.1.i/16."""


class Peer:
    def __init__(self, lab, i, cli, ini, cpus, nocap):
        cmd = ["ip", "netns", "exec", lab.host(i), "taskset", "-c", cpus]
        if nocap:
            cmd += ["setpriv", "--bounding-set", "-net_admin", "--"]
        cmd += [cli, "-f", ini]
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, bufsize=0)
        self.known = set()
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            m = JOINED.match(raw.decode("latin-1"))
            if m:
                with self.lock:
                    self.known.add(m.group(1))

    def say(self, line):
        try:
            self.proc.stdin.write((line + "\n").encode())
        except (BrokenPipeError, OSError):
            pass

    def count(self):
        with self.lock:
            return len(self.known)

    def udp(self):
        """(InDatagrams, RcvbufErrors) of the peer's namespace: the process
        runs in its host's namespace, so its /proc view is that host's."""
        try:
            with open("/proc/%d/net/snmp" % self.proc.pid) as f:
                rows = [l.split() for l in f if l.startswith("Udp:")]
            return (int(rows[1][rows[0].index("InDatagrams")]),
                    int(rows[1][rows[0].index("RcvbufErrors")]))
        except (OSError, IndexError, ValueError):
            return (0, 0)

    def drops(self):
        return self.udp()[1]

    def stop(self):
        self.say("/quit")


def settle_counters(peers, limit):
    """Waits until no peer's UDP counters moved for half a second (or LIMIT
    seconds pass): the round is over."""
    deadline = time.monotonic() + limit
    last, stable = None, time.monotonic()
    while time.monotonic() < deadline:
        now = [p.udp() for p in peers]
        if now != last:
            last, stable = now, time.monotonic()
        elif time.monotonic() - stable > 0.5:
            return
        time.sleep(0.05)


def settle(peers, expected, limit):
    """Waits until the counts stop changing for a second (or all are
    complete, or LIMIT seconds pass)."""
    deadline = time.monotonic() + limit
    last, stable = None, time.monotonic()
    while time.monotonic() < deadline:
        now = [p.count() for p in peers]
        if all(c >= expected for c in now):
            return
        if now != last:
            last, stable = now, time.monotonic()
        elif time.monotonic() - stable > 1.0:
            return
        time.sleep(0.1)


def run(label, cli, nocap, args):
    n = args.peers
    lab = Lab(args.name, n)
    tmp = tempfile.mkdtemp(prefix="lab_scale.")
    peers = []
    try:
        for i in range(1, n + 1):
            ini = os.path.join(tmp, "p%d.ini" % i)
            with open(ini, "w", newline="") as f:
                f.write("[Main]\r\nUserName=p%d\r\n[Network]\r\nIntervalBroadcast=0\r\n"
                        "Hosts=1\r\nHost0=10.78.255.255\r\n" % i)
            peers.append(Peer(lab, i, cli, ini, args.cpus, nocap))
        settle(peers, n - 1, 30)
        base = [p.drops() for p in peers]
        start_known = sum(p.count() for p in peers)
        print("%s: %d peers; after the start-up rounds %d of %d listings, drops %d"
              % (label, n, start_known, n * (n - 1), sum(base)))
        converged_at = None
        # A round's whole share at one peer: the others' queries and answers
        # and its own broadcast, which comes back to it.
        whole = 2 * (n - 1) + 1
        for r in range(1, args.rounds + 1):
            before = [p.udp() for p in peers]
            for p in peers:
                p.say("/refresh")
            settle_counters(peers, 20)
            after = [p.udp() for p in peers]
            got = [a[0] - b[0] for a, b in zip(after, before)]
            dropped = [a[1] - b[1] for a, b in zip(after, before)]
            took_all = sum(1 for g, d in zip(got, dropped) if d == 0 and g >= whole)
            print("  round %d: drops %6d (most at one peer %4d)  peers that took the whole "
                  "round %3d/%d (fewest delivered %d of %d)  listings so far %d/%d"
                  % (r, sum(dropped), max(dropped), took_all, n, min(got), whole,
                     sum(p.count() for p in peers), n * (n - 1)))
            if took_all == n:
                converged_at = r
                break
        print("  %s: %s; drops in all %d" % (
            label, "every peer took round %d whole" % converged_at
            if converged_at else "no round taken whole by every peer in %d" % args.rounds,
            sum(p.drops() for p in peers) - sum(base)))
    finally:
        for p in peers:
            p.stop()
        deadline = time.monotonic() + 10
        for p in peers:
            try:
                p.proc.wait(max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                p.proc.kill()
        lab.down()
        for f in os.listdir(tmp):
            os.unlink(os.path.join(tmp, f))
        os.rmdir(tmp)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--peers", type=int, default=250)
    ap.add_argument("--rounds", type=int, default=4)
    ap.add_argument("--cpus", default="0,1")
    ap.add_argument("--name", default="mvscale%d" % (os.getpid() % 10000))
    ap.add_argument("builds", nargs="+", metavar="LABEL=PATH")
    args = ap.parse_args()
    if os.geteuid() != 0:
        raise SystemExit("lab_scale: needs root (network namespaces)")
    if not 2 <= args.peers <= 250:
        raise SystemExit("lab_scale: --peers must be 2..250")
    with open("/proc/sys/net/core/rmem_max") as f:
        print("net.core.rmem_max = %s, CPUs %s" % (f.read().strip(), args.cpus))
    for b in args.builds:
        label, _, path = b.partition("=")
        nocap = label.endswith(":nocap")
        if not os.access(path, os.X_OK):
            raise SystemExit("lab_scale: no program at " + path)
        run(label, os.path.abspath(path), nocap, args)


if __name__ == "__main__":
    sys.exit(main())
