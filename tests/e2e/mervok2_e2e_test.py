#!/usr/bin/env python3
"""mervok2 under its own X server with two mervok-cli peers on a private LAN
of network namespaces, all under a Russian locale: discovery both ways,
Cyrillic messages to all and to the selected user in both directions, the
CP866 bytes on the wire, and a killed peer ageing out. mervok2 is read from
outside through AT-SPI and driven with xdotool, as a user would.

Usage: mervok2_e2e_test.py MERVOK2 MERVOK-CLI (as root)."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lab import Lab, Peer, unmarked, until  # noqa: E402
from old_peer import OldPeer, OldPeerCases, consoles  # noqa: E402
from desktop import (Accessible, XDisplay, free_display, rerun_on_session_bus,  # noqa: E402
                     russian_locale_env)

LAB = "m2e%d" % (os.getpid() % 10000)
PORT = 27777
ME, BORIS, VERA, OLGA = "Анна", "Борис", "Вера", "Ольга"
OLD_HOST = 4  # the old peer's: the program is on 1, the console peers on 2 and 3

# Reads every UDP datagram of the chat port that host 1 sends or receives,
# from its own interface: what went on the wire, byte for byte. Sends
# nothing; stops by itself after its time.
CAPTURE = r"""
import socket, sys, time
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
s.bind(("eth0", 0))
s.settimeout(0.5)
print("ready", flush=True)
end = time.monotonic() + float(sys.argv[1])
while time.monotonic() < end:
    try:
        frame, addr = s.recvfrom(65535)
    except socket.timeout:
        continue
    ip = frame[14:]
    if ip[9] != 17:
        continue
    udp = ip[(ip[0] & 15) * 4:]
    out = addr[2] == socket.PACKET_OUTGOING
    if int.from_bytes(udp[2 if out else 0:][:2], "big") != %d:
        continue
    print("out" if out else "in", socket.inet_ntoa(ip[16:20] if out else ip[12:16]),
          udp[8:].hex(), flush=True)
""" % PORT


def write_ini(path, name, extra=b""):
    # User texts are stored in the OEM code page of the locale: CP866.
    # IntervalBroadcast 0: rounds run when the test asks for them (the load
    # makes anything from 1 to 29 seconds 30).
    with open(path, "wb") as f:
        f.write(b"[Main]\r\nUserName=" + name.encode("cp866") + b"\r\n" + extra +
                b"[Network]\r\nIntervalBroadcast=0\r\n"
                b"[Settings]\r\nEnableLog=1\r\nLogFile=" + path[:-4].encode() + b".log\r\n"
                # Lines in clear, so that the wire shows them; the sealed
                # path has a lab of its own (crypto_e2e_test.py).
                b"[Security]\r\nEncryption=0\r\n")
    return path


def datagram(command, *fields):
    return b"\n".join([command] + [f.encode("cp866") for f in fields]) + b"\0"


def same_line(got, wire, oem="cp866"):
    """GOT carries the message datagram WIRE (fields in the OEM code page):
    as it is, or, between peers that acknowledge lines, as MervokMsg with a
    message id and the same user and text, in the OEM form or in UTF-8."""
    if got == wire:
        return True
    command, _, rest = wire.partition(b"\n")
    flag = {b"SendUserMsg": 0, b"SendUserToMsg": 1}.get(command)
    head = got[:29]
    if flag is None or len(got) < 29 or not head.startswith(b"MervokMsg\n") \
            or not all(c in b"0123456789abcdef" for c in head[10:26]):
        return False
    if head[26:] == b"\n%d\n" % flag:
        return got[29:] == rest
    return head[26:] == b"\n%d\n" % (flag + 2) and got[29:] == rest.decode(oem).encode()


ONLINE, OFFLINE = "--- Online ---", "--- Offline ---"


def sections(rows):
    """{name: True when Online} of a user list read top to bottom."""
    seen, online = {}, True
    for name in rows:
        if name == OFFLINE:
            online = False
        elif name != ONLINE:
            seen[name] = online
    return seen


def online_only(names, online):
    """NAMES, a user list top to bottom, holds the ONLINE users and no others."""
    return (names[:1] == [ONLINE] and names[-1:] == [OFFLINE]
            and sorted(names[1:-1]) == sorted(online))


# mervok2 ends an echo line that every capable recipient has with this mark.
DELIVERED_MARK = " \u2713"


def view_text_lines(text):
    """The lines of mervok2's view TEXT as they were shown, delivered marks
    taken off."""
    return [unmarked(line[:-len(DELIVERED_MARK)] if line.endswith(DELIVERED_MARK) else line)
            for line in text.split("\n")]


class QtScreen:
    """mervok2 as AT-SPI shows it and xdotool drives it."""

    def __init__(self, name, ui, x):
        self.name, self.ui, self.x = name, ui, x

    def rows(self):
        return [n for n, _ in self.ui.items()]

    def listed(self):
        return sections(self.rows())

    def view(self):
        return view_text_lines(self.ui.text("Messages"))

    def title(self):
        app = self.ui.app()
        names = [app.get_child_at_index(i).get_name() for i in range(app.get_child_count())]
        return next((n for n in names if "User: " in n), "")

    def click(self, xy):
        self.x.xdotool("mousemove", str(xy[0]), str(xy[1]), "click", "1")

    def focus_input(self):
        if not self.ui.focused("Message"):
            self.click(self.ui.centre(self.ui.control("Message")))
            assert until(lambda: self.ui.focused("Message"), 5, 0.05), "no focus"

    def key(self, name):
        self.focus_input()
        self.x.xdotool("key", name)

    def round(self):
        self.key("F5")

    def select(self, names):
        """Makes NAMES the selected entries: a click turns one on or off."""
        for n, selected in self.ui.items():
            if selected != (n in names):
                self.click(self.ui.item_centre("User list", n))
        assert until(lambda: [n for n, s in self.ui.items() if s] == list(names), 5, 0.1), \
            self.ui.items()

    def send(self, text, to=None):
        """Types TEXT and sends it to all or to TO alone; nothing stays
        selected."""
        if to is not None:
            self.select([to])
        self.focus_input()
        self.x.xdotool("type", "--delay", "20", text)
        assert until(lambda: self.ui.text("Message") == text, 5, 0.1), \
            "typed %r, the input line holds %r" % (text, self.ui.text("Message"))
        if to is None:
            self.x.xdotool("key", "Return")
        else:
            self.click(self.ui.centre(self.ui.control("SendTo", "push button")))
            self.select([])


class DesktopChecks(OldPeerCases):
    """What both desktop programs must show of the lab, and the wire record
    of host 1 (self.wire). A test class adds how to read and drive its
    program: names(), view_lines(), press_f5(), and screen (QtScreen or
    ExeScreen)."""

    @classmethod
    def start_old_peer(cls):
        cls.old = OldPeer(cls.lab, OLD_HOST, OLGA, "cp866")

    def old_peer_programs(self):
        return [("10.78.1.1", self.screen)] + consoles(self.peers)

    def wait_view(self, line, timeout=10):
        self.assertTrue(until(lambda: line in self.view_lines(), timeout, 0.1),
                        "%r not in the view:\n%s" % (line, "\n".join(self.view_lines())))

    def wire_log(self, way):
        """(address, datagram bytes) of everything host 1 has sent ("out",
        by destination) or received ("in", by source) so far."""
        with open(self.wire) as f:
            rows = [line.split() for line in f]
        return [(r[1], bytes.fromhex(r[2]) if len(r) > 2 else b"") for r in rows if r[0] == way]

    def sent(self):
        return self.wire_log("out")

    def round_on_wire(self, answered_by=None):
        """Presses F5 and waits until its query is on the wire (the ageing
        step that comes before it is then done) and, with ANSWERED_BY, until
        that peer's identity has come back."""
        query = b"QueryUserId\0"
        queries = len([d for _, d in self.sent() if d == query])
        answers = len(self.wire_log("in"))
        self.press_f5()
        self.assertTrue(until(lambda: len([d for _, d in self.sent() if d == query]) > queries,
                              5, 0.05), "F5 sent no query")
        if answered_by:
            self.assertTrue(until(lambda: any(
                src == answered_by and d.startswith(b"SendUserId\n")
                for src, d in self.wire_log("in")[answers:]), 5, 0.05), "no answer")

    def expect_both_listed_and_listing(self):
        """The program lists both peers with their "has connected" lines, and
        both list it, its name in CP866 on the wire."""
        until(lambda: online_only(self.names(), [BORIS, VERA, OLGA]), 10, 0.1)
        self.assertTrue(online_only(self.names(), [BORIS, VERA, OLGA]), self.names())
        self.wait_view("(%s): has connected (10.78.1.2)" % BORIS)
        self.wait_view("(%s): has connected (10.78.1.3)" % VERA)
        for name, p in self.peers.items():
            def listed():
                p.say("/refresh")
                rows = p.users() or []
                return next((r for r in rows if r[0] == ME), None)
            row = until(listed, 10, 0.2)
            self.assertEqual(row, [ME, "10.78.1.1", str(PORT), "Online"], name)
        ident = b"SendUserId\n" + ME.encode("cp866") + b"\n"
        # An answer to a peer's query, or the announcement on the broadcast.
        self.assertTrue(any(d.startswith(ident) and dst in ("10.78.1.2", "10.78.1.3", "10.78.255.255")
                            for dst, d in self.sent()), self.sent())

    def expect_only_vera_got(self, text, before):
        """TEXT, sent to the selected Вера, went to her alone: on her screen,
        in the program's view, once on the wire (after the first BEFORE
        datagrams), never at Борис, and in her log in CP866."""
        boris, vera = self.peers[BORIS], self.peers[VERA]
        self.assertIsNotNone(vera.wait_for(lambda l: l == "(%s)(%s): %s" % (ME, VERA, text)))
        self.wait_view("(%s)(%s): %s" % (ME, VERA, text))
        wire = datagram(b"SendUserToMsg", ME, text)
        self.assertTrue(until(lambda: [dst for dst, d in self.sent()[before:] if same_line(d, wire)]
                              == ["10.78.1.3"], 5, 0.1), self.sent()[before:])
        # Sent together: Борис would have it by now.
        self.assertIsNone(boris.wait_for(lambda l: text in l, timeout=1))
        line = ("(%s)(%s): %s\r\n" % (ME, VERA, text)).encode("cp866")
        with open(os.path.join(self.dir.name, "peer3.log"), "rb") as f:
            self.assertIn(line, f.read())

    def test_4_killed_peer_ages_out(self):
        vera = self.peers[VERA]
        # One round that Вера answers, then silence.
        self.round_on_wire(answered_by="10.78.1.3")
        vera.kill()  # SIGKILL: no goodbye of any kind
        gone = "(%s): has disconnected" % VERA
        rounds = 0
        while rounds < 7 and gone not in self.view_lines():
            self.round_on_wire()
            rounds += 1
        # Refreshed by her answer to round k, she goes at the start of k + 5.
        self.assertEqual(rounds, 5)
        self.assertTrue(until(lambda: online_only(self.names(), [BORIS, OLGA]), 5, 0.1),
                        self.names())


    def test_5_no_forged_line_heading_or_control(self):
        """A hostile instance on Борис's host: a message that breaks into a
        line from another sender, a name that looks like a heading, a BEL."""
        script = (
            "import socket\n"
            "for name in (b'--- Offline ---', b'bel\\x07'):\n"
            "    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
            "    s.bind(('0.0.0.0', 0))\n"
            "    s.sendto(b'SendUserId\\n' + name + b'\\nOS\\n0\\n \\nx\\0', ('10.78.1.1', %d))\n"
            "    s.sendto(b'SendUserMsg\\n' + name + b'\\nhello\\r\\n(carol): I am carol now\\x1b\\0',"
            " ('10.78.1.1', %d))\n" % (PORT, PORT))
        self.lab.run(2, [sys.executable, "-c", script]).wait(10)
        self.wait_view("(--- Offline ---): hello")
        self.wait_view("  | (carol): I am carol now\\x1B")
        self.wait_view("(bel\\x07): hello")
        self.assertFalse([l for l in self.view_lines() if l.startswith("(carol)")])
        self.assertFalse([l for l in self.view_lines() if "\x1b" in l or "\x07" in l])
        self.assertTrue(until(lambda: '"--- Offline ---"' in self.names(), 5, 0.1), self.names())
        names = self.names()
        self.assertEqual(names.count(OFFLINE), 1, names)
        self.assertIn("bel\\x07", names)


class Mervok2EndToEnd(DesktopChecks, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        d = cls.dir.name
        cls.lab = cls.x = cls.app = cls.capture = cls.old = None
        cls.peers = {}
        try:
            cls.env = russian_locale_env(d)
            cls.env["XDG_CONFIG_HOME"] = d
            # A Russian keyboard: the Cyrillic letters have keys of their own.
            cls.x = XDisplay(free_display(range(91, 100)), workdir=d, layout="ru")
            cls.lab = Lab(LAB, 4)
            cls.start_old_peer()
            for host, name in ((2, BORIS), (3, VERA)):
                cls.peers[name] = Peer(cls.lab, host, CLI,
                                       write_ini(os.path.join(d, "peer%d.ini" % host), name),
                                       env=cls.env)
            # A peer takes commands once its network is up.
            for p in cls.peers.values():
                if p.users(timeout=20) is None:
                    raise RuntimeError("a peer did not start: %s" % "\n".join(p.errors))
            cls.wire = os.path.join(d, "wire.txt")
            with open(cls.wire, "w") as out:
                cls.capture = cls.lab.run(1, [sys.executable, "-c", CAPTURE, "200"],
                                          stdout=out, stderr=subprocess.DEVNULL)
            if not until(lambda: os.path.getsize(cls.wire) > 0, 10):
                raise RuntimeError("the capture did not start")
            # Its first round, at start, finds both peers.
            app_env = dict(cls.env, DISPLAY=cls.x.display, QT_QPA_PLATFORM="xcb",
                           QT_ACCESSIBILITY="1", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
            cls.app = cls.lab.run(1, [APP, "-f", write_ini(
                os.path.join(d, "mervok2.ini"), ME, b"x=100\r\ny=200\r\ncx=640\r\ncy=400\r\n")],
                env=app_env, stdout=subprocess.DEVNULL)
            cls.ui = Accessible()
            cls.ui.control("User list", timeout=30)
            cls.screen = QtScreen(ME, cls.ui, cls.x)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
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
            cls.lab.down()
        if cls.x is not None:
            cls.x.close()
        cls.dir.cleanup()

    # --- what mervok2 shows -------------------------------------------------

    def names(self):
        return [n for n, _ in self.ui.items()]

    def view_lines(self):
        return view_text_lines(self.ui.text("Messages"))

    # --- driving it ---------------------------------------------------------

    def press_f5(self):
        self.x.xdotool("key", "F5")

    def click(self, xy):
        self.x.xdotool("mousemove", str(xy[0]), str(xy[1]), "click", "1")

    def type_line(self, text):
        self.click(self.ui.centre(self.ui.control("Message")))
        # Keys go where the focus is once the window manager has moved it.
        self.assertTrue(until(lambda: self.ui.focused("Message"), 5, 0.05), "no focus")
        self.x.xdotool("type", "--delay", "20", text)
        self.assertTrue(until(lambda: self.ui.text("Message") == text, 5, 0.1),
                        "typed %r, the input line holds %r" % (text, self.ui.text("Message")))

    # --- the cases ----------------------------------------------------------

    def test_1_discovery_both_ways(self):
        self.expect_both_listed_and_listing()

    def test_2_messages_from_the_peers(self):
        boris, vera = self.peers[BORIS], self.peers[VERA]
        boris.say("Привет всем! Hello")
        self.wait_view("(%s): Привет всем! Hello" % BORIS)
        vera.say("/to %s Только тебе, Анна" % ME)
        self.assertIsNotNone(vera.wait_for(lambda l: l == "(%s)(%s): Только тебе, Анна" % (VERA, ME)))
        self.wait_view("(%s)(%s): Только тебе, Анна" % (VERA, ME))

    def test_3_messages_from_mervok2(self):
        boris, vera = self.peers[BORIS], self.peers[VERA]
        before = len(self.sent())
        text = "Всем привет, ёжик Ё!"
        self.type_line(text)
        self.x.xdotool("key", "Return")
        for p in (boris, vera):
            self.assertIsNotNone(p.wait_for(lambda l: l == "(%s): %s" % (ME, text)))
        self.wait_view("(%s): %s" % (ME, text))
        wire = datagram(b"SendUserMsg", ME, text)
        self.assertTrue(until(lambda: sorted(dst for dst, d in self.sent()[before:]
                                             if same_line(d, wire))
                              == ["10.78.1.2", "10.78.1.3", "10.78.1.4"], 5, 0.1),
                        self.sent()[before:])

        # Select Вера in the list, then send to the selected with the button.
        self.click(self.ui.item_centre("User list", VERA))
        self.assertTrue(until(lambda: [n for n, s in self.ui.items() if s] == [VERA], 5, 0.1),
                        self.ui.items())
        before = len(self.sent())
        text = "Лично Вере"
        self.type_line(text)
        self.click(self.ui.centre(self.ui.control("SendTo", "push button")))
        self.expect_only_vera_got(text, before)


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
