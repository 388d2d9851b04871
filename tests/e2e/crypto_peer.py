#!/usr/bin/env python3
"""An encrypted peer written from the wire form alone (PyNaCl), and a
capture of every datagram on a lab's bridge: the independent side of the
encryption labs.

The functions build and check what the programs send: signed identities
(the "key=", "eph=", "seq=" and last "sig=" lines, signed over
"MervokIdentity1\\n" and the text up to the line feed before "sig="), and
MervokBox datagrams ("MervokBox\\n", version 1, the sender's ephemeral key,
the first 8 bytes of its long-term key, the first 8 bytes of the recipient's
ephemeral key, a nonce of an 8-byte big-endian counter and 16 random bytes,
then crypto_secretbox under
k = BLAKE2b-256("MervokBox1" | X25519 | the two (ephemeral, long-term) pairs,
the smaller first)).

Run in a host of a lab (crypto_peer.py NAME_HEX SEED_HEX [--instance HEX]
[--self ADDR] [--for SECONDS] [--no-ack] [--mute] [--eph SECRET_HEX]), it
answers queries with its signed identity (--mute: it does not), takes the
signed identities of others, opens the boxes sealed to it (acknowledging a
sealed MervokMsg with a sealed MervokAck, unless --no-ack) and prints
"got ADDR HEX" for every datagram, "id ADDR STATE" for every identity
(verified, unsigned, bad), "open ADDR RESULT HEX" for every box (the inner
text when opened). On its input: "raw ADDR HEX" sends bytes, "seal ADDR
HEX [BIT [COUNTER]]" seals an inner text to the peer at ADDR (bit BIT of the
datagram flipped, the nonce's counter COUNTER), "announce ADDR" sends its
identity unasked, "rotate" makes a new ephemeral pair (the old one keeps
opening). Its first pair is --eph's secret when given.

Imported, CryptoPeer starts and drives it, Capture reads the bridge, and
Injector writes into it with any source address."""
import base64
import os
import select
import socket
import subprocess
import sys
import threading
import time

import nacl.bindings as nb
from nacl.encoding import RawEncoder
from nacl.exceptions import BadSignatureError, CryptoError
from nacl.hash import blake2b
from nacl.public import PrivateKey
from nacl.signing import SigningKey, VerifyKey

PORT = 27777
BOX = b"MervokBox\n"
ID_LABEL = b"MervokIdentity1\n"
BOX_LABEL = b"MervokBox1"
VERSION = 1
# Where the fields of a body (what follows "MervokBox\n") begin.
AT_EPH, AT_SENDER, AT_RECIPIENT, AT_NONCE, AT_BOX = 1, 33, 41, 49, 73
OVERHEAD = AT_BOX + 16
MAX_INNER = 1024 - len(BOX) - OVERHEAD - 1  # 924


def b64e(raw):
    return base64.urlsafe_b64encode(raw).rstrip(b"=")


def b64d(text, n):
    """The N bytes TEXT holds, or None (another length, padding, a bad
    character, a form that does not encode back to itself)."""
    if b"=" in text:
        return None
    try:
        raw = base64.urlsafe_b64decode(text + b"=" * (-len(text) % 4))
    except (ValueError, TypeError):
        return None
    return raw if len(raw) == n and b64e(raw) == text else None


def instance_of(public_key):
    """An instance id made from a long-term key: BLAKE2b-128, hex."""
    return blake2b(public_key, digest_size=16, encoder=RawEncoder).hex()


def key_file_check(seed):
    return b64e(blake2b(seed, digest_size=32, encoder=RawEncoder)[:8])


def parse_key_file(data):
    """The seed of a key file's bytes, or None when not in its form."""
    lines = data.replace(b"\r\n", b"\n").split(b"\n")
    if len(lines) != 4 or lines[0] != b"MervokKey 1" or lines[3] != b"" \
            or not lines[1].startswith(b"seed=") or not lines[2].startswith(b"check="):
        return None
    seed = b64d(lines[1][5:], 32)
    if seed is None or lines[2][6:] != key_file_check(seed):
        return None
    return seed


def signed_identity(text, signing_key, eph_public, seq):
    """TEXT (an identity up to its last extension line) with the signed
    lines after it and the NUL."""
    text += b"\nkey=" + b64e(bytes(signing_key.verify_key)) + b"\neph=" + b64e(eph_public)
    text += b"\nseq=%d" % seq
    return text + b"\nsig=" + b64e(signing_key.sign(ID_LABEL + text).signature) + b"\0"


def parse_identity(datagram):
    """An identity's fields and extensions: {"name", "status", "info", "ext":
    {key: value}, "state"}, STATE "verified" (key, eph, seq and a last sig
    line that checks), "unsigned" (no key) or "bad". None for no identity."""
    text = datagram.split(b"\0", 1)[0]
    if not text.startswith(b"SendUserId\n"):
        return None
    lines = text.split(b"\n")
    if len(lines) < 6:
        return None
    ext = {}
    for line in lines[6:]:
        k, eq, v = line.partition(b"=")
        if eq:
            ext[k.decode("latin-1")] = v
    out = {"name": lines[1], "status": lines[3], "info": lines[4], "client": lines[5],
           "ext": ext, "state": "unsigned"}
    if "key" not in ext:
        return out
    out["state"] = "bad"
    at = text.rfind(b"\nsig=")
    key = b64d(ext["key"], 32)
    eph = b64d(ext.get("eph", b""), 32)
    seq = ext.get("seq", b"")
    if at < 0 or b"\n" in text[at + 1:] or key is None or eph is None or not seq.isdigit():
        return out
    sig = b64d(text[at + 5:], 64)
    if sig is None:
        return out
    try:
        VerifyKey(key).verify(ID_LABEL + text[:at], sig)
    except BadSignatureError:
        return out
    out.update(state="verified", key=key, eph=eph, seq=int(seq))
    return out


def box_key(own_secret, own_eph, own_key, peer_eph, peer_key):
    """k of a box between the pair (OWN_EPH, OWN_KEY), whose X25519 secret is
    OWN_SECRET, and (PEER_EPH, PEER_KEY)."""
    product = nb.crypto_scalarmult(own_secret, peer_eph)
    first, second = sorted([own_eph + own_key, peer_eph + peer_key])
    return blake2b(BOX_LABEL + product + first + second, digest_size=32, encoder=RawEncoder)


def seal(k, own_eph, own_key, peer_eph, counter, inner):
    """A whole MervokBox datagram, NUL included."""
    nonce = counter.to_bytes(8, "big") + os.urandom(16)
    return (BOX + bytes([VERSION]) + own_eph + own_key[:8] + peer_eph[:8] + nonce +
            nb.crypto_secretbox(inner, nonce, k) + b"\0")


class Box:
    """The fields of a MervokBox: eph (the sender's ephemeral key), sender
    (the first 8 bytes of its long-term key), recipient (of the recipient's
    ephemeral key), counter, nonce, sealed."""

    def __init__(self, body):
        self.eph = body[AT_EPH:AT_SENDER]
        self.sender = body[AT_SENDER:AT_RECIPIENT]
        self.recipient = body[AT_RECIPIENT:AT_NONCE]
        self.nonce = body[AT_NONCE:AT_BOX]
        self.counter = int.from_bytes(self.nonce[:8], "big")
        self.sealed = body[AT_BOX:]


def split_box(datagram):
    """The Box of a MervokBox datagram, or None. A box sent directly ends
    with its NUL."""
    if not datagram.startswith(BOX):
        return None
    body = datagram[len(BOX):]
    if body.endswith(b"\0"):
        body = body[:-1]
    if len(body) < OVERHEAD or body[0] != VERSION:
        return None
    return Box(body)


def open_box(datagram, k):
    """The inner text, or None when K does not open it."""
    box = split_box(datagram)
    if box is None:
        return None
    try:
        return nb.crypto_secretbox_open(box.sealed, box.nonce, k)
    except CryptoError:
        return None


class Pair:
    """An ephemeral X25519 pair and its counter."""

    def __init__(self, secret=None):
        self.secret = bytes(PrivateKey(secret) if secret else PrivateKey.generate())
        self.public = nb.crypto_scalarmult_base(self.secret)
        self.counter = 0


def serve(argv):
    name, seed = bytes.fromhex(argv[1]), bytes.fromhex(argv[2])
    opt = lambda flag, default: argv[argv.index(flag) + 1] if flag in argv else default  # noqa
    signing = SigningKey(seed)
    key = bytes(signing.verify_key)
    instance = opt("--instance", instance_of(key)).encode()
    me = opt("--self", None)
    lifetime = float(opt("--for", "600"))
    acks = "--no-ack" not in argv
    mute = "--mute" in argv  # answers no query: says only what it is told
    # The current pair first; the earlier ones keep opening.
    pairs = [Pair(bytes.fromhex(opt("--eph", "")) or None)]
    peers = {}  # address -> (key, eph) of its last verified identity
    seen = set()  # (sender eph, counter) opened
    last_seq = [0]

    def identity():
        last_seq[0] = max(last_seq[0] + 1, int(time.time() * 1000))
        text = (b"SendUserId\n" + name + b"\nScripted OS\n0\n \nCrypto peer 1.0\ninstance=" +
                instance + b"\ncaps=ack,utf8,box")
        return signed_identity(text, signing, pairs[0].public, last_seq[0])

    def sealed_to(addr, inner):
        peer_key, peer_eph = peers[addr]
        own = pairs[0]
        own.counter += 1
        return seal(box_key(own.secret, own.public, key, peer_eph, peer_key), own.public, key,
                    peer_eph, own.counter, inner)

    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.bind(("", PORT))
    print("ready %s %s" % (b64e(key).decode(), b64e(pairs[0].public).decode()), flush=True)
    end = time.monotonic() + lifetime
    pending = b""
    while True:
        left = end - time.monotonic()
        if left <= 0:
            return
        ready, _, _ = select.select([s, 0], [], [], left)
        if s in ready:
            data, (addr, port) = s.recvfrom(4096)
            if addr == me:
                continue
            print("got %s %s" % (addr, data.hex()), flush=True)
            if data.startswith(b"QueryUserId") and not mute:
                s.sendto(identity(), (addr, port))
            got = parse_identity(data)
            if got is not None:
                print("id %s %s" % (addr, got["state"]), flush=True)
                if got["state"] == "verified":
                    peers[addr] = (got["key"], got["eph"])
            box = split_box(data)
            if data.startswith(BOX):
                result, inner = "malformed", b""
                if box is not None:
                    result = "unknown"
                    own = next((p for p in pairs if p.public[:8] == box.recipient), None)
                    owner = next((k for k, e in peers.values()
                                  if e == box.eph and k[:8] == box.sender), None)
                    if own and owner:
                        inner = open_box(data, box_key(own.secret, own.public, key, box.eph,
                                                       owner))
                        result = "tampered" if inner is None else "opened"
                        if inner is not None and (box.eph, box.counter) in seen:
                            result = "replayed"
                        seen.add((box.eph, box.counter))
                print("open %s %s %s" % (addr, result, (inner or b"").hex()), flush=True)
                if result == "opened" and acks and inner.startswith(b"MervokMsg\n") and \
                        addr in peers:
                    s.sendto(sealed_to(addr, b"MervokAck\n" + inner[10:26]), (addr, port))
        if 0 in ready:
            chunk = os.read(0, 65536)
            if not chunk:
                return
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                words = line.decode().split(" ")
                if words[0] == "raw" and len(words) == 3:
                    s.sendto(bytes.fromhex(words[2]), (words[1], PORT))
                elif words[0] == "seal" and len(words) in (3, 4, 5) and words[1] in peers:
                    # A bit of the datagram flipped, a counter of the test's choice.
                    bit = int(words[3]) if len(words) > 3 else -1
                    if len(words) > 4:
                        pairs[0].counter = int(words[4]) - 1
                    d = bytearray(sealed_to(words[1], bytes.fromhex(words[2])))
                    if bit >= 0:
                        d[bit // 8] ^= 0x80 >> (bit % 8)
                    s.sendto(bytes(d), (words[1], PORT))
                elif words[0] == "announce" and len(words) == 2:
                    s.sendto(identity(), (words[1], PORT))
                elif words == ["rotate"]:
                    pairs.insert(0, Pair())
                print("done %s" % words[0], flush=True)


class CryptoPeer:
    """The encrypted peer in HOST of LAB, named NAME (bytes), with the
    long-term key of SEED (random by default) and INSTANCE (by default the
    one its key makes)."""

    def __init__(self, lab, host, name, seed=None, instance=None, acks=True, mute=False,
                 lifetime=600):
        self.addr, self.name = lab.addr(host), name
        self.seed = seed or os.urandom(32)
        self.signing = SigningKey(self.seed)
        self.key = bytes(self.signing.verify_key)
        # The first ephemeral pair is the test's too: it shows what that secret opens.
        self.first_eph = Pair()
        args = [sys.executable, os.path.abspath(__file__), name.hex(), self.seed.hex(),
                "--for", str(lifetime), "--self", self.addr, "--eph", self.first_eph.secret.hex()]
        if instance:
            args += ["--instance", instance]
        if not acks:
            args.append("--no-ack")
        if mute:
            args.append("--mute")
        self.proc = lab.run(host, args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
        self.ready = threading.Event()
        self.log = []  # (source, datagram)
        self.ids = []  # (source, state)
        self.opened = []  # (source, result, inner)
        self.done = 0
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        if not self.ready.wait(10):
            err = self.proc.stderr.read1(4096) if self.proc.poll() is not None else b""
            self.stop()
            raise RuntimeError("the encrypted peer did not start: %r" % err)

    def _read(self):
        for raw in iter(self.proc.stdout.readline, b""):
            words = raw.decode().split()
            if words[:1] == ["ready"]:
                self.eph = b64d(words[2].encode(), 32)
                self.ready.set()
            elif len(words) == 3 and words[0] == "got":
                self.log.append((words[1], bytes.fromhex(words[2])))
            elif len(words) == 3 and words[0] == "id":
                self.ids.append((words[1], words[2]))
            elif len(words) >= 3 and words[0] == "open":
                self.opened.append((words[1], words[2],
                                    bytes.fromhex(words[3]) if len(words) > 3 else b""))
            elif words[:1] == ["done"]:
                self.done += 1

    def _command(self, line):
        before = self.done
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()
        if not wait(lambda: self.done > before, 5):
            raise RuntimeError("the encrypted peer did not take %r" % line)

    def raw(self, addr, data):
        self._command("raw %s %s" % (addr, data.hex()))

    def seal(self, addr, inner, flip=-1, counter=None):
        """INNER sealed to the peer at ADDR; FLIP: a bit of the datagram
        flipped; COUNTER: the nonce's counter (later ones count on from it)."""
        extra = " %d" % flip + ("" if counter is None else " %d" % counter)
        self._command("seal %s %s%s" % (addr, inner.hex(), extra))

    def announce(self, addr):
        self._command("announce %s" % addr)

    def rotate(self):
        self._command("rotate")

    def query(self, addr):
        self.raw(addr, b"QueryUserId\0")

    def got(self, source=None, since=0):
        return [d for s, d in self.log[since:] if source in (None, s)]

    def identities(self, source, since=0):
        """The parsed identities from SOURCE since the mark SINCE."""
        return [i for i in (parse_identity(d) for d in self.got(source, since)) if i]

    def knows(self, addr):
        """True once an identity from ADDR checked."""
        return (addr, "verified") in self.ids

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(5)
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except OSError:
                pass


def wait(condition, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


# Reads every frame entering a port of the bridge (each datagram a host
# sends enters its own port once) and prints the UDP ones of the chat port
# as "udp SRC DST HEX". Sends nothing; ends by itself.
CAPTURE = r"""
import socket, sys, time
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
s.settimeout(0.5)
print("ready", flush=True)
end = time.monotonic() + float(sys.argv[1])
while time.monotonic() < end:
    try:
        frame, addr = s.recvfrom(65535)
    except socket.timeout:
        continue
    if not addr[0].startswith("p") or addr[2] == socket.PACKET_OUTGOING:
        continue
    if frame[12:14] != b"\x08\x00" or frame[14 + 9] != 17:
        continue
    ip = frame[14:]
    udp = ip[(ip[0] & 15) * 4:]
    if %d not in (int.from_bytes(udp[0:2], "big"), int.from_bytes(udp[2:4], "big")):
        continue
    print("udp", socket.inet_ntoa(ip[12:16]), socket.inet_ntoa(ip[16:20]),
          udp[8:int.from_bytes(udp[4:6], "big")].hex(), flush=True)
""" % PORT


class Capture:
    """Every chat datagram on the bridge of LAB while it runs (at most
    LIFETIME seconds): self.packets [(source, destination, payload)]."""

    def __init__(self, lab, lifetime=280):
        self.proc = subprocess.Popen(
            ["ip", "netns", "exec", lab.name + "-sw", sys.executable, "-c", CAPTURE,
             str(lifetime)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.packets = []
        self.ready = threading.Event()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        if not self.ready.wait(10):
            self.stop()
            raise RuntimeError("the capture did not start")

    def _read(self):
        for raw in iter(self.proc.stdout.readline, b""):
            words = raw.decode().split()
            if words == ["ready"]:
                self.ready.set()
            elif len(words) in (3, 4) and words[0] == "udp":
                self.packets.append((words[1], words[2],
                                     bytes.fromhex(words[3]) if len(words) == 4 else b""))

    def mark(self):
        return len(self.packets)

    def since(self, mark=0, source=None, destination=None):
        return [(s, d, p) for s, d, p in self.packets[mark:]
                if source in (None, s) and destination in (None, d)]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(5)
        self.proc.stdout.close()


# Sends what it is told on its input ("SRC DST MAC HEX": a UDP datagram
# from SRC:27777 to DST:27777, to the link address MAC) into the bridge, as
# a host on the LAN that writes any source address would. Its own link
# address is none of the hosts', so the bridge's table stays right.
INJECT = r"""
import socket, struct, sys
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind(("br0", 0))
def checksum(h):
    total = sum(struct.unpack("!%%dH" %% (len(h) // 2), h))
    while total >> 16:
        total = (total & 0xffff) + (total >> 16)
    return ~total & 0xffff
print("ready", flush=True)
for line in sys.stdin:
    src, dst, mac, data = line.split()
    data = bytes.fromhex(data)
    udp = struct.pack("!HHHH", %d, %d, 8 + len(data), 0) + data
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0x4000, 64, 17, 0,
                     socket.inet_aton(src), socket.inet_aton(dst))
    ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
    s.send(bytes.fromhex(mac.replace(":", "")) + bytes.fromhex("020000000099") + b"\x08\x00" +
           ip + udp)
    print("sent", flush=True)
""" % (PORT, PORT)


class Injector:
    """Datagrams into the bridge of LAB with any source address."""

    def __init__(self, lab):
        self.lab = lab
        self.proc = subprocess.Popen(
            ["ip", "netns", "exec", lab.name + "-sw", sys.executable, "-c", INJECT],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if self.proc.stdout.readline() != b"ready\n":
            self.stop()
            raise RuntimeError("the injector did not start")
        self.macs = {}

    def mac(self, host):
        if host not in self.macs:
            out = subprocess.run(["ip", "-n", self.lab.host(host), "-o", "link", "show", "eth0"],
                                 capture_output=True, text=True, check=True).stdout
            self.macs[host] = out.split("link/ether ")[1].split()[0]
        return self.macs[host]

    def send(self, source, host, data):
        """DATA from the address SOURCE to lab host HOST."""
        self.proc.stdin.write(("%s %s %s %s\n" % (source, self.lab.addr(host), self.mac(host),
                                                  data.hex())).encode())
        self.proc.stdin.flush()
        if self.proc.stdout.readline() != b"sent\n":
            raise RuntimeError("the injector stopped")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(5)
        self.proc.stdin.close()
        self.proc.stdout.close()


if __name__ == "__main__":
    serve(sys.argv)
