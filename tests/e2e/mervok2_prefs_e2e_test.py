#!/usr/bin/env python3
"""mervok2's preferences as a user changes them: under its own X server and
window manager, with a mervok-cli peer on a private LAN of network
namespaces. The user name is typed into the notebook (found through AT-SPI,
typed with xdotool), the notebook is closed with the window manager's close
key, and the peer sees the new name in the next identity reply; after the
quit the INI file holds it.

Usage: mervok2_prefs_e2e_test.py MERVOK2 MERVOK-CLI (as root)."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lab import Lab, Peer, until  # noqa: E402
from old_peer import Console, OldPeer, OldPeerChecks  # noqa: E402
from mervok2_e2e_test import QtScreen  # noqa: E402
from desktop import Accessible, XDisplay, free_display, rerun_on_session_bus  # noqa: E402

LAB = "pq%d" % (os.getpid() % 10000)
DISPLAYS = range(151, 160)


def write_ini(path, name):
    # IntervalBroadcast 0: no rounds but the first and those asked for.
    with open(path, "wb") as f:
        f.write(b"[Main]\r\nUserName=" + name.encode() + b"\r\nx=60\r\ny=200\r\ncx=560\r\ncy=360\r\n"
                b"[Network]\r\nIntervalBroadcast=0\r\n")
    return path


def read_ini(path):
    sections, current = {}, None
    with open(path, "rb") as f:
        for raw in f.read().decode("latin-1").splitlines():
            line = raw.strip()
            if line.startswith("[") and line.endswith("]"):
                current = sections.setdefault(line[1:-1], {})
            elif "=" in line and current is not None:
                k, v = line.split("=", 1)
                current[k] = v
    return sections


class Mervok2Preferences(OldPeerChecks, unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        d = self.dir.name
        self.lab = self.x = self.app = self.peer = self.old = None
        try:
            self.env = dict(os.environ, LANG="C.UTF-8", XDG_CONFIG_HOME=d)
            self.env.pop("LC_ALL", None)
            self.x = XDisplay(free_display(DISPLAYS), workdir=d)
            self.lab = Lab(LAB, 3)
            self.old = OldPeer(self.lab, 3)  # up first: the first rounds find it
            self.peer = Peer(self.lab, 2, CLI, write_ini(os.path.join(d, "vera.ini"), "vera"),
                             env=self.env)
            if self.peer.users(timeout=20) is None:
                raise RuntimeError("the peer did not start: %s" % "\n".join(self.peer.errors))
            self.ini = write_ini(os.path.join(d, "mervok2.ini"), "anna")
            self.app = self.lab.run(
                1, [APP, "-f", self.ini],
                env=dict(self.env, DISPLAY=self.x.display, QT_QPA_PLATFORM="xcb",
                         QT_ACCESSIBILITY="1", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1"),
                stdout=subprocess.DEVNULL)
            self.ui = Accessible()
            self.ui.control("User list", timeout=30)
            self.screen = QtScreen("anna", self.ui, self.x)
        except BaseException:
            self.tearDown()
            raise

    def tearDown(self):
        if self.peer is not None and self.peer.proc.poll() is None:
            self.peer.kill()
        if self.app is not None and self.app.poll() is None:
            self.app.kill()
            self.app.wait(5)
        if self.old is not None:
            self.old.stop()
        if self.lab is not None:
            self.lab.down()
        if self.x is not None:
            self.x.close()
        self.dir.cleanup()

    def old_peer_programs(self):
        return [("10.78.1.1", self.screen), ("10.78.1.2", Console("vera", self.peer))]

    def seen_by_peer(self, name):
        """The peer's row for NAME after it has asked again, or None."""
        def asked():
            self.peer.say("/refresh")
            return next((r for r in self.peer.users() or [] if r[0] == name), None)
        return until(asked, 10, 0.3)

    def window(self, title_part):
        out = self.x.xdotool("search", "--name", title_part, check=False)
        return out.split()[0] if out else None

    def test_new_user_name_reaches_the_peer_and_the_file(self):
        self.assertEqual(self.seen_by_peer("anna")[1:], ["10.78.1.1", "27777", "Online"])
        self.check_old_peer_talk()
        main = until(lambda: self.window("User: anna"), 10, 0.1)
        self.assertIsNotNone(main)

        # Alt+P on the main window opens the notebook at its first page.
        self.x.xdotool("windowactivate", "--sync", main)
        self.x.xdotool("key", "alt+p")
        field = self.ui.control("User name", "text")
        self.assertEqual(self.ui.text("User name"), "anna")
        cx, cy = self.ui.centre(field)
        self.x.xdotool("mousemove", str(cx), str(cy), "click", "1")
        self.assertTrue(until(lambda: self.ui.focused("User name"), 5, 0.05), "no focus")
        self.x.xdotool("key", "ctrl+a", "BackSpace")
        self.x.xdotool("type", "--delay", "20", "boris")
        self.assertTrue(until(lambda: self.ui.text("User name") == "boris", 5, 0.1),
                        self.ui.text("User name"))

        # The window manager's close key: the notebook's only way out accepts.
        notebook = self.window("^Preference$")
        self.assertIsNotNone(notebook)
        self.x.xdotool("windowactivate", "--sync", notebook)
        self.x.xdotool("key", "alt+F4")
        self.assertTrue(until(lambda: self.window("^Preference$") is None, 10, 0.1),
                        "the notebook stayed open")
        self.assertIsNotNone(until(lambda: self.window("User: boris"), 5, 0.1),
                             "the title kept the old name")

        row = self.seen_by_peer("boris")
        self.assertIsNotNone(row, self.peer.users())
        self.assertEqual(row[1:], ["10.78.1.1", "27777", "Online"])
        # The old peer has it in the old six fields too.
        self.assert_old_identities("10.78.1.1", "boris")
        self.check_old_peer_history()

        # Quit: the file holds the new name.
        main = self.window("User: boris")
        self.x.xdotool("windowactivate", "--sync", main)
        self.x.xdotool("key", "alt+F4")
        self.assertEqual(self.app.wait(15), 0)
        self.assertEqual(read_ini(self.ini)["Main"]["UserName"], "boris")


def main():
    if os.geteuid() != 0:
        sys.exit("this test needs root for network namespaces")
    rerun_on_session_bus(LAB)
    global APP, CLI
    APP, CLI = (os.path.abspath(a) for a in sys.argv[1:3])
    del sys.argv[1:3]
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
