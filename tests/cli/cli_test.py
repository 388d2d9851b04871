#!/usr/bin/env python3
"""mervok-cli as a program: settings in, settings out, errors on stderr."""
import os
import subprocess
import sys
import tempfile
import unittest

CLI = sys.argv.pop(1) if len(sys.argv) > 1 else "mervok-cli"

# Loopback only: a peer with an empty host list would broadcast.
SAFE_INI = (
    "[Main]\r\nx=12\r\ny=34\r\ncx=640\r\ncy=480\r\nrunApp=2\r\nUserName=alice\r\n"
    "[Network]\r\nHosts=1\r\nHost0=127.0.0.1\r\nIntervalBroadcast=0\r\nPort=27901\r\n"
)


def run(args, stdin="", env=None, timeout=30):
    return subprocess.run([CLI] + args, input=stdin.encode(), capture_output=True,
                          timeout=timeout, env=env)


class CliSettings(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(self.dir.name, "cfg"))

    def tearDown(self):
        self.dir.cleanup()

    def ini(self, text=SAFE_INI):
        path = os.path.join(self.dir.name, "mervok.ini")
        with open(path, "wb") as f:
            f.write(text.encode("latin-1"))
        return path

    def read(self, path):
        with open(path, "rb") as f:
            return f.read().decode("latin-1")

    def test_quit_saves_as_a_granted_close(self):
        path = self.ini()
        for stdin in ("/quit\n", "", "hello\r\n/quit\r\nignored\n"):
            with self.subTest(stdin=stdin):
                r = run(["-f", path], stdin, self.env)
                self.assertEqual(r.returncode, 0, r.stderr)
                text = self.read(path)
                for section in ("Main", "Network", "Proxy", "Settings", "Sound", "Colours",
                                "Fonts"):
                    self.assertIn("[%s]\r\n" % section, text)
                for key in ("runApp=0", "x=12", "y=34", "cx=640", "cy=480",
                            "UserName=alice", "Port=27901"):
                    self.assertIn(key + "\r\n", text)

    def test_failed_load_reports_and_exits_non_zero(self):
        cases = {
            "a directory": self.dir.name,
            "a missing directory": os.path.join(self.dir.name, "nope", "mervok.ini"),
        }
        for what, path in cases.items():
            with self.subTest(what):
                r = run(["-f", path], "/quit\n", self.env)
                self.assertNotEqual(r.returncode, 0)
                self.assertEqual(r.stderr.decode(), "Error: Could not open ini file\n")
                self.assertEqual(r.stdout, b"")


if __name__ == "__main__":
    unittest.main(verbosity=2)
