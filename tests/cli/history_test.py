#!/usr/bin/env python3
"""The history of a real mervok-cli: what a session shows is in the database
after an orderly end and after a kill -9 at any moment, and --history finds
it. Loopback only: the console peer's Hosts is 127.0.0.1, its one peer a
fake at 127.0.0.2."""
import os
import random
import re
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from lab import LocalHost, Peer, until  # noqa: E402

CLI = sys.argv.pop(1) if len(sys.argv) > 1 else "mervok-cli"

INI = ("[Main]\r\nUserName=alice\r\n"
       "[Network]\r\nHosts=1\r\nHost0=127.0.0.1\r\nIntervalBroadcast=0\r\nPort=%d\r\n"
       "[Settings]\r\nInsertTime=2\r\nOemCodePage=866\r\n"
       "[History]\r\nKeep=1\r\n")

TOKEN = re.compile(r"\b(?:in|out)-\d+-\d+\b")


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Fake:
    """One old peer at 127.0.0.2: announces itself and sends lines."""

    def __init__(self, cli_port, name=b"bob"):
        self.name = name
        self.s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.s.bind(("127.0.0.2", 0))
        self.target = ("127.0.0.1", cli_port)

    def close(self):
        self.s.close()

    def send(self, *fields):
        self.s.sendto(b"\n".join(fields) + b"\0", self.target)

    def announce(self):
        self.send(b"SendUserId", self.name, b"FakeOS 1", b"0", b" ", b"fake 1")

    def message(self, text):
        self.send(b"SendUserMsg", self.name, text)


class HistoryCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.port = free_udp_port()
        self.ini = os.path.join(self.dir.name, "mervok.ini")
        with open(self.ini, "wb") as f:
            f.write((INI % self.port).encode())
        self.db = os.path.join(self.dir.name, "mervok-history.db")
        self.env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(self.dir.name, "cfg"), TZ="UTC")
        self.fake = Fake(self.port)

    def tearDown(self):
        self.fake.close()
        self.dir.cleanup()

    def start(self):
        cli = Peer(LocalHost, 0, CLI, self.ini, env=self.env)
        # Listed once it has heard the fake's identity.
        ok = until(lambda: (self.fake.announce(), cli._collect(), any(
            "has connected" in line for line in cli.lines))[-1], timeout=10, step=0.2)
        if not ok:
            cli.kill()
        self.assertTrue(ok, "the fake peer is listed")
        return cli

    def history(self, *args):
        return subprocess.run([CLI, "-f", self.ini, "--history"] + list(args),
                              capture_output=True, timeout=30, env=self.env)

    def aside(self):
        return [n for n in os.listdir(self.dir.name) if ".damaged-" in n]


class HistoryOption(HistoryCase):
    def test_history_finds_what_a_session_showed(self):
        r = self.history("anything")
        self.assertEqual(r.returncode, 2, "no history yet")
        self.assertIn(b"Could not open the history", r.stderr)
        self.assertFalse(os.path.exists(self.db), "looking makes no database")

        cli = self.start()
        try:
            self.fake.message("Привет, Алиса".encode("cp866"))
            self.fake.message(b"lunch at noon?")
            self.assertIsNotNone(cli.wait_for(lambda l: "lunch at noon?" in l, timeout=10))
            cli.say("Noon is fine, Bob")
            self.assertIsNotNone(
                cli.wait_for(lambda l: "(alice): Noon is fine" in l, timeout=10))
            self.assertEqual(cli.quit(timeout=20), 0)
        finally:
            if cli.proc.poll() is None:
                cli.kill()

        cases = [
            ("a word in any case", ["NOON"], 0,
             [r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \(bob\): lunch at noon\?$",
              r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \(alice\): Noon is fine, Bob$"]),
            ("Cyrillic in any case", ["алиса"], 0, [r"\(bob\): Привет, Алиса$"]),
            ("a sender", ["", "--sender", "ALICE"], 0, [r"\(alice\): Noon is fine, Bob$"]),
            ("a sender and a word", ["noon", "--sender", "bob"], 0, [r"\(bob\): lunch"]),
            ("nothing", ["supper"], 1, []),
            ("days before", ["noon", "--to", "2001-01-01"], 1, []),
            ("from today on", ["noon", "--from", time.strftime("%Y-%m-%d", time.gmtime())], 0,
             [r"lunch", r"Noon"]),
            ("the newest only", ["", "--limit", "1"], 0, [r"Noon is fine"]),
        ]
        for what, args, status, patterns in cases:
            with self.subTest(what):
                r = self.history(*args)
                self.assertEqual(r.returncode, status, r.stderr)
                out = r.stdout.decode().splitlines()
                self.assertEqual(len(out), len(patterns), out)
                for line, pattern in zip(out, patterns):
                    self.assertRegex(line, pattern)
                if status == 1:
                    self.assertIn(b"Nothing in the history matches", r.stderr)

        for args, why in ((["x", "--from", "2026-02-30"], b"YYYY-MM-DD"),
                          (["x", "--send", "hi"], b"--history goes alone"),
                          (["x", "--limit", "0"], b"--limit takes")):
            with self.subTest(args=args):
                r = self.history(*args)
                self.assertEqual(r.returncode, 2)
                self.assertIn(why, r.stderr)
        # A damaged database: an error, and the file is left for the program.
        with open(self.db, "wb") as f:
            f.write(b"no database" * 1000)
        for name in os.listdir(self.dir.name):
            if name.startswith("mervok-history.db-"):
                os.remove(os.path.join(self.dir.name, name))
        r = self.history("noon")
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"Could not open the history", r.stderr)
        self.assertEqual(self.aside(), [])
        with open(self.db, "rb") as f:
            self.assertEqual(f.read(), b"no database" * 1000)

        r = subprocess.run([CLI, "-f", self.ini, "--sender", "bob"], capture_output=True,
                           timeout=30, env=self.env)
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"go with --history", r.stderr)


class KillAtAnyMoment(HistoryCase):
    KILLS = 5
    SHOWN = 10000  # lines shown in all, both ways
    EACH = 1000  # lines at most each way per round

    def test_a_kill_loses_at_most_the_lines_in_flight(self):
        rng = random.Random()
        seed = rng.randrange(1 << 30)
        rng.seed(seed)
        total_shown = 0
        lost = []
        r = -1
        while r + 1 < self.KILLS or total_shown < self.SHOWN:
            r += 1
            self.assertLess(r, 40, "the rounds show lines")
            with self.subTest(round=r, seed=seed):
                cli = self.start()
                stop = threading.Event()

                def typing(cli=cli, r=r):
                    for i in range(self.EACH):
                        if stop.is_set():
                            return
                        try:
                            cli.say("out-%d-%d typed" % (r, i))
                        except (BrokenPipeError, OSError):
                            return
                        time.sleep(0.001)

                typist = threading.Thread(target=typing)
                typist.start()
                # A moment anywhere in the round, the last one after it.
                kill_at = time.monotonic() + rng.uniform(0.05, 2.5)
                for i in range(self.EACH):
                    self.fake.message(b"in-%d-%d heard" % (r, i))
                    time.sleep(0.001)
                    if time.monotonic() >= kill_at:
                        break
                while time.monotonic() < kill_at:
                    time.sleep(0.01)
                cli.proc.kill()
                stop.set()
                typist.join()
                cli.proc.wait(timeout=10)
                cli._close()  # the lines it wrote before its end are still taken
                shown = set()
                for line in cli.lines:
                    shown.update(TOKEN.findall(line))
                total_shown += len(shown)

                con = sqlite3.connect(self.db)
                try:
                    self.assertEqual(con.execute("PRAGMA integrity_check").fetchone()[0], "ok")
                    # The text index is sound in itself (raises if not); the newest
                    # lines may still wait for it.
                    con.execute("INSERT INTO lines_text(lines_text, rank) "
                                "VALUES ('integrity-check', 0)")
                    stored = set()
                    for (text,) in con.execute("SELECT text FROM lines"):
                        stored.update(TOKEN.findall(text))
                finally:
                    con.close()
                missing = shown - stored
                lost.append(len(missing))
                # Two streams meet in the program, lines heard and lines typed:
                # each may have its one line in flight at the kill.
                for way in ("in-", "out-"):
                    gone = sorted(t for t in missing if t.startswith(way))
                    self.assertLessEqual(len(gone), 1, gone[:10])
                self.assertEqual(self.aside(), [], "the database was never damaged")
        print("kill test: seed %d, %d lines shown over %d kills, lost per kill %s" % (
            seed, total_shown, r + 1, lost), file=sys.stderr)
        # The last database opens in the program without a word of damage,
        # and once it has been open the index holds every line, no more.
        r = self.history("heard", "--limit", "1")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.aside(), [])
        con = sqlite3.connect(self.db)
        try:
            con.execute("INSERT INTO lines_text(lines_text, rank) VALUES ('integrity-check', 1)")
        finally:
            con.close()


if __name__ == "__main__":
    unittest.main()
