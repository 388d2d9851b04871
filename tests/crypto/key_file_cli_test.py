#!/usr/bin/env python3
"""The key file as mervok-cli makes and reads it: beside the settings, mode
0600, the same key at every start, and refused (left as it is) when exposed
or damaged."""
import base64
import hashlib
import os
import socket
import stat
import subprocess
import sys
import tempfile
import unittest

CLI = sys.argv.pop(1) if len(sys.argv) > 1 else "mervok-cli"

# Loopback only: a peer with an empty host list would broadcast.
SAFE_INI = (
    "[Main]\r\nUserName=alice\r\n"
    "[Network]\r\nHosts=1\r\nHost0=127.0.0.1\r\nIntervalBroadcast=0\r\nPort=%d\r\n"
)


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def unb64(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


class CliKeyFile(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(self.dir.name, "cfg"))
        self.ini = os.path.join(self.dir.name, "mervok.ini")
        self.key = os.path.join(self.dir.name, "mervok.key")
        with open(self.ini, "w", newline="") as f:
            f.write(SAFE_INI % free_udp_port())

    def tearDown(self):
        self.dir.cleanup()

    def run_cli(self):
        r = subprocess.run([CLI, "-f", self.ini], input=b"/quit\n", capture_output=True,
                           timeout=30, env=self.env)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stderr.decode()

    def instance_id(self):
        with open(self.ini, "rb") as f:
            for line in f.read().decode("latin-1").split("\r\n"):
                if line.startswith("InstanceId="):
                    return line[len("InstanceId="):]
        return None

    def read_key(self):
        with open(self.key, "rb") as f:
            return f.read()

    def test_made_once_private_and_kept(self):
        old_mask = os.umask(0)  # the program's own mode, whatever the umask
        try:
            self.assertEqual(self.run_cli(), "")
        finally:
            os.umask(old_mask)
        self.assertEqual(stat.S_IMODE(os.stat(self.key).st_mode), 0o600)
        text = self.read_key()
        lines = text.decode().split("\n")
        self.assertEqual(len(lines), 4, text)
        self.assertEqual(lines[0], "MervokKey 1")
        self.assertEqual(lines[3], "")
        self.assertTrue(lines[1].startswith("seed=") and lines[2].startswith("check="), text)
        seed = unb64(lines[1][5:])
        self.assertEqual(len(seed), 32)
        self.assertEqual(lines[2][6:], b64(hashlib.blake2b(seed, digest_size=32).digest()[:8]))

        # A new installation is known by its key.
        instance = self.instance_id()
        try:
            from cryptography.hazmat.primitives.asymmetric import ed25519
            from cryptography.hazmat.primitives import serialization
            public = ed25519.Ed25519PrivateKey.from_private_bytes(seed).public_key().public_bytes(
                serialization.Encoding.Raw, serialization.PublicFormat.Raw)
            self.assertEqual(instance, hashlib.blake2b(public, digest_size=16).hexdigest())
        except ImportError:
            self.assertRegex(instance, "^[0-9a-f]{32}$")

        # Every later start takes the same key and leaves the file alone.
        self.assertEqual(self.run_cli(), "")
        self.assertEqual(self.read_key(), text)
        self.assertEqual(self.instance_id(), instance)

    def test_refused_and_left_as_it_is(self):
        self.assertEqual(self.run_cli(), "")
        good = self.read_key()
        at = good.index(b"seed=") + 10
        other_seed = good[:at] + (b"B" if good[at:at + 1] == b"A" else b"A") + good[at + 1:]
        cases = [
            ("readable by the group", 0o640, good, "can be read by other users"),
            ("readable by all", 0o644, good, "can be read by other users"),
            ("check does not match", 0o600, other_seed, "is damaged"),
            ("empty", 0o600, b"", "is damaged"),
        ]
        for what, mode, content, said in cases:
            with self.subTest(what):
                with open(self.key, "wb") as f:
                    f.write(content)
                os.chmod(self.key, mode)
                err = self.run_cli()
                self.assertIn("The key file %s %s" % (self.key, said), err)
                self.assertEqual(self.read_key(), content)
                self.assertEqual(stat.S_IMODE(os.stat(self.key).st_mode), mode)
        os.remove(self.key)
        os.mkdir(self.key)
        self.assertIn("Could not read the key file %s" % self.key, self.run_cli())
        self.assertTrue(os.path.isdir(self.key))


if __name__ == "__main__":
    unittest.main()
