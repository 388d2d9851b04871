#!/usr/bin/env python3
"""Mervok.exe under Wine (Russian locale: ANSI 1251, OEM 866) and its own
Xvfb, with two mervok-cli peers on a private LAN of network namespaces:
discovery both ways, Cyrillic messages to all and to the selected user in
both directions, the CP866 bytes on the wire, the same texts right in the
window, and a killed peer ageing out. The window is read and driven from
outside by the probe, a Win32 program under the same Wine server; the Wine
server and every Wine process run inside the lab's first host.

Usage: win32_e2e_test.py MERVOK.EXE WIN32_PROBE.EXE MERVOK-CLI (as root)."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lab import Lab, Peer, remove_lab, until  # noqa: E402
from desktop import free_display, russian_locale_env  # noqa: E402
from mervok2_e2e_test import (CAPTURE, DELIVERED_MARK, ONLINE, DesktopChecks,  # noqa: E402
                              datagram, same_line, sections, view_text_lines, write_ini)

LAB = "we%d" % (os.getpid() % 10000)
ME, BORIS, VERA = "Анна", "Борис", "Вера"
IDC_INPUT, IDC_SEND_SELECTED, IDC_MESSAGES = 257, 259, 261
VK_RETURN, VK_F5 = 0x0D, 0x74


def win32_view_lines(text):
    """The lines of Mervok.exe's view TEXT as they were shown, delivered
    marks taken off."""
    return view_text_lines(text.replace("\r\n", "\n"))


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


WINE_FONTS = "/usr/share/wine/fonts"


def end_wine(lab, env):
    """Stops the Wine server of ENV's prefix inside host 1 of LAB, and with it
    every Wine process there, then takes LAB down."""
    kill = lab.run(1, ["wineserver", "-k"], env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        kill.wait(20)
    except subprocess.TimeoutExpired:
        kill.kill()
    lab.down()


def make_prefix(lab, env, size, wine_fonts=False):
    """Makes the prefix of ENV inside host 1 of LAB, its programs sharing one
    virtual desktop of SIZE: the probe finds Mervok.exe's windows there, and
    the tray has a home. WINE_FONTS puts Wine's own fonts (fonts-wine) into
    the prefix's font folder: this Wine never loads them from its data
    directory, and draws the caption buttons without Marlett."""
    def wine(*args):
        r = lab.run(1, list(args), env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        out = r.communicate(timeout=120)[0]
        if r.returncode != 0:
            raise RuntimeError("%s: %s" % (" ".join(args), out.decode("utf-8", "replace")))
    wine("wineboot", "-i")
    if wine_fonts:
        folder = os.path.join(env["WINEPREFIX"], "drive_c", "windows", "Fonts")
        for name in os.listdir(WINE_FONTS):
            shutil.copy(os.path.join(WINE_FONTS, name), folder)
    wine("wine", "reg", "add", r"HKCU\Software\Wine\Explorer", "/v", "Desktop",
         "/d", "Default", "/f")
    wine("wine", "reg", "add", r"HKCU\Software\Wine\Explorer\Desktops", "/v", "Default",
         "/d", size, "/f")
    wine("wineserver", "-w")


class Probe:
    """The probe in host 1: one request, one answer line."""

    def __init__(self, lab, exe, env):
        self.proc = lab.run(1, ["wine", exe], env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

    def ask(self, *words):
        self.proc.stdin.write((" ".join(str(w) for w in words) + "\n").encode())
        self.proc.stdin.flush()
        line = self.proc.stdout.readline().decode().split()
        if not line:
            raise RuntimeError("the probe has ended")
        if line[0] != "ok":
            raise RuntimeError("probe %s: %s" % (words, " ".join(line[1:])))
        return line[1:]

    def text(self, request, *args):
        got = self.ask(request, *args)
        return bytes.fromhex(got[0]).decode() if got else ""

    def set_text(self, control, text):
        self.ask("set", control, text.encode().hex() or "")

    def items(self):
        """(text, selected) of every line of the user list."""
        return [(bytes.fromhex(h).decode(), s == "1")
                for h, s in (item.split(":") for item in self.ask("list"))]

    def close(self):
        try:
            self.proc.stdin.write(b"quit\n")
            self.proc.stdin.flush()
            self.proc.wait(10)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait(5)


class ExeScreen:
    """Mervok.exe as the probe reads and drives it."""

    def __init__(self, name, probe):
        self.name, self.probe = name, probe

    def rows(self):
        return [n for n, _ in self.probe.items()]

    def listed(self):
        return sections(self.rows())

    def view(self):
        return win32_view_lines(self.probe.text("text", IDC_MESSAGES))

    def title(self):
        return self.probe.text("title")

    def round(self):
        self.probe.ask("key", IDC_INPUT, VK_F5)

    def select(self, names):
        for i, (n, selected) in enumerate(self.probe.items()):
            if selected != (n in names):
                self.probe.ask("sel", i, int(n in names))

    def send(self, text, to=None):
        """Sends TEXT to all or to TO alone; nothing stays selected."""
        self.probe.set_text(IDC_INPUT, text)
        if to is None:
            # Enter in the input line: the event loop's accelerator. The key
            # is posted: the next text must not replace this one before the
            # program has sent it, so wait for its echo.
            echo = lambda: sum(1 for line in self.view() if line.endswith("): " + text))  # noqa: E731
            before = echo()
            self.probe.ask("key", IDC_INPUT, VK_RETURN)
            assert until(lambda: echo() > before, 10), "%s did not send %r" % (self.name, text)
            return
        self.select([to])
        self.probe.ask("click", IDC_SEND_SELECTED)
        self.select([])


class MervokExeEndToEnd(DesktopChecks, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        d = cls.dir.name
        cls.lab = cls.xvfb = cls.app = cls.capture = cls.probe = cls.old = None
        cls.peers = {}
        try:
            cls.env = russian_locale_env(d)
            display = free_display(range(121, 130))
            cls.xvfb = subprocess.Popen(["Xvfb", display, "-nolisten", "tcp", "-screen", "0",
                                         "1024x768x24"], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
            if not until(lambda: os.path.exists("/tmp/.X11-unix/X" + display[1:]), 15):
                raise RuntimeError("Xvfb did not start on " + display)
            # Wine's code pages follow the Unix locale, its interface language
            # LC_MESSAGES.
            cls.wine_env = dict(cls.env, LANG="ru_RU.UTF-8", LC_MESSAGES="C", DISPLAY=display,
                                WINEPREFIX=os.path.join(d, "prefix"), WINEDEBUG="-all",
                                WINEDLLOVERRIDES="mscoree,mshtml=")
            cls.wine_env.pop("WAYLAND_DISPLAY", None)
            # The code pages follow LANG; the texts stay English for the checks.
            for var in ("LC_ALL", "LC_CTYPE", "LANGUAGE"):
                cls.wine_env.pop(var, None)
            cls.lab = Lab(LAB, 4)
            make_prefix(cls.lab, cls.wine_env, "1000x740")
            cls.start_old_peer()
            for host, name in ((2, BORIS), (3, VERA)):
                cls.peers[name] = Peer(cls.lab, host, CLI,
                                       write_ini(os.path.join(d, "peer%d.ini" % host), name),
                                       env=cls.env)
            for p in cls.peers.values():
                if p.users(timeout=20) is None:
                    raise RuntimeError("a peer did not start: %s" % "\n".join(p.errors))
            cls.wire = os.path.join(d, "wire.txt")
            with open(cls.wire, "w") as out:
                cls.capture = cls.lab.run(1, [sys.executable, "-c", CAPTURE, "240"],
                                          stdout=out, stderr=subprocess.DEVNULL)
            if not until(lambda: os.path.getsize(cls.wire) > 0, 10):
                raise RuntimeError("the capture did not start")
            ini = os.path.join(d, "mervok.ini")
            with open(ini, "wb") as f:
                # No Hosts: it broadcasts, on the lab's bridge only.
                f.write(b"[Main]\r\nUserName=" + ME.encode("cp866") + b"\r\n"
                        b"x=40\r\ny=300\r\ncx=640\r\ncy=400\r\n"
                        b"[Network]\r\nIntervalBroadcast=0\r\n")
            cls.app = cls.lab.run(1, ["wine", APP, "-f", windows_path(ini)], env=cls.wine_env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            cls.probe = Probe(cls.lab, PROBE, cls.wine_env)
            cls.screen = ExeScreen(ME, cls.probe)

            def all_listed():
                try:
                    cls.probe.ask("find")
                    return len(cls.probe.items()) == 5
                except RuntimeError:
                    if cls.probe.proc.poll() is not None:
                        raise
                    return False
            if not until(all_listed, 60, 0.2):
                raise RuntimeError("Mervok.exe did not list the three peers")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.probe is not None:
            cls.probe.close()
        for p in cls.peers.values():
            if p.proc.poll() is None:
                p.kill()
        for proc in (cls.app, cls.capture):
            if proc is not None and proc.poll() is None:
                proc.kill()
                proc.wait(5)
        if cls.old is not None:
            cls.old.stop()
        if cls.lab is not None:
            end_wine(cls.lab, cls.wine_env)
        if cls.xvfb is not None:
            cls.xvfb.terminate()
            cls.xvfb.wait(10)
        cls.dir.cleanup()

    # --- what Mervok.exe shows ----------------------------------------------

    def names(self):
        return [n for n, _ in self.probe.items()]

    def view_lines(self):
        return win32_view_lines(self.probe.text("text", IDC_MESSAGES))

    # --- driving it ---------------------------------------------------------

    def press_f5(self):
        self.probe.ask("key", IDC_INPUT, VK_F5)

    def type_line(self, text):
        self.probe.set_text(IDC_INPUT, text)
        self.assertEqual(self.probe.text("text", IDC_INPUT), text)

    # --- the cases ----------------------------------------------------------

    def test_1_discovery_both_ways(self):
        self.expect_both_listed_and_listing()
        self.assertIn("User: %s (" % ME, self.probe.text("title"))

    def test_2_messages_from_the_peers(self):
        boris, vera = self.peers[BORIS], self.peers[VERA]
        boris.say("Привет всем! Hello")
        self.wait_view("(%s): Привет всем! Hello" % BORIS)
        vera.say("/to %s Только тебе, Анна" % ME)
        self.wait_view("(%s)(%s): Только тебе, Анна" % (VERA, ME))
        wire = datagram(b"SendUserToMsg", VERA, "Только тебе, Анна")
        self.assertTrue(any(src == "10.78.1.3" and same_line(d, wire)
                            for src, d in self.wire_log("in")), self.wire_log("in"))

    def test_3_messages_from_mervok_exe(self):
        boris, vera = self.peers[BORIS], self.peers[VERA]
        before = len(self.sent())
        text = "Всем привет, ёжик Ё!"
        self.type_line(text)
        # Enter in the input line: the event loop's accelerator sends to all.
        self.probe.ask("key", IDC_INPUT, VK_RETURN)
        for p in (boris, vera):
            self.assertIsNotNone(p.wait_for(lambda l: l == "(%s): %s" % (ME, text)))
        self.wait_view("(%s): %s" % (ME, text))
        # Both peers confirm it: the echo is marked, once.
        marked = "(%s): %s%s" % (ME, text, DELIVERED_MARK)

        def shown():
            return self.probe.text("text", IDC_MESSAGES).split("\r\n")
        self.assertTrue(until(lambda: marked in shown(), 10, 0.1), "\n".join(shown()))
        self.assertEqual(shown().count(marked), 1)
        wire = datagram(b"SendUserMsg", ME, text)
        self.assertTrue(until(lambda: sorted(dst for dst, d in self.sent()[before:]
                                             if same_line(d, wire))
                              == ["10.78.1.2", "10.78.1.3", "10.78.1.4"], 5, 0.1),
                        self.sent()[before:])
        self.assertEqual(self.probe.text("text", IDC_INPUT), "")

        # A separator does not stay selected; Вера does.
        names = self.names()
        self.probe.ask("sel", names.index(ONLINE), 1)
        self.probe.ask("sel", names.index(VERA), 1)
        self.assertEqual([n for n, s in self.probe.items() if s], [VERA])
        before = len(self.sent())
        text = "Лично Вере"
        self.type_line(text)
        self.probe.ask("click", IDC_SEND_SELECTED)
        self.expect_only_vera_got(text, before)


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
        print("win32_e2e: %.1f s" % (time.monotonic() - start))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
