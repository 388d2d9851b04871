"""A private LAN of network namespaces for end-to-end tests, and mervok-cli
peers running in it. Needs root and iproute2. Nothing touches the machine's
own links: every host sits on one bridge inside a namespace of its own."""
import os
import queue
import signal
import subprocess
import threading
import time


def sh(*args, check=True):
    return subprocess.run(list(args), check=check, capture_output=True, text=True)


class Lab:
    """Hosts NAME-1..NAME-N at 10.78.1.i/16 on a bridge in NAME-sw."""

    def __init__(self, name, count):
        self.name = name
        self.count = count
        self.down()
        sw = name + "-sw"
        sh("ip", "netns", "add", sw)
        sh("ip", "-n", sw, "link", "set", "lo", "up")
        sh("ip", "-n", sw, "link", "add", "br0", "type", "bridge")
        sh("ip", "-n", sw, "link", "set", "br0", "up")
        for i in range(1, count + 1):
            h = self.host(i)
            sh("ip", "netns", "add", h)
            sh("ip", "-n", h, "link", "set", "lo", "up")
            sh("ip", "-n", h, "link", "add", "eth0", "type", "veth", "peer", "name", "p%d" % i,
               "netns", sw)
            sh("ip", "-n", sw, "link", "set", "p%d" % i, "master", "br0")
            sh("ip", "-n", sw, "link", "set", "p%d" % i, "up")
            sh("ip", "-n", h, "addr", "add", self.addr(i) + "/16", "brd", "10.78.255.255",
               "dev", "eth0")
            sh("ip", "-n", h, "link", "set", "eth0", "up")

    def host(self, i):
        return "%s-%d" % (self.name, i)

    def firewall(self, i, on=True):
        firewall(self.host(i), on)

    @staticmethod
    def addr(i):
        return "10.78.1.%d" % i

    def down(self):
        names = sh("ip", "netns", "list", check=False).stdout.split("\n")
        for line in names:
            ns = line.split(" ")[0]
            if ns == self.name + "-sw" or (ns.startswith(self.name + "-") and
                                           ns[len(self.name) + 1:].isdigit()):
                pids = sh("ip", "netns", "pids", ns, check=False).stdout.split()
                for pid in pids:
                    try:
                        os.kill(int(pid), signal.SIGKILL)
                    except (ProcessLookupError, ValueError):
                        pass
                sh("ip", "netns", "del", ns, check=False)

    def run(self, i, args, **kw):
        return subprocess.Popen(["ip", "netns", "exec", self.host(i)] + args, **kw)


def firewall(ns, on=True):
    """Drops everything that arrives in namespace NS (on), or no longer."""
    if on:
        subprocess.run(["ip", "netns", "exec", ns, "nft", "-f", "-"], check=True, text=True,
                       input="table inet mvfw {\n chain input {\n"
                             "  type filter hook input priority 0; policy drop;\n }\n}\n")
    else:
        subprocess.run(["ip", "netns", "exec", ns, "nft", "delete", "table", "inet", "mvfw"],
                       check=False, capture_output=True)


def remove_lab(name):
    """Tears down what is left of the lab NAME (a crash skips its cleanup),
    without making a new one."""
    leftover = Lab.__new__(Lab)
    leftover.name = name
    leftover.down()


SEALED_MARK = "\u25A3"
UNVERIFIED_MARK = "\u26A0"


def unmarked(line):
    """LINE without the mark before its sender."""
    for mark in (SEALED_MARK, UNVERIFIED_MARK):
        line = line.replace(mark + "(", "(", 1)
    return line


class Peer:
    """A mervok-cli in one host of the lab, fed line by line. LAB may be any
    object whose run(host, args, **kw) starts a process (see LocalHost)."""

    def __init__(self, lab, host, cli, ini_path, extra=(), env=None):
        self.host = host
        self.proc = lab.run(host, [cli, "-f", ini_path] + list(extra), stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        # One queue for both streams, so that a wait blocks on new lines.
        self.arrived = queue.Queue()
        # Lines as shown, and the same without the marks of how a line
        # travelled (sealed, or sealed from a key not accepted): most checks
        # are about the words.
        self.shown = []
        self.lines = []
        self.errors = []
        self.raw = []  # stdout as received, bytes, for checks of what reached the terminal
        self.pumps = [threading.Thread(target=self._pump, args=(stream, name), daemon=True)
                      for stream, name in ((self.proc.stdout, "out"), (self.proc.stderr, "err"))]
        for t in self.pumps:
            t.start()

    def _pump(self, stream, name):
        for raw in iter(stream.readline, b""):
            self.arrived.put((name, raw))
        self.arrived.put((name, None))

    def say(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()

    def _take(self, item):
        name, raw = item
        if raw is None:
            return
        if name == "out":
            self.raw.append(raw)
            line = raw.decode("utf-8", "replace").rstrip("\n")
            self.shown.append(line)
            self.lines.append(unmarked(line))
        else:
            self.errors.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def _collect(self, timeout=0):
        """Takes what has arrived; with TIMEOUT, first waits that long for a line."""
        try:
            if timeout > 0:
                self._take(self.arrived.get(timeout=timeout))
            while True:
                self._take(self.arrived.get_nowait())
        except queue.Empty:
            pass

    def wait_for(self, predicate, timeout=10, stream="out"):
        """Waits until a line (stdout or stderr) satisfies PREDICATE."""
        deadline = time.monotonic() + timeout
        seen = self.lines if stream == "out" else self.errors
        start = 0
        while True:
            self._collect()
            for line in seen[start:]:
                if predicate(line):
                    return line
            start = len(seen)
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self._collect(left)

    def users(self, timeout=5):
        """The /users listing as rows: [name] for a separator, else
        [name, address, port, status]. Message lines carry no tabs.
        Offline peers follow the last separator, so the listing is asked
        for twice: it ends where the second one begins."""
        self._collect()
        mark = len(self.lines)
        self.say("/users")
        self.say("/users")
        online = "--- Online ---"
        found = self.wait_for(
            lambda l: l == online and self.lines[mark:].count(online) >= 2, timeout)
        if found is None:
            return None
        window = self.lines[mark:]
        first = window.index(online)
        second = window.index(online, first + 1)
        return [line.split("\t") for line in window[first:second]
                if line.startswith("--- ") or "\t" in line]

    def quit(self, timeout=10):
        try:
            self.say("/quit")
        except BrokenPipeError:
            pass
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return None
        finally:
            self._close()

    def kill(self):
        self.proc.kill()
        self.proc.wait(5)
        self._close()

    def _close(self):
        # The process has ended: its last lines are still taken.
        for t in self.pumps:
            t.join(5)
        self._collect()
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except (OSError, ValueError):
                pass


class LocalHost:
    """Runs peers in the machine's own network namespace: only for peers
    whose Hosts are loopback addresses."""

    @staticmethod
    def run(_host, args, **kw):
        return subprocess.Popen(args, **kw)


def until(condition, timeout=10, step=0.05):
    """Polls CONDITION until it holds or TIMEOUT passes; its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)
