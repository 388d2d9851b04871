#!/usr/bin/env python3
"""A file offered to mervok2 by a mervok-cli peer, taken as a user would: in
a lab of network namespaces the peer offers a file, the offer dialog
shows, Accept is pressed through AT-SPI, the file arrives whole in the
chosen folder, and the transfers window (opened from the File menu with the
keyboard) shows it done. With MERVOK_SCREENSHOTS=DIR set, the two windows
are also saved there as screenshot-qt-offer.png and
screenshot-qt-transfers.png.

Usage: files_desktop_e2e_test.py MERVOK2 MERVOK-CLI (as root)."""
import hashlib
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lab import Lab, Peer, until  # noqa: E402
from desktop import Accessible, XDisplay, rerun_on_session_bus, wait  # noqa: E402

LAB = "fde%d" % (os.getpid() % 10000)
ME, VERA = "anna", "vera"
BROADCAST = "10.78.255.255"
NAME = "Отчёт 2026.bin"
SIZE = 3 * 1024 * 1024 + 12345


def write_ini(path, name, extra=""):
    with open(path, "w", newline="", encoding="utf-8") as f:
        f.write("[Main]\r\nUserName=%s\r\nx=60\r\ny=300\r\ncx=640\r\ncy=400\r\n"
                "[Network]\r\nIntervalBroadcast=0\r\nHosts=1\r\nHost0=%s\r\n"
                "[Settings]\r\nConfirmQuit=0\r\n%s" % (name, BROADCAST, extra))
    return path


def shoot(x, title, out):
    """The window titled TITLE with its frame, as PNG OUT."""
    win = x.xdotool("search", "--name", title).split()[0]
    info = subprocess.run(["xwininfo", "-id", win], env=x.env, capture_output=True,
                          text=True).stdout
    geo = {}
    for line in info.splitlines():
        k, _, v = line.partition(":")
        if v.strip().lstrip("-").isdigit():
            geo[k.strip()] = int(v)
    ext = subprocess.run(["xprop", "-id", win, "_NET_FRAME_EXTENTS"], env=x.env,
                         capture_output=True, text=True).stdout
    try:
        left, right, top, bottom = (int(v) for v in ext.split("=")[1].split(","))
    except (IndexError, ValueError):
        left = right = top = bottom = 0
    crop = "%dx%d+%d+%d" % (geo["Width"] + left + right, geo["Height"] + top + bottom,
                            geo["Absolute upper-left X"] - left, geo["Absolute upper-left Y"] - top)
    root = out + ".root.png"
    subprocess.run(["import", "-window", "root", root], env=x.env, check=True)
    subprocess.run(["convert", root, "-crop", crop, "+repage", "-strip", out], check=True)
    os.unlink(root)


class FileOfferDesktop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        d = cls.dir.name
        cls.lab = cls.x = cls.app = cls.vera = None
        try:
            os.environ["XDG_CONFIG_HOME"] = d
            cls.inbox = os.path.join(d, "in")
            os.mkdir(cls.inbox)
            cls.source = os.path.join(d, "out", NAME)
            os.mkdir(os.path.dirname(cls.source))
            cls.data = os.urandom(SIZE)
            with open(cls.source, "wb") as f:
                f.write(cls.data)
            cls.x = XDisplay(None, workdir=d)
            cls.lab = Lab(LAB, 2)
            cls.vera = Peer(cls.lab, 2, CLI, write_ini(os.path.join(d, "vera.ini"), VERA))
            if cls.vera.users(timeout=20) is None:
                raise RuntimeError("the peer did not start: %s" % "\n".join(cls.vera.errors))
            env = dict(os.environ, DISPLAY=cls.x.display, QT_QPA_PLATFORM="xcb",
                       QT_ACCESSIBILITY="1", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
            ini = write_ini(os.path.join(d, ME + ".ini"), ME,
                            "[Files]\r\nFolder=%s\r\n" % cls.inbox)
            cls.app = cls.lab.run(1, [APP, "-f", ini], env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
            cls.ui = Accessible()
            cls.ui.control("User list", timeout=30)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.vera is not None and cls.vera.proc.poll() is None:
            cls.vera.kill()
        if cls.app is not None and cls.app.poll() is None:
            cls.app.kill()
            cls.app.wait(5)
        if cls.lab is not None:
            cls.lab.down()
        if cls.x is not None:
            cls.x.close()
        cls.dir.cleanup()

    def press(self, name):
        button = self.ui.control(name, "push button")
        self.assertTrue(self.ui.atspi.Action.do_action(button, 0), name)

    def test_an_offer_is_accepted_and_arrives_checked(self):
        names = lambda: {n for n, _ in self.ui.items()}  # noqa: E731
        # Each side must know the other's key and files capability: rounds
        # until both list each other.
        def both_listed():
            if VERA in names() and any(r[0] == ME for r in (self.vera.users(2) or [])):
                return True
            self.vera.say("/refresh")
            return False
        self.assertTrue(until(both_listed, 30, 0.5), names())

        def offered():
            self.vera.say("/file \"%s\" %s" % (self.source, ME))
            return self.vera.wait_for(lambda l: "Offered" in l or "takes no files" in l, 5)
        line = None
        for _ in range(10):
            line = offered()
            if line and "Offered" in line:
                break
            self.vera.say("/refresh")
            until(lambda: False, 1)
        self.assertTrue(line and "Offered" in line, "\n".join(self.vera.lines[-10:]))

        heading = "%s (%s) offers %s, %s" % (VERA, Lab.addr(2), NAME, "3.0 MB")
        self.assertIsNotNone(wait(lambda: self.ui.find(heading), 20),
                             "no offer dialog saying %r" % heading)
        self.assertIsNotNone(self.ui.find("%s (3.0 MB)" % NAME))
        field = self.ui.control("Save in:", "text")
        self.assertEqual(self.ui.atspi.Text.get_text(field, 0, -1), self.inbox)
        shots = os.environ.get("MERVOK_SCREENSHOTS")
        if shots:
            until(lambda: False, 1)
            shoot(self.x, "File offer", os.path.join(shots, "screenshot-qt-offer.png"))
        self.press("Accept")

        target = os.path.join(self.inbox, NAME)

        def arrived():
            try:
                with open(target, "rb") as f:
                    return hashlib.sha256(f.read()).digest() == hashlib.sha256(self.data).digest()
            except OSError:
                return False
        self.assertTrue(until(arrived, 30, 0.2), os.listdir(self.inbox))
        self.assertFalse(os.path.exists(target + ".part"))
        self.assertIsNotNone(self.vera.wait_for(lambda l: l.startswith("Sent %s to %s" %
                                                                       (NAME, ME)), 15),
                             "\n".join(self.vera.lines[-10:]))

        # File, then Transfers, with the keyboard.
        win = self.x.xdotool("search", "--name", "User: " + ME).split()[0]
        self.x.xdotool("windowactivate", "--sync", win)
        self.x.xdotool("key", "alt+f")
        self.x.xdotool("key", "t")
        self.ui.control("Transfers", timeout=15)
        self.assertIsNotNone(wait(lambda: self.ui.find("Done"), 15), "no row done")
        self.assertIsNotNone(self.ui.find("from " + VERA))
        self.assertIsNotNone(self.ui.find("1/1"))
        if shots:
            until(lambda: False, 1)
            shoot(self.x, "^Transfers$", os.path.join(shots, "screenshot-qt-transfers.png"))
        self.press("Close")
        self.assertTrue(wait(lambda: self.ui.find("Transfers", "tree table") is None
                             and self.ui.find("Clear finished") is None, 10))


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
