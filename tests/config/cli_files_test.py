#!/usr/bin/env python3
"""mervok-cli and the files it is given: FIFOs, devices, huge files, and
saves that cannot be written. Every peer that starts has Hosts set to
127.0.0.1 only, so nothing is broadcast."""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

CLI = sys.argv.pop(1) if len(sys.argv) > 1 else "mervok-cli"
ROOT = os.geteuid() == 0

SAFE_INI = (
    "[Main]\r\nUserName=alice\r\n"
    "[Network]\r\nHosts=1\r\nHost0=127.0.0.1\r\nIntervalBroadcast=0\r\nPort=27931\r\n"
)

def open_error(path, why):
    return "Error: Could not open ini file %s: %s\n" % (path, why)


def run(args, stdin="/quit\n", env=None, timeout=20, **kw):
    return subprocess.run([CLI] + args, input=stdin.encode(), capture_output=True,
                          timeout=timeout, env=env, **kw)


def become_nobody():
    os.setgid(65534)
    os.setuid(65534)


class CliFiles(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        os.chmod(self.dir, 0o755)
        self.env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(self.dir, "cfg"))

    def tearDown(self):
        for root, dirs, _ in os.walk(self.dir):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, text=SAFE_INI, mode=None):
        p = self.path(name)
        with open(p, "wb") as f:
            f.write(text.encode("latin-1"))
        if mode is not None:
            os.chmod(p, mode)
        return p

    def read(self, p):
        with open(p, "rb") as f:
            return f.read().decode("latin-1")

    # A hang here would be the fault itself: run() gives up after 20 s.
    def test_fifos_and_devices_are_refused_at_load(self):
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        os.symlink(fifo, self.path("to-fifo"))
        cases = {"fifo": fifo, "link to a fifo": self.path("to-fifo")}
        if ROOT:
            dev = self.path("null")
            os.mknod(dev, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            os.symlink(dev, self.path("to-dev"))
            cases.update({"device": dev, "link to a device": self.path("to-dev")})
        writer = None
        for what, p in cases.items():
            for with_writer in (False, True):
                with self.subTest(what, writer=with_writer):
                    if with_writer and writer is None:
                        writer = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
                    r = run(["-f", p], env=self.env)
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertEqual(r.stderr.decode(), open_error(p, "it is not a regular file"))
                    self.assertEqual(r.stdout, b"")
        if writer is not None:
            os.close(writer)
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
        if ROOT:
            self.assertTrue(stat.S_ISCHR(os.lstat(self.path("null")).st_mode))
            self.assertTrue(stat.S_ISLNK(os.lstat(self.path("to-dev")).st_mode))
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(
            ["fifo", "to-fifo"] + (["null", "to-dev"] if ROOT else [])))

    def test_huge_file_is_refused_not_an_abort(self):
        p = self.path("huge.ini")
        with open(p, "wb") as f:
            f.truncate(20 << 30)  # sparse: no disk space used
        r = run(["-f", p], env=self.env)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stderr.decode(), open_error(p, "it is too large for a settings file"))

    def test_log_file_that_is_a_fifo_is_refused_and_quit_still_works(self):
        fifo = self.path("log.fifo")
        os.mkfifo(fifo)
        ini = self.write("mervok.ini", SAFE_INI + "[Settings]\r\nEnableLog=1\r\nLogFile=%s\r\n" % fifo)
        r = run(["-f", ini], stdin="hello\n/quit\n", env=self.env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr.decode().count("Error: Could not open Log file, error 22\n"), 1,
                         r.stderr)
        self.assertIn("Welcome to", r.stdout.decode())
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))

    def check_failed_save(self, r, ini, before, code):
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(
            r.stderr.decode().count("Error: Could not save the settings to %s: %s (error %d)\n"
                                    % (ini, os.strerror(code), code)), 1, r.stderr)
        self.assertEqual(self.read(ini) if os.path.exists(ini) else before, before)

    @unittest.skipUnless(ROOT, "runs the peer as another user in a namespace of its own")
    def test_first_start_is_named_after_the_login(self):
        # As the user nobody, with $USER saying otherwise, once with no file
        # and once with an empty one. No hosts: the namespace has only
        # loopback, so the broadcast goes nowhere.
        os.chmod(self.dir, 0o777)
        for name, make in (("none.ini", False), ("empty.ini", True)):
            with self.subTest(file=name):
                p = self.path(name)
                if make:
                    self.write(name, "", mode=0o666)
                argv = ["unshare", "--net", "sh", "-c",
                        'ip link set lo up && exec setpriv --reuid=65534 --regid=65534 '
                        '--clear-groups "$@"', "sh", CLI, "-f", p]
                r = subprocess.run(argv, input=b"/quit\n", capture_output=True, timeout=30,
                                   env=dict(self.env, USER="alice", HOME=self.dir))
                self.assertEqual(0, r.returncode, r.stdout + r.stderr)
                self.assertIn("\r\nUserName=nobody\r\n", self.read(p))

    def test_read_only_file_save_fails_aloud(self):
        ini = self.write("mervok.ini", mode=0o444)
        r = run(["-f", ini], env=self.env)
        self.check_failed_save(r, ini, SAFE_INI, 13)
        # No temporary file is left; the key file and the history beside the
        # settings stay.
        self.assertEqual(sorted(set(os.listdir(self.dir)) - {"mervok.key", "mervok-history.db"}),
                         ["mervok.ini"])

    def test_read_only_directory_save_fails_aloud(self):
        sub = self.path("ro")
        os.mkdir(sub)
        ini = os.path.join(sub, "mervok.ini")
        with open(ini, "wb") as f:
            f.write(SAFE_INI.encode())
        os.chmod(ini, 0o666)
        os.chmod(sub, 0o555)
        # root writes into any directory: the program runs as nobody.
        r = run(["-f", ini], env=dict(self.env, HOME="/nonexistent"),
                preexec_fn=become_nobody if ROOT else None)
        self.check_failed_save(r, ini, SAFE_INI, 13)
        self.assertEqual(os.listdir(sub), ["mervok.ini"])

    # A small tmpfs in a mount namespace of its own, full or read-only; the
    # file is copied out before the namespace goes.
    def run_on_small_fs(self, prepare):
        if not ROOT or not shutil.which("unshare"):
            self.skipTest("needs root and unshare to mount a tmpfs")
        mnt = self.path("mnt")
        os.mkdir(mnt)
        ini = os.path.join(mnt, "mervok.ini")
        src = self.write("source.ini")
        out = self.path("after.ini")
        script = ('mount -t tmpfs -o size=64k tmpfs "$1" && cp "$2" "$1/mervok.ini" && %s && '
                  '"$4" -f "$1/mervok.ini" </dev/stdin; rc=$?; cp "$1/mervok.ini" "$3"; '
                  'ls -A "$1" >"$3.list"; exit $rc' % prepare)
        r = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script,
                            "sh", mnt, src, out, CLI], input=b"/quit\n", capture_output=True,
                           timeout=30, env=self.env)
        return r, ini, out

    def test_full_disk_save_fails_aloud_and_keeps_the_file(self):
        r, ini, out = self.run_on_small_fs('{ dd if=/dev/zero of="$1/fill" bs=4k 2>/dev/null; true; }')
        self.check_failed_save(r, ini, SAFE_INI, 28)
        self.assertEqual(self.read(out), SAFE_INI)
        listed = [n for n in self.read(out + ".list").split() if not n.startswith("mervok-history")]
        self.assertEqual(listed, ["fill", "mervok.ini"])

    def test_read_only_mount_save_fails_aloud(self):
        r, ini, out = self.run_on_small_fs('mount -o remount,ro "$1"')
        self.check_failed_save(r, ini, SAFE_INI, 30)
        self.assertEqual(self.read(out), SAFE_INI)


if __name__ == "__main__":
    unittest.main(verbosity=2)
