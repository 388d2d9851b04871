#!/usr/bin/env python3
"""Names and lines in Greek, Chinese, Cyrillic and emoji between the three
programs on one LAN of network namespaces: Mervok.exe (Wine, OEM code page
437), mervok2 (a Russian locale: 866) and mervok-cli (C.UTF-8: 437), with an
old peer that speaks only the four first datagrams. Each program sends every
text of the table to all and one line to the selected user; the other two
show sender and text exactly, and list each other by their own names; the
old peer gets the nearest OEM form of names and lines, byte for byte, as its
sender's conversion makes it. The desktop programs take new names in their
preferences; after every program has quit and started again, all names are
still right in the titles and lists. mervok-cli's lines are read as the
UTF-8 bytes of its terminal.

Usage: unicode_e2e_test.py MERVOK.EXE WIN32_PROBE.EXE MERVOK2 MERVOK-CLI
(as root)."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lab import Lab, Peer, until  # noqa: E402
from desktop import Accessible, XDisplay, rerun_on_session_bus, russian_locale_env  # noqa: E402
from mervok2_e2e_test import DELIVERED_MARK  # noqa: E402
from old_peer import OldPeer  # noqa: E402
from three_builds_test import CliScreen, ExeScreen, QtScreen  # noqa: E402
from win32_e2e_test import Probe, end_wine, make_prefix, windows_path  # noqa: E402
from xserver import end, start_xvfb  # noqa: E402

# The inner run (see main) takes the name the outer one chose and cleans up.
LAB = os.environ.setdefault("MERVOK_UNICODE_LAB", "uni%d" % (os.getpid() % 10000))
# Hosts: 1 Mervok.exe, 2 mervok2, 3 mervok-cli, 4 the old peer.
SOFIA, ZHANNA, LI_LEI, OLAF = "Σοφία", "Жанна", "李雷", "olaf"
# The names the desktop programs are given in their preferences.
WANG_FANG, ELENI = "王芳", "Ελένη"
INFOS = {SOFIA: "Αθήνα 🏛", ZHANNA: "Москва", LI_LEI: "北京 ☕"}
TEXTS = ["Καλημέρα κόσμε", "你好，世界", "Привет, мир", "👋🌍",
         "Привет 你好 Καλημέρα 👋 ok"]
CMD_PREFERENCES, CMD_EXIT = 303, 315
IDC_PREFS_USER_NAME, PSBTN_OK = 1004, 3


def posix_oem(text, codec):
    """TEXT in CODEC as iconv gives it on POSIX: a character the code page
    lacks is one "?"."""
    out = b""
    for ch in text:
        try:
            out += ch.encode(codec)
        except UnicodeEncodeError:
            out += b"?"
    return out


def holds(text, codec):
    """True when CODEC has every character of TEXT."""
    try:
        text.encode(codec)
        return True
    except UnicodeEncodeError:
        return False


def ini_bytes(name_oem, name8=None, info_oem=b"", info8=None, extra=b""):
    main = b"[Main]\r\nUserName=" + name_oem + b"\r\n"
    if name8 is not None:
        main += b"UserNameUtf8=" + name8.encode() + b"\r\n"
    main += b"UserInfo=" + info_oem + b"\r\n"
    if info8 is not None:
        main += b"UserInfoUtf8=" + info8.encode() + b"\r\n"
    # IntervalBroadcast 0: rounds only at the start and when asked for.
    return (main + extra + b"[Network]\r\nIntervalBroadcast=0\r\n"
            b"[Settings]\r\nConfirmQuit=0\r\n")


def read_main(path):
    """[Main] of an INI file: {key: value bytes}."""
    with open(path, "rb") as f:
        lines = f.read().split(b"\r\n")
    keys, inside = {}, False
    for line in lines:
        if line.startswith(b"["):
            inside = line == b"[Main]"
        elif inside and b"=" in line:
            k, v = line.split(b"=", 1)
            keys[k.decode()] = v
    return keys


class Exe(ExeScreen):
    def view(self):
        return [l[:-len(DELIVERED_MARK)] if l.endswith(DELIVERED_MARK) else l
                for l in super().view()]


def put_text(ui, name, text):
    """Puts TEXT into mervok2's line edit NAME through AT-SPI, as an input
    method commits it: xdotool types characters outside the keyboard layout
    by remapping a spare key for each, and Qt, reloading its keymap, now and
    then loses one of them."""
    ui.atspi.EditableText.set_text_contents(ui.control(name), text)
    assert until(lambda: ui.text(name) == text, 5, 0.1), \
        "set %r, %s holds %r" % (text, name, ui.text(name))


class Qt(QtScreen):
    def send(self, text, to=None):
        if to is not None:
            for n, selected in self.ui.items():
                if selected != (n == to):
                    self.click(self.ui.item_centre("User list", n))
            assert until(lambda: [n for n, s in self.ui.items() if s] == [to], 5, 0.1), \
                self.ui.items()
        self.focus_input()
        put_text(self.ui, "Message", text)
        if to is None:
            self.x.xdotool("key", "Return")
        else:
            self.click(self.ui.centre(self.ui.control("SendTo", "push button")))


class Unicode(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        d = cls.dir.name
        cls.lab = cls.x = cls.xvfb = cls.qt = cls.exe = cls.probe = cls.old = cls.cli = None
        try:
            # mervok2 under Russian (OEM 866), the console peer under C.UTF-8
            # (437): one page holds Cyrillic, the other none of the scripts.
            cls.qt_env = russian_locale_env(d)
            cls.qt_env["XDG_CONFIG_HOME"] = d
            cls.cli_env = dict(cls.qt_env, LANG="C.UTF-8")
            cls.x = XDisplay(None, workdir=d)
            cls.xvfb, wine_display = start_xvfb()
            # Wine under C.UTF-8: OEM 437, ANSI 1252.
            cls.wine_env = dict(os.environ, LC_ALL="C.UTF-8", DISPLAY=wine_display,
                                WINEPREFIX=os.path.join(d, "prefix"), WINEDEBUG="-all",
                                WINEDLLOVERRIDES="mscoree,mshtml=")
            cls.wine_env.pop("WAYLAND_DISPLAY", None)
            cls.lab = Lab(LAB, 4)
            make_prefix(cls.lab, cls.wine_env, "1000x740")
            # The probe comes first: it gives the OEM forms Wine makes.
            cls.probe = Probe(cls.lab, PROBE, cls.wine_env)
            cls.old = OldPeer(cls.lab, 4, OLAF)

            cls.cli_ini = cls.write("li.ini", ini_bytes(
                posix_oem(LI_LEI, "cp437"), LI_LEI, posix_oem(INFOS[LI_LEI], "cp437"),
                INFOS[LI_LEI]))
            cls.start_cli()
            cls.qt_ini = cls.write("zhanna.ini", ini_bytes(
                ZHANNA.encode("cp866"), None, INFOS[ZHANNA].encode("cp866"), None,
                b"x=60\r\ny=200\r\ncx=640\r\ncy=420\r\n"))
            cls.start_qt()
            cls.exe_ini = cls.write("sofia.ini", ini_bytes(
                cls.wine_oem(SOFIA), SOFIA, cls.wine_oem(INFOS[SOFIA]), INFOS[SOFIA],
                b"x=40\r\ny=300\r\ncx=640\r\ncy=400\r\n"))
            cls.start_exe()
            cls.screens = [cls.exe_screen, cls.qt_screen, cls.cli_screen]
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
    def wine_oem(cls, text):
        return bytes.fromhex((cls.probe.ask("oem", text.encode().hex()) + [""])[0])

    @classmethod
    def start_cli(cls):
        cls.cli = Peer(cls.lab, 3, CLI, cls.cli_ini, env=cls.cli_env)
        if cls.cli.users(timeout=20) is None:
            raise RuntimeError("mervok-cli did not start: " + "\n".join(cls.cli.errors))
        cls.cli_screen = CliScreen(LI_LEI, cls.cli)

    @classmethod
    def start_qt(cls):
        env = dict(cls.qt_env, DISPLAY=cls.x.display, QT_QPA_PLATFORM="xcb",
                   QT_ACCESSIBILITY="1", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        cls.qt = cls.lab.run(2, [QT, "-f", cls.qt_ini], env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        ui = Accessible()
        ui.control("User list", timeout=30)
        cls.qt_screen = Qt(ZHANNA, ui, cls.x)

    @classmethod
    def start_exe(cls):
        cls.exe = cls.lab.run(1, ["wine", EXE, "-f", windows_path(cls.exe_ini)],
                              env=cls.wine_env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)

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
        cls.exe_screen = Exe(SOFIA, cls.probe)

    @classmethod
    def tearDownClass(cls):
        if cls.probe is not None:
            cls.probe.close()
            cls.probe.proc.stdin.close()
            cls.probe.proc.stdout.close()
        if cls.cli is not None and cls.cli.proc.poll() is None:
            cls.cli.kill()
        if cls.old is not None:
            cls.old.stop()
        for proc in (cls.qt, cls.exe):
            if proc is not None and proc.poll() is None:
                proc.kill()
                proc.wait(5)
        if cls.lab is not None:
            end_wine(cls.lab, cls.wine_env)
        end(cls.xvfb)
        if cls.x is not None:
            cls.x.close()
        cls.dir.cleanup()

    # --- helpers ------------------------------------------------------------

    def oem(self, sender, text):
        """TEXT in the OEM form SENDER's program makes of it."""
        if sender is self.exe_screen:
            return self.wine_oem(text)
        return posix_oem(text, "cp866" if sender is self.qt_screen else "cp437")

    def others(self, screen):
        return [s for s in self.screens if s is not screen]

    def wait_lists(self, screen, expected, timeout=10):
        until(lambda: screen.listed() == expected, timeout, 0.2)
        self.assertEqual(screen.listed(), expected, screen.name)

    def wait_line(self, screen, line, timeout=10):
        self.assertTrue(until(lambda: line in screen.view(), timeout, 0.1),
                        "%s: %r not in\n%s" % (screen.name, line, "\n".join(screen.view())))

    def everyone_lists_everyone(self):
        for s in self.screens:
            s.round()
        for s in self.screens:
            expected = {o.name: True for o in self.others(s)}
            expected[OLAF] = True
            self.wait_lists(s, expected)
        for s in self.screens[:2]:
            self.assertTrue(until(lambda: "User: %s (" % s.name in s.title(), 5, 0.1),
                            "%s: title %r" % (s.name, s.title()))

    def old_peer_identity(self, screen, addr):
        """The first fields of SCREEN's identity as the old peer gets it."""
        before = len(self.old.got(addr))
        self.old.query(addr)
        self.assertTrue(until(lambda: any(d.startswith(b"SendUserId\n")
                                          for d in self.old.got(addr)[before:]), 5, 0.05),
                        "%s did not answer the old peer" % screen.name)
        ident = next(d for d in self.old.got(addr)[before:]
                     if d.startswith(b"SendUserId\n"))
        return ident.rstrip(b"\0").split(b"\n")

    # --- the cases ----------------------------------------------------------

    def test_1_names_in_lists_titles_and_at_the_old_peer(self):
        self.everyone_lists_everyone()
        for s in self.screens:
            for o in self.others(s):
                self.assertTrue(any(l.startswith("(%s): has connected (10.78.1." % o.name)
                                    for l in s.view()), "%s: %s" % (s.name, o.name))
        # The console peer shows the others' info as they wrote it.
        for s in self.screens[:2]:
            self.cli.say('/info "%s"' % s.name)
            self.assertIsNotNone(self.cli.wait_for(lambda l: l == "info\t" + INFOS[s.name]),
                                 "%s: %s" % (s.name, self.cli.lines[-8:]))
        # The old peer: the OEM forms in the first fields, nothing new to it.
        for i, s in enumerate(self.screens, 1):
            fields = self.old_peer_identity(s, Lab.addr(i))
            self.assertEqual(fields[1], self.oem(s, s.name), s.name)
            self.assertEqual(fields[4], self.oem(s, INFOS[s.name]), s.name)

    def test_2_lines_to_all_and_to_the_selected(self):
        # One to the next program, shown there and at the sender only.
        private = []
        for i, sender in enumerate(self.screens):
            to = self.screens[(i + 1) % 3]
            # Mervok.exe would hold the probe in a box for a name not listed.
            self.assertIn(to.name, sender.listed(), sender.name)
            text = "%s → %s: %s" % (sender.name, to.name, TEXTS[4])
            sender.send(text, to=to.name)
            line = "(%s)(%s): %s" % (sender.name, to.name, text)
            for s in (sender, to):
                self.wait_line(s, line)
            private.append((self.screens[(i + 2) % 3], line, text))

        # Each text from each program to all, the old peer included; these
        # came after the private ones, so those would be here by now.
        for i, sender in enumerate(self.screens, 1):
            for text in TEXTS:
                sender.send(text)
                line = "(%s): %s" % (sender.name, text)
                for s in self.screens:
                    self.wait_line(s, line)
                wire = b"SendUserMsg\n%s\n%s\0" % (self.oem(sender, sender.name),
                                                   self.oem(sender, text))
                self.assertTrue(until(lambda: wire in self.old.got(Lab.addr(i)), 5, 0.05),
                                "the old peer lacks %r from %s:\n%s" % (
                                    wire, sender.name, self.old.got(Lab.addr(i))))
        for third, line, text in private:
            self.assertNotIn(line, third.view(), third.name)
        # No one selected the old peer, and it announced nothing new.
        got = self.old.got()
        self.assertFalse([d for d in got if d.startswith(b"SendUserToMsg")])
        self.assertFalse([d for d in got if d.startswith(b"Mervok")])
        for i in range(1, 4):
            lines = [d for d in self.old.got(Lab.addr(i)) if d.startswith(b"SendUser")
                     and not d.startswith(b"SendUserId")]
            self.assertEqual(len(lines), len(set(lines)), "repeated to the old peer")

        # The old peer's own line reaches everyone (it takes its next
        # command once this one is seen).
        for i, s in enumerate(self.screens, 1):
            self.old.send(Lab.addr(i), "hello from an old peer")
            self.wait_line(s, "(%s): hello from an old peer" % OLAF)

    def test_3_new_names_survive_a_restart(self):
        exe, qt, cli = self.screens
        # Mervok.exe: its sheet takes a name its OEM page cannot hold.
        self.probe.ask("command", CMD_PREFERENCES)

        def sheet_open():
            try:
                self.probe.ask("sheet")
                return True
            except RuntimeError:
                return False
        self.assertTrue(until(sheet_open, 10, 0.1), "the sheet did not open")
        self.assertEqual(self.probe.text("ptext", IDC_PREFS_USER_NAME), SOFIA)
        self.probe.ask("pset", IDC_PREFS_USER_NAME, WANG_FANG.encode().hex())
        self.probe.ask("ppress", PSBTN_OK)
        self.assertTrue(until(lambda: not sheet_open(), 10, 0.1), "the sheet stayed")
        exe.name = WANG_FANG

        # mervok2: its notebook.
        main = self.x.xdotool("search", "--name", "User: ", check=False)
        self.assertTrue(main, "no main window of mervok2")
        self.x.xdotool("windowactivate", "--sync", main.split()[0])
        self.x.xdotool("key", "alt+p")
        ui = qt.ui
        ui.control("User name", "text")
        self.assertEqual(ui.text("User name"), ZHANNA)
        put_text(ui, "User name", ELENI)
        notebook = until(lambda: self.x.xdotool("search", "--name", "^Preference$",
                                                check=False), 5, 0.1)
        self.x.xdotool("windowactivate", "--sync", notebook.split()[0])
        self.x.xdotool("key", "alt+F4")
        self.assertTrue(until(lambda: not self.x.xdotool("search", "--name", "^Preference$",
                                                         check=False), 10, 0.1),
                        "the notebook stayed open")
        qt.name = ELENI
        self.everyone_lists_everyone()

        # All three quit and start again from the files they wrote. One at a
        # time: while Wine's window goes, the focus may move under the key
        # meant for mervok2's.
        self.probe.ask("command", CMD_EXIT)
        self.assertEqual(self.exe.wait(60), 0)
        main = self.x.xdotool("search", "--name", "User: ", check=False)
        for _ in range(3):
            self.x.xdotool("windowactivate", "--sync", main.split()[0], check=False)
            self.x.xdotool("key", "alt+F4")
            try:
                self.qt.wait(10)
                break
            except subprocess.TimeoutExpired:
                pass
        self.assertEqual(self.qt.wait(5), 0)
        self.assertEqual(self.cli.quit(), 0)
        # The OEM form for old programs; the UTF-8 key where it falls short.
        for path, name, oem, codec in (
                (self.exe_ini, WANG_FANG, self.wine_oem(WANG_FANG), "cp437"),
                (self.qt_ini, ELENI, posix_oem(ELENI, "cp866"), "cp866"),
                (self.cli_ini, LI_LEI, posix_oem(LI_LEI, "cp437"), "cp437")):
            keys = read_main(path)
            self.assertEqual(keys.get("UserName"), oem, path)
            if not holds(name, codec):
                self.assertEqual(keys.get("UserNameUtf8"), name.encode(), path)
        type(self).start_cli()
        type(self).start_qt()
        type(self).start_exe()
        self.screens = [self.exe_screen, self.qt_screen, self.cli_screen]
        self.exe_screen.name, self.qt_screen.name = WANG_FANG, ELENI
        self.everyone_lists_everyone()
        self.assertEqual(self.old_peer_identity(self.exe_screen, Lab.addr(1))[1],
                         self.wine_oem(WANG_FANG))


def main():
    if os.geteuid() != 0:
        sys.exit("this test needs root for network namespaces")
    if "--inner" not in sys.argv:
        for tool in ("wine", "wineserver", "Xvfb", "openbox", "xdotool"):
            if not shutil.which(tool):
                sys.exit("%s is needed" % tool)
    rerun_on_session_bus(LAB, "unicode_e2e")
    global EXE, PROBE, QT, CLI
    EXE, PROBE, QT, CLI = (os.path.abspath(a) for a in sys.argv[1:5])
    for path in (QT, CLI):
        if not os.access(path, os.X_OK):
            sys.exit("no %s: build the native tree first" % path)
    del sys.argv[1:5]
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
