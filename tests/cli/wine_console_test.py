#!/usr/bin/env python3
"""mervok-cli.exe under Wine with a Russian locale (ANSI 1251, OEM 866): on a
console (Wine's console on a pseudo-terminal) it reads and writes UTF-16 and
converts itself; through pipes it keeps the ANSI code page. A fake peer at
127.0.0.2 has an 866 name; the console peer's Hosts hold 127.0.0.1 only."""
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import tty
import unittest

CLI = sys.argv.pop(1) if len(sys.argv) > 1 else "mervok-cli.exe"
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_test import FakePeer, free_udp_port  # noqa: E402
NAME = "\u041f\u0451\u0442\u0440"     # Пётр
HELLO = "\u041f\u0440\u0438\u0432\u0435\u0442"  # Привет
# Wine's console draws its screen on the terminal: cursor moves, erasures.
SCREEN_CODES = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]|\r")


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class PtyProgram:
    """A program on a pseudo-terminal; what it shows is kept as text."""

    def __init__(self, args, env):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            # Raw from the start, as Wine's console sets it once it reads:
            # a line typed before then would otherwise reach it cooked.
            tty.setraw(0)
            os.execvpe(args[0], args, env)
        self.raw = b""

    def type(self, line):
        os.write(self.fd, (line + "\r").encode())

    def screen(self):
        return SCREEN_CODES.sub("", self.raw.decode("utf-8", "replace"))

    def wait_for(self, pattern, timeout=30):
        """Reads until PATTERN (a regular expression) shows; the match or None."""
        deadline = time.monotonic() + timeout
        while True:
            m = re.search(pattern, self.screen())
            left = deadline - time.monotonic()
            if m or left <= 0:
                return m
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    data = os.read(self.fd, 65536)
                except OSError:  # the program has ended
                    data = b""
                if not data:
                    return re.search(pattern, self.screen())
                self.raw += data

    def finish(self, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                os.close(self.fd)
                return os.waitstatus_to_exitcode(status)
            self.wait_for(r"(?!)", timeout=0.2)
        os.kill(self.pid, 9)
        os.waitpid(self.pid, 0)
        os.close(self.fd)
        return None


class WineConsole(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        # A private locale directory: nothing of the system's changes.
        cls.locales = os.path.join(cls.dir.name, "locale")
        os.mkdir(cls.locales)
        r = subprocess.run(["localedef", "-i", "ru_RU", "-f", "UTF-8",
                            os.path.join(cls.locales, "ru_RU.UTF-8")],
                           capture_output=True, text=True)
        if r.returncode not in (0, 1):  # 1: warnings only
            raise RuntimeError("localedef failed: " + r.stderr)
        cls.env = dict(os.environ, LOCPATH=cls.locales, LANG="ru_RU.UTF-8", LC_MESSAGES="C",
                       WINEDEBUG="-all", TERM="xterm")
        for var in ("LC_ALL", "LC_CTYPE", "LANGUAGE"):
            cls.env.pop(var, None)
        if "WINEPREFIX" not in os.environ:
            raise RuntimeError("WINEPREFIX is not set (source scripts/wine-env.sh)")

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def setUp(self):
        self.port = free_udp_port()
        self.fake = FakePeer(self.port)
        self.ini = os.path.join(self.dir.name, "mervok.ini")
        with open(self.ini, "wb") as f:
            f.write(b"[Main]\r\nUserName=alice\r\n[Network]\r\nHosts=1\r\nHost0=127.0.0.1\r\n"
                    b"IntervalBroadcast=0\r\nPort=%d\r\n" % self.port)

    def tearDown(self):
        self.fake.close()

    def meet(self, shows_up):
        """Announces the 866 name until SHOWS_UP() sees that it is listed."""
        for _ in range(300):
            self.fake.announce(NAME.encode("cp866"))
            if shows_up():
                return
        self.fail("the console peer never listed the fake peer")

    def test_console_text_is_converted_once(self):
        cli = PtyProgram(["wine", CLI, "-f", windows_path(self.ini)], self.env)
        try:
            self.assertTrue(cli.wait_for(r"Welcome to Mervok"), cli.screen())
            self.meet(lambda: cli.wait_for(r"\(%s\): has connected \(127\.0\.0\.2\)" % NAME,
                                           timeout=0.2))
            cli.type("/info " + NAME)
            self.assertTrue(cli.wait_for(r"name\s+%s\n" % NAME), cli.screen())
            cli.type("/to %s %s" % (NAME, HELLO))
            self.assertTrue(cli.wait_for(r"\(alice\)\(%s\): %s" % (NAME, HELLO)), cli.screen())
            self.assertEqual(self.fake.received(1),
                             [b"SendUserToMsg\nalice\n" + HELLO.encode("cp866")])
            self.fake.message(NAME.encode("cp866"), HELLO.encode("cp866") + b"\x1b[2J")
            self.assertTrue(cli.wait_for(r"\(%s\): %s\\x1B\[2J" % (NAME, HELLO)), cli.screen())
            cli.type("/quit")
        finally:
            status = cli.finish()
        self.assertEqual(status, 0, cli.screen())

    def test_russian_interface_on_the_console(self):
        # The Russian texts are UTF-8 inside and reach Wine's console whole;
        # what goes to the peer is the same bytes as from an English one.
        env = dict(self.env, LC_MESSAGES="ru_RU.UTF-8")
        cli = PtyProgram(["wine", CLI, "-f", windows_path(self.ini)], env)
        try:
            self.assertTrue(cli.wait_for("Добро пожаловать в Mervok"), cli.screen())
            self.meet(lambda: cli.wait_for(r"\(%s\): подключился \(127\.0\.0\.2\)" % NAME,
                                           timeout=0.2))
            cli.type("/users")
            self.assertTrue(cli.wait_for("--- В сети ---"), cli.screen())
            cli.type("/to %s %s" % (NAME, HELLO))
            self.assertEqual(self.fake.received(1),
                             [b"SendUserToMsg\nalice\n" + HELLO.encode("cp866")])
            cli.type("/quit")
        finally:
            status = cli.finish()
        self.assertEqual(status, 0, cli.screen())

    def test_pipes_carry_the_ansi_code_page(self):
        proc = subprocess.Popen(["wine", CLI, "-f", windows_path(self.ini)], env=self.env,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        try:
            listed = []

            def shows_up():
                proc.stdin.write(b"/users\n")
                proc.stdin.flush()
                line = proc.stdout.readline()
                while line and not line.startswith(b"--- Offline ---"):
                    listed.append(line)
                    line = proc.stdout.readline()
                return any(l.startswith(NAME.encode("cp1251") + b"\t") for l in listed)
            self.meet(shows_up)
            proc.stdin.write(b"/info " + NAME.encode("cp1251") + b"\r\n/quit\r\n")
            proc.stdin.flush()
            out, err = proc.communicate(timeout=30)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.assertEqual(proc.returncode, 0, err)
        self.assertIn(b"name\t" + NAME.encode("cp1251") + b"\r\n", out)


if __name__ == "__main__":
    if not shutil.which("wine"):
        sys.exit("wine is needed")
    unittest.main(verbosity=2)
