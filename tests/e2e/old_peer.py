#!/usr/bin/env python3
"""A peer that speaks only the four datagrams of the first programs: it
answers queries with its identity, prints every datagram it gets as
"got ADDR HEX", and on "send ADDR TEXT" sends a line to all users there.
With --caps it announces "caps=ack" (and an instance id) yet never
acknowledges a line: a peer that broke its word."""
import os
import select
import socket
import sys

name = sys.argv[1].encode()
liar = "--caps" in sys.argv
identity = b"SendUserId\n" + name + b"\nScripted OS\n0\n \nOld peer 1.0"
if liar:
    identity += b"\ninstance=" + os.urandom(16).hex().encode() + b"\ncaps=ack"
identity += b"\0"

s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
s.bind(("", 27777))
print("ready", flush=True)
while True:
    ready, _, _ = select.select([s, sys.stdin], [], [])
    if s in ready:
        data, (addr, port) = s.recvfrom(4096)
        print("got %s %s" % (addr, data.hex()), flush=True)
        if data.startswith(b"QueryUserId"):
            s.sendto(identity, (addr, port))
    if sys.stdin in ready:
        line = sys.stdin.readline()
        if not line:
            break
        words = line.rstrip("\n").split(" ", 2)
        if words[0] == "send":
            s.sendto(b"SendUserMsg\n" + name + b"\n" + words[2].encode() + b"\0", (words[1], 27777))
        elif words[0] == "query":
            s.sendto(b"QueryUserId\0", (words[1], 27777))
