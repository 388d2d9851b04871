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


class Peer:
    """A mervok-cli in one host of the lab, fed line by line."""

    def __init__(self, lab, host, cli, ini_path, extra=()):
        self.proc = lab.run(host, [cli, "-f", ini_path] + list(extra), stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out = queue.Queue()
        self.err = queue.Queue()
        self.lines = []
        self.errors = []
        for stream, q in ((self.proc.stdout, self.out), (self.proc.stderr, self.err)):
            threading.Thread(target=self._pump, args=(stream, q), daemon=True).start()

    @staticmethod
    def _pump(stream, q):
        for raw in iter(stream.readline, b""):
            q.put(raw.decode("utf-8", "replace").rstrip("\n"))

    def say(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()

    def _collect(self):
        while not self.out.empty():
            self.lines.append(self.out.get())
        while not self.err.empty():
            self.errors.append(self.err.get())

    def wait_for(self, predicate, timeout=10, stream="out"):
        """Waits until a line (stdout or stderr) satisfies PREDICATE."""
        deadline = time.time() + timeout
        seen = self.lines if stream == "out" else self.errors
        start = 0
        while True:
            self._collect()
            for line in seen[start:]:
                if predicate(line):
                    return line
            start = len(seen)
            if time.time() > deadline:
                return None
            time.sleep(0.05)

    def users(self, timeout=5):
        """The /users listing as rows: [name] for a separator, else
        [name, address, port, status]. Message lines carry no tabs."""
        self._collect()
        mark = len(self.lines)
        self.say("/users")
        deadline = time.time() + timeout
        while time.time() < deadline:
            self._collect()
            if "--- Offline ---" in self.lines[mark:]:
                time.sleep(0.2)  # the rest of the listing follows at once
                self._collect()
                return [line.split("\t") for line in self.lines[mark:]
                        if line.startswith("--- ") or "\t" in line]
            time.sleep(0.05)
        return None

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
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except (OSError, ValueError):
                pass
