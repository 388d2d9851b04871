#!/usr/bin/env python3
"""A file between two hosts of a private lab of network namespaces: mervok-cli
against a plain TCP copy of the same file between the same hosts, in the
same run.

    bench/lab_files.py --plain PATH_TO_plain_copy [--size-mb 1024] [--runs 3]
                       LABEL=PATH_TO_mervok-cli [LABEL=PATH ...]

Needs root, iproute2 and 2 x SIZE of free memory. Host 1 sends, host 2
receives; both folders are tmpfs mounts, so no disk is measured. The file
is random (nothing compresses it). Each run copies it with plain_copy
(blocks of 256 KiB read and sent, received and written, 4 MB socket
buffers: the transfer's own settings, with nothing sealed or hashed) and
then sends it with each mervok-cli: `/file FILE bob` typed into a
mervok-cli at host 1, to a mervok-cli at host 2 that takes every offer into
its folder (`--accept-files`). Between runs the received copies are removed.

Printed for each run and as the median of the runs:
- MB/s of the data phase: the plain copy from its first byte to its last
  written; mervok-cli from the part file's appearance to the checked file
  under its own name (the receiver's hash of the whole file included);
- the ratio of the two (the goal: at least 80%);
- CPU seconds per GB of each side (getrusage of plain_copy; utime + stime
  from /proc/PID/stat of each running mervok-cli, before and after: the
  sender hashes the file once to offer it and reads it again to send it);
- the whole time of mervok-cli, from the /file line to the file checked
  (the sender's hashing included).
A slower cipher (ChaCha20 in place of AES-256-GCM), hashing on the
connection's thread instead of beside it, or smaller frames show as a lower
ratio and more CPU per GB on the receiver; give the build before and after
as two LABELs (scripts/bench.sh --files REV does).
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from files_lab import (FilesLab, cpu_seconds, offer_from, said, sha256,  # noqa: E402
                       write_random)

PLAIN_PORT = 27790
MB = 1 << 20


def plain_run(lab, plain, src, rx):
    out = os.path.join(rx, "plain.bin")
    recv = lab.run(2, [plain, "recv", str(PLAIN_PORT), out], stdout=subprocess.PIPE, text=True)
    try:
        if recv.stdout.readline().strip() != "listening":
            raise RuntimeError("plain_copy did not listen")
        send = lab.run(1, [plain, "send", lab.addr(2), str(PLAIN_PORT), src],
                       stdout=subprocess.PIPE, text=True)
        _, _, send_use = os.wait4(send.pid, 0)
        send.returncode = 0
        send_out = send.stdout.read()
        recv_text = recv.stdout.read()
        _, status, recv_use = os.wait4(recv.pid, 0)
        recv.returncode = status
        words = recv_text.split()
        if len(words) != 4 or status != 0:
            raise RuntimeError("plain_copy failed: %r %r" % (recv_text, send_out))
        return {"seconds": float(words[3]), "sender_cpu": send_use.ru_utime + send_use.ru_stime,
                "receiver_cpu": recv_use.ru_utime + recv_use.ru_stime, "path": out}
    finally:
        for p in (recv,):
            if p.returncode is None and p.poll() is None:
                p.kill()
                p.wait(5)


def mervok_run(lab, cli, sender, receiver, src, rx, size, timeout):
    name = os.path.basename(src)
    target = os.path.join(rx, name)
    part = target + ".part"
    cpu = [cpu_seconds(sender.proc.pid), cpu_seconds(receiver.proc.pid)]
    started = time.monotonic()
    offer_from(sender, "/file %s bob" % src)
    first = last = None
    deadline = started + timeout
    while time.monotonic() < deadline:
        now = time.monotonic()
        if first is None and (os.path.exists(part) or os.path.exists(target)):
            first = now
        if os.path.exists(target) and not os.path.exists(part) and \
                os.path.getsize(target) == size:
            last = now
            break
        time.sleep(0.005)
    if last is None:
        raise RuntimeError("%s: the file did not arrive in %d s\n%s\n%s" % (
            cli, timeout, "\n".join(sender.lines[-5:] + sender.errors[-5:]),
            "\n".join(receiver.lines[-5:] + receiver.errors[-5:])))
    # The sender's part ends with the receiver's result.
    said(sender, lambda l: l == "Sent %s to bob" % name, 30)
    return {"seconds": last - first, "whole": time.monotonic() - started,
            "sender_cpu": cpu_seconds(sender.proc.pid) - cpu[0],
            "receiver_cpu": cpu_seconds(receiver.proc.pid) - cpu[1], "path": target}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--plain", required=True)
    ap.add_argument("--size-mb", type=int, default=1024)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--timeout", type=int, default=300)
    ap.add_argument("clis", nargs="+", metavar="LABEL=PATH")
    args = ap.parse_args()
    if os.geteuid() != 0:
        sys.exit("the benchmark needs root for network namespaces")
    clis = [c.split("=", 1) for c in args.clis]
    size = args.size_mb * MB
    gb = size / (1 << 30)
    lab = FilesLab("mvflbench", 2)
    results = {"plain": []}
    try:
        room = args.size_mb + 64
        src_dir = lab.tmpfs(os.path.join(lab.dir, "src"), room)
        rx = lab.tmpfs(os.path.join(lab.dir, "rx"), room)
        src = os.path.join(src_dir, "big.bin")
        print("writing %d MB of random bytes..." % args.size_mb, flush=True)
        digest = write_random(src, size)
        for label, cli in clis:
            results[label] = []
            sender = lab.peer(1, cli, "ann")
            receiver = lab.peer(2, cli, "bob", args=["--accept-files", rx])
            try:
                for run in range(1, args.runs + 1):
                    got = plain_run(lab, args.plain, src, rx)
                    os.unlink(got["path"])
                    results["plain"].append(got)
                    got = mervok_run(lab, cli, sender, receiver, src, rx, size, args.timeout)
                    if sha256(got["path"]) != digest:
                        raise RuntimeError("%s: the received file differs" % label)
                    os.unlink(got["path"])
                    got["ratio"] = results["plain"][-1]["seconds"] / got["seconds"]
                    results[label].append(got)
                    p, m = results["plain"][-1], got
                    print("run %d  plain %7.1f MB/s  %-12s %7.1f MB/s (%5.1f%%)  whole %.1f s" % (
                        run, size / MB / p["seconds"], label, size / MB / m["seconds"],
                        100 * p["seconds"] / m["seconds"], m["whole"]), flush=True)
            finally:
                for name in ("ann", "bob"):
                    lab.peers.pop(name).quit()
    finally:
        lab.close()

    def med(rows, key):
        return statistics.median(r[key] for r in rows)
    plain = results["plain"]
    # The ratio: the median of each run's against the plain copy just before it.
    print("\n%d MB, median of %d runs" % (args.size_mb, args.runs))
    print("%-14s %9s %7s %18s %18s" % ("", "MB/s", "ratio", "sender CPU s/GB",
                                       "receiver CPU s/GB"))
    print("%-14s %9.1f %7s %18.2f %18.2f" % ("plain TCP", size / MB / med(plain, "seconds"), "",
                                             med(plain, "sender_cpu") / gb,
                                             med(plain, "receiver_cpu") / gb))
    for label, _ in clis:
        rows = results[label]
        print("%-14s %9.1f %6.1f%% %18.2f %18.2f" % (
            label, size / MB / med(rows, "seconds"),
            100 * med(rows, "ratio"), med(rows, "sender_cpu") / gb,
            med(rows, "receiver_cpu") / gb))
    return 0


if __name__ == "__main__":
    sys.exit(main())
