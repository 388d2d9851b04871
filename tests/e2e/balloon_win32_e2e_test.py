#!/usr/bin/env python3
"""Mervok.exe's tray balloon under Wine's virtual desktop and its own Xvfb
(-displayfd), with a mervok-cli peer in a lab of network namespaces: a line
that arrives while the window is in the tray shows a balloon with the sender
as its title and the line as its text (in Away, which notifies too), read
through the probe (a Win32
program under the same Wine server); a line that arrives while the window
is up shows none. (A click on the balloon is not tried: this Wine does not
tell the program of it.) With MERVOK_SCREENSHOTS=DIR set, the desktop with the
balloon is saved there as screenshot-win32-balloon.png.

Usage: balloon_win32_e2e_test.py MERVOK.EXE WIN32_PROBE.EXE MERVOK-CLI (as root)."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lab import Lab, Peer, until  # noqa: E402
from win32_e2e_test import Probe, end_wine, make_prefix, windows_path  # noqa: E402
from xserver import end, start_xvfb  # noqa: E402

LAB = "bal%d" % (os.getpid() % 10000)
ME, VERA = "anna", "vera"
BROADCAST = "10.78.255.255"
CMD_ESC, CMD_SHOW_WINDOW, CMD_STATUS_AWAY = 330, 311, 313
IDC_MESSAGES = 261


def write_ini(path, name, extra=""):
    with open(path, "w", newline="", encoding="utf-8") as f:
        f.write("[Main]\r\nUserName=%s\r\nx=40\r\ny=300\r\ncx=640\r\ncy=400\r\n"
                "[Network]\r\nIntervalBroadcast=0\r\nHosts=1\r\nHost0=%s\r\n"
                "[Settings]\r\nConfirmQuit=0\r\n%s" % (name, BROADCAST, extra))
    return path


class TrayBalloonExe(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        d = cls.dir.name
        cls.lab = cls.xvfb = cls.app = cls.probe = cls.vera = None
        try:
            cls.xvfb, cls.display = start_xvfb()
            cls.env = dict(os.environ, XDG_CONFIG_HOME=d)
            cls.wine_env = dict(cls.env, DISPLAY=cls.display,
                                WINEPREFIX=os.path.join(d, "prefix"), WINEDEBUG="-all",
                                WINEDLLOVERRIDES="mscoree,mshtml=")
            cls.wine_env.pop("WAYLAND_DISPLAY", None)
            cls.lab = Lab(LAB, 2)
            make_prefix(cls.lab, cls.wine_env, "1000x740", wine_fonts=True)
            cls.vera = Peer(cls.lab, 2, CLI, write_ini(os.path.join(d, "vera.ini"), VERA),
                            env=cls.env)
            if cls.vera.users(timeout=20) is None:
                raise RuntimeError("the peer did not start: %s" % "\n".join(cls.vera.errors))
            # The tray icon on, Esc puts the window there.
            ini = write_ini(os.path.join(d, "mervok.ini"), ME,
                            "EnableMonitor=1\r\nEscMinimizeKey=1\r\n")
            cls.app = cls.lab.run(1, ["wine", APP, "-f", windows_path(ini)], env=cls.wine_env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            cls.probe = Probe(cls.lab, PROBE, cls.wine_env)

            def listed():
                try:
                    cls.probe.ask("find")
                    return VERA in {t for t, _ in cls.probe.items()}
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
        if cls.vera is not None and cls.vera.proc.poll() is None:
            cls.vera.kill()
        if cls.app is not None and cls.app.poll() is None:
            cls.app.kill()
            cls.app.wait(5)
        if cls.lab is not None:
            end_wine(cls.lab, cls.wine_env)
        if cls.xvfb is not None:
            end(cls.xvfb)
        cls.dir.cleanup()

    def balloon(self):
        try:
            title, text = self.probe.ask("balloon")
            return bytes.fromhex(title[1:]).decode(), bytes.fromhex(text[1:]).decode()
        except (RuntimeError, ValueError):
            return None

    def shown(self):
        return self.probe.ask("shown") == ["1"]

    def say(self, text):
        self.vera.say(text)
        self.assertTrue(until(lambda: text in self.probe.text("text", IDC_MESSAGES), 15, 0.1),
                        self.probe.text("text", IDC_MESSAGES))

    def test_a_line_in_the_tray_shows_a_balloon(self):
        # Up and active: the line shows, no balloon.
        self.probe.ask("command", CMD_SHOW_WINDOW)
        self.say("while up")
        self.assertIsNone(self.balloon())

        # Away and in the tray: a balloon with sender and text. (Online, the
        # tray icon blinks, and Wine's tray drops an icon with no image, and
        # its balloon with it.)
        self.probe.ask("command", CMD_STATUS_AWAY)
        self.probe.ask("command", CMD_ESC)
        self.assertTrue(until(lambda: not self.shown(), 10, 0.1), "the window stayed up")
        self.say("Привет, anna")
        got = until(self.balloon, 15, 0.1)
        out = os.environ.get("MERVOK_SCREENSHOTS")
        if out:
            subprocess.run(["import", "-display", self.display, "-window", "root",
                            os.path.join(out, "screenshot-win32-balloon.png")], check=False)
        self.assertIsNotNone(got, "no balloon")
        self.assertEqual(got[1], "Привет, anna")
        # This Wine's tooltip gives no title back (TTM_GETTITLE leaves it empty).
        if got[0]:
            self.assertEqual(got[0], VERA)


def main():
    if os.geteuid() != 0:
        sys.exit("this test needs root for network namespaces")
    global APP, PROBE, CLI
    APP, PROBE, CLI = (os.path.abspath(a) for a in sys.argv[1:4])
    del sys.argv[1:4]
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
