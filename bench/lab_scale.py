#!/usr/bin/env python3
"""Many mervok-cli peers on one private LAN of network namespaces: datagrams
the kernel dropped because a peer's receive queue was full (RcvbufErrors) and
discovery rounds until every peer lists every other.

    bench/lab_scale.py [--peers 250] [--rounds 4] [--cpus 0,1] [--name mvscale]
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

Per round it prints the drops of that round summed over all peers, the most
one peer dropped, how many peers list all others, and the peers listed in
all (of N*(N-1)). Everything runs pinned to --cpus (default 2 CPUs).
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

    def drops(self):
        # The process runs in its host's namespace, so its /proc view of the
        # network counters is that host's.
        try:
            with open("/proc/%d/net/snmp" % self.proc.pid) as f:
                rows = [l.split() for l in f if l.startswith("Udp:")]
            return int(rows[1][rows[0].index("RcvbufErrors")])
        except (OSError, IndexError, ValueError):
            return 0

    def stop(self):
        self.say("/quit")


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
        for r in range(1, args.rounds + 1):
            before = [p.drops() for p in peers]
            for p in peers:
                p.say("/refresh")
            settle(peers, n - 1, 20)
            after = [p.drops() for p in peers]
            delta = [a - b for a, b in zip(after, before)]
            complete = sum(1 for p in peers if p.count() >= n - 1)
            print("  round %d: drops %6d (most at one peer %4d)  peers listing all others "
                  "%3d/%d  listings %d/%d"
                  % (r, sum(delta), max(delta), complete, n,
                     sum(p.count() for p in peers), n * (n - 1)))
            if complete == n and converged_at is None:
                converged_at = r
                break
        print("  %s: %s; drops in all %d" % (
            label, "every peer lists every other after round %d" % converged_at
            if converged_at else "not converged after %d rounds" % args.rounds,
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
    ap.add_argument("--name", default="mvscale")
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
