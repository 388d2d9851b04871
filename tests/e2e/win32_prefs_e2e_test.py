#!/usr/bin/env python3
"""Mervok.exe's preferences end to end: under Wine (Russian locale) with
its own Xvfb and a mervok-cli peer on a private LAN of network namespaces,
the user name is changed in the sheet "Properties" through the probe and
accepted; the peer sees the new name in the next identity reply, the title
shows it at once, and after quitting the INI file holds it in CP866.

Usage: win32_prefs_e2e_test.py MERVOK.EXE WIN32_PROBE.EXE MERVOK-CLI (as root)."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lab import Lab, Peer, remove_lab, until  # noqa: E402
from old_peer import Console, OldPeer, OldPeerChecks  # noqa: E402
from desktop import free_display, russian_locale_env  # noqa: E402
from mervok2_e2e_test import OLGA, write_ini  # noqa: E402
from win32_e2e_test import ExeScreen, Probe, end_wine, make_prefix, windows_path  # noqa: E402

LAB = "pw%d" % (os.getpid() % 10000)
ME, NEW_NAME, BORIS = "Анна", "Зоя", "Борис"
CMD_PREFERENCES, CMD_EXIT = 303, 315
USER_NAME = 1004
PSBTN_OK = 3


class PreferencesEndToEnd(OldPeerChecks, unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        d = self.dir.name
        self.lab = self.xvfb = self.app = self.probe = self.peer = self.old = None
        try:
            env = russian_locale_env(d)
            display = free_display(range(141, 150))
            self.xvfb = subprocess.Popen(["Xvfb", display, "-nolisten", "tcp", "-screen", "0",
                                          "1024x768x24"], stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
            if not until(lambda: os.path.exists("/tmp/.X11-unix/X" + display[1:]), 15):
                raise RuntimeError("Xvfb did not start on " + display)
            self.wine_env = dict(env, LANG="ru_RU.UTF-8", LC_MESSAGES="C", DISPLAY=display,
                                 WINEPREFIX=os.path.join(d, "prefix"), WINEDEBUG="-all",
                                 WINEDLLOVERRIDES="mscoree,mshtml=")
            self.wine_env.pop("WAYLAND_DISPLAY", None)
            # The code pages follow LANG; the texts stay English for the checks.
            for var in ("LC_ALL", "LC_CTYPE", "LANGUAGE"):
                self.wine_env.pop(var, None)
            self.lab = Lab(LAB, 3)
            make_prefix(self.lab, self.wine_env, "1000x740")
            self.old = OldPeer(self.lab, 3, OLGA, "cp866")  # up first: the first rounds find it
            self.peer = Peer(self.lab, 2, CLI, write_ini(os.path.join(d, "peer.ini"), BORIS),
                             env=env)
            if self.peer.users(timeout=20) is None:
                raise RuntimeError("the peer did not start: %s" % "\n".join(self.peer.errors))
            self.ini = os.path.join(d, "mervok.ini")
            with open(self.ini, "wb") as f:
                # No Hosts: it broadcasts, on the lab's bridge only.
                f.write(b"[Main]\r\nUserName=" + ME.encode("cp866") + b"\r\n"
                        b"x=40\r\ny=300\r\ncx=640\r\ncy=400\r\n"
                        b"[Network]\r\nIntervalBroadcast=0\r\n"
                        b"[Settings]\r\nConfirmQuit=0\r\n")
            self.app = self.lab.run(1, ["wine", APP, "-f", windows_path(self.ini)],
                                    env=self.wine_env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            self.probe = Probe(self.lab, PROBE, self.wine_env)
            self.screen = ExeScreen(ME, self.probe)

            def listed():
                try:
                    self.probe.ask("find")
                    return BORIS in [n for n, _ in self.probe.items()]
                except RuntimeError:
                    if self.probe.proc.poll() is not None:
                        raise
                    return False
            if not until(listed, 60, 0.2):
                raise RuntimeError("Mervok.exe did not list the peer")
        except BaseException:
            self.tearDown()
            raise

    def tearDown(self):
        if self.probe is not None:
            self.probe.close()
        if self.peer is not None:
            self.peer.quit()
        if self.app is not None and self.app.poll() is None:
            self.app.kill()
            self.app.wait(5)
        if self.old is not None:
            self.old.stop()
        if self.lab is not None:
            end_wine(self.lab, self.wine_env)
        if self.xvfb is not None:
            self.xvfb.terminate()
            self.xvfb.wait(10)
        self.dir.cleanup()

    def old_peer_programs(self):
        return [("10.78.1.1", self.screen), ("10.78.1.2", Console(BORIS, self.peer))]

    def name_seen_by_peer(self, name):
        def seen():
            self.peer.say("/refresh")
            rows = self.peer.users() or []
            return next((r for r in rows if r[0] == name), None)
        return until(seen, 15, 0.3)

    def sheet_open(self):
        try:
            self.probe.ask("sheet")
            return True
        except RuntimeError:
            return False

    def test_new_user_name_reaches_the_peer_and_the_file(self):
        self.assertEqual(self.name_seen_by_peer(ME)[:2], [ME, "10.78.1.1"])
        self.check_old_peer_talk()

        self.probe.ask("command", CMD_PREFERENCES)
        self.assertTrue(until(self.sheet_open, 10, 0.1), "the sheet did not open")
        self.assertEqual(self.probe.text("ptext", USER_NAME), ME)
        self.probe.ask("pset", USER_NAME, NEW_NAME.encode().hex())
        self.assertEqual(self.probe.text("ptext", USER_NAME), NEW_NAME)
        self.probe.ask("ppress", PSBTN_OK)
        self.assertTrue(until(lambda: not self.sheet_open(), 10, 0.1), "the sheet stayed")
        self.assertIn("User: %s (Online)" % NEW_NAME, self.probe.text("title"))

        row = self.name_seen_by_peer(NEW_NAME)
        self.assertIsNotNone(row, "the peer never heard the new name")
        self.assertEqual(row[:2], [NEW_NAME, "10.78.1.1"])
        # The old peer has it in the old six fields too, in CP866.
        self.assert_old_identities("10.78.1.1", NEW_NAME)
        self.check_old_peer_history()

        self.probe.ask("command", CMD_EXIT)
        self.app.wait(20)
        with open(self.ini, "rb") as f:
            saved = f.read()
        self.assertIn(b"UserName=" + NEW_NAME.encode("cp866") + b"\r\n", saved)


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
    start = time.monotonic()
    try:
        ok = unittest.main(verbosity=2, exit=False).result.wasSuccessful()
    finally:
        remove_lab(LAB)  # a crash may have left the namespaces
        print("win32_prefs_e2e: %.1f s" % (time.monotonic() - start))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
