"""A clean Debian 12 system to install into: a chroot unpacked from a
tarball that mmdebstrap makes from the machine's own apt sources. The tarball
and the packages apt fetches are kept under build/chroot-cache between runs,
so that only the first run downloads the base system."""
import fcntl
import os
import shutil
import subprocess
import tempfile
import time

SOURCES = "/etc/apt/sources.list.d/debian.sources"
SUITE = "bookworm"
# A week: long enough to save the download, short enough for security updates.
MAX_AGE = 7 * 24 * 3600


def cache_dir(source_dir):
    d = os.path.join(source_dir, "build", "chroot-cache")
    os.makedirs(os.path.join(d, "archives", "partial"), exist_ok=True)
    return d


def base_tarball(source_dir, log):
    """The cached base system (made now when missing or old): its path."""
    d = cache_dir(source_dir)
    tar = os.path.join(d, SUITE + "-apt.tar")
    with open(os.path.join(d, "lock"), "w") as lock:
        # Tests side by side wait for one download.
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(tar) and time.time() - os.path.getmtime(tar) < MAX_AGE:
            return tar
        mirror = SOURCES if os.path.exists(SOURCES) else "http://deb.debian.org/debian"
        part = os.path.join(d, SUITE + "-apt.part.tar")  # its name gives the format
        r = subprocess.run(["mmdebstrap", "--variant=apt", "--quiet", SUITE, part, mirror],
                           stdout=log, stderr=subprocess.STDOUT, timeout=900)
        if r.returncode != 0:
            raise RuntimeError("mmdebstrap failed: %d" % r.returncode)
        os.replace(part, tar)
        return tar


class Chroot:
    """A fresh copy of the base system in a temporary folder. run() and
    spawn() enter it in a mount namespace of their own, so /proc, /dev and
    the binds end with the command and nothing stays mounted."""

    def __init__(self, source_dir, log):
        self.log = log
        self.archives = os.path.join(cache_dir(source_dir), "archives")
        tar = base_tarball(source_dir, log)
        self.tmp = tempfile.mkdtemp(prefix="mervok-chroot-")
        self.root = os.path.join(self.tmp, "root")
        os.mkdir(self.root)
        subprocess.run(["tar", "-xf", tar, "-C", self.root], check=True, timeout=300)
        self.binds = [(self.archives, "/var/cache/apt/archives")]

    def path(self, inside):
        return os.path.join(self.root, inside.lstrip("/"))

    def bind(self, outside, inside):
        """OUTSIDE appears at INSIDE in later commands."""
        os.makedirs(self.path(inside), exist_ok=True)
        self.binds.append((outside, inside))

    def argv(self, script, netns=None, env=None):
        mounts = ["mount --rbind /dev \"$R/dev\"", "mount -t proc proc \"$R/proc\"",
                  "mount -t sysfs sys \"$R/sys\""]
        mounts += ["mount --bind '%s' \"$R%s\"" % (o, i) for o, i in self.binds]
        env_args = ["%s=%s" % kv for kv in sorted((env or {}).items())]
        inner = " && ".join(mounts) + ' && exec chroot "$R" /usr/bin/env -i "$@"'
        argv = ["unshare", "--mount", "--propagation", "private", "sh", "-c", inner, "sh"]
        argv += ["PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8"] + env_args
        argv += ["sh", "-c", script]
        if netns:
            argv = ["ip", "netns", "exec", netns] + argv
        return argv

    def run(self, script, timeout=600, netns=None, env=None):
        """SCRIPT by sh inside: (exit code, what it printed)."""
        r = subprocess.run(self.argv(script, netns, env), capture_output=True, text=True,
                           timeout=timeout, env=dict(os.environ, R=self.root))
        out = r.stdout + r.stderr
        self.log.write("$ %s\n%s\n" % (script, out))
        self.log.flush()
        return r.returncode, out

    def spawn(self, script, netns=None, env=None, **kw):
        return subprocess.Popen(self.argv(script, netns, env), env=dict(os.environ, R=self.root),
                                start_new_session=True, **kw)

    def remove(self):
        shutil.rmtree(self.tmp, ignore_errors=True)
