"""The model of what timer rounds cost, and the part of docs/scale.md and the
plot that set it beside the figures of bench/lab_rounds.py.

A round is every peer's timer round once, IntervalBroadcast (T) seconds. N
peers, of which O are old (they ask everyone: a plain query to the broadcast
address) and C = N - O capable (they announce their identity to the broadcast
address, and add a query to the broadcast address only while an old peer is
listed; q = 1 then, else 0). Old peers answer every query; capable ones every
query but those of the capable peers they list, which hear their
announcements.
A peer of before the capable round counts as old here: it asks everyone."""
import os

SIZES = (1000, 5000, 20000)


def per_round(n, n_old):
    """Datagrams of one round: on the wire (each sent once onto the LAN) and
    at one host (what it sends and what reaches it from the others)."""
    nc = n - n_old
    q = 1 if n_old > 0 and nc > 0 else 0
    m = {
        "query": n_old,
        "answer_old": n_old * (n - 1),
        "announce": nc,
        "query_cap": q * nc,
        "answer_cap": q * nc * n_old,
    }
    m["broadcasts"] = m["query"] + m["announce"] + m["query_cap"]
    m["unicasts"] = m["answer_old"] + m["answer_cap"]
    m["wire"] = m["broadcasts"] + m["unicasts"]
    # What reaches one host from the others (its own broadcast not counted).
    m["in_cap"] = n_old + (nc - 1) * (1 + q) + q * n_old if nc else None
    m["in_old"] = (n_old - 1) + nc * (1 + q) + (n - 1) if n_old else None
    m["out_cap"] = 1 + q + n_old if nc else None
    m["out_old"] = 1 + (n - 1) + q * nc if n_old else None
    # The mean over the hosts: every datagram on the wire reaches N - 1 hosts
    # when broadcast, one when not.
    m["in_host"] = (m["broadcasts"] * (n - 1) + m["unicasts"]) / n
    m["out_host"] = m["wire"] / n
    return m


FORMULAS = [
    "wire per round = O·N + C·(1 + q + q·O)   (O old queries, O·(N−1) answers to them, "
    "C announcements, q·C queries of the capable peers, q·C·O answers to those, all from the "
    "old peers)",
    "all old (and every peer of before): N²; all capable: N; half and half: 3N²/4 + N",
    "received per host per round, from the others: a capable host O + (C−1)(1+q) + q·O, an "
    "old host (O−1) + C(1+q) + (N−1); all old 2(N−1), all capable N−1",
    "per second: divide by T (30 s by default)",
]

CASES = (("all old (the round of before)", lambda n: n),
         ("half old, half capable", lambda n: n // 2),
         ("capable, one old peer", lambda n: 1),
         ("all capable", lambda n: 0))


def fmt_rate(x):
    if x is None:
        return "–"
    if x == 0:
        return "0"
    if x >= 100:
        return "{:,.0f}".format(x)
    if x >= 1:
        return "%.1f" % x
    return "%.3f" % x


def off(measured, model):
    if round(measured) == model:
        return "exactly"
    return "%+.2f%%" % (100.0 * (measured - model) / model)


def asks_everyone(run):
    """Whether the capable peers of RUN kept the round of before: they
    announce nothing in the rounds of the window."""
    p = run["per_round"]
    return run["capable"] > 0 and p.get("announce_cap", 0) < run["capable"] / 2


def model_old(run):
    """The old peers of RUN as the model counts them: a capable peer of
    before asks everyone, as an old one does."""
    return run["peers"] if asks_everyone(run) else run["old"]


def measured_rows(rounds_runs):
    """(label, run, model per round) of every lab of every run."""
    out = []
    for data in rounds_runs:
        for r in data["mixes"]:
            out.append((data["label"], r, per_round(r["peers"], model_old(r))))
    return out


def round_name(run):
    if not run["capable"]:
        return "–"
    return "asks everyone" if asks_everyone(run) else "announces"


def markdown(rounds_runs, png):
    """The section of docs/scale.md, as a list of lines."""
    if not rounds_runs:
        return []
    first = rounds_runs[0]
    t = first["interval"]
    lines = [
        "## Timer rounds",
        "",
        "Made by `bench/lab_rounds.py` (`scripts/scale.sh` runs it after the figures above): "
        "250 peers, each in a network namespace of its own on one bridge, every one pinned to "
        "CPUs %s; `Hosts` holds only the lab's broadcast address; `IntervalBroadcast=%d` in the "
        "peers' INI, so the rounds are the peers' own timer rounds (the harness types nothing "
        "into them). The peers are started one after the other and left alone, each stamped when "
        "its first datagram (its start-up round) leaves its host; its timer rounds follow every "
        "%d s from there. The counts are cut into buckets of one interval whose edges lie in the "
        "middle of the longest quiet between those phases, after the last peer is up, so that "
        "each bucket holds every peer's timer round once. Rounds 1-%d settle what the start-up "
        "left (its first round asks everyone); rounds %d-%d are the window, and a figure per "
        "round is the window's count divided by %d."
        % (first["cpus"], t, t, first["warmup"], first["warmup"] + 1,
           first["warmup"] + first["window"], first["window"]),
        "",
    ]
    spans = [(r["mix"], r["start_span_s"], r.get("quiet_gap_s")) for r in first["mixes"]]
    if all(gap is not None for _, _, gap in spans):
        short = [m for m, _, gap in spans if gap < t / 4]
        lines += [
            "The last of the 250 sent its first datagram %s after the first (every start-up "
            "round is answered by all, on the same two CPUs); the longest quiet between the "
            "phases was %s.%s" % (
                ", ".join("%.0f s (%s)" % (a, m) for m, a, _ in spans),
                ", ".join("%.1f s (%s)" % (g, m) for m, _, g in spans),
                (" Where it is short (%s) the phases cover the interval: a bucket still holds "
                 "each peer's timer round once, as each timer fires once an interval, but a "
                 "timer that fires a few milliseconds late each round can cross an edge, so "
                 "single buckets read a few datagrams more or less and the window's mean "
                 "holds them but at its ends." % ", ".join(short)) if short else ""),
            "",
        ]
    lines += [
        "*On the wire* is counted on the bridge itself: an nftables counter on its prerouting "
        "hook sees every frame once as it enters the bridge from a host, before a broadcast is "
        "flooded to the other ports; it counts the UDP datagrams to port 27777 by kind and by "
        "sender. *Received* sums the hosts' own UDP counters (InDatagrams of each namespace, "
        "a host's own broadcast included, which comes back to it); *drops* are their "
        "RcvbufErrors and SndbufErrors; *listings* are the peers listed by every peer at the "
        "window's end, of N(N−1), and *aged out* the entries that went within the window; CPU "
        "is the time on CPU of every thread of every peer in one round (%d s), idle time "
        "included." % t,
        "",
        "Capable peers are `mervok-cli`. Old peers are `bench/old_round_peer.py`: the four old "
        "datagrams only, a query to the broadcast address at start and every %d s, every "
        "query answered (by its prefix, so a quiet one too), every identity listed, ageing "
        "after 3 rounds, as the first programs; its receive buffer is 4 MB like "
        "`mervok-cli`'s. In the mixed lab the odd hosts are capable, the even ones old." % t,
        "",
        "| build | peers: capable / old | the capable peers' round | on the wire per round "
        "| queries "
        "from old peers | queries from capable peers | announcements | answers | model "
        "| all frames on the bridge "
        "| received by the hosts per round "
        "| drops in the window | listings (aged out) | CPU per round, capable peers (ms) "
        "| CPU per round, old peers (ms) |",
        "|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for label, r, model in measured_rows(rounds_runs):
        p = r["per_round"]
        kind = lambda k: p.get(k + "_cap", 0) + p.get(k + "_old", 0)
        asked = lambda side: p.get("query_" + side, 0) + p.get("quiet_" + side, 0)
        lines.append("| %s | %d / %d | %s | %s | %s | %s | %s | %s | %s | %s | %s | %d "
                     "| %d/%d (%d) | %s | %s |" % (
            label, r["capable"], r["old"], round_name(r), fmt_rate(p["wire"]),
            fmt_rate(asked("old")), fmt_rate(asked("cap")), fmt_rate(kind("announce")),
            fmt_rate(kind("answer")),
            fmt_rate(model["wire"]), fmt_rate(p["frames"]), fmt_rate(p["in"]), p["drops_window"],
            p["listings_end"],
            r["listings_full"], p["aged_window"], fmt_rate(p["cpu_cap"]) if r["capable"] else "–",
            fmt_rate(p["cpu_old"]) if r["old"] else "–"))
    olds = ["%s ms (%s)" % (fmt_rate(r["per_round"]["cpu_old"]), label)
            for label, r, _ in measured_rows(rounds_runs) if r["capable"] == 0]
    if len(olds) > 1:
        lines += [
            "",
            "CPU is read from the peers' threads and holds kernel work done on their time "
            "(receiving, and the bridge's flooding where it ran there); the machine is shared, "
            "so it varies from run to run: the old lab, the same program each time, read %s "
            "a round. Compare CPU within one run." % " and ".join(olds),
        ]
    lines += [
        "",
        "### The model",
        "",
        "N peers, O of them old (a peer of before the capable round asks everyone, so it "
        "counts as old) and C = N − O capable; q = 1 while an old peer is listed (the capable "
        "peers then add a query to the broadcast address to their round: the plain one, which "
        "old peers answer and capable peers that list them leave unanswered), else 0; T the "
        "interval.",
        "",
    ]
    lines += ["- " + f for f in FORMULAS]
    lines += ["", "Checked against the 250-host figures (per round):", ""]
    for label, r, model in measured_rows(rounds_runs):
        p = r["per_round"]
        n = r["peers"]
        recv_model = model["broadcasts"] * n + model["unicasts"]  # own copies included
        lines.append(
            "- %s, %d capable / %d old%s: on the wire %s, the model %s (%s); received by the "
            "hosts %s, the model %s (%s; every broadcast reaches all %d hosts)." % (
                label, r["capable"], r["old"],
                " (capable peers that ask everyone: the model counts them as old)"
                if asks_everyone(r) else "", fmt_rate(p["wire"]), fmt_rate(model["wire"]),
                off(p["wire"], model["wire"]), fmt_rate(p["in"]), fmt_rate(recv_model),
                off(p["in"], recv_model), n))
    ratios = ["%s %d/%d: %.2f" % (label, r["capable"], r["old"],
                                  r["per_round"]["frames"] / r["per_round"]["wire"])
              for label, r, _ in measured_rows(rounds_runs) if r["per_round"]["wire"]]
    lines += [
        "",
        "All frames on the bridge count ARP too (frames per datagram: %s). Every answer is "
        "sent to one host, so a host that answers everyone keeps a neighbour entry for every "
        "other host fresh, and the kernel's checks of those entries add frames of their own; "
        "an announcement to the broadcast address needs none." % "; ".join(ratios),
        "",
        "The model counts datagrams on one broadcast domain, as the lab is: a switch floods "
        "every broadcast to every port, so every host's link carries every announcement (the "
        "per-host figures). A round target outside the machine's networks (a `Hosts` entry of "
        "another subnet, a learned or remembered peer) costs one more unicast datagram per "
        "round (its announcement; with old peers listed, a query too), and asking a "
        "capable peer for its peers costs an ask and at most 8 pages of answer per round; "
        "the lab has neither, its `Hosts` being the broadcast address alone.",
    ]
    lines += [
        "",
        "Predicted for the default %d-second interval (datagrams per second; per host: the "
        "mean over the hosts of what reaches one from the others, and what one sends):" % t,
        "",
        "| peers | case | on the wire /s | received per host /s | sent per host /s |",
        "|---:|---|---:|---:|---:|",
    ]
    for n in SIZES:
        for name, old in CASES:
            m = per_round(n, old(n))
            lines.append("| {:,} | {} | {} | {} | {} |".format(
                n, name, fmt_rate(m["wire"] / t), fmt_rate(m["in_host"] / t),
                fmt_rate(m["out_host"] / t)))
    lines += [
        "",
        "With one old peer among capable ones every capable peer adds its query, and "
        "the old peer's own round is answered by all: about 4N a round, and each host "
        "receives twice what it would among capable peers only: as much as in the round of "
        "before, while the wire carries 4N in place of N². Half and half, the wire carries a "
        "quarter less than all old, but a host receives more (the capable peers' queries and "
        "announcements both reach every host). Beside the mean, the old "
        "peers of a mixed network carry more than the capable ones: at 5,000 half and half "
        "an old host receives %s a second, a capable one %s." % (
            fmt_rate(per_round(5000, 2500)["in_old"] / t),
            fmt_rate(per_round(5000, 2500)["in_cap"] / t)),
        "",
        "![Timer rounds: datagrams per second against peers](%s)" % os.path.basename(png),
        "",
    ]
    return lines


def plot(rounds_runs, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    t = rounds_runs[0]["interval"] if rounds_runs else 30
    ns = sorted(set([10, 20, 50, 100, 200, 250, 500, 1000, 2000, 5000, 10000, 20000, 30000]))
    fig, a = plt.subplots(figsize=(9, 6))
    styles = (("all old", lambda n: n, "tab:red"),
              ("half and half", lambda n: n // 2, "tab:orange"),
              ("all capable", lambda n: 0, "tab:green"))
    for name, old, colour in styles:
        a.plot(ns, [per_round(n, old(n))["wire"] / t for n in ns], "-", color=colour,
               label="model, %s: on the wire" % name)
        a.plot(ns, [per_round(n, old(n))["in_host"] / t for n in ns], "--", color=colour,
               label="model, %s: received per host" % name)
    markers = "os^Dv<>"
    for k, data in enumerate(rounds_runs):
        for r in data["mixes"]:
            p = r["per_round"]
            n = r["peers"]
            colour = {0: "tab:green", n: "tab:red"}.get(model_old(r), "tab:orange")
            broadcasts = sum(p.get("%s_%s" % (kind, side), 0) for kind in
                             ("query", "quiet", "announce") for side in ("cap", "old"))
            a.plot([n], [p["wire"] / t], markers[k % len(markers)], color=colour, markersize=9,
                   markeredgecolor="black",
                   label="measured, %s, %d/%d: on the wire" % (data["label"], r["capable"],
                                                               r["old"]))
            a.plot([n], [(p["in"] - broadcasts) / n / t], markers[k % len(markers)],
                   color=colour, markersize=7, fillstyle="none")
    for n in SIZES:
        a.axvline(n, color="grey", alpha=0.3, linewidth=1)
        for old, colour in ((n, "tab:red"), (0, "tab:green")):
            y = per_round(n, old)["wire"] / t
            a.annotate(fmt_rate(y), (n, y), textcoords="offset points", xytext=(4, -10),
                       fontsize=7, color=colour)
    a.set_xscale("log")
    a.set_yscale("log")
    a.set_xlabel("peers")
    a.set_ylabel("datagrams per second (IntervalBroadcast %d s)" % t)
    a.set_title("Timer rounds: the model (lines) and the 250-host lab (points;\n"
                "filled: on the wire, hollow: received per host)")
    a.grid(True, which="both", alpha=0.25)
    a.legend(fontsize=7, loc="upper left")
    fig.tight_layout()
    fig.savefig(path, dpi=80)
    plt.close(fig)
