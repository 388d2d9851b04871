#!/usr/bin/env python3
"""The three programs on one LAN of network namespaces, all under a Russian
locale: Mervok.exe (Wine, its own Xvfb), mervok2 (its own Xvfb and window
manager) and mervok-cli, with Cyrillic names. Checked as their users would
see it: everyone lists everyone; messages to all and to the selected user
arrive once, in every direction, right on every screen; a status change is
seen by the others after their next round; a peer behind a dante relay is
found by all and its messages go both ways; a killed peer ages out
everywhere. Mervok.exe is read through the probe (a Win32 program under the
same Wine server), mervok2 through AT-SPI and xdotool, the console peer
through its own lines.

Usage: three_builds_test.py MERVOK.EXE WIN32_PROBE.EXE MERVOK2 MERVOK-CLI
(as root)."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lab import Lab, Peer, until  # noqa: E402
from desktop import (Accessible, XDisplay, free_display, rerun_on_session_bus,  # noqa: E402
                     russian_locale_env)
from mervok2_e2e_test import CAPTURE, OLGA, QtScreen, same_line, sections  # noqa: E402
from old_peer import Console, OldPeer, OldPeerCases  # noqa: E402
from win32_e2e_test import ExeScreen, Probe, end_wine, make_prefix, windows_path  # noqa: E402

LAB = "tri%d" % (os.getpid() % 10000)
DISPLAYS = range(161, 170)
# Hosts: 1 Mervok.exe, 2 mervok2, 3 mervok-cli, 4 the SOCKS5 relay, 5 a
# console peer behind it, 6 an old peer.
ANNA, BORIS, VERA, GLEB = "Анна", "Борис", "Вера", "Глеб"
ONLINE, OFFLINE = "--- Online ---", "--- Offline ---"
IDC_INPUT, IDC_SEND_SELECTED, IDC_MESSAGES = 257, 259, 261
VK_RETURN, VK_F5 = 0x0D, 0x74
CMD_STATUS_ONLINE, CMD_STATUS_DND = 312, 314
QUERY = b"QueryUserId\0"


def ini_bytes(name, extra=b"", network=b""):
    # CP866 user texts; IntervalBroadcast 0: rounds only when asked for.
    # Lines in clear, so that the wire shows them; the sealed path has a lab
    # of its own (crypto_e2e_test.py).
    return (b"[Main]\r\nUserName=" + name.encode("cp866") + b"\r\n" + extra +
            b"[Network]\r\nIntervalBroadcast=0\r\n" + network +
            b"[Security]\r\nEncryption=0\r\n")


class CliScreen(Console):
    """A console peer: its lines are its screen."""

    def listed(self):
        return sections(self.rows())

    def statuses(self):
        return {r[0]: r[3] for r in self.peer.users() or [] if len(r) == 4}

    def round(self):
        self.peer.say("/refresh")
        self.peer.users()  # commands run in order: the round has been sent


class ThreeBuilds(OldPeerCases, unittest.TestCase):
    fences = 0

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        d = cls.dir.name
        cls.lab = cls.x = cls.xvfb = cls.exe = cls.qt = cls.capture = cls.probe = cls.old = None
        cls.peers = {}
        try:
            cls.env = russian_locale_env(d)
            cls.env["XDG_CONFIG_HOME"] = d
            cls.x = XDisplay(free_display(DISPLAYS), workdir=d, layout="ru")
            wine_display = free_display(DISPLAYS)
            cls.xvfb = subprocess.Popen(["Xvfb", wine_display, "-nolisten", "tcp", "-screen", "0",
                                         "1024x768x24"], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
            if not until(lambda: os.path.exists("/tmp/.X11-unix/X" + wine_display[1:]), 15):
                raise RuntimeError("Xvfb did not start on " + wine_display)
            # Wine's code pages follow the Unix locale, its interface language
            # LC_MESSAGES.
            cls.wine_env = dict(cls.env, LANG="ru_RU.UTF-8", LC_MESSAGES="C", DISPLAY=wine_display,
                                WINEPREFIX=os.path.join(d, "prefix"), WINEDEBUG="-all",
                                WINEDLLOVERRIDES="mscoree,mshtml=")
            cls.wine_env.pop("WAYLAND_DISPLAY", None)
            # The code pages follow LANG; the texts stay English for the checks.
            for var in ("LC_ALL", "LC_CTYPE", "LANGUAGE"):
                cls.wine_env.pop(var, None)
            cls.lab = Lab(LAB, 6)
            make_prefix(cls.lab, cls.wine_env, "1000x740")
            # Up first: the programs' first rounds find it.
            cls.old = OldPeer(cls.lab, 6, OLGA, "cp866")

            # Host 2's own interface: every datagram mervok2 sends or gets.
            cls.wire = os.path.join(d, "wire.txt")
            with open(cls.wire, "w") as out:
                cls.capture = cls.lab.run(2, [sys.executable, "-c", CAPTURE, "280"],
                                          stdout=out, stderr=subprocess.DEVNULL)
            if not until(lambda: os.path.getsize(cls.wire) > 0, 10):
                raise RuntimeError("the capture did not start")

            vera_ini = cls.write("vera.ini", ini_bytes(VERA, b"", b"[Settings]\r\nEnableLog=1\r\n"
                                                       b"LogFile=" + d.encode() + b"/vera.log\r\n"))
            cls.peers[VERA] = Peer(cls.lab, 3, CLI, vera_ini, env=cls.env)
            if cls.peers[VERA].users(timeout=20) is None:
                raise RuntimeError("mervok-cli did not start: " +
                                   "\n".join(cls.peers[VERA].errors))

            qt_env = dict(cls.env, DISPLAY=cls.x.display, QT_QPA_PLATFORM="xcb",
                          QT_ACCESSIBILITY="1", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
            cls.qt = cls.lab.run(2, [QT, "-f", cls.write("boris.ini", ini_bytes(
                BORIS, b"x=60\r\ny=200\r\ncx=640\r\ncy=420\r\n"))], env=qt_env,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            ui = Accessible()
            ui.control("User list", timeout=30)

            ini = cls.write("anna.ini", ini_bytes(ANNA, b"x=40\r\ny=300\r\ncx=640\r\ncy=400\r\n"))
            cls.exe = cls.lab.run(1, ["wine", EXE, "-f", windows_path(ini)], env=cls.wine_env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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
            cls.screens = [ExeScreen(ANNA, cls.probe), QtScreen(BORIS, ui, cls.x),
                           CliScreen(VERA, cls.peers[VERA])]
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
            cls.probe.proc.stdin.close()
            cls.probe.proc.stdout.close()
        for p in cls.peers.values():
            if p.proc.poll() is None:
                p.kill()
        for proc in (cls.qt, cls.exe, cls.capture):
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
        if cls.x is not None:
            cls.x.close()
        cls.dir.cleanup()

    # --- helpers ------------------------------------------------------------

    def old_peer_programs(self):
        running = (self.exe, self.qt, self.peers[VERA].proc)
        return [("10.78.1.%d" % i, s) for i, (s, proc) in
                enumerate(zip(self.screens, running), start=1) if proc.poll() is None]

    def screen(self, name):
        return next(s for s in self.screens if s.name == name)

    def wire_log(self, way):
        """(address, datagram) of what host 2 sent ("out", by destination) or
        received ("in", by source) so far."""
        with open(self.wire) as f:
            rows = [line.split() for line in f]
        return [(r[1], bytes.fromhex(r[2]) if len(r) > 2 else b"") for r in rows if r[0] == way]

    def wait_lists(self, screen, expected, timeout=10):
        """Waits until SCREEN lists exactly EXPECTED ({name: online})."""
        until(lambda: screen.listed() == expected, timeout, 0.2)
        self.assertEqual(screen.listed(), expected, screen.name)

    def wait_line(self, screen, line, timeout=10):
        self.assertTrue(until(lambda: line in screen.view(), timeout, 0.1),
                        "%s: %r not in\n%s" % (screen.name, line, "\n".join(screen.view())))

    def assert_once(self, cases):
        """CASES: (screen, line, times). Waits for every line that is due;
        then each sender sends a fence line to all. A second copy of a line
        goes out before the sender's fence and travels the same way, so once
        every screen shows every fence no copy is still under way: count."""
        for screen, line, times in cases:
            if times:
                self.wait_line(screen, line)
        screens = list(dict.fromkeys(screen for screen, _, _ in cases))
        by_name = {s.name: s for s in screens}
        senders = list(dict.fromkeys(line[1:line.index(")")] for _, line, _ in cases))
        type(self).fences += 1
        fence = "Забор %d" % self.fences
        for name in senders:
            by_name[name].send(fence)
        for name in senders:
            for screen in screens:
                self.wait_line(screen, "(%s): %s" % (name, fence))
        for screen, line, times in cases:
            self.assertEqual(screen.view().count(line), times, "%s: %r" % (screen.name, line))

    # --- the cases ----------------------------------------------------------

    def test_1_everyone_lists_everyone(self):
        # Each asks once: by then every other one is running.
        for s in self.screens:
            s.round()
        for s in self.screens:
            self.wait_lists(s, {n: True for n in (ANNA, BORIS, VERA, OLGA) if n != s.name})
            rows = s.rows()
            self.assertEqual((rows[0], rows[-1]), (ONLINE, OFFLINE), s.name)
        for s in self.screens:
            for other in self.screens:
                if other is not s:
                    self.assertTrue(any(l.startswith("(%s): has connected (10.78.1." % other.name)
                                        for l in s.view()), "%s: %s" % (s.name, other.name))
        vera = self.screen(VERA)
        addresses = {r[0]: r[1:] for r in vera.peer.users() if len(r) == 4}
        self.assertEqual(addresses, {ANNA: ["10.78.1.1", "27777", "Online"],
                                     BORIS: ["10.78.1.2", "27777", "Online"],
                                     OLGA: ["10.78.1.6", "27777", "Online"]})
        for s in self.screens[:2]:
            self.assertIn("User: %s (Online)" % s.name, s.title())

    def test_2_messages_arrive_once_in_every_direction(self):
        # Letters of the Russian keyboard only: mervok2 has its text typed.
        texts = {ANNA: "Всем от Анны: ёлка Ё №1!", BORIS: "Всем от Бориса, щука Ъ №2",
                 VERA: "Всем от Веры: Юля и Эхо №3"}
        cases = []
        for sender in self.screens:
            sender.send(texts[sender.name])
            line = "(%s): %s" % (sender.name, texts[sender.name])
            cases += [(s, line, 1) for s in self.screens]
            self.wait_line(sender, line)
        self.assert_once(cases)

        # Every ordered pair, the third one left out.
        cases = []
        for sender in self.screens:
            for to in self.screens:
                if to is sender:
                    continue
                text = "Лично %s от %s" % (to.name, sender.name)
                sender.send(text, to=to.name)
                line = "(%s)(%s): %s" % (sender.name, to.name, text)
                self.wait_line(sender, line)
                cases += [(s, line, int(s in (sender, to))) for s in self.screens]
        self.assert_once(cases)

        # The console peer's log and the datagrams hold the CP866 bytes.
        with open(os.path.join(self.dir.name, "vera.log"), "rb") as f:
            log = f.read()
        for sender in (ANNA, BORIS):
            line = "(%s)(%s): Лично %s от %s\r\n" % (sender, VERA, VERA, sender)
            self.assertIn(line.encode("cp866"), log)
        sent = b"SendUserMsg\n" + ("%s\n%s\0" % (BORIS, texts[BORIS])).encode("cp866")
        self.assertEqual(sorted(a for a, d in self.wire_log("out") if same_line(d, sent)),
                         ["10.78.1.1", "10.78.1.3", "10.78.1.6"])
        got = b"SendUserMsg\n" + ("%s\n%s\0" % (ANNA, texts[ANNA])).encode("cp866")
        self.assertEqual([a for a, d in self.wire_log("in") if same_line(d, got)], ["10.78.1.1"])

    def test_3_status_is_seen_after_the_next_round(self):
        exe, qt, cli = self.screens
        status = {ANNA: "Online", BORIS: "Online", VERA: "Online", OLGA: "Online"}
        cases = [(qt, lambda: qt.key("alt+2"), "Away"),
                 (exe, lambda: exe.probe.ask("command", CMD_STATUS_DND), "DND"),
                 (cli, lambda: cli.peer.say("/status away"), "Away"),
                 (qt, lambda: qt.key("alt+1"), "Online"),
                 (exe, lambda: exe.probe.ask("command", CMD_STATUS_ONLINE), "Online"),
                 (cli, lambda: cli.peer.say("/status online"), "Online")]
        for who, change, new in cases:
            with self.subTest(who=who.name, status=new):
                change()
                status[who.name] = new
                if who is not cli:
                    self.assertTrue(until(lambda: "(%s)" % new in who.title(), 5, 0.1),
                                    who.title())
                for s in self.screens:
                    if s is who:
                        continue
                    s.round()
                    self.wait_lists(s, {n: st == "Online" for n, st in status.items()
                                        if n != s.name}, 5)
                    if s is cli:
                        self.assertEqual(cli.statuses()[who.name], new)

    def test_4_a_peer_behind_a_dante_relay(self):
        d = self.dir.name
        conf = self.write("danted.conf", (
            "logoutput: %s/danted.log\n"
            "internal: 10.78.1.4 port = 1080\nexternal: 10.78.1.4\n"
            "clientmethod: none\nsocksmethod: none\n"
            "user.privileged: root\nuser.unprivileged: nobody\n"
            "client pass { from: 10.78.0.0/16 to: 10.78.0.0/16 }\n"
            "socks pass { from: 10.78.0.0/16 to: 10.78.0.0/16 "
            "command: udpassociate udpreply }\n" % d).encode())
        dante = self.lab.run(4, ["/usr/sbin/danted", "-f", conf, "-p",
                                 os.path.join(d, "danted.pid")])
        try:
            until(lambda: dante.poll() is not None or subprocess.run(
                ["ip", "netns", "exec", self.lab.host(4), "ss", "-ltnH", "sport = :1080"],
                capture_output=True, text=True).stdout.strip(), timeout=15, step=0.1)
            self.assertIsNone(dante.poll(), "danted runs")
            # The relay cannot broadcast: the three are named.
            gleb = Peer(self.lab, 5, CLI, self.write("gleb.ini", ini_bytes(
                GLEB, b"", b"Hosts=3\r\nHost0=10.78.1.1\r\nHost1=10.78.1.2\r\n"
                b"Host2=10.78.1.3\r\n[Proxy]\r\nenableProxy=1\r\nproxyServer=10.78.1.4\r\n")),
                env=self.env)
            self.peers[GLEB] = gleb
            others = CliScreen(GLEB, gleb)
            # His first round reaches them through the relay; he answers their
            # identities with his own, through the relay too: no one else asks.
            self.wait_lists(others, {ANNA: True, BORIS: True, VERA: True}, 15)
            self.assertEqual({r[0]: r[1] for r in gleb.users() if len(r) == 4},
                             {ANNA: "10.78.1.1", BORIS: "10.78.1.2", VERA: "10.78.1.3"})
            for s in self.screens:
                self.wait_lists(s, {n: True for n in (ANNA, BORIS, VERA, GLEB, OLGA)
                                    if n != s.name})
                self.wait_line(s, "(%s): has connected (10.78.1.4)" % GLEB)

            # His message goes straight to them; Анна's to him goes to the
            # relay's address, and the relay passes it on.
            text = "Привет через реле"
            others.send(text)
            line = "(%s): %s" % (GLEB, text)
            text2 = "Глебу через реле"
            self.screen(ANNA).send(text2, to=GLEB)
            line2 = "(%s)(%s): %s" % (ANNA, GLEB, text2)
            self.assert_once([(s, line, 1) for s in self.screens + [others]] +
                             [(s, line2, int(s.name in (ANNA, GLEB)))
                              for s in self.screens + [others]])
            self.assertEqual(gleb.quit(), 0)
        finally:
            dante.terminate()
            dante.wait(5)

    def test_5_killed_peer_ages_out_everywhere(self):
        exe, qt, cli = self.screens
        observers = (exe, cli)

        def rounds_on_wire(screen, source):
            """One round of SCREEN, until its query has reached host 2: its
            ageing step, which comes first, is then done."""
            queries = [a for a, d in self.wire_log("in") if d == QUERY].count(source)
            screen.round()
            self.assertTrue(until(lambda: [a for a, d in self.wire_log("in") if d == QUERY]
                                  .count(source) > queries, 5, 0.05), "no query")

        # One round that mervok2 answers, then it is killed: no goodbye.
        for s, addr in ((exe, "10.78.1.1"), (cli, "10.78.1.3")):
            answers = len(self.wire_log("out"))
            rounds_on_wire(s, addr)
            self.assertTrue(until(lambda: any(
                dst == addr and dg.startswith(b"SendUserId\n")
                for dst, dg in self.wire_log("out")[answers:]), 5, 0.05), "no answer")
        self.qt.kill()
        self.qt.wait(5)
        gone = "(%s): has disconnected" % BORIS
        for s, addr in ((exe, "10.78.1.1"), (cli, "10.78.1.3")):
            rounds = 0
            # Its entry, not the view: Mervok.exe's view may show the line a
            # moment after the round.
            while rounds < 7 and BORIS in s.rows():
                rounds_on_wire(s, addr)
                rounds += 1
            # Refreshed by its answer to round k, it goes at the start of k + 5.
            self.assertEqual(rounds, 5, s.name)
            self.wait_line(s, gone)
            self.assertEqual(s.view().count(gone), 1, s.name)
        for s in observers:
            self.wait_lists(s, {n: True for n in (ANNA, VERA, OLGA) if n != s.name}, 5)


def main():
    if os.geteuid() != 0:
        sys.exit("this test needs root for network namespaces")
    if "--inner" not in sys.argv:
        for tool in ("wine", "wineserver", "Xvfb", "openbox", "xdotool", "/usr/sbin/danted"):
            if not shutil.which(tool):
                sys.exit("%s is needed" % tool)
    rerun_on_session_bus(LAB, "three_builds")
    global EXE, PROBE, QT, CLI
    EXE, PROBE, QT, CLI = (os.path.abspath(a) for a in sys.argv[1:5])
    for path in (QT, CLI):
        if not os.access(path, os.X_OK):
            sys.exit("no %s: build the native tree first" % path)
    del sys.argv[1:5]
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
