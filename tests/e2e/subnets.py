#!/usr/bin/env python3
"""Two subnets of network namespaces joined by a router that forwards no
broadcasts, for labs of peers that must find each other across it. Needs
root, iproute2 and (for the NAT subnet and the firewall) nftables.

    left   10.79.1.0/24  hosts l1..lN, bridge in NAME-lsw
    right  10.79.2.0/24  hosts r1..rN, bridge in NAME-rsw
    router NAME-rt, 10.79.1.254 and 10.79.2.254, forwarding on
    nat    10.79.3.0/24  hosts n1..nM behind NAME-nat, which masquerades
           them as 10.79.1.253 on the left subnet (optional)
    lone   x1..xK: hosts on a network with no router, 10.79.9.0/24, bridge
           in NAME-xsw, that attach() can move onto a subnet (optional)

Every host's default route goes through its router. A host is named by a
short key ("l1", "r2", "n1", "x1"); run(key, args) starts a process in it,
so lab.Peer and old_peer.OldPeer take a Subnets as their LAB. Namespace
names carry the lab's NAME (give it the pid); down() removes them all and
kills what runs in them, and it runs at exit even when a test fails.

Run alone (subnets.py [COUNT]), it builds a lab, checks it and removes it."""
import atexit
import os
import signal
import subprocess
import sys
import threading
import time

PORT = 27777
SIDES = {"l": 1, "r": 2, "n": 3, "x": 9}
ROUTER = "10.79.%d.254"
NAT_OUTSIDE = "10.79.1.253"


def sh(*args, check=True, stdin=None):
    done = subprocess.run(list(args), capture_output=True, text=True, input=stdin)
    if check and done.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(args), done.stderr.strip()))
    return done


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True


class Subnets:
    """COUNT hosts on each of the left and right subnets (RIGHT on the
    right one when given), NAT hosts behind the masquerading router, LONE
    hosts on networks of their own."""

    SUFFIXES = ("lsw", "rsw", "nsw", "xsw", "rt", "nat")

    def __init__(self, name, count=4, nat=0, lone=0, right=None):
        self.name, self.count, self.nat, self.lone = name, count, nat, lone
        self.right = count if right is None else right
        self.down()
        atexit.register(self.down)
        self.attached = {}  # host key -> [(interface, address)] given by attach()
        try:
            self._build()
        except BaseException:
            self.down()
            raise

    # Names and addresses.

    def ns(self, suffix):
        return "%s-%s" % (self.name, suffix)

    def host(self, key):
        """The namespace of host KEY."""
        return self.ns(key)

    def hosts(self, side):
        """The keys of the hosts of SIDE ("l", "r", "n", "x")."""
        n = {"l": self.count, "r": self.right, "n": self.nat, "x": self.lone}[side]
        return ["%s%d" % (side, i) for i in range(1, n + 1)]

    @staticmethod
    def addr(key):
        return "10.79.%d.%d" % (SIDES[key[0]], int(key[1:]))

    @staticmethod
    def broadcast(key):
        return "10.79.%d.255" % SIDES[key[0]]

    @staticmethod
    def router(key):
        """The address of KEY's router, its default route."""
        return ROUTER % SIDES[key[0]]

    # Building and removing.

    def _ip(self, ns, *args):
        return sh("ip", "-n", ns, *args)

    def _switch(self, suffix):
        sw = self.ns(suffix)
        sh("ip", "netns", "add", sw)
        self._ip(sw, "link", "set", "lo", "up")
        self._ip(sw, "link", "add", "br0", "type", "bridge")
        self._ip(sw, "link", "set", "br0", "up")
        return sw

    def _plug(self, ns, ifname, sw, port, address):
        """A link IFNAME of namespace NS on the bridge of SW (its port PORT),
        with ADDRESS/24."""
        self._ip(ns, "link", "add", ifname, "type", "veth", "peer", "name", port, "netns", sw)
        self._ip(sw, "link", "set", port, "master", "br0")
        self._ip(sw, "link", "set", port, "up")
        self._ip(ns, "addr", "add", address + "/24", "brd", "+", "dev", ifname)
        self._ip(ns, "link", "set", ifname, "up")

    def _namespace(self, ns):
        sh("ip", "netns", "add", ns)
        self._ip(ns, "link", "set", "lo", "up")

    def _forwarding(self, ns):
        sh("ip", "netns", "exec", ns, "sysctl", "-qw", "net.ipv4.ip_forward=1")

    def _build(self):
        switches = {"l": self._switch("lsw"), "r": self._switch("rsw")}
        rt = self.ns("rt")
        self._namespace(rt)
        self._plug(rt, "left", switches["l"], "pr", ROUTER % 1)
        self._plug(rt, "right", switches["r"], "pr", ROUTER % 2)
        self._forwarding(rt)
        if self.nat:
            switches["n"] = self._switch("nsw")
            nat = self.ns("nat")
            self._namespace(nat)
            self._plug(nat, "outside", switches["l"], "pn", NAT_OUTSIDE)
            self._plug(nat, "inside", switches["n"], "pr", ROUTER % 3)
            self._ip(nat, "route", "add", "default", "via", ROUTER % 1)
            self._forwarding(nat)
            sh("ip", "netns", "exec", nat, "nft", "-f", "-", stdin=(
                "table ip masq {\n chain post {\n"
                "  type nat hook postrouting priority srcnat; policy accept;\n"
                "  oifname \"outside\" masquerade\n }\n}\n"))
        for side in ("l", "r", "n"):
            for key in self.hosts(side):
                h = self.host(key)
                self._namespace(h)
                self._plug(h, "eth0", switches[side], "p" + key[1:], self.addr(key))
                self._ip(h, "route", "add", "default", "via", self.router(key))
        if self.lone:
            switches["x"] = self._switch("xsw")
        for key in self.hosts("x"):
            h = self.host(key)
            self._namespace(h)
            self._plug(h, "eth0", switches["x"], "p" + key[1:], self.addr(key))

    def _ours(self, ns):
        if not ns.startswith(self.name + "-"):
            return False
        rest = ns[len(self.name) + 1:]
        return rest in self.SUFFIXES or (rest[:1] in SIDES and rest[1:].isdigit())

    def down(self):
        """Kills what runs in the lab and removes its namespaces."""
        names = [line.split(" ")[0] for line in
                 sh("ip", "netns", "list", check=False).stdout.split("\n")]
        for ns in filter(self._ours, names):
            for pid in sh("ip", "netns", "pids", ns, check=False).stdout.split():
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except (ProcessLookupError, ValueError):
                    pass
            sh("ip", "netns", "del", ns, check=False)

    @classmethod
    def sweep(cls, prefix):
        """Removes the labs named PREFIX + a pid whose process has ended (a
        lab killed by a timeout leaves its namespaces behind)."""
        names = sh("ip", "netns", "list", check=False).stdout.split("\n")
        for ns in {line.split(" ")[0].split("-")[0] for line in names}:
            pid = ns[len(prefix):]
            if ns.startswith(prefix) and pid.isdigit() and not alive(int(pid)):
                left = cls.__new__(cls)
                left.name = ns
                left.down()

    # Running things and changing the network.

    def run(self, key, args, **kw):
        return subprocess.Popen(["ip", "netns", "exec", self.host(key)] + args, **kw)

    def exec(self, key, *args, check=True, stdin=None):
        return sh("ip", "netns", "exec", self.host(key), *args, check=check, stdin=stdin)

    def firewall(self, key, on=True):
        """Drops everything that arrives at host KEY (on), or no longer."""
        if on:
            self.exec(key, "nft", "-f", "-", stdin=(
                "table inet mvfw {\n chain input {\n"
                "  type filter hook input priority 0; policy drop;\n }\n}\n"))
        else:
            self.exec(key, "nft", "delete", "table", "inet", "mvfw", check=False)

    def link(self, key, up):
        """Takes host KEY's link to its subnet down, or up again (its
        default route is put back: the kernel drops it with the link)."""
        self._ip(self.host(key), "link", "set", "eth0", "up" if up else "down")
        if up and key[0] != "x":
            self._ip(self.host(key), "route", "replace", "default", "via", self.router(key))

    def attach(self, key, side, index, route=False):
        """Gives host KEY a further link on the bridge of SIDE ("l", "r",
        "n") with the address 10.79.SIDE.INDEX (default route through that
        router with ROUTE); its address."""
        address = "10.79.%d.%d" % (SIDES[side], index)
        links = self.attached.setdefault(key, [])
        ifname = "eth%d" % (len(links) + 1)
        self._plug(self.host(key), ifname, self.ns(side + "sw"), "q%s%d" % (key, len(links)),
                   address)
        if route:
            self._ip(self.host(key), "route", "replace", "default", "via", ROUTER % SIDES[side])
        links.append((ifname, address))
        return address

    def unaddress(self, key, ifname="eth0"):
        """Takes every address off host KEY's link IFNAME (a laptop that
        left that network)."""
        self._ip(self.host(key), "addr", "flush", "dev", ifname)

    # Checks of the lab itself.

    def reaches(self, source, destination, targets, port=PORT + 13, timeout=5):
        """Which of the TARGETS ({name: address}) a datagram from host
        SOURCE reaches at host DESTINATION: {name: the source address it
        saw}. Sends once to each, on PORT, where nothing of a test listens,
        then a last one to DESTINATION's address; waits for that at most
        TIMEOUT seconds."""
        return reaches(self, source, destination, targets, port, timeout)

    def verify(self):
        """Faults of the lab's forwarding, as a list of texts (empty: sound):
        unicasts cross the router both ways, no kind of broadcast does, and
        the NAT subnet reaches the right one as the router's outside address."""
        faults = []
        l1, r1 = self.hosts("l")[0], self.hosts("r")[0]
        for src, dst in ((l1, r1), (r1, l1)):
            targets = {"unicast": self.addr(dst), "own broadcast": self.broadcast(src),
                       "directed broadcast": self.broadcast(dst),
                       "limited broadcast": "255.255.255.255"}
            got = self.reaches(src, dst, targets)
            if got.get("unicast") != self.addr(src):
                faults.append("%s to %s: the unicast got %r" % (src, dst, got.get("unicast")))
            for kind in targets:
                if kind != "unicast" and kind in got:
                    faults.append("%s to %s: the %s crossed" % (src, dst, kind))
        if self.count >= 2:
            l2 = self.hosts("l")[1]
            got = self.reaches(l1, l2, {"own broadcast": self.broadcast(l1)})
            if "own broadcast" not in got:
                faults.append("a broadcast does not reach a host of its own subnet")
        if self.nat:
            n1 = self.hosts("n")[0]
            got = self.reaches(n1, r1, {"unicast": self.addr(r1)})
            if got.get("unicast") != NAT_OUTSIDE:
                faults.append("from behind the NAT the right subnet saw %r" % got.get("unicast"))
        return faults

    def verify_switches(self):
        """Faults of firewall() and link() on the first left host, as texts."""
        faults = []
        l1, r1 = self.hosts("l")[0], self.hosts("r")[0]
        target = {"unicast": self.addr(l1)}
        for switch, off, on in ((self.firewall, True, False), (self.link, False, True)):
            switch(l1, off)
            try:
                if self.reaches(r1, l1, target, timeout=1):
                    faults.append("%s did not stop a unicast" % switch.__name__)
            finally:
                switch(l1, on)
            if not self.reaches(r1, l1, target):
                faults.append("%s undone, a unicast still does not come" % switch.__name__)
        return faults


# Listens on a port, prints "ready", then "got NAME SOURCE" for every
# datagram (its payload is the name) until the one named "end" has come and
# a little after it, or TIMEOUT seconds have passed.
LISTEN = r"""
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("", int(sys.argv[1])))
end = time.monotonic() + float(sys.argv[2])
print("ready", flush=True)
while True:
    left = end - time.monotonic()
    if left <= 0:
        break
    s.settimeout(left)
    try:
        data, (addr, _) = s.recvfrom(2048)
    except socket.timeout:
        break
    print("got", data.decode(), addr, flush=True)
    if data == b"end":
        end = min(end, time.monotonic() + 0.2)
"""

SEND = r"""
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
for arg in sys.argv[2:]:
    name, addr = arg.split("=")
    try:
        s.sendto(name.encode(), (addr, int(sys.argv[1])))
    except OSError:
        pass
"""


def reaches(lab, source, destination, targets, port, timeout):
    listener = lab.run(destination, [sys.executable, "-c", LISTEN, str(port), str(timeout)],
                       stdout=subprocess.PIPE, text=True)
    try:
        if listener.stdout.readline() != "ready\n":
            raise RuntimeError("the listener did not start")
        lab.exec(source, sys.executable, "-c", SEND, str(port),
                 *("%s=%s" % (k.replace(" ", "_"), a) for k, a in targets.items()),
                 "end=" + lab.addr(destination))
        got = {}
        for line in listener.stdout:
            words = line.split()
            if len(words) == 3 and words[0] == "got":
                got[words[1].replace("_", " ")] = words[2]
        got.pop("end", None)
        return got
    finally:
        if listener.poll() is None:
            listener.kill()
        listener.wait(5)
        listener.stdout.close()


# Reads every frame entering the links whose names begin with one of the
# given prefixes (the ports of a bridge, or a router's legs; each datagram
# crosses such a link once) and prints the UDP ones of the chat port as
# "udp LINK SRC SPORT DST DPORT HEX". Sends nothing; ends by itself.
CAPTURE = r"""
import socket, sys, time
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
s.settimeout(0.5)
prefixes = tuple(sys.argv[2].split(","))
print("ready", flush=True)
end = time.monotonic() + float(sys.argv[1])
while time.monotonic() < end:
    try:
        frame, addr = s.recvfrom(65535)
    except socket.timeout:
        continue
    if not addr[0].startswith(prefixes) or addr[2] == socket.PACKET_OUTGOING:
        continue
    if frame[12:14] != b"\x08\x00" or frame[14 + 9] != 17:
        continue
    ip = frame[14:]
    udp = ip[(ip[0] & 15) * 4:]
    sport, dport = int.from_bytes(udp[0:2], "big"), int.from_bytes(udp[2:4], "big")
    if %d not in (sport, dport):
        continue
    print("udp", addr[0], socket.inet_ntoa(ip[12:16]), sport, socket.inet_ntoa(ip[16:20]), dport,
          udp[8:int.from_bytes(udp[4:6], "big")].hex() or "-", flush=True)
""" % PORT


class Packet:
    __slots__ = ("link", "src", "sport", "dst", "dport", "data", "at")

    def __init__(self, words, at):
        self.link, self.src, self.dst = words[1], words[2], words[4]
        self.sport, self.dport = int(words[3]), int(words[5])
        self.data = b"" if words[6] == "-" else bytes.fromhex(words[6])
        self.at = at

    def __repr__(self):
        return "%s:%d>%s:%d %r" % (self.src, self.sport, self.dst, self.dport, self.data[:40])


class Capture:
    """Every chat datagram crossing WHERE while it runs (at most LIFETIME
    seconds): "l", "r", "n" (what the hosts and routers of that subnet put
    on its bridge) or "rt" (what enters the router from either leg).
    self.packets is a list of Packet."""

    def __init__(self, lab, where, lifetime=280):
        ns, prefixes = ((lab.ns("rt"), "left,right") if where == "rt" else
                        (lab.ns(where + "sw"), "p,q"))
        self.proc = subprocess.Popen(
            ["ip", "netns", "exec", ns, sys.executable, "-c", CAPTURE, str(lifetime), prefixes],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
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
            elif len(words) == 7 and words[0] == "udp":
                self.packets.append(Packet(words, time.monotonic()))

    def mark(self):
        return len(self.packets)

    def since(self, mark=0, source=None, destination=None):
        return [p for p in self.packets[mark:]
                if source in (None, p.src) and destination in (None, p.dst)]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(5)
        self.proc.stdout.close()


def main():
    if os.geteuid() != 0:
        sys.exit("the lab needs root for network namespaces")
    prefix = "mvsubchk"
    Subnets.sweep(prefix)
    lab = Subnets(prefix + str(os.getpid()), int(sys.argv[1]) if len(sys.argv) > 1 else 4,
                  nat=1, lone=1)
    try:
        faults = lab.verify() + lab.verify_switches()
        print("\n".join(faults) or "the lab forwards unicasts only, the NAT masquerades, "
              "the firewall and the link switch")
        return 1 if faults else 0
    finally:
        lab.down()


if __name__ == "__main__":
    sys.exit(main())
