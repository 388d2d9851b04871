#!/usr/bin/env python3
"""mervok-cli in a Russian locale: its own texts in Russian, while what it
sends stays byte for byte what an English peer sends (OEM code page 866 for
the user's words, the protocol's words unchanged) and the log keeps its
English header. Loopback only, against the fake peers at 127.0.0.2."""
import os
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cli_test  # noqa: E402  (takes the program's path from the command line)
from cli_test import FakePeer, LocalHost, Peer, free_udp_port  # noqa: E402

CLI = cli_test.CLI


def free_port():
    """A port free for UDP (the chat) and TCP (the files) alike."""
    while True:
        port = free_udp_port()
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as t:
            try:
                t.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue


def locale_env(**variables):
    env = dict(os.environ)
    for name in ("LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LANG", "LANGUAGE"):
        env.pop(name, None)
    env.update(variables)
    return env


class RussianLocale(unittest.TestCase):
    def test_the_locale_variables_choose_the_language(self):
        cases = [
            ({"LANG": "ru_RU.UTF-8"}, "использование: mervok-cli"),
            ({"LANG": "C"}, "usage: mervok-cli"),
            ({}, "usage: mervok-cli"),
            ({"LANG": "C", "LC_MESSAGES": "ru_RU.UTF-8"}, "использование: mervok-cli"),
            ({"LANG": "ru_RU.UTF-8", "LC_ALL": "en_US.UTF-8"}, "usage: mervok-cli"),
        ]
        for variables, first in cases:
            with self.subTest(variables):
                r = subprocess.run([CLI, "--help"], capture_output=True, timeout=30,
                                   env=locale_env(**variables))
                self.assertEqual(r.returncode, 0)
                self.assertTrue(r.stdout.decode("utf-8").startswith(first), r.stdout)
        r = subprocess.run([CLI, "--bogus"], capture_output=True, timeout=30,
                           env=locale_env(LANG="ru_RU.UTF-8"))
        self.assertEqual(r.returncode, 2)
        self.assertIn("Ошибка: неизвестный параметр «--bogus»", r.stderr.decode("utf-8"))

    def test_shown_in_russian_sent_as_an_english_peer_sends(self):
        with tempfile.TemporaryDirectory() as d:
            port = free_port()
            log = os.path.join(d, "chat.log")
            ini = os.path.join(d, "mervok.ini")
            with open(ini, "wb") as f:
                f.write(("[Main]\r\nUserName=alice\r\n[Network]\r\nHosts=1\r\n"
                         "Host0=127.0.0.1\r\nIntervalBroadcast=0\r\nPort=%d\r\n"
                         "[Settings]\r\nEnableLog=1\r\nLogFile=%s\r\n" % (port, log)).encode())
            fake = FakePeer(port)
            cli = Peer(LocalHost, 0, CLI, ini,
                       env=locale_env(LANG="ru_RU.UTF-8", XDG_CONFIG_HOME=d))
            try:
                self.assertIsNotNone(cli.wait_for(lambda l: "Добро пожаловать" in l),
                                     cli.errors)
                # Said again until heard: the first may come before the socket reads.
                joined = None
                for _ in range(10):
                    fake.announce(b"bob")
                    joined = cli.wait_for(lambda l: l.endswith("(bob): подключился (127.0.0.2)"),
                                          timeout=1)
                    if joined:
                        break
                self.assertIsNotNone(joined, (cli.lines, cli.errors))
                cli.say("/users")
                self.assertIsNotNone(cli.wait_for(lambda l: l == "--- В сети ---"))
                self.assertIsNotNone(
                    cli.wait_for(lambda l: l.startswith("bob\t") and l.endswith("\tВ сети")))
                # Who is there: the identity names the status by its number.
                fake.send(b"bob", b"QueryUserId")
                cli.say("привет")
                cli.say("/status away")
                got = fake.received(2)
                self.assertEqual(len(got), 2, got)
                identity = [g for g in got if g.startswith(b"SendUserId")]
                message = [g for g in got if g.startswith(b"SendUserMsg")]
                self.assertEqual(message, [b"SendUserMsg\nalice\n" + "привет".encode("cp866")])
                self.assertEqual(len(identity), 1, got)
                fields = identity[0].split(b"\n")
                self.assertEqual(fields[:2], [b"SendUserId", b"alice"])
                self.assertEqual(fields[3], b"0")
                # Nothing of the translations travels: no UTF-8 Cyrillic at all.
                for g in got:
                    self.assertNotIn(b"\xd0", g)
                    self.assertNotIn(b"\xd1", g)
                self.assertEqual(cli.quit(), 0)
            finally:
                if cli.proc.poll() is None:
                    cli.kill()
                fake.close()
            with open(log, "rb") as f:
                text = f.read()
            self.assertIn(b"\r\nMervok log started ", text)
            self.assertIn("привет".encode("cp866"), text)


if __name__ == "__main__":
    unittest.main()
