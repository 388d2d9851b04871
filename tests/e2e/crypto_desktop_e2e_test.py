#!/usr/bin/env python3
"""Sealed lines between a desktop program and a mervok-cli peer in a lab of
network namespaces, every datagram on the bridge captured: mervok2 (its own
Xvfb, read through AT-SPI) or Mervok.exe (Wine, read through the probe).
Lines to all and to the selected user, Cyrillic and emoji, go both ways
with the sealed mark on every screen and none of their text on the wire; a
scripted peer that announces the console peer's name and id with its own
key is warned of in the view, listed as "(key changed)", and its line shown
with the unverified mark.

Usage: crypto_desktop_e2e_test.py qt MERVOK2 MERVOK-CLI
       crypto_desktop_e2e_test.py exe MERVOK.EXE WIN32_PROBE.EXE MERVOK-CLI
(as root, on the Python that has PyNaCl and AT-SPI)."""
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lab import Lab, Peer, until  # noqa: E402
from crypto_peer import Capture, CryptoPeer  # noqa: E402
from crypto_e2e_test import SEALED, UNVERIFIED, leaks, tracked  # noqa: E402
from desktop import Accessible, XDisplay, rerun_on_session_bus, russian_locale_env  # noqa: E402

FLAVOUR = "qt"  # or "exe": the first argument
LAB = "mvdesk%d" % (os.getpid() % 10000)
APP_HOST, VERA_HOST, FORGER_HOST = 1, 2, 3
ME, VERA = "anna", "vera"
IDC_INPUT, IDC_SEND_SELECTED, IDC_MESSAGES = 257, 259, 261
VK_RETURN = 0x0D


class QtApp:
    """mervok2: its view as shown, marks and all."""

    def __init__(self, ui, x):
        self.ui, self.x = ui, x

    def view(self):
        return self.ui.text("Messages").split("\n")

    def rows(self):
        return [n for n, _ in self.ui.items()]

    def round(self):
        self.x.xdotool("key", "F5")

    def _select(self, names):
        for n, selected in self.ui.items():
            if selected != (n in names):
                c = self.ui.item_centre("User list", n)
                self.x.xdotool("mousemove", str(c[0]), str(c[1]), "click", "1")
        assert until(lambda: [n for n, s in self.ui.items() if s] == list(names), 5, 0.1)

    def send(self, text, to=None):
        if to is not None:
            self._select([to])
        message = self.ui.control("Message")
        c = self.ui.centre(message)
        self.x.xdotool("mousemove", str(c[0]), str(c[1]), "click", "1")
        # As an input method commits text: xdotool cannot type every emoji.
        self.ui.atspi.EditableText.set_text_contents(message, text)
        assert until(lambda: self.ui.text("Message") == text, 5, 0.1)
        if to is None:
            self.x.xdotool("key", "Return")
        else:
            c = self.ui.centre(self.ui.control("SendTo", "push button"))
            self.x.xdotool("mousemove", str(c[0]), str(c[1]), "click", "1")
            self._select([])


class ExeApp:
    """Mervok.exe through the probe: its view as shown."""

    def __init__(self, probe):
        self.probe = probe

    def view(self):
        return self.probe.text("text", IDC_MESSAGES).replace("\r\n", "\n").split("\n")

    def rows(self):
        return [n for n, _ in self.probe.items()]

    def round(self):
        self.probe.ask("key", IDC_INPUT, 0x74)

    def _select(self, names):
        for i, (n, selected) in enumerate(self.probe.items()):
            if selected != (n in names):
                self.probe.ask("sel", i, int(n in names))

    def send(self, text, to=None):
        self.probe.set_text(IDC_INPUT, text)
        if to is None:
            echo = lambda: sum(1 for l in self.view() if text in l)  # noqa: E731
            before = echo()
            self.probe.ask("key", IDC_INPUT, VK_RETURN)
            assert until(lambda: echo() > before, 10), "not sent: %r" % text
        else:
            self._select([to])
            self.probe.ask("click", IDC_SEND_SELECTED)
            self._select([])


def ini_bytes(name, extra=b""):
    return (b"[Main]\r\nUserName=" + name.encode() + b"\r\n" + extra +
            b"[Network]\r\nIntervalBroadcast=0\r\n[Settings]\r\nConfirmQuit=0\r\n")


class DesktopCrypto(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        d = cls.dir.name
        cls.lab = cls.x = cls.app_proc = cls.probe = cls.xvfb = None
        cls.scripts, cls.peers = [], {}
        try:
            cls.env = russian_locale_env(d)
            cls.env["XDG_CONFIG_HOME"] = d
            cls.lab = Lab(LAB, 3)
            cls.capture = Capture(cls.lab, 280)
            cls.scripts.append(cls.capture)
            cls.vera = Peer(cls.lab, VERA_HOST, CLI, cls.write("vera.ini", ini_bytes(VERA)),
                            env=cls.env)
            if cls.vera.users(timeout=20) is None:
                raise RuntimeError("mervok-cli did not start: " + "\n".join(cls.vera.errors))
            ini = cls.write("anna.ini", ini_bytes(ME, b"x=40\r\ny=300\r\ncx=640\r\ncy=400\r\n"))
            if FLAVOUR == "qt":
                cls.x = XDisplay(None, workdir=d, layout="ru")
                app_env = dict(cls.env, DISPLAY=cls.x.display, QT_QPA_PLATFORM="xcb",
                               QT_ACCESSIBILITY="1", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
                cls.app_proc = cls.lab.run(APP_HOST, [APP, "-f", ini], env=app_env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                ui = Accessible()
                ui.control("User list", timeout=30)
                cls.app = QtApp(ui, cls.x)
            else:
                from win32_e2e_test import Probe, make_prefix, windows_path
                from xserver import start_xvfb
                cls.xvfb, display = start_xvfb((1024, 768))
                cls.wine_env = dict(cls.env, LANG="ru_RU.UTF-8", LC_MESSAGES="C", DISPLAY=display,
                                    WINEPREFIX=os.path.join(d, "prefix"), WINEDEBUG="-all",
                                    WINEDLLOVERRIDES="mscoree,mshtml=")
                cls.wine_env.pop("WAYLAND_DISPLAY", None)
                # The code pages follow LANG; the texts stay English for the checks.
                for var in ("LC_ALL", "LC_CTYPE", "LANGUAGE"):
                    cls.wine_env.pop(var, None)
                make_prefix(cls.lab, cls.wine_env, "1000x740")
                cls.app_proc = cls.lab.run(APP_HOST, ["wine", APP, "-f", windows_path(ini)],
                                           env=cls.wine_env, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL)
                cls.probe = Probe(cls.lab, PROBE, cls.wine_env)

                def found():
                    try:
                        cls.probe.ask("find")
                        return True
                    except RuntimeError:
                        if cls.probe.proc.poll() is not None:
                            raise
                        return False
                if not until(found, 60, 0.2):
                    raise RuntimeError("Mervok.exe did not open its window")
                cls.app = ExeApp(cls.probe)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def write(cls, name, data):
        path = os.path.join(cls.dir.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    @classmethod
    def tearDownClass(cls):
        if cls.probe is not None:
            cls.probe.close()
        if cls.vera is not None and cls.vera.proc.poll() is None:
            cls.vera.kill()
        for s in cls.scripts:
            s.stop()
        if cls.app_proc is not None and cls.app_proc.poll() is None:
            cls.app_proc.kill()
            cls.app_proc.wait(5)
        if cls.lab is not None:
            if FLAVOUR == "exe":
                from win32_e2e_test import end_wine
                end_wine(cls.lab, cls.wine_env)
            cls.lab.down()
        if cls.x is not None:
            cls.x.close()
        if cls.xvfb is not None:
            from xserver import end
            end(cls.xvfb)
        cls.dir.cleanup()

    vera = None

    def in_view(self, start, timeout=10):
        """Waits for a line of the program's view that begins with START
        (a delivered mark may follow)."""
        ok = until(lambda: any(l.startswith(start) for l in self.app.view()), timeout, 0.2)
        self.assertTrue(ok, "%r not in\n%s" % (start, "\n".join(self.app.view()[-12:])))

    def shown_at_vera(self, line, timeout=10):
        def look():
            self.vera._collect()
            return line in self.vera.shown
        self.assertTrue(until(look, timeout), "%r not in\n%s" % (
            line, "\n".join(self.vera.shown[-12:])))

    def listed(self, name, timeout=15):
        def seen():
            if name in self.app.rows():
                return True
            self.app.round()
            return False
        self.assertTrue(until(seen, timeout, 0.5), "%s not in %s" % (name, self.app.rows()))

    def test_1_lines_go_sealed_both_ways(self):
        self.listed(VERA)
        self.assertIsNotNone(self.vera.wait_for(lambda l: l.startswith("(anna): has connected"),
                                                15))
        mark = self.capture.mark()
        to_all, to_vera, answer = ("Привет всем 🔐 moonlit", "Только тебе 🦊 foxglove",
                                   "Ответ Веры 🌻 sunflowerish")
        self.app.send(to_all)
        self.shown_at_vera(SEALED + "(anna): " + to_all)
        self.in_view(SEALED + "(anna): " + to_all)
        self.app.send(to_vera, to=VERA)
        self.shown_at_vera(SEALED + "(anna)(vera): " + to_vera)
        self.vera.say(answer)
        self.in_view(SEALED + "(vera): " + answer)
        # Until the bridge is quiet: acknowledgements and repeats have passed.
        def calm():
            n = self.capture.mark()
            time.sleep(2)
            return self.capture.mark() == n
        until(calm, 20, 0)
        self.assertEqual(leaks(self.capture.since(mark), [to_all, to_vera, answer]), [])

    def test_2_a_forger_of_the_console_peer_is_warned_of(self):
        self.listed(VERA)
        got = []
        probe = CryptoPeer(self.lab, FORGER_HOST, b"probe", mute=True)
        self.scripts.append(probe)

        def identity():
            found = [i for i in probe.identities(Lab.addr(VERA_HOST)) if "instance" in i["ext"]]
            if found:
                got.append(found[-1])
                return True
            probe.query(Lab.addr(VERA_HOST))
            return False
        self.assertTrue(until(identity, 10, 1))
        probe.stop()
        self.scripts.remove(probe)
        forger = CryptoPeer(self.lab, FORGER_HOST, VERA.encode(),
                            instance=got[0]["ext"]["instance"].decode())
        self.scripts.append(forger)
        forger.announce(Lab.addr(APP_HOST))
        self.in_view("Warning: vera now uses a different key", 15)
        self.listed("vera (key changed)")
        self.assertTrue(until(lambda: forger.knows(Lab.addr(APP_HOST)) or
                              forger.query(Lab.addr(APP_HOST)), 10, 1))
        forger.seal(Lab.addr(APP_HOST), tracked(0xfeed, 2, b"vera", "подделка jackal".encode()))
        self.in_view(UNVERIFIED + "(vera): подделка jackal")


def main():
    if os.geteuid() != 0:
        sys.exit("this test needs root for network namespaces")
    rerun_on_session_bus(LAB)
    global APP, PROBE, CLI, FLAVOUR
    FLAVOUR = sys.argv[1]
    if FLAVOUR == "exe":
        APP, PROBE, CLI = (os.path.abspath(a) for a in sys.argv[2:5])
        del sys.argv[1:5]
    else:
        APP, CLI = (os.path.abspath(a) for a in sys.argv[2:4])
        del sys.argv[1:4]
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
