#!/usr/bin/env python3
"""What timer rounds cost on the wire: 250 peers on one private LAN of network
namespaces, all mervok-cli (capable), all old, and mixed 50/50.

    bench/lab_rounds.py --cli PATH [--peers 250] [--mixes capable,mixed,old]
                        [--interval 30] [--warmup 3] [--window 3] [--cpus 0,1]
                        [--name rdPID] [--json FILE] [--label TEXT]

Needs root, iproute2 and nftables. Each mix gets a lab of its own, made anew
and removed at the end (tests/e2e/lab.py: host i is NAME-i at 10.78.1.i/16 on
one bridge); every peer's Hosts list holds only the lab's broadcast address
10.78.255.255, so no datagram leaves the lab. In the mixed lab the odd hosts
run mervok-cli and the even ones the old peer.

  capable  mervok-cli with IntervalBroadcast=--interval in its INI
  old      bench/old_round_peer.py: the four old datagrams only, a query to
           the broadcast address at start and every --interval seconds,
           every query answered (the first programs)

The rounds are the peers' own timer rounds: every peer is started one after
the other and left alone. Peer i's rounds fall near its first datagram (its
start-up round, stamped as it leaves the host) + k x interval, so the counts
are cut into buckets of one interval whose edges lie in the middle of the
longest quiet between those phases, taken round the interval, and after the
last peer is up: each bucket holds every peer's timer round once. The first
--warmup rounds settle what the start-up left (its first round asks
everyone); the next --window rounds are measured: datagrams per round = the
count in the window / rounds.

Counted per bucket:
  on the bridge  an nftables counter on the bridge's prerouting hook (every
                 frame as it enters the bridge from a host, once, before it
                 is flooded): UDP to port 27777 by kind (plain query, quiet
                 query, identity to the broadcast address = announcement,
                 identity to one host = answer, other) and by sender (capable
                 or old), datagrams and bytes, and all frames (ARP too)
  on the hosts   OutDatagrams, InDatagrams, RcvbufErrors + SndbufErrors of
                 every host's Udp counters (/proc/PID/net/snmp of its peer)
  CPU            time on CPU of every thread of every peer, capable and old
  listings       what every peer lists at the bucket's end ("has connected" /
                 "has disconnected" lines, the old peer's +NAME / -NAME), and
                 the entries that aged out within the bucket
Everything runs pinned to --cpus. It prints figures and asserts nothing.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import lab as e2e_lab  # noqa: E402

OLD_PEER = os.path.join(HERE, "old_round_peer.py")
BROADCAST = "10.78.255.255"
CONNECTED = re.compile(r"^\((p\d+)\): has connected \(")
DISCONNECTED = re.compile(r"^\((p\d+)\): has disconnected")
MIXES = {
    "capable": lambda i: True,
    "old": lambda i: False,
    "mixed": lambda i: i % 2 == 1,
}
KINDS = ("query", "quiet", "announce", "answer", "other")
KIND_RULES = {
    # UDP length = 8 + the datagram: "QueryUserId\0" 12, "QueryUserId\nquiet=1\0" 20.
    "query": "udp length 20 @th,64,32 0x51756572",
    "quiet": "udp length 28 @th,64,32 0x51756572",
    "announce": "ip daddr %s @th,64,80 0x53656e64557365724964" % BROADCAST,
    "answer": "ip daddr != %s @th,64,80 0x53656e64557365724964" % BROADCAST,
}


def sh(*args, check=True, **kw):
    return subprocess.run(list(args), check=check, capture_output=True, text=True, **kw)


def count_rules(old_addrs):
    """The nftables table that counts on the bridge. Old senders are told
    apart by their address."""
    elems = ", ".join(old_addrs) if old_addrs else "10.78.0.0"
    rules = ["table bridge mvrounds {", "  set old { type ipv4_addr; elements = { %s } }" % elems,
             "  chain pre {", "    type filter hook prerouting priority 0; policy accept;",
             "    counter name frames"]
    names = ["frames"]
    for side, match in (("cap", "ip saddr != @old"), ("old", "ip saddr @old")):
        rules.append("    %s udp dport 27777 counter name udp_%s" % (match, side))
        names.append("udp_" + side)
        for kind, rule in KIND_RULES.items():
            rules.append("    %s udp dport 27777 %s counter name %s_%s" % (match, rule, kind, side))
            names.append("%s_%s" % (kind, side))
    rules.append("  }")
    rules += ["  counter %s {}" % n for n in names]
    rules.append("}")
    return "\n".join(rules) + "\n"


def bridge_counts(sw):
    out = sh("ip", "netns", "exec", sw, "nft", "-j", "list", "table", "bridge", "mvrounds").stdout
    counts = {}
    for item in json.loads(out)["nftables"]:
        c = item.get("counter")
        if c and "packets" in c:
            counts[c["name"]] = (c["packets"], c["bytes"])
    return counts


class Peer:
    """A peer's process in its host and the names it lists."""

    def __init__(self, lab, i, capable, cli, ini, cpus, lifetime):
        self.i, self.name, self.capable = i, "p%d" % i, capable
        pin = ["taskset", "-c", cpus]
        if capable:
            cmd = pin + [cli, "-f", ini]
        else:
            cmd = pin + [sys.executable, OLD_PEER, self.name, lab.addr(i), "--interval",
                         str(ini), "--for", str(lifetime)]
        self.proc = lab.run(i, cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, bufsize=0)
        self.started = time.monotonic()
        self.listed = set()
        self.aged = []  # monotonic times of "has disconnected" / "-NAME"
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("latin-1").rstrip("\n")
            now = time.monotonic()
            with self.lock:
                if self.capable:
                    m = CONNECTED.match(line)
                    if m:
                        self.listed.add(m.group(1))
                        continue
                    m = DISCONNECTED.match(line)
                    if m:
                        self.listed.discard(m.group(1))
                        self.aged.append(now)
                elif line[:1] == "+":
                    self.listed.add(line[1:])
                elif line[:1] == "-":
                    self.listed.discard(line[1:])
                    self.aged.append(now)

    def lists(self):
        with self.lock:
            return len(self.listed - {self.name})

    def aged_between(self, t0, t1):
        with self.lock:
            return sum(1 for t in self.aged if t0 <= t < t1)

    def sent_first(self):
        """Its first datagram is out: the program runs (no longer ip or
        taskset, which see the namespace they came from) and has sent."""
        try:
            with open("/proc/%d/comm" % self.proc.pid) as f:
                if f.read().strip() in ("ip", "taskset"):
                    return False
        except OSError:
            return False
        return self.counters().get("OutDatagrams", 0) > 0

    def counters(self):
        """The Udp counters of the peer's host (its process sees its own
        namespace's /proc/net) and the CPU milliseconds of its threads."""
        out = {}
        try:
            with open("/proc/%d/net/snmp" % self.proc.pid) as f:
                rows = [l.split() for l in f if l.startswith("Udp:")]
            out = dict(zip(rows[0][1:], (int(v) for v in rows[1][1:])))
        except (OSError, IndexError, ValueError):
            pass
        cpu = 0.0
        task = "/proc/%d/task" % self.proc.pid
        try:
            for tid in os.listdir(task):
                try:
                    with open("%s/%s/sched" % (task, tid)) as f:
                        for line in f:
                            if line.startswith("se.sum_exec_runtime"):
                                cpu += float(line.split(":")[1])
                                break
                except OSError:
                    pass
        except OSError:
            pass
        out["cpu_ms"] = cpu
        return out

    def stop(self):
        try:
            if self.capable:
                self.proc.stdin.write(b"/quit\n")
            self.proc.stdin.close()
        except (BrokenPipeError, OSError):
            pass


def snapshot(sw, peers):
    snap = {"t": time.monotonic(), "bridge": bridge_counts(sw), "out": 0, "in": 0, "drops": 0,
            "cpu_cap": 0.0, "cpu_old": 0.0, "listings": 0, "listings_cap": 0, "listings_old": 0}
    for p in peers:
        c = p.counters()
        snap["out"] += c.get("OutDatagrams", 0)
        snap["in"] += c.get("InDatagrams", 0)
        snap["drops"] += c.get("RcvbufErrors", 0) + c.get("SndbufErrors", 0)
        snap["cpu_cap" if p.capable else "cpu_old"] += c["cpu_ms"]
        n = p.lists()
        snap["listings"] += n
        snap["listings_cap" if p.capable else "listings_old"] += n
    return snap


def bucket(a, b, peers):
    """The counts between snapshots A and B."""
    row = {"seconds": b["t"] - a["t"]}
    for k, (pk, by) in b["bridge"].items():
        pa, ba = a["bridge"].get(k, (0, 0))
        row[k] = pk - pa
        row[k + "_bytes"] = by - ba
    for side in ("cap", "old"):
        row["other_" + side] = row["udp_" + side] - sum(row["%s_%s" % (k, side)]
                                                        for k in KINDS if k != "other")
    row["wire"] = row["udp_cap"] + row["udp_old"]
    row["wire_bytes"] = row["udp_cap_bytes"] + row["udp_old_bytes"]
    for k in ("out", "in", "drops", "cpu_cap", "cpu_old"):
        row[k] = b[k] - a[k]
    for k in ("listings", "listings_cap", "listings_old"):
        row[k] = b[k]
    row["aged"] = sum(p.aged_between(a["t"], b["t"]) for p in peers)
    return row


def show(label, row, n):
    kinds = "  ".join("%s %d" % (k, row[k + "_cap"] + row[k + "_old"]) for k in KINDS)
    print("  %-9s wire %7d (%s; from capable %d, old %d; %.0f bytes; all frames %d)  "
          "hosts sent %7d received %8d  drops %d  CPU capable %.0f ms old %.0f ms  "
          "listings %d/%d, aged out %d (read in %.2f s)"
          % (label, row["wire"], kinds, row["udp_cap"], row["udp_old"], row["wire_bytes"],
             row["frames"], row["out"], row["in"], row["drops"], row["cpu_cap"], row["cpu_old"],
             row["listings"], n * (n - 1), row["aged"], row.get("read_s", 0)), flush=True)


def run_mix(mix, args):
    n, period = args.peers, args.interval
    capable = [MIXES[mix](i) for i in range(1, n + 1)]
    ncap = sum(capable)
    print("== %s: %d peers, %d capable, %d old; IntervalBroadcast %d, rounds %d settling + %d "
          "measured" % (mix, n, ncap, n - ncap, period, args.warmup, args.window), flush=True)
    lab = e2e_lab.Lab(args.name, n)
    sw = lab.name + "-sw"
    old_addrs = [lab.addr(i) for i in range(1, n + 1) if not capable[i - 1]]
    sh("ip", "netns", "exec", sw, "nft", "-f", "-", input=count_rules(old_addrs))
    tmp = tempfile.mkdtemp(prefix="lab_rounds.")
    peers = []
    rounds = args.warmup + args.window
    lifetime = 150 + period * (rounds + 2)
    res = {"mix": mix, "peers": n, "capable": ncap, "old": n - ncap, "rounds": []}
    try:
        snap = snapshot(sw, [])  # fresh hosts and table: every counter at 0
        for i in range(1, n + 1):
            ini = period
            if capable[i - 1]:
                ini = os.path.join(tmp, "p%d.ini" % i)
                with open(ini, "w", newline="") as f:
                    f.write("[Main]\r\nUserName=p%d\r\n[Network]\r\nIntervalBroadcast=%d\r\n"
                            "Hosts=1\r\nHost0=%s\r\n" % (i, period, BROADCAST))
            peers.append(Peer(lab, i, capable[i - 1], args.cli, ini, args.cpus, lifetime))
        # A peer's rounds keep the phase of its first datagram (its start-up
        # round); each is stamped when that has gone out of its host.
        waiting = list(peers)
        deadline = time.monotonic() + 120
        while waiting and time.monotonic() < deadline:
            for p in list(waiting):
                if p.sent_first():
                    p.phase = time.monotonic()
                    waiting.remove(p)
                elif p.proc.poll() is not None:
                    raise SystemExit("lab_rounds: %s ended at start" % p.name)
            time.sleep(0.002)
        if waiting:
            raise SystemExit("lab_rounds: %d peers sent nothing in 120 s" % len(waiting))
        first = min(p.phase for p in peers)
        up = max(p.phase for p in peers)
        res["start_span_s"] = up - first
        # The edges go in the middle of the longest quiet between the
        # phases, taken round the interval.
        phases = sorted((p.phase - first) % period for p in peers)
        gaps = [(b - a, a) for a, b in zip(phases, phases[1:] + [phases[0] + period])]
        gap, after = max(gaps)
        offset = (after + gap / 2) % period
        edge0 = first + offset
        while edge0 < up + 1.0:
            edge0 += period
        res["quiet_gap_s"] = gap
        print("  all %d up in %.2f s (each stamped at its first datagram); the longest quiet "
              "between their phases %.1f s; bucket edges %.1f s after the first's phase"
              % (n, up - first, gap, offset), flush=True)
        snap["t"] = first
        edges = [edge0 + period * k for k in range(rounds + 1)]
        prev = None
        for k, edge in enumerate(edges):
            time.sleep(max(0.0, edge - time.monotonic()))
            now = snapshot(sw, peers)
            row = bucket(prev or snap, now, peers)
            row["read_s"] = time.monotonic() - now["t"]
            row["round"] = k
            res["rounds"].append(row)
            show("start-up" if k == 0 else "round %d%s" % (k, "" if k > args.warmup else "*"),
                 row, n)
            prev = now
        win = res["rounds"][-args.window:]
        per = {}
        for key in win[0]:
            if key not in ("round", "listings", "listings_cap", "listings_old", "seconds",
                           "read_s"):
                per[key] = sum(r[key] for r in win) / len(win)
        per["listings_min"] = min(r["listings"] for r in win)
        per["listings_end"] = win[-1]["listings"]
        per["listings_cap_end"] = win[-1]["listings_cap"]
        per["listings_old_end"] = win[-1]["listings_old"]
        per["drops_window"] = sum(r["drops"] for r in win)
        per["aged_window"] = sum(r["aged"] for r in win)
        res["per_round"] = per
        res["listings_full"] = n * (n - 1)
        print("  %s per round (mean of rounds %d-%d; * above: settling): wire %.1f, hosts sent "
              "%.1f received %.1f, drops %d in the window, listings %d..%d of %d, aged out %d, "
              "CPU per round capable %.1f ms old %.1f ms"
              % (mix, args.warmup + 1, rounds, per["wire"], per["out"], per["in"],
                 per["drops_window"], per["listings_min"], per["listings_end"], n * (n - 1),
                 per["aged_window"], per["cpu_cap"], per["cpu_old"]), flush=True)
    finally:
        for p in peers:
            p.stop()
        deadline = time.monotonic() + 15
        for p in peers:
            try:
                p.proc.wait(max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                p.proc.kill()
                p.proc.wait()
        lab.down()
        for f in os.listdir(tmp):
            os.unlink(os.path.join(tmp, f))
        os.rmdir(tmp)
    return res


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cli", required=True)
    ap.add_argument("--peers", type=int, default=250)
    ap.add_argument("--mixes", default="capable,mixed,old")
    ap.add_argument("--interval", type=int, default=30)
    ap.add_argument("--warmup", type=int, default=3)
    ap.add_argument("--window", type=int, default=3)
    ap.add_argument("--cpus", default="0,1")
    ap.add_argument("--name", default="rd%d" % (os.getpid() % 10000))
    ap.add_argument("--json")
    ap.add_argument("--label", default="mervok-cli")
    args = ap.parse_args()
    if os.geteuid() != 0:
        raise SystemExit("lab_rounds: needs root (network namespaces)")
    if not 2 <= args.peers <= 250:
        raise SystemExit("lab_rounds: --peers must be 2..250")
    if args.interval < 30:
        raise SystemExit("lab_rounds: the programs take no interval under 30 s")
    if args.window < 1 or args.warmup < 0:
        raise SystemExit("lab_rounds: --window must be 1 or more")
    mixes = args.mixes.split(",")
    if any(m not in MIXES for m in mixes):
        raise SystemExit("lab_rounds: --mixes takes " + ",".join(MIXES))
    args.cli = os.path.abspath(args.cli)
    if "capable" in mixes or "mixed" in mixes:
        if not os.access(args.cli, os.X_OK):
            raise SystemExit("lab_rounds: no program at " + args.cli)
    data = {"label": args.label, "interval": args.interval, "warmup": args.warmup,
            "window": args.window, "cpus": args.cpus, "date": time.strftime("%Y-%m-%d"),
            "mixes": []}
    print("lab_rounds: %s, %d peers, CPUs %s" % (args.label, args.peers, args.cpus), flush=True)
    for m in mixes:
        data["mixes"].append(run_mix(m, args))
        if args.json:
            with open(args.json, "w") as f:
                json.dump(data, f, indent=1)
    print("lab_rounds: datagrams on the wire per round: " + ", ".join(
        "%s %.1f" % (r["mix"], r["per_round"]["wire"]) for r in data["mixes"]))


if __name__ == "__main__":
    sys.exit(main())
