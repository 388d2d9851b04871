#!/usr/bin/env python3
"""How fast 250 mervok-cli peers on one private LAN learn of a peer that
starts and of a status change, with and without the identity announcements,
and the datagrams of a discovery round either way.

    bench/presence.py [--peers 250] [--cpus 0,1] [--name mvpresPID] [--wait 5]
                      PATH_TO_mervok-cli

Needs root and iproute2. One lab of network namespaces (tests/e2e/lab.py):
host i is NAME-i at 10.78.1.i/16 on one bridge; every peer queries only the
lab's broadcast address 10.78.255.255, so nothing leaves the lab, which is
removed at the end. The discovery timer is off (IntervalBroadcast=0): the
others can learn of a start or a change only from an announcement, or from
a round, which the harness starts by "/refresh" to every peer at once.

Two runs, AnnounceIdentity=0 (as before the announcements) and 1. Each:
  1. starts --peers peers and brings them to list each other (rounds as
     needed);
  2. one round: the datagrams sent by all peers (OutDatagrams of the Udp
     line of /proc/PID/net/snmp, the peer's namespace), and the drops
     (RcvbufErrors);
  3. starts one more peer and stamps, for every running peer, when its
     "has connected" line for the new one appears, counted from just
     before the new process is started;
  4. sets peer 1 Away and stamps, for every other peer, when the change
     reaches it: the first rise of its namespace's InDatagrams after the
     "/status away" line (the lab is quiet by then, and the change is one
     datagram). The harness reads the counters from /proc and asks the
     peers nothing, so the figure is the event's, not a poll's: its grain
     is one sweep over the counters, printed with it. Afterwards every peer
     is asked once for "/info p1", to count the peers that show it Away.
Steps 3 and 4 wait at most --wait seconds. Everything runs pinned to --cpus.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import lab as e2e_lab  # noqa: E402

JOINED = re.compile(r"^\((p\d+)\): has connected \(")


class Peer:
    def __init__(self, lab, i, cli, ini, cpus):
        self.name = "p%d" % i
        cmd = ["ip", "netns", "exec", lab.host(i), "taskset", "-c", cpus, cli, "-f", ini]
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, bufsize=0)
        self.joined = {}  # name -> monotonic time of its "has connected" line
        self.away_at = None  # first "status\tAway" line (only /info p1 is asked)
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            now = time.monotonic()
            line = raw.decode("latin-1").rstrip("\n")
            m = JOINED.match(line)
            with self.lock:
                if m:
                    self.joined.setdefault(m.group(1), now)
                elif line == "status\tAway" and self.away_at is None:
                    self.away_at = now

    def say(self, line):
        try:
            self.proc.stdin.write((line + "\n").encode())
        except (BrokenPipeError, OSError):
            pass

    def count(self):
        with self.lock:
            return len(self.joined)

    def udp(self, field):
        try:
            with open("/proc/%d/net/snmp" % self.proc.pid) as f:
                rows = [l.split() for l in f if l.startswith("Udp:")]
            return int(rows[1][rows[0].index(field)])
        except (OSError, IndexError, ValueError):
            return 0


def settle(peers, expected, limit):
    """Until every peer lists EXPECTED others, or the counts stand still for
    a second, or LIMIT seconds pass."""
    deadline = time.monotonic() + limit
    last, stable = None, time.monotonic()
    while time.monotonic() < deadline:
        now = [p.count() for p in peers]
        if all(c >= expected for c in now):
            return True
        if now != last:
            last, stable = now, time.monotonic()
        elif time.monotonic() - stable > 1.0:
            return False
        time.sleep(0.1)
    return False


def total(peers, field):
    return sum(p.udp(field) for p in peers)


def latencies(stamps, t0):
    return sorted(s - t0 for s in stamps if s is not None)


def describe(got, n, within=1.0):
    if not got:
        return "seen by 0/%d" % n
    return ("seen by %d/%d, within %.0f s by %d/%d; median %.3f s, slowest %.3f s"
            % (len(got), n, within, sum(1 for t in got if t <= within), n,
               statistics.median(got), got[-1]))


def run(lab, cli, announce, args, tmp):
    n = args.peers
    label = "AnnounceIdentity=%d" % announce
    peers = []

    def ini(i):
        path = os.path.join(tmp, "p%d-%d.ini" % (i, announce))
        with open(path, "w", newline="") as f:
            f.write("[Main]\r\nUserName=p%d\r\n[Network]\r\nIntervalBroadcast=0\r\n"
                    "AnnounceIdentity=%d\r\nHosts=1\r\nHost0=10.78.255.255\r\n" % (i, announce))
        return path

    try:
        for i in range(1, n + 1):
            peers.append(Peer(lab, i, cli, ini(i), args.cpus))
        rounds = 0
        while not settle(peers, n - 1, 30) and rounds < 4:
            for p in peers:
                p.say("/refresh")
            rounds += 1
        complete = sum(1 for p in peers if p.count() >= n - 1)
        print("%s: %d peers, %d list all others (after %d extra rounds)"
              % (label, n, complete, rounds))

        time.sleep(1.5)  # past every peer's last announcement
        out0, drop0 = total(peers, "OutDatagrams"), total(peers, "RcvbufErrors")
        for p in peers:
            p.say("/refresh")
        # Until the counters stand still for a second: a loaded machine takes
        # longer than any fixed wait for a round.
        out1, deadline = None, time.monotonic() + 30
        while time.monotonic() < deadline:
            time.sleep(1)
            now = total(peers, "OutDatagrams")
            if now == out1:
                break
            out1 = now
        drop1 = total(peers, "RcvbufErrors")
        print("  one round: %d datagrams sent (%d queries + %d answers expected), %d dropped"
              % (out1 - out0, n, n * (n - 1), drop1 - drop0))

        t0 = time.monotonic()
        newcomer = Peer(lab, n + 1, cli, ini(n + 1), args.cpus)
        peers_and_new = peers + [newcomer]
        name = newcomer.name
        deadline = t0 + args.wait
        while time.monotonic() < deadline and sum(
                1 for p in peers if name in p.joined) < n:
            time.sleep(0.02)
        with_new = latencies([p.joined.get(name) for p in peers], t0)
        print("  new peer %s listed: %s" % (name, describe(with_new, n)))
        time.sleep(1.5)

        out0 = total(peers_and_new, "OutDatagrams")
        others = peers[1:] + [newcomer]
        base = [p.udp("InDatagrams") for p in others]
        reached = [None] * len(others)
        sweeps = 0
        t0 = time.monotonic()
        peers[0].say("/status away")
        deadline = t0 + args.wait
        while time.monotonic() < deadline and None in reached:
            for k, p in enumerate(others):
                if reached[k] is None and p.udp("InDatagrams") > base[k]:
                    reached[k] = time.monotonic()
            sweeps += 1
        grain = (time.monotonic() - t0) / max(1, sweeps)
        print("  status change of p1 reached the others: %s (one sweep %.1f ms)"
              % (describe(latencies(reached, t0), len(others)), grain * 1000))
        sent = total(peers_and_new, "OutDatagrams") - out0
        for p in others:
            p.say("/info p1")
        deadline = time.monotonic() + args.wait
        while time.monotonic() < deadline and any(p.away_at is None for p in others):
            time.sleep(0.05)
        print("  then shown as Away by %d/%d; datagrams sent for the status change: %d"
              % (sum(1 for p in others if p.away_at is not None), len(others), sent))
    finally:
        for p in peers + ([newcomer] if "newcomer" in locals() else []):
            p.say("/quit")
        deadline = time.monotonic() + 15
        for p in peers + ([newcomer] if "newcomer" in locals() else []):
            try:
                p.proc.wait(max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                p.proc.kill()
                p.proc.wait()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--peers", type=int, default=250)
    ap.add_argument("--cpus", default="0,1")
    ap.add_argument("--name", default="mvpres%d" % (os.getpid() % 10000))
    ap.add_argument("--wait", type=float, default=5.0)
    ap.add_argument("cli")
    args = ap.parse_args()
    if os.geteuid() != 0:
        raise SystemExit("presence: needs root (network namespaces)")
    if not 2 <= args.peers <= 250:
        raise SystemExit("presence: --peers must be 2..250")
    if not os.access(args.cli, os.X_OK):
        raise SystemExit("presence: no program at " + args.cli)
    cli = os.path.abspath(args.cli)
    lab = e2e_lab.Lab(args.name, args.peers + 1)
    tmp = tempfile.mkdtemp(prefix="presence.")
    try:
        for announce in (0, 1):
            run(lab, cli, announce, args, tmp)
    finally:
        lab.down()
        for f in os.listdir(tmp):
            os.unlink(os.path.join(tmp, f))
        os.rmdir(tmp)


if __name__ == "__main__":
    sys.exit(main())
