#!/usr/bin/env python3
"""A peer of the first programs for the round benchmark (lab_rounds.py): it
speaks only the four old datagrams and runs its own discovery round.

    old_round_peer.py NAME SELF_ADDR [--interval 30] [--for SECONDS]

Run in a host of a lab. At start and then every --interval seconds it ages
its list (an entry not heard from in the last 3 rounds goes), sends
QueryUserId to the lab's broadcast address, and counts the round. Every
datagram that starts with QueryUserId (a quiet query too: the first programs
classify by prefix) is answered with its identity, to the source; every
identity it gets lists or refreshes its sender. It drops what comes from its
own SELF_ADDR, as the first programs never hear themselves. On its output:
"+NAME" when NAME is listed, "-NAME" when it ages out. It ends when its
input closes or after SECONDS (900).

Its receive buffer is asked for 4 MB, as mervok-cli asks, so that the
benchmark counts what the protocol costs, not how slowly Python reads."""
import os
import select
import socket
import sys
import time

PORT = 27777
BROADCAST = "10.78.255.255"  # the lab's (tests/e2e/lab.py)
QUERY = b"QueryUserId\0"


def main(argv):
    name, me = argv[1].encode(), argv[2]
    interval = float(argv[argv.index("--interval") + 1]) if "--interval" in argv else 30.0
    lifetime = float(argv[argv.index("--for") + 1]) if "--for" in argv else 900.0
    identity = b"SendUserId\n" + name + b"\nScripted OS\n0\n \nOld peer 1.0\0"
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    try:
        s.setsockopt(socket.SOL_SOCKET, 33, 4 << 20)  # SO_RCVBUFFORCE, as root
    except OSError:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    s.bind(("", PORT))
    s.setblocking(False)
    out = sys.stdout
    listed = {}  # name -> the round it was last heard in
    rnd = 0
    start = time.monotonic()
    end = start + lifetime
    next_round = start

    while True:
        now = time.monotonic()
        if now >= end:
            return
        if now >= next_round:
            for who in [w for w, last in listed.items() if last + 3 <= rnd]:
                del listed[who]
                out.write("-%s\n" % who.decode("latin-1"))
            out.flush()
            try:
                s.sendto(QUERY, (BROADCAST, PORT))
            except OSError:
                pass
            rnd += 1
            next_round += interval
        ready, _, _ = select.select([s, 0], [], [], max(0.0, min(next_round, end) - now))
        if 0 in ready and not os.read(0, 4096):
            return
        if s not in ready:
            continue
        changed = False
        while True:
            try:
                data, (addr, port) = s.recvfrom(4096)
            except BlockingIOError:
                break
            if addr == me:
                continue
            if data.startswith(b"QueryUserId"):
                try:
                    s.sendto(identity, (addr, port))
                except OSError:
                    pass
            elif data.startswith(b"SendUserId\n"):
                who = data.split(b"\n", 2)[1].rstrip(b"\0")
                if who not in listed:
                    out.write("+%s\n" % who.decode("latin-1"))
                    changed = True
                # As the programs: the count of rounds sent so far.
                listed[who] = rnd
        if changed:
            out.flush()


if __name__ == "__main__":
    try:
        main(sys.argv)
    except (KeyboardInterrupt, BrokenPipeError):
        pass
