#!/usr/bin/env python3
"""A scale report: 10, 50, 100 and 250 mervok-cli peers on one private LAN of
network namespaces, written as a Markdown table and PNG plots.

    bench/scale_report.py --cli PATH [--sizes 10,50,100,250] [--cpus 0,1]
                          [--name sc] [--rounds 3] [--messages 10]
                          [--json FILE] [--md docs/scale.md] [--png docs/scale.png]
                          [--machine TEXT] [--build TEXT]
    bench/scale_report.py --from-json FILE [--md ...] [--png ...]
    either with [--rounds-json FILE ...] [--rounds-png docs/scale-rounds.png]

Needs root and iproute2 (and python3-matplotlib for the plot; scripts/scale.sh
installs it). Each size gets a lab of its own, made anew and removed at the end
(bench/lab_scale.py's: host i is NAME-i at 10.78.1.i/16 on one bridge); every
peer's Hosts list holds only the lab's broadcast address 10.78.255.255, so no
datagram leaves the lab. The discovery timer is off (IntervalBroadcast=0):
rounds are started by "/refresh" sent to every peer at once, the worst case of
timers that fire together. Every peer runs pinned to --cpus.

Per size it measures:
  start-up   all peers started one after the other as fast as they can be;
             time until every peer lists every other (from the last start),
             datagrams dropped meanwhile. If the start-up leaves listings
             missing, "/refresh" rounds follow until none are, at most 4.
  rounds     per "/refresh" round: datagrams sent and received in the lab,
             CPU time of all peers, datagrams dropped (receive queue full or
             send buffer errors, from each host's UDP counters).
  round trip raw UDP between two hosts of the lab with Python sockets.
  messages   p1 sends --messages texts to all, one at a time: latency from the
             line written to p1 until each other peer prints it, and deliveries.
  burst      every peer sends one text to all at once: deliveries and drops.
Each --rounds-json (bench/lab_rounds.py's figures of timer rounds, the
first this build's, any others an earlier build's) adds the section on timer
rounds, the model set beside them (bench/rounds_model.py) and its plot.
Nothing here asserts anything; it prints and writes figures.
"""
import argparse
import json
import os
import re
import selectors
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import lab as e2e_lab  # noqa: E402
import rounds_model  # noqa: E402

CONNECTED = re.compile(rb"^\((p\d+)\): has connected \(")
DISCONNECTED = re.compile(rb"^\((p\d+)\): has disconnected")
# A line may carry the mark of how it travelled before its sender: sealed
# (U+25A3) or sealed from a key not accepted (U+26A0).
MESSAGE = re.compile(rb"^(?:\xe2\x96\xa3|\xe2\x9a\xa0)?\((p\d+)\): ([mb])(\d+) scale$")
RTT_PORT = 27901


class Peer:
    def __init__(self, lab, i, cli, ini, cpus):
        self.name = "p%d" % i
        cmd = ["ip", "netns", "exec", lab.host(i), "taskset", "-c", cpus, cli, "-f", ini]
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, bufsize=0)
        os.set_blocking(self.proc.stdout.fileno(), False)
        self.started = time.monotonic()
        self.partial = b""
        self.known = {}          # name -> time it was listed
        self.messages = {}       # (sender, kind, number) -> time it was printed
        self.eof = False

    def say(self, line):
        try:
            self.proc.stdin.write((line + "\n").encode())
        except (BrokenPipeError, OSError):
            pass

    def take(self, now):
        try:
            data = os.read(self.proc.stdout.fileno(), 65536)
        except BlockingIOError:
            return
        if not data:
            self.eof = True
            return
        lines = (self.partial + data).split(b"\n")
        self.partial = lines.pop()
        for raw in lines:
            m = MESSAGE.match(raw)
            if m:
                self.messages.setdefault((m.group(1).decode(), m.group(2).decode(),
                                          int(m.group(3))), now)
                continue
            m = CONNECTED.match(raw)
            if m:
                self.known.setdefault(m.group(1).decode(), now)
                continue
            m = DISCONNECTED.match(raw)
            if m:
                self.known.pop(m.group(1).decode(), None)

    def counters(self):
        """UDP counters of this peer's host (the process sees its own
        namespace's /proc/net) and the CPU milliseconds of all its threads."""
        udp = {}
        try:
            with open("/proc/%d/net/snmp" % self.proc.pid) as f:
                rows = [l.split() for l in f if l.startswith("Udp:")]
            udp = dict(zip(rows[0][1:], (int(v) for v in rows[1][1:])))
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
        udp["cpu_ms"] = cpu
        return udp


class Swarm:
    """The peers of one size and a single-threaded reader of their output, so
    that a line's time is when it reached us, not when a thread got the GIL."""

    def __init__(self):
        self.peers = []
        self.sel = selectors.DefaultSelector()

    def add(self, peer):
        self.peers.append(peer)
        self.sel.register(peer.proc.stdout, selectors.EVENT_READ, peer)

    def pump(self, seconds):
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return
            for key, _ in self.sel.select(min(left, 0.05)):
                peer = key.data
                peer.take(time.monotonic())
                if peer.eof:
                    self.sel.unregister(peer.proc.stdout)

    def wait(self, done, limit, quiet=None):
        """Pumps until DONE() holds, LIMIT seconds pass or, with QUIET, the
        value of QUIET() has not changed for a second."""
        deadline = time.monotonic() + limit
        last, since = None, time.monotonic()
        while time.monotonic() < deadline and not done():
            self.pump(0.1)
            if quiet is not None:
                value = quiet()
                if value != last:
                    last, since = value, time.monotonic()
                elif time.monotonic() - since > 1.0:
                    return False
        return done()

    def totals(self):
        out = {}
        for p in self.peers:
            for k, v in p.counters().items():
                out[k] = out.get(k, 0) + v
        return out

    def listings(self):
        return sum(len(p.known) for p in self.peers)

    def stop(self):
        for p in self.peers:
            p.say("/quit")
        deadline = time.monotonic() + 15
        for p in self.peers:
            try:
                p.proc.wait(max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                p.proc.kill()
                p.proc.wait()
            for s in (p.proc.stdin, p.proc.stdout):
                try:
                    s.close()
                except OSError:
                    pass
        self.sel.close()


def dropped(before, after):
    return sum(after.get(k, 0) - before.get(k, 0) for k in ("RcvbufErrors", "SndbufErrors"))


def quantile(values, q):
    if not values:
        return None
    s = sorted(values)
    return s[min(len(s) - 1, int(round(q * (len(s) - 1))))]


RTT_SERVER = r"""
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", %d))
s.settimeout(5)
for _ in range(int(sys.argv[1])):
    try:
        data, addr = s.recvfrom(64)
    except socket.timeout:
        break
    s.sendto(data, addr)
"""

RTT_CLIENT = r"""
import json, socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(0.5)
out = []
for i in range(int(sys.argv[2])):
    t = time.monotonic()
    s.sendto(b"%%d" %% i, (sys.argv[1], %d))
    try:
        while s.recv(64) != b"%%d" %% i:
            pass
        out.append((time.monotonic() - t) * 1000)
    except socket.timeout:
        pass
    time.sleep(0.005)
print(json.dumps(out))
"""


def udp_round_trip(lab, cpus, count=200):
    """Raw UDP echo from host 1 to host 2 with Python sockets, pinned like the
    peers: the round trip in ms that a datagram costs in this lab."""
    server = lab.run(2, ["taskset", "-c", cpus, sys.executable, "-c", RTT_SERVER % RTT_PORT,
                         str(count)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(0.3)
        client = lab.run(1, ["taskset", "-c", cpus, sys.executable, "-c", RTT_CLIENT % RTT_PORT,
                             lab.addr(2), str(count)],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        out, _ = client.communicate(timeout=60)
        return json.loads(out or b"[]")
    finally:
        try:
            server.wait(10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


def measure(n, args):
    res = {"peers": n}
    print("== %d peers" % n, flush=True)
    lab = e2e_lab.Lab(args.name, n)
    tmp = tempfile.mkdtemp(prefix="scale_report.")
    swarm = Swarm()
    try:
        inis = []
        for i in range(1, n + 1):
            ini = os.path.join(tmp, "p%d.ini" % i)
            with open(ini, "w", newline="") as f:
                f.write("[Main]\r\nUserName=p%d\r\n[Network]\r\nIntervalBroadcast=0\r\n"
                        "Hosts=1\r\nHost0=10.78.255.255\r\n" % i)
            inis.append(ini)
        full = n * (n - 1)

        # Start-up: one peer after the other, as fast as they can be started.
        t0 = time.monotonic()
        for i in range(1, n + 1):
            swarm.add(Peer(lab, i, args.cli, inis[i - 1], args.cpus))
            swarm.pump(0)
        last_start = time.monotonic()
        complete = swarm.wait(lambda: swarm.listings() >= full, 30, quiet=swarm.listings)
        res["start_span_s"] = last_start - t0
        res["startup_listings"] = swarm.listings()
        res["startup_rounds"] = 0
        if complete:
            done_at = max(max(p.known.values()) for p in swarm.peers)
            res["all_list_all_s"] = done_at - t0
        # A peer is up when its first datagram shows: the first time anyone
        # lists it or it lists anyone. Then how long until all others list it.
        up, spread = {}, []
        for p in swarm.peers:
            seen = [q.known[p.name] for q in swarm.peers if p.name in q.known]
            seen += list(p.known.values())
            if seen:
                up[p.name] = min(seen)
        for p in swarm.peers:
            by = [q.known.get(p.name) for q in swarm.peers if q is not p]
            if p.name in up and all(by):
                spread.append(max(by) - up[p.name])
        if up:
            res["last_up_s"] = max(up.values()) - t0
        if len(spread) == n:
            res["listed_by_all_after_up_s"] = {"median": quantile(spread, 0.5),
                                               "max": max(spread)}
        # For each listing: how long after both peers were up.
        pairs = [t - max(up.get(p.name, t), up.get(o, t))
                 for p in swarm.peers for o, t in p.known.items()]
        res["pair_after_up_s"] = {"median": quantile(pairs, 0.5), "p95": quantile(pairs, 0.95),
                                  "max": max(pairs) if pairs else None}
        times = sorted(t - t0 for p in swarm.peers for t in p.known.values())
        res["timeline"] = [[round(times[min(len(times) - 1, int(k * len(times) / 50))], 4),
                            min(len(times), int(k * len(times) / 50) + 1) / full]
                           for k in range(51)] if times else []
        while not complete and res["startup_rounds"] < 4:
            res["startup_rounds"] += 1
            asked = time.monotonic()
            for p in swarm.peers:
                p.say("/refresh")
            complete = swarm.wait(lambda: swarm.listings() >= full, 20, quiet=swarm.listings)
            if complete:
                done_at = max(max(p.known.values()) for p in swarm.peers)
                res["after_last_round_s"] = done_at - asked
        res["startup_complete"] = complete
        after = swarm.totals()
        res["startup_dropped"] = sum(after.get(k, 0) for k in ("RcvbufErrors", "SndbufErrors"))
        res["startup_cpu_ms"] = after.get("cpu_ms", 0)
        print("  start-up: last peer up after %.3f s; a listing came %s s (median) and %s s "
              "(most) after both peers were up"
              % (res.get("last_up_s", 0), fmt(res["pair_after_up_s"]["median"], "%.3f"),
                 fmt(res["pair_after_up_s"]["max"], "%.3f")))
        print("  start-up: %.3f s to start all; %s; listings %d/%d at start-up, %d/%d after %d round(s)%s; dropped %d"
              % (res["start_span_s"], "everyone lists everyone %.3f s after the first start" % res["all_list_all_s"]
                 if "all_list_all_s" in res else "not everyone lists everyone",
                 res["startup_listings"], full, swarm.listings(), full, res["startup_rounds"],
                 " (the last %.3f s after it)" % res["after_last_round_s"]
                 if "after_last_round_s" in res else "", res["startup_dropped"]), flush=True)

        # Discovery rounds, every peer at once.
        res["rounds"] = []
        for r in range(args.rounds):
            swarm.pump(0.5)
            before = swarm.totals()
            for p in swarm.peers:
                p.say("/refresh")
            # Quiet: no datagram received anywhere in the lab for a second.
            swarm.wait(lambda: False, 20, quiet=lambda: swarm.totals().get("InDatagrams"))
            after = swarm.totals()
            row = {
                "sent": after.get("OutDatagrams", 0) - before.get("OutDatagrams", 0),
                "received": after.get("InDatagrams", 0) - before.get("InDatagrams", 0),
                "dropped": dropped(before, after),
                "cpu_ms": after.get("cpu_ms", 0) - before.get("cpu_ms", 0),
                "listings": swarm.listings(),
            }
            res["rounds"].append(row)
            print("  round %d: sent %d received %d dropped %d, CPU %.1f ms, listings %d/%d"
                  % (r + 1, row["sent"], row["received"], row["dropped"], row["cpu_ms"],
                     row["listings"], full), flush=True)

        # Raw UDP round trip in the same lab, peers idle.
        rtt = udp_round_trip(lab, args.cpus)
        res["udp_rtt_ms"] = {"median": quantile(rtt, 0.5), "p95": quantile(rtt, 0.95),
                             "count": len(rtt)}

        # Texts to all from p1, one at a time.
        sender = swarm.peers[0]
        lat, delivered, per_msg_last, echo = [], 0, [], []
        before = swarm.totals()
        for k in range(args.messages):
            key = ("p1", "m", k)
            t = time.monotonic()
            sender.say("m%d scale" % k)
            swarm.wait(lambda: all(key in p.messages for p in swarm.peers), 3)
            got = [p.messages[key] - t for p in swarm.peers[1:] if key in p.messages]
            if key in sender.messages:
                echo.append((sender.messages[key] - t) * 1000)
            delivered += len(got)
            lat += got
            if got:
                per_msg_last.append(max(got))
            swarm.pump(0.2)
        after = swarm.totals()
        lat_ms = [x * 1000 for x in lat]
        res["messages"] = {
            "sent": args.messages, "expected": args.messages * (n - 1), "delivered": delivered,
            "latency_ms": {"median": quantile(lat_ms, 0.5), "p95": quantile(lat_ms, 0.95),
                           "max": max(lat_ms) if lat_ms else None},
            "last_receiver_ms_median": quantile([x * 1000 for x in per_msg_last], 0.5),
            "own_echo_ms_median": quantile(echo, 0.5),
            "dropped": dropped(before, after),
        }
        m = res["messages"]
        print("  UDP round trip: median %.3f ms (p95 %.3f, %d echoes)"
              % (res["udp_rtt_ms"]["median"] or 0, res["udp_rtt_ms"]["p95"] or 0, len(rtt)))
        print("  texts to all: %d/%d delivered, latency median %.2f ms, p95 %.2f, max %.2f, "
              "last receiver (median) %.2f ms, own echo (median) %.2f ms" % (
                  m["delivered"], m["expected"], m["latency_ms"]["median"] or 0,
                  m["latency_ms"]["p95"] or 0, m["latency_ms"]["max"] or 0,
                  m["last_receiver_ms_median"] or 0, m["own_echo_ms_median"] or 0), flush=True)

        # Every peer sends one text to all at once.
        before = swarm.totals()
        t = time.monotonic()
        for i, p in enumerate(swarm.peers, 1):
            p.say("b%d scale" % i)

        def burst_count():
            return sum(1 for p in swarm.peers for k in p.messages if k[1] == "b")
        swarm.wait(lambda: burst_count() >= n * n, 30, quiet=burst_count)
        after = swarm.totals()
        # Each peer prints its own text too; only the others' count.
        got = sum(1 for p in swarm.peers for k in p.messages if k[1] == "b" and k[0] != p.name)
        times = [v for p in swarm.peers for k, v in p.messages.items()
                 if k[1] == "b" and k[0] != p.name]
        res["burst"] = {"expected": n * (n - 1), "delivered": got,
                        "dropped": dropped(before, after),
                        "last_s": (max(times) - t) if times else None}
        print("  burst: %d/%d delivered, dropped %d, last after %.3f s"
              % (got, n * (n - 1), res["burst"]["dropped"], res["burst"]["last_s"] or 0),
              flush=True)
    finally:
        swarm.stop()
        lab.down()
        for f in os.listdir(tmp):
            os.unlink(os.path.join(tmp, f))
        os.rmdir(tmp)
    return res


def fmt(v, form="%.2f"):
    return "n/a" if v is None else form % v


def settled(r):
    """When everyone listed everyone: seconds from the first start, or the
    rounds it took and how long after the last of them."""
    if "all_list_all_s" in r:
        return "%.3f" % r["all_list_all_s"]
    if r["startup_complete"]:
        return "after %d round(s), %.3f s into the last" % (r["startup_rounds"],
                                                          r["after_last_round_s"])
    return "not after %d rounds" % r["startup_rounds"]


def write_markdown(data, path, png, rounds_runs=(), rounds_png=None):
    runs = data["runs"]
    lines = [
        "# Scale report",
        "",
        "Made by `scripts/scale.sh`: %s." % data["build"],
        "Machine: %s. Every peer ran pinned to CPUs %s; net.core.rmem_max %s."
        % (data["machine"], data["cpus"], data["rmem_max"]),
        "Measured %s." % data["date"],
        "",
        "Each size runs in a lab of its own: one network namespace per peer, all on one bridge;",
        "each peer's host list is the lab's broadcast address only, and its discovery timer is",
        "off. A round is `/refresh` typed into every peer at once, the worst case of timers",
        "that fire together. Datagram and drop counts are the sums of the hosts' UDP counters",
        "(drops: receive queue full or send buffer errors); CPU is the time on CPU of every",
        "thread of every peer.",
        "",
        "![Scale figures](%s)" % os.path.basename(png),
        "",
        "## Discovery",
        "",
        "| peers | listed at start-up | last peer up (s) | everyone lists everyone (s) "
        "| dropped at start-up "
        "| datagrams sent per round | received per round | CPU per round, all peers (ms) "
        "| dropped per round |",
        "|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for r in runs:
        rounds = r["rounds"]
        avg = lambda key: sum(x[key] for x in rounds) / len(rounds) if rounds else None
        lines.append("| %d | %d/%d | %s | %s | %d | %s | %s | %s | %s |" % (
            r["peers"], r["startup_listings"], r["peers"] * (r["peers"] - 1),
            fmt(r.get("last_up_s"), "%.3f"), settled(r),
            r["startup_dropped"], fmt(avg("sent"), "%.0f"), fmt(avg("received"), "%.0f"),
            fmt(avg("cpu_ms"), "%.1f"), fmt(avg("dropped"), "%.0f")))
    lines += [
        "",
        ("Everyone lists everyone: seconds from the first peer's start until the last listing "
         "of all N(N-1) appeared (starting the processes one after the other took %s s; a peer "
         "is up when its first datagram shows, the first time anyone lists it). Where the "
         % ", ".join("%.2f" % r["start_span_s"] for r in runs)) +
        "start-up leaves listings missing, it says how many `/refresh` rounds it took; without "
        "them the program waits for its discovery timer (`IntervalBroadcast`, 30 s by "
        "default). The lab is made anew for each size, so at start-up every host must first "
        "resolve every other's address (ARP, flooded over the bridge to all hosts), all of it "
        "on the same CPUs; on this machine a profile of the start-up of 250 peers showed the "
        "kernel's ARP, bridge and routing work as the largest share of the busy CPU time, "
        "more than the peers' own code. The rounds run with warm caches. The CPU figures "
        "count that kernel work too where it ran on a peer's time.",
        "",
        "![Listings over time at start-up](%s)" % os.path.basename(timeline_png(png)),
        "",
        "Per round the figures are the mean of %d rounds; every peer sends one query to the "
        "broadcast address and answers every query it gets, so a round costs about N² "
        "datagrams sent, and each host receives every query (its own included) and its "
        "answers: about 2N² received (a capable peer's `/refresh` says hello to the broadcast "
        "address as well, which everyone receives: about 3N²). A `/refresh` asks everyone in "
        "every build; what the peers' own timer rounds cost is in *Timer rounds* below."
        % data["rounds"],
        "",
        "## Messages",
        "",
        "| peers | UDP round trip, raw (ms, median) | sender's own echo (ms, median) "
        "| message latency to each peer (ms, median) | p95 | max | to the last peer (ms, median) "
        "| texts to all delivered | burst: all send at once, delivered | burst dropped "
        "| burst done (s) |",
        "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for r in runs:
        m, b = r["messages"], r["burst"]
        lines.append("| %d | %s | %s | %s | %s | %s | %s | %d/%d | %d/%d | %d | %s |" % (
            r["peers"], fmt(r["udp_rtt_ms"]["median"], "%.3f"),
            fmt(m.get("own_echo_ms_median")),
            fmt(m["latency_ms"]["median"]), fmt(m["latency_ms"]["p95"]),
            fmt(m["latency_ms"]["max"]), fmt(m["last_receiver_ms_median"]),
            m["delivered"], m["expected"], b["delivered"], b["expected"], b["dropped"],
            fmt(b["last_s"], "%.3f")))
    lines += [
        "",
        "The raw round trip is a Python UDP echo between two hosts of the same lab, pinned "
        "like the peers, while the peers sit idle. Message latency runs from the line written "
        "to the sending peer's input until each receiving peer's output line has reached the "
        "measuring script, so it holds two pipes and the peers' scheduling on the shared CPUs "
        "besides the datagram; compare it with half the round trip, and with the sending "
        "peer's own echo of the line (the same two pipes, no datagram). The texts to all are %d "
        "texts from one peer, one at a time; in the burst every peer sends one text to all at "
        "the same moment." % data["messages"],
        "",
    ]
    if rounds_runs:
        lines += rounds_model.markdown(rounds_runs, rounds_png)
    with open(path, "w") as f:
        f.write("\n".join(lines))


def timeline_png(path):
    root, ext = os.path.splitext(path)
    return root + "-startup" + ext


def write_plot(data, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    runs = data["runs"]
    n = [r["peers"] for r in runs]

    def mean(r, key):
        return sum(x[key] for x in r["rounds"]) / max(1, len(r["rounds"]))

    fig, ax = plt.subplots(2, 3, figsize=(15, 8.5))
    a = ax[0][0]
    a.plot(n, [r.get("all_list_all_s", float("nan")) for r in runs], "o-",
           label="at start-up, from the first start")
    a.plot(n, [r.get("after_last_round_s", float("nan")) for r in runs], "s-",
           label="in the first round, where start-up left gaps")
    a.plot(n, [r["start_span_s"] for r in runs], "^--", label="starting them all")
    a.set_title("Everyone lists everyone (s)")
    a.legend()

    a = ax[0][1]
    a.plot(n, [mean(r, "sent") for r in runs], "o-", label="sent")
    a.plot(n, [mean(r, "received") for r in runs], "s-", label="received")
    a.plot(n, [x * x for x in n], "-", color="grey", linewidth=5, alpha=0.35, label="N²",
           zorder=1)
    a.set_yscale("log")
    a.set_title("Datagrams per round")
    a.legend()

    a = ax[0][2]
    a.plot(n, [mean(r, "cpu_ms") for r in runs], "o-", label="all peers")
    a.plot(n, [mean(r, "cpu_ms") / r["peers"] for r in runs], "s-", label="per peer")
    a.set_yscale("log")
    a.set_title("CPU per round (ms)")
    a.legend()

    a = ax[1][0]
    a.plot(n, [r["startup_dropped"] for r in runs], "o-", label="start-up")
    a.plot(n, [mean(r, "dropped") for r in runs], "s-", label="per round")
    a.plot(n, [r["burst"]["dropped"] for r in runs], "^-", label="burst")
    a.set_ylim(bottom=0, top=max([1] + [r["startup_dropped"] for r in runs] +
                                    [r["burst"]["dropped"] for r in runs] +
                                    [mean(r, "dropped") for r in runs]) * 1.1)
    a.set_title("Datagrams dropped")
    a.legend()

    a = ax[1][1]
    a.plot(n, [r["messages"]["latency_ms"]["median"] for r in runs], "o-",
           label="message, median")
    a.plot(n, [r["messages"]["latency_ms"]["p95"] for r in runs], "s-", label="message, p95")
    a.plot(n, [r["messages"].get("own_echo_ms_median") for r in runs], "d:",
           label="sender's own echo, median")
    a.plot(n, [r["udp_rtt_ms"]["median"] for r in runs], "^--", label="raw UDP round trip")
    a.set_yscale("log")
    a.set_title("Latency (ms)")
    a.legend()

    a = ax[1][2]
    a.plot(n, [100.0 * r["messages"]["delivered"] / max(1, r["messages"]["expected"])
               for r in runs], "o-", label="one at a time")
    a.plot(n, [100.0 * r["burst"]["delivered"] / max(1, r["burst"]["expected"])
               for r in runs], "s-", label="all send at once")
    a.set_ylim(0, 105)
    a.set_title("Texts to all delivered (%)")
    a.legend(loc="lower left")

    for row in ax:
        for a in row:
            a.set_xlabel("peers")
            a.set_xticks(n)
            a.grid(True, alpha=0.3)
    fig.suptitle("mervok-cli peers in one lab: %s" % data["machine"])
    fig.tight_layout()
    fig.savefig(path, dpi=80)
    plt.close(fig)

    fig, a = plt.subplots(figsize=(8, 4.5))
    for r in runs:
        if r.get("timeline"):
            a.plot([t for t, _ in r["timeline"]], [100 * f for _, f in r["timeline"]],
                   label="%d peers" % r["peers"])
    a.set_xlabel("seconds from the first start")
    a.set_ylabel("listings of N(N-1) (%)")
    a.set_ylim(0, 105)
    a.grid(True, alpha=0.3)
    a.legend()
    a.set_title("Start-up: peers listed over time")
    fig.tight_layout()
    fig.savefig(timeline_png(path), dpi=80)
    plt.close(fig)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cli")
    ap.add_argument("--sizes", default="10,50,100,250")
    ap.add_argument("--cpus", default="0,1")
    ap.add_argument("--name", default="sc%d" % (os.getpid() % 10000))
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--messages", type=int, default=10)
    ap.add_argument("--json")
    ap.add_argument("--from-json")
    ap.add_argument("--md", default="docs/scale.md")
    ap.add_argument("--png", default="docs/scale.png")
    ap.add_argument("--machine", default="%d CPUs" % os.cpu_count())
    ap.add_argument("--build", default="mervok-cli")
    ap.add_argument("--rounds-json", action="append", default=[])
    ap.add_argument("--rounds-png", default="docs/scale-rounds.png")
    args = ap.parse_args()
    rounds_runs = []
    for name in args.rounds_json:
        with open(name) as f:
            rounds_runs.append(json.load(f))

    if args.from_json:
        with open(args.from_json) as f:
            data = json.load(f)
    else:
        if os.geteuid() != 0:
            raise SystemExit("scale_report: needs root (network namespaces)")
        if not args.cli or not os.access(args.cli, os.X_OK):
            raise SystemExit("scale_report: no program at %s" % args.cli)
        args.cli = os.path.abspath(args.cli)
        sizes = [int(s) for s in args.sizes.split(",")]
        if not all(2 <= s <= 250 for s in sizes):
            raise SystemExit("scale_report: sizes must be 2..250")
        with open("/proc/sys/net/core/rmem_max") as f:
            rmem = f.read().strip()
        data = {"machine": args.machine, "build": args.build, "cpus": args.cpus,
                "rmem_max": rmem, "rounds": args.rounds, "messages": args.messages,
                "date": time.strftime("%Y-%m-%d"), "runs": []}
        for n in sizes:
            data["runs"].append(measure(n, args))
        if args.json:
            with open(args.json, "w") as f:
                json.dump(data, f, indent=1)
    write_markdown(data, args.md, args.png, rounds_runs, args.rounds_png)
    write_plot(data, args.png)
    print("wrote %s and %s" % (args.md, args.png))
    if rounds_runs:
        rounds_model.plot(rounds_runs, args.rounds_png)
        print("wrote %s" % args.rounds_png)


if __name__ == "__main__":
    sys.exit(main())
