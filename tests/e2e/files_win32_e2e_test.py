#!/usr/bin/env python3
"""A file offered to Mervok.exe by a mervok-cli peer, under Wine and its own
Xvfb (-displayfd), in a lab of network namespaces: the offer dialog shows
(read through the probe, a Win32 program under the same Wine server),
Accept is pressed, the file arrives whole in the chosen folder, and the
transfers dialog (opened by the menu command) shows it done. With
MERVOK_SCREENSHOTS=DIR set, the two dialogs are also saved there as
screenshot-win32-offer.png and screenshot-win32-transfers.png.

Usage: files_win32_e2e_test.py MERVOK.EXE WIN32_PROBE.EXE MERVOK-CLI (as root)."""
import hashlib
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lab import Lab, Peer, until  # noqa: E402
from win32_e2e_test import Probe, end_wine, make_prefix, windows_path  # noqa: E402
from xserver import end, start_xvfb  # noqa: E402

LAB = "few%d" % (os.getpid() % 10000)
ME, VERA = "anna", "vera"
BROADCAST = "10.78.255.255"
NAME = "Отчёт 2026.bin"
SIZE = 3 * 1024 * 1024 + 12345
CMD_TRANSFERS, IDCANCEL = 310, 2
IDC_TRANSFER_LIST = 263
IDC_OFFER_TEXT, IDC_OFFER_FILES, IDC_OFFER_FOLDER, IDC_OFFER_ACCEPT = 271, 272, 273, 275
OFFER = "File offer".encode().hex()
TRANSFERS = "Transfers".encode().hex()


def write_ini(path, name, extra=""):
    with open(path, "w", newline="", encoding="utf-8") as f:
        f.write("[Main]\r\nUserName=%s\r\nx=40\r\ny=300\r\ncx=640\r\ncy=400\r\n"
                "[Network]\r\nIntervalBroadcast=0\r\nHosts=1\r\nHost0=%s\r\n"
                "[Settings]\r\nEnableMonitor=0\r\nConfirmQuit=0\r\n%s" % (name, BROADCAST, extra))
    return path


class FileOfferExe(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        d = cls.dir.name
        cls.lab = cls.xvfb = cls.app = cls.probe = cls.vera = None
        try:
            cls.inbox = os.path.join(d, "in")
            os.mkdir(cls.inbox)
            cls.source = os.path.join(d, "out", NAME)
            os.mkdir(os.path.dirname(cls.source))
            cls.data = os.urandom(SIZE)
            with open(cls.source, "wb") as f:
                f.write(cls.data)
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
            ini = write_ini(os.path.join(d, "mervok.ini"), ME,
                            "[Files]\r\nFolder=%s\r\n" % windows_path(cls.inbox))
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

    def open(self, caption):
        try:
            self.probe.ask("dialog", caption)
            return True
        except RuntimeError:
            return False

    def shoot(self, caption, out):
        left, top, right, bottom = (int(v) for v in self.probe.ask("drect", caption))
        root = out + ".root.png"
        subprocess.run(["import", "-display", self.display, "-window", "root", root], check=True)
        subprocess.run(["convert", root, "-crop", "%dx%d+%d+%d" % (right - left, bottom - top,
                                                                   left, top),
                        "+repage", "-strip", out], check=True)
        os.unlink(root)

    def test_an_offer_is_accepted_and_arrives_checked(self):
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

        self.assertTrue(until(lambda: self.open(OFFER), 20, 0.1), "no offer dialog")
        text = self.probe.text("dtext", OFFER, IDC_OFFER_TEXT)
        self.assertTrue(text.startswith("%s (%s) offers %s, 3.0 MB\r\n" %
                                        (VERA, Lab.addr(2), NAME)), text)
        files = [bytes.fromhex(h).decode() for h, _ in
                 (i.split(":") for i in self.probe.ask("dlist", OFFER, IDC_OFFER_FILES))]
        self.assertEqual(files, ["%s (3.0 MB)" % NAME])
        self.assertEqual(self.probe.text("dtext", OFFER, IDC_OFFER_FOLDER),
                         windows_path(self.inbox))
        shots = os.environ.get("MERVOK_SCREENSHOTS")
        if shots:
            until(lambda: False, 1)
            self.shoot(OFFER, os.path.join(shots, "screenshot-win32-offer.png"))
        self.probe.ask("dclick", OFFER, IDC_OFFER_ACCEPT)
        self.assertTrue(until(lambda: not self.open(OFFER), 10, 0.1))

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
                                                                       (NAME, ME)), 15))

        self.probe.ask("command", CMD_TRANSFERS)
        self.assertTrue(until(lambda: self.open(TRANSFERS), 10, 0.1), "no transfers dialog")

        def cell(col):
            try:
                return self.probe.text("dcell", TRANSFERS, IDC_TRANSFER_LIST, 0, col)
            except RuntimeError:
                return ""
        self.assertTrue(until(lambda: cell(6) == "Done", 15, 0.2), cell(6))
        self.assertEqual([cell(c) for c in range(4)],
                         ["from " + VERA, NAME, "1/1", "3.0 MB / 3.0 MB"])
        if shots:
            until(lambda: False, 1)
            self.shoot(TRANSFERS, os.path.join(shots, "screenshot-win32-transfers.png"))
        self.probe.ask("dclick", TRANSFERS, IDCANCEL)
        self.assertTrue(until(lambda: not self.open(TRANSFERS), 10, 0.1))
        # Nothing was left modal: the window still answers.
        self.probe.ask("find")


def main():
    if os.geteuid() != 0:
        sys.exit("this test needs root for network namespaces")
    global APP, PROBE, CLI
    APP, PROBE, CLI = (os.path.abspath(a) for a in sys.argv[1:4])
    del sys.argv[1:4]
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
