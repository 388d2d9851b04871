#!/usr/bin/env python3
"""Mervok.exe's history search driven from outside under Wine and its own
Xvfb (-displayfd), in a lab of network namespaces with one mervok-cli peer:
lines go both ways, Ctrl+F is typed as the keyboard does, the probe (a
Win32 program under the same Wine server) types a word into the search and
presses Enter there, then reads the result with its time and the lines
around it.

Usage: history_win32_e2e_test.py MERVOK.EXE WIN32_PROBE.EXE MERVOK-CLI (as root).
With MERVOK_SHOT=PATH the screen is saved there once the search shows."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lab import Lab, Peer, remove_lab, until  # noqa: E402
from win32_e2e_test import ExeScreen, Probe, end_wine, make_prefix, windows_path  # noqa: E402
from xserver import end, start_xvfb  # noqa: E402

LAB = "hsw%d" % (os.getpid() % 10000)
ME, BORIS = "anna", "boris"
BROADCAST = "10.78.255.255"
IDC_FIND_TEXT, IDC_FIND_RESULTS, IDC_FIND_AROUND, IDC_FIND_STATUS = 241, 246, 247, 248
VK_RETURN, VK_F = 13, 0x46
CAPTION = "Search history".encode().hex()
STAMP = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")


def write_ini(path, name):
    with open(path, "w", newline="") as f:
        f.write("[Main]\r\nUserName=%s\r\nx=40\r\ny=300\r\ncx=640\r\ncy=400\r\n"
                "[Network]\r\nIntervalBroadcast=0\r\nHosts=1\r\nHost0=%s\r\n"
                "[Settings]\r\nEnableMonitor=0\r\n[History]\r\nKeep=1\r\n" % (name, BROADCAST))
    return path


class HistorySearchExe(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        d = cls.dir.name
        cls.lab = cls.xvfb = cls.app = cls.probe = cls.peer = None
        try:
            cls.xvfb, display = start_xvfb()
            cls.display = display
            cls.env = dict(os.environ, XDG_CONFIG_HOME=d)
            cls.wine_env = dict(cls.env, DISPLAY=display, WINEPREFIX=os.path.join(d, "prefix"),
                                WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
            cls.wine_env.pop("WAYLAND_DISPLAY", None)
            cls.lab = Lab(LAB, 2)
            make_prefix(cls.lab, cls.wine_env, "1000x740")
            cls.peer = Peer(cls.lab, 2, CLI, write_ini(os.path.join(d, BORIS + ".ini"), BORIS),
                            env=cls.env)
            if cls.peer.users(timeout=20) is None:
                raise RuntimeError("the peer did not start: %s" % "\n".join(cls.peer.errors))
            ini = write_ini(os.path.join(d, "mervok.ini"), ME)
            cls.app = cls.lab.run(1, ["wine", APP, "-f", windows_path(ini)], env=cls.wine_env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            cls.probe = Probe(cls.lab, PROBE, cls.wine_env)

            def listed():
                try:
                    cls.probe.ask("find")
                    return BORIS in {t for t, _ in cls.probe.items()}
                except RuntimeError:
                    if cls.probe.proc.poll() is not None:
                        raise
                    return False
            if not until(listed, 60, 0.2):
                raise RuntimeError("Mervok.exe did not list the peer")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.probe is not None:
            cls.probe.close()
        if cls.peer is not None and cls.peer.proc.poll() is None:
            cls.peer.kill()
        if cls.app is not None and cls.app.poll() is None:
            cls.app.kill()
            cls.app.wait(5)
        if cls.lab is not None:
            end_wine(cls.lab, cls.wine_env)
        end(cls.xvfb)
        cls.dir.cleanup()

    def dtext(self, control):
        try:
            return self.probe.text("dtext", CAPTION, control)
        except RuntimeError:
            return ""

    def cell(self, row, column):
        try:
            return self.probe.text("dcell", CAPTION, IDC_FIND_RESULTS, row, column)
        except RuntimeError:
            return None

    def open(self):
        try:
            self.probe.ask("dialog", CAPTION)
            return True
        except RuntimeError:
            return False

    def test_a_word_found_with_its_time_and_surroundings(self):
        screen = ExeScreen(ME, self.probe)
        view = lambda: "\n".join(screen.view())  # noqa: E731
        self.peer.say("good morning")
        self.assertTrue(until(lambda: "good morning" in view(), 10), view())
        self.peer.say("a ripe pear for you")
        self.assertTrue(until(lambda: "a ripe pear for you" in view(), 10), view())
        screen.send("thanks for the pear")
        self.assertTrue(self.peer.wait_for(lambda l: "thanks for the pear" in l, 10),
                        self.peer.lines)
        self.peer.say("see you")
        self.assertTrue(until(lambda: "see you" in view(), 10), view())

        # Ctrl+F typed at the chat window: its accelerator opens the search.
        self.probe.ask("chord", VK_F)
        self.assertTrue(until(self.open, 10, 0.1), "Ctrl+F opened no search")
        self.probe.ask("dset", CAPTION, IDC_FIND_TEXT, "PEAR".encode().hex())
        self.probe.ask("dkey", CAPTION, IDC_FIND_TEXT, VK_RETURN)
        self.assertTrue(until(lambda: self.dtext(IDC_FIND_STATUS) == "Lines found: 2", 10, 0.1),
                        self.dtext(IDC_FIND_STATUS))
        rows = [[self.cell(r, c) for c in range(4)] for r in range(2)]
        today = time.strftime("%Y-%m-%d")
        for r in rows:
            self.assertTrue(STAMP.match(r[0]) and r[0].startswith(today), rows)
            self.assertEqual(r[2], "all", rows)
        # Newest first, sealed end to end as the view marks it.
        self.assertTrue(rows[0][1].endswith(ME) and rows[0][3].startswith("thanks for the pear"),
                        rows)
        self.assertTrue(rows[1][1].endswith(BORIS) and rows[1][3].startswith("a ripe pear"), rows)

        # The newest is chosen: the lines around it, itself marked.
        lines = self.dtext(IDC_FIND_AROUND).split("\r\n")
        chosen = [l for l in lines if l.startswith("\u25b6 ")]
        self.assertEqual(len(chosen), 1, lines)
        self.assertIn("(%s): thanks for the pear" % ME, chosen[0])
        self.assertTrue(STAMP.match(chosen[0][2:21]), chosen[0])
        for said in ("good morning", "a ripe pear for you", "see you"):
            self.assertTrue(any("(%s): %s" % (BORIS, said) in l for l in lines), (said, lines))
        shot = os.environ.get("MERVOK_SHOT")
        if shot:
            subprocess.run(["import", "-window", "root", shot],
                           env=dict(os.environ, DISPLAY=self.display), check=True)

        # A second Ctrl+F brings the same one forward; the chat still answers.
        self.probe.ask("chord", VK_F)
        self.assertTrue(until(self.open, 10, 0.1))
        self.assertEqual(self.dtext(IDC_FIND_STATUS), "Lines found: 2")
        self.probe.ask("dclick", CAPTION, 2)  # Close
        self.assertTrue(until(lambda: not self.open(), 10, 0.1))
        self.probe.ask("find")
        self.assertIn(BORIS, {t for t, _ in self.probe.items()})


def main():
    if os.geteuid() != 0:
        sys.exit("this test needs root for network namespaces")
    for tool in ("wine", "wineserver", "Xvfb"):
        if not shutil.which(tool):
            sys.exit("%s is needed" % tool)
    global APP, PROBE, CLI
    APP, PROBE, CLI = (os.path.abspath(a) for a in sys.argv[1:4])
    if not os.access(CLI, os.X_OK):
        sys.exit("no mervok-cli at %s: build the native tree first" % CLI)
    del sys.argv[1:4]
    try:
        ok = unittest.main(verbosity=2, exit=False).result.wasSuccessful()
    finally:
        remove_lab(LAB)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
