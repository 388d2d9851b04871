"""A lab for files between peers: N hosts on one bridge (lab.Lab), each with
a mervok-cli (Encryption on, Hosts = the lab's addresses, never empty) and
a folder of its own, small tmpfs mounts for a receiver whose disk should
fill, and the link of a host taken down and up for a cut.

Everything is named with the pid of the process that made it, and what a
killed run left behind (namespaces, mounts, folders) is removed by the
next one (sweep)."""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lab import Lab, Peer, remove_lab, sh, until  # noqa: E402

PORT = 27777
CHUNK = 1 << 20


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def mounts_below(path):
    """The mount points at or below PATH, deepest first."""
    path = os.path.realpath(path)
    found = []
    with open("/proc/self/mounts") as f:
        for line in f:
            point = line.split()[1].replace("\\040", " ")
            if point == path or point.startswith(path + "/"):
                found.append(point)
    return sorted(found, key=len, reverse=True)


def unmount_all(path):
    for point in mounts_below(path):
        subprocess.run(["umount", "-l", point], capture_output=True)


def sweep(prefix):
    """Removes the labs, mounts and folders named PREFIX + a pid whose
    process has ended."""
    names = sh("ip", "netns", "list", check=False).stdout.split("\n")
    for ns in {line.split(" ")[0].split("-")[0] for line in names}:
        pid = ns[len(prefix):]
        if ns.startswith(prefix) and pid.isdigit() and not alive(int(pid)):
            remove_lab(ns)
    base = tempfile.gettempdir()
    for entry in os.listdir(base):
        pid = entry[len(prefix):]
        if entry.startswith(prefix) and pid.isdigit() and not alive(int(pid)):
            path = os.path.join(base, entry)
            unmount_all(path)
            shutil.rmtree(path, ignore_errors=True)


def ini_text(name, hosts, extra=""):
    """A peer's settings: encrypted where the other side can, the lab's
    hosts only (no broadcast), no periodic rounds."""
    text = "[Main]\r\nUserName=%s\r\n[Network]\r\nIntervalBroadcast=0\r\nHosts=%d\r\n" % (
        name, len(hosts))
    text += "".join("Host%d=%s\r\n" % (i, h) for i, h in enumerate(hosts))
    return text + "[Security]\r\nEncryption=1\r\n" + extra


class FilesLab:
    """Hosts 1..COUNT of a lab named PREFIX + pid; self.dir is a folder of
    the run (settings, keys, each host's folder: self.folder(i))."""

    def __init__(self, prefix, count):
        sweep(prefix)
        self.name = "%s%d" % (prefix, os.getpid())
        self.count = count
        self.dir = os.path.join(tempfile.gettempdir(), self.name)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.lab = None
        self.peers = {}
        try:
            # A peer runs in a mount namespace of its own (ip netns exec):
            # the folder is a shared mount, so that a tmpfs mounted below it
            # later reaches the peers already running.
            sh("mount", "--bind", self.dir, self.dir)
            sh("mount", "--make-shared", self.dir)
            self.lab = Lab(self.name, count)
        except BaseException:
            self.close()
            raise
        for i in range(1, count + 1):
            os.makedirs(self.folder(i), exist_ok=True)

    def host(self, i):
        return self.lab.host(i)

    @staticmethod
    def addr(i):
        return Lab.addr(i)

    def addresses(self):
        return [self.addr(i) for i in range(1, self.count + 1)]

    def folder(self, i):
        return os.path.join(self.dir, "host%d" % i)

    def ini(self, i, name, extra="", hosts=None):
        path = os.path.join(self.dir, name + ".ini")
        with open(path, "w", newline="") as f:
            f.write(ini_text(name, hosts or self.addresses(), extra))
        return path

    def peer(self, i, cli, name, extra="", args=(), env=None):
        """A mervok-cli named NAME at host I, up (it has answered a listing)."""
        env = dict(env or os.environ)
        env["XDG_CONFIG_HOME"] = self.dir
        # Where a download folder would be, when none is chosen.
        env["HOME"] = self.folder(i)
        p = Peer(self.lab, i, cli, self.ini(i, name, extra), list(args), env=env)
        self.peers[name] = p
        if p.users(timeout=20) is None:
            raise RuntimeError("%s did not start: %s" % (name, "\n".join(p.errors)))
        return p

    def run(self, i, args, **kw):
        return self.lab.run(i, args, **kw)

    def exec(self, i, *args, check=True):
        return sh("ip", "netns", "exec", self.host(i), *args, check=check)

    # The cut.

    def link(self, i, up):
        """Takes host I's link down (a cable pulled), or up again."""
        sh("ip", "-n", self.host(i), "link", "set", "eth0", "up" if up else "down")

    # Small disks.

    def tmpfs(self, path, size_mb):
        """A tmpfs of SIZE_MB at PATH (made below the run's folder),
        unmounted at close."""
        os.makedirs(path, exist_ok=True)
        sh("mount", "-t", "tmpfs", "-o", "size=%dm,mode=0755" % size_mb, "tmpfs", path)
        return path

    def resize(self, path, size_mb):
        sh("mount", "-o", "remount,size=%dm" % size_mb, path)

    def close(self):
        for p in self.peers.values():
            if p.proc.poll() is None:
                try:
                    p.kill()
                except Exception:  # noqa: BLE001 - the lab goes anyway
                    pass
        self.peers = {}
        if self.lab is not None:
            self.lab.down()
        unmount_all(self.dir)
        shutil.rmtree(self.dir, ignore_errors=True)


# Lines of the peers.

def said(peer, predicate, timeout=10):
    """The first line of PEER's, either stream, that satisfies PREDICATE."""
    found = []

    def look():
        peer._collect()
        found[:] = [l for l in peer.lines + peer.errors if predicate(l)]
        return found
    until(look, timeout, 0.05)
    return found[0] if found else None


def since(peer):
    peer._collect()
    return len(peer.lines), len(peer.errors)


def said_after(peer, mark, predicate, timeout=10):
    found = []

    def look():
        peer._collect()
        found[:] = [l for l in peer.lines[mark[0]:] + peer.errors[mark[1]:] if predicate(l)]
        return found
    until(look, timeout, 0.05)
    return found[0] if found else None


def offer_from(sender, command, timeout=30):
    """Types the /file COMMAND at SENDER until no recipient is skipped as one
    that takes no files: a peer's first identity may leave that out, and a
    /refresh asks for the one it sends now."""
    deadline = time.monotonic() + timeout
    while True:
        mark = since(sender)
        sender.say(command)
        sender.users()  # the command has run once this lists
        skipped = said_after(sender, mark, lambda l: l.startswith("Not to ") and
                             "takes no files" in l, 0.5)
        if not skipped or time.monotonic() > deadline:
            return
        sender.say("/refresh")
        sender.users()



# Files to send.

def write_random(path, size, seed=b"mervok"):
    """SIZE bytes that do not compress, made fast (BLAKE2b in counter mode
    gives 64 bytes a call; a 1 MB block is repeated with a changed head, so
    no two blocks are equal). Returns the file's SHA-256."""
    base = b"".join(hashlib.blake2b(seed + i.to_bytes(4, "big")).digest() for i in range(CHUNK // 64))
    h = hashlib.sha256()
    with open(path, "wb") as f:
        n = 0
        while n < size:
            block = hashlib.blake2b(seed + n.to_bytes(8, "big")).digest() + base[64:]
            block = block[:min(CHUNK, size - n)]
            f.write(block)
            h.update(block)
            n += len(block)
    return h.hexdigest()


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(CHUNK), b""):
            h.update(block)
    return h.hexdigest()


def tree(root):
    """{relative path: bytes or None for a folder} of everything below ROOT."""
    out = {}
    for d, dirs, files in os.walk(root):
        for n in dirs:
            out[os.path.relpath(os.path.join(d, n), root)] = None
        for n in files:
            with open(os.path.join(d, n), "rb") as f:
                out[os.path.relpath(os.path.join(d, n), root)] = f.read()
    return out


def everything(root):
    """Every path below ROOT, links and parts included."""
    out = set()
    for d, dirs, files in os.walk(root):
        out.update(os.path.relpath(os.path.join(d, n), root) for n in dirs + files)
    return out


def parts(root):
    return sorted(p for p in everything(root) if p.endswith(".part"))


def size_of_parts(root):
    return sum(os.path.getsize(os.path.join(root, p)) for p in parts(root))


def cpu_seconds(pid):
    """utime + stime of PID so far (its threads included)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    """Checks the lab itself: the hosts reach each other over TCP, a link
    taken down stops that and up again lets it through, a tmpfs fills and
    grows."""
    if os.geteuid() != 0:
        sys.exit("the lab needs root")
    lab = FilesLab("mvflchk", 2)
    faults = []
    try:
        def tcp_ok(timeout=3):
            server = lab.run(2, [sys.executable, "-c",
                                 "import socket;s=socket.socket();s.setsockopt(1,2,1);"
                                 "s.bind(('',%d));s.listen();s.settimeout(%d);"
                                 "print('up',flush=True);c,_=s.accept();print(c.recv(9))"
                                 % (PORT + 1, timeout)],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            try:
                server.stdout.readline()
                lab.exec(1, sys.executable, "-c",
                         "import socket;socket.create_connection(('%s',%d),%d).send(b'x')"
                         % (lab.addr(2), PORT + 1, timeout), check=False)
                return "b'x'" in server.communicate(timeout=timeout + 5)[0]
            finally:
                if server.poll() is None:
                    server.kill()
                server.wait(5)
        if not tcp_ok():
            faults.append("no TCP between the hosts")
        lab.link(2, False)
        if tcp_ok(1):
            faults.append("TCP with the link down")
        lab.link(2, True)
        if not until(tcp_ok, 10, 0.2):
            faults.append("no TCP with the link up again")
        disk = lab.tmpfs(os.path.join(lab.dir, "disk"), 1)
        try:
            write_random(os.path.join(disk, "f"), 2 << 20)
            faults.append("2 MB fit on a 1 MB tmpfs")
        except OSError:
            pass
        lab.resize(disk, 4)
        write_random(os.path.join(disk, "f"), 2 << 20)
    finally:
        lab.close()
    if os.path.exists(lab.dir) or mounts_below(lab.dir):
        faults.append("the run's folder or its mounts remain")
    print("\n".join(faults) or "the files lab: TCP, the cut and small disks work")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

