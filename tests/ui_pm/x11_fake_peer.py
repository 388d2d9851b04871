#!/usr/bin/env python3
"""A stand-in peer for window tests: answers every query with an identity
and prints each message datagram it receives as one line of hex.

x11_fake_peer.py NAME [PORT]. Ends by itself after a minute or a few
hundred datagrams, whichever comes first."""
import socket
import sys
import time

NAME = sys.argv[1].encode()
PORT = int(sys.argv[2]) if len(sys.argv) > 2 else 27777
IDENTITY = b"SendUserId\n" + NAME + b"\nFake OS 1.0\n0\n \nMervok v2.3\0"

s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", PORT))
print("ready", flush=True)
deadline = time.monotonic() + 60
for _ in range(300):
    left = deadline - time.monotonic()
    if left <= 0:
        break
    s.settimeout(left)
    try:
        data, sender = s.recvfrom(2048)
    except socket.timeout:
        break
    if data.startswith(b"QueryUserId"):
        s.sendto(IDENTITY, sender)
    elif data.startswith(b"SendUserMsg") or data.startswith(b"SendUserToMsg"):
        print(data.hex(), flush=True)
