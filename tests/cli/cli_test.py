#!/usr/bin/env python3
"""mervok-cli as a program: settings in, settings out, errors on stderr."""
import base64
import os
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from lab import Lab, LocalHost, Peer  # noqa: E402
from cryptography.hazmat.primitives import serialization  # noqa: E402
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey  # noqa: E402
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey  # noqa: E402

CLI = sys.argv.pop(1) if len(sys.argv) > 1 else "mervok-cli"

# Loopback only: a peer with an empty host list would broadcast.
SAFE_INI = (
    "[Main]\r\nx=12\r\ny=34\r\ncx=640\r\ncy=480\r\nrunApp=2\r\nUserName=alice\r\n"
    "[Network]\r\nHosts=1\r\nHost0=127.0.0.1\r\nIntervalBroadcast=0\r\nPort=27901\r\n"
)


def run(args, stdin="", env=None, timeout=30):
    return subprocess.run([CLI] + args, input=stdin.encode(), capture_output=True,
                          timeout=timeout, env=env)


class CliSettings(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        # Each run its own port: runs beside this one must not meet it.
        self.port = free_udp_port()
        self.safe = SAFE_INI.replace("Port=27901", "Port=%d" % self.port)
        self.env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(self.dir.name, "cfg"))

    def tearDown(self):
        self.dir.cleanup()

    def ini(self, text=None):
        text = self.safe if text is None else text
        path = os.path.join(self.dir.name, "mervok.ini")
        with open(path, "wb") as f:
            f.write(text.encode("latin-1"))
        return path

    def read(self, path):
        with open(path, "rb") as f:
            return f.read().decode("latin-1")

    def test_quit_saves_as_a_granted_close(self):
        path = self.ini()
        for stdin in ("/quit\n", "", "hello\r\n/quit\r\nignored\n"):
            with self.subTest(stdin=stdin):
                r = run(["-f", path], stdin, self.env)
                self.assertEqual(r.returncode, 0, r.stderr)
                text = self.read(path)
                for section in ("Main", "Network", "Proxy", "Settings", "Sound", "Colours",
                                "Fonts"):
                    self.assertIn("[%s]\r\n" % section, text)
                for key in ("runApp=0", "x=12", "y=34", "cx=640", "cy=480",
                            "UserName=alice", "Port=%d" % self.port):
                    self.assertIn(key + "\r\n", text)

    def test_failed_load_reports_and_exits_non_zero(self):
        cases = {
            "a directory": (self.dir.name, "it is a directory"),
            "a missing directory": (os.path.join(self.dir.name, "nope", "mervok.ini"),
                                    "No such file or directory (error 2)"),
        }
        for what, (path, why) in cases.items():
            with self.subTest(what):
                r = run(["-f", path], "/quit\n", self.env)
                self.assertNotEqual(r.returncode, 0)
                self.assertEqual(r.stderr.decode(), "Error: Could not open ini file %s: %s\n" % (
                    path, why))
                self.assertEqual(r.stdout, b"")

    def test_end_signals_save_and_end_cleanly(self):
        # A logout (SIGHUP, then SIGTERM), a kill and Ctrl+C: the settings
        # are written as at /quit and the peer ends with 0; a one-shot send
        # still looking for peers sends nothing and says so.
        cases = [(sig, extra) for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT)
                 for extra in ([], ["--send", "hi", "--wait", "60"])]
        for sig, extra in cases:
            with self.subTest(signal=sig.name, send=bool(extra)):
                path = self.ini()
                peer = Peer(LocalHost, 0, CLI, path, extra=extra, env=self.env)
                try:
                    if extra:
                        self.ready_for_signals(peer)
                    else:
                        self.assertIsNotNone(peer.users(timeout=10), "the console peer runs")
                    peer.proc.send_signal(sig)
                    rc = peer.proc.wait(timeout=10)
                finally:
                    if peer.proc.poll() is None:
                        peer.kill()
                for t in peer.pumps:
                    t.join(timeout=10)
                peer._collect()
                text = self.read(path)
                for key in ("[Fonts]", "runApp=0", "x=12", "UserName=alice",
                            "Port=%d" % self.port):
                    self.assertIn(key + "\r\n", text)
                if extra:
                    self.assertEqual(rc, 1)
                    self.assertIn("Error: nothing was sent: ended by a signal while looking "
                                  "for peers", peer.errors)
                else:
                    self.assertEqual(rc, 0, peer.errors)
                    self.assertEqual(peer.errors, [])

    def test_a_second_instance_ends_at_once_leaving_the_file(self):
        first = Peer(LocalHost, 0, CLI, self.ini(), env=self.env)
        try:
            self.assertIsNotNone(first.users(timeout=10), "the first peer runs")
            path = os.path.join(self.dir.name, "second.ini")
            with open(path, "wb") as f:
                f.write(self.safe.encode())
            # No /quit: a deaf peer that kept running would be ended by the timeout.
            proc = subprocess.Popen([CLI, "-f", path], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env)
            try:
                _, err = proc.communicate(timeout=10)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
            self.assertEqual(proc.returncode, 1)
            self.assertIn("bind", err.decode())
            self.assertEqual(self.read(path), self.safe, "the second one wrote nothing")
            self.assertEqual(first.quit(), 0)
        finally:
            if first.proc.poll() is None:
                first.kill()

    def ready_for_signals(self, peer):
        """Until the process has its handlers set (SigCgt in its status)."""
        deadline = time.monotonic() + 10
        want = (1 << (signal.SIGTERM - 1)) | (1 << (signal.SIGHUP - 1)) | (1 << (signal.SIGINT - 1))
        while time.monotonic() < deadline:
            with open("/proc/%d/status" % peer.proc.pid) as f:
                caught = [int(l.split()[1], 16) for l in f if l.startswith("SigCgt:")]
            if caught and caught[0] & want == want:
                return
            time.sleep(0.01)
        self.fail("the console peer never caught the end signals")


class CliCommandLine(unittest.TestCase):
    """What the command line asks for, and what it refuses before anything
    starts: no socket, no datagram, no settings file touched."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.port = free_udp_port()
        # The default settings file too is a safe one: a peer started by
        # mistake sends only to loopback.
        cfg = os.path.join(self.dir.name, "cfg", "mervok")
        os.makedirs(cfg)
        self.ini = os.path.join(cfg, "mervok.ini")
        self.text = SAFE_INI.replace("Port=27901", "Port=%d" % self.port)
        with open(self.ini, "w", newline="") as f:
            f.write(self.text)
        self.env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(self.dir.name, "cfg"))
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.setblocking(False)

    def tearDown(self):
        self.listener.close()
        self.dir.cleanup()

    def test_wrong_usage_ends_with_2_before_anything_starts(self):
        f = ["-f", self.ini]
        cases = [
            (["-x"], 'unknown option "-x"'),
            (["--sned", "hi"], 'unknown option "--sned"'),
            (f + ["extra"], 'unexpected word "extra"'),
            (f + ["--send", "hi", "words", "left"], 'unexpected word "words"'),
            (f + ["--send", "hi", "--wait", "abc"], '--wait takes seconds from 0 to 86400, not "abc"'),
            (f + ["--send", "hi", "--wait", "-1"], '--wait takes seconds from 0 to 86400, not "-1"'),
            (f + ["--send", "hi", "--wait", "nan"], '--wait takes seconds from 0 to 86400, not "nan"'),
            (f + ["--send", "hi", "--wait", "2s"], '--wait takes seconds from 0 to 86400, not "2s"'),
            (f + ["--wait", "3"], "--wait goes with --send, --send-file or --netcheck"),
            (f + ["--send", "hi", "--send-file", "x"], "--send and --send-file go one at a time"),
            (f + ["--send-file", ""], "--send-file needs a path"),
            (f + ["--accept-files"], "--accept-files needs a value"),
            (f + ["--netcheck", "--send-file", "x"], "--netcheck goes without --send"),
            (f + ["--netcheck", "--send", "hi"], "--netcheck goes without --send"),
            (f + ["--to", "bob"], "--to goes with --send or --send-file"),
            (f + ["--send"], "--send needs a value"),
            (f + ["--send", ""], "--send needs a text that is not empty"),
            (f + ["--send", "hi", "--to"], "--to needs a value"),
            (["-f"], "-f needs the path of a settings file"),
            (["-f", ""], "-f needs the path of a settings file"),
            (f + ["--send", "hi", "--to", '"open'], "a quoted name has no closing quote"),
        ]
        for args, why in cases:
            with self.subTest(args=args):
                r = run(args, env=self.env)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(r.stdout, b"")
                err = r.stderr.decode()
                self.assertTrue(err.startswith("Error: "), err)
                self.assertEqual(err.splitlines()[0], "Error: " + why)
                self.assertIn("\nusage: mervok-cli [-f PATH]\n", err)
                with open(self.ini, newline="") as f_:
                    self.assertEqual(f_.read(), self.text, "the settings were not touched")

    def test_help_and_version(self):
        for args in (["--help"], ["-h"], ["-f", self.ini, "--help", "-x"]):
            with self.subTest(args=args):
                r = run(args, env=self.env)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                out = r.stdout.decode()
                self.assertTrue(out.startswith("usage: mervok-cli [-f PATH]\n"), out)
                for option in ("--send TEXT", "--to NAMES", "--wait SECONDS", "-f PATH",
                               "/info", "/trust"):
                    self.assertIn(option, out)
        r = run(["--version"], env=self.env)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertRegex(r.stdout.decode(), r"^mervok-cli \(Mervok v\d+\.\d+(\.\d+)?\)\n$")
        with open(self.ini, newline="") as f_:
            self.assertEqual(f_.read(), self.text)

    def test_a_send_to_nobody_says_why(self):
        cases = [
            ([], "Error: nothing was sent: no user answered within 0.3 s"),
            (["--to", 'bob,"Smith, John"'],
             "Error: nothing was sent: no user named bob, Smith, John answered within 0.3 s"),
        ]
        for extra, line in cases:
            with self.subTest(extra=extra):
                r = run(["-f", self.ini, "--send", "hi", "--wait", "0.3"] + extra, env=self.env)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr.decode().splitlines(), [line])


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=")


class FakePeer:
    """Peers at 127.0.0.2 that speak the datagrams themselves: each name a
    test announces is an instance of its own, at a port of its own (the
    console peer drops datagrams from its own 127.0.0.1, and takes a new name
    from a known address and port as a rename). Records what they are sent."""

    def __init__(self, cli_port):
        self.socks = {}
        self.target = ("127.0.0.1", cli_port)

    def sock(self, name):
        if name not in self.socks:
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind(("127.0.0.2", 0))
            self.socks[name] = s
        return self.socks[name]

    def close(self):
        for s in self.socks.values():
            s.close()

    def send(self, name, *fields):
        self.sock(name).sendto(b"\n".join(fields) + b"\0", self.target)

    def announce(self, name, os_=b"FakeOS 1", status=b"0", info=b" ", client=b"fake 1"):
        self.send(name, b"SendUserId", name, os_, status, info, client)

    def announce_signed(self, name, instance, key, seq):
        """An identity signed with KEY (Ed25519), as a peer that seals lines sends it."""
        raw = serialization.Encoding.Raw, serialization.PublicFormat.Raw
        public = key.public_key().public_bytes(*raw)
        eph = X25519PrivateKey.generate().public_key().public_bytes(*raw)
        text = b"\n".join([b"SendUserId", name, b"FakeOS 1", b"0", b" ", b"fake 1",
                           b"instance=" + instance, b"caps=ack,utf8,box",
                           b"key=" + b64(public), b"eph=" + b64(eph), b"seq=%d" % seq])
        sig = key.sign(b"MervokIdentity1\n" + text)
        self.sock(name).sendto(text + b"\nsig=" + b64(sig) + b"\0", self.target)

    def message(self, sender, text):
        self.send(sender, b"SendUserMsg", sender, text)

    def received(self, count, timeout=10):
        """Up to COUNT datagrams to any of them, each without its NUL, within
        TIMEOUT, in the order they were taken."""
        got = []
        deadline = time.monotonic() + timeout
        while len(got) < count:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            ready, _, _ = select.select(list(self.socks.values()), [], [], left)
            for s in ready:
                data, _ = s.recvfrom(2048)
                if not data.startswith(b"QueryUserId"):
                    got.append(data.rstrip(b"\0"))
        return got


class CliWithPeers(unittest.TestCase):
    """The console peer as a user drives it, against a fake peer."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.port = free_udp_port()
        self.log = os.path.join(self.dir.name, "chat.log")
        self.fake = FakePeer(self.port)
        self.cli = None

    def tearDown(self):
        if self.cli and self.cli.proc.poll() is None:
            self.cli.kill()
        self.fake.close()
        self.dir.cleanup()

    def ini(self, main="", name="alice"):
        path = os.path.join(self.dir.name, "mervok.ini")
        with open(path, "wb") as f:
            f.write(("[Main]\r\nUserName=%s\r\n%s[Network]\r\nHosts=1\r\nHost0=127.0.0.1\r\n"
                     "IntervalBroadcast=0\r\nPort=%d\r\n[Settings]\r\nEnableLog=1\r\n"
                     "LogFile=%s\r\n" % (name, main, self.port, self.log)).encode())
        return path

    def start(self, main="", lang=None):
        env = dict(os.environ, XDG_CONFIG_HOME=self.dir.name)
        env.pop("LC_ALL", None)
        env.pop("LC_CTYPE", None)
        env["LANG"] = lang or "C"
        # The code page follows LANG; the texts stay English for the checks.
        env["LC_MESSAGES"] = "C"
        self.cli = Peer(LocalHost, 0, CLI, self.ini(main), env=env)
        self.assertIsNotNone(self.cli.users(timeout=10), "the console peer runs")
        return self.cli

    def meet(self, name, **fields):
        self.fake.announce(name, **fields)
        shown = name.decode("latin-1")
        line = self.cli.wait_for(lambda l: l.endswith(": has connected (127.0.0.2)") and
                                 shown.split("\x1b")[0] in l)
        self.assertIsNotNone(line, "the console peer lists %r" % name)

    def log_text(self):
        with open(self.log, "rb") as f:
            return f.read()

    def test_network_text_cannot_drive_the_terminal_or_forge_a_line(self):
        cli = self.start()
        evil = b"ev\x1b]0;owned\x07il"
        self.meet(evil, os_=b"OS\x1b[2J", info=b"in\rfo", client=b"c\x7f")
        self.fake.message(evil, b"line1\r\n(bob): forged second line\x1b[2J\nthird\tend")
        first = r"(ev\x1B]0;owned\x07il): line1"
        self.assertIsNotNone(cli.wait_for(lambda l: l == first))
        cli.say("/users")
        cli.say('/info ev\x1b]0;owned\x07il')
        self.assertEqual(cli.quit(), 0)
        at = cli.lines.index(first)
        self.assertEqual(cli.lines[at + 1:at + 3], [
            r"  | (bob): forged second line\x1B[2J",
            r"  | third\x09end"])
        self.assertIn([r"ev\x1B]0;owned\x07il", "127.0.0.2"],
                      [r[:2] for r in (line.split("\t") for line in cli.lines)])
        for field in (r"os	OS\x1B[2J", r"info	in\x0Dfo", r"client	c\x7F"):
            self.assertIn(field, cli.lines)
        # Nothing from the network reached the terminal as a control.
        raw = b"".join(cli.raw).replace(b"\t", b"").replace(b"\n", b"")
        self.assertFalse([c for c in raw if c < 0x20 or c == 0x7F], raw)
        # The log: the same, with its own CR LF line ends.
        self.assertIn(b"(ev\\x1B]0;owned\\x07il): line1\r\n"
                      b"  | (bob): forged second line\\x1B[2J\r\n  | third\\x09end\r\n",
                      self.log_text())

    def test_quoted_names_reach_names_with_blanks_and_commas(self):
        cli = self.start()
        for name in (b"John Smith", b"Smith, John", b'say "hi"', b"bob"):
            self.meet(name)
        cases = [
            ('/to "John Smith",bob two', "(alice)(*): two",
             [b"SendUserToMsg\nalice\ntwo"] * 2),
            ('/to "Smith, John" one', "(alice)(Smith, John): one", [b"SendUserToMsg\nalice\none"]),
            ('/to "say ""hi""" quoted', '(alice)(say "hi"): quoted',
             [b"SendUserToMsg\nalice\nquoted"]),
        ]
        for command, echo, datagrams in cases:
            with self.subTest(command):
                cli.say(command)
                self.assertIsNotNone(cli.wait_for(lambda l: l == echo), echo)
                self.assertEqual(self.fake.received(len(datagrams)), datagrams)
        for command, name in (("/info Smith, John", "Smith, John"),
                              ('/info "say ""hi"""', 'say "hi"')):
            with self.subTest(command):
                cli.say(command)
                self.assertIsNotNone(cli.wait_for(lambda l: l == "name\t" + name))
        cli.say('/to "John Smith hi')
        self.assertIsNotNone(cli.wait_for(
            lambda l: l == "Error: a quoted name has no closing quote", stream="err"))
        self.assertEqual(cli.quit(), 0)

    def test_info_tells_the_key_and_trust_wants_a_changed_one(self):
        cli = self.start()
        self.meet(b"bob")
        cli.say("/info bob")
        self.assertIsNotNone(cli.wait_for(lambda l: l == "key\tnone: lines travel in clear"))
        for command, error in (("/trust bob", "Error: the key of bob did not change"),
                               ("/trust nobody", "Error: no user nobody"),
                               ("/trust", "Error: no name given")):
            with self.subTest(command):
                cli.say(command)
                self.assertIsNotNone(cli.wait_for(lambda l: l == error, stream="err"), error)
        self.assertEqual(cli.quit(), 0)

    def test_a_changed_key_is_told_and_trusted(self):
        cli = self.start()
        first, second = Ed25519PrivateKey.generate(), Ed25519PrivateKey.generate()
        instance = b"0123456789abcdef0123456789abcdef"
        self.fake.announce_signed(b"bob", instance, first, 1)
        self.assertIsNotNone(cli.wait_for(lambda l: l.endswith("(bob): has connected (127.0.0.2)")))
        number = r"safety\t\d{5}( \d{5}){11}"
        cli.say("/info bob")
        self.assertIsNotNone(cli.wait_for(lambda l: l == "key\ttrusted"))
        self.assertIsNotNone(cli.wait_for(lambda l: re.fullmatch(number, l)))

        # Another key for the same instance: a warning and an entry of its own.
        self.fake.announce_signed(b"bob", instance, second, 2)
        self.assertIsNotNone(cli.wait_for(lambda l: "Warning: bob now uses a different key" in l))
        cli.say("/users")
        self.assertIsNotNone(cli.wait_for(lambda l: l.startswith("bob (key changed)\t127.0.0.2")))
        cli.say('/info bob (key changed)')
        self.assertIsNotNone(cli.wait_for(
            lambda l: l == "key\tchanged, not accepted (/trust accepts it)"))
        cli.say("/trust bob")
        self.assertIsNotNone(cli.wait_for(lambda l: "The new key of bob is accepted" in l))
        names = [row[0] for row in cli.users()]
        self.assertIn("bob", names)
        self.assertNotIn("bob (key changed)", names)
        cli.say("/trust bob")
        self.assertIsNotNone(cli.wait_for(
            lambda l: l == "Error: the key of bob did not change", stream="err"))
        self.assertEqual(cli.quit(), 0)

    def test_one_shot_send_to_a_quoted_name(self):
        path = self.ini()
        env = dict(os.environ, XDG_CONFIG_HOME=self.dir.name, LANG="C")
        proc = subprocess.Popen([CLI, "-f", path, "--send", "hi", "--to", '"Smith, John",x',
                                 "--wait", "3"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=env)
        # Announced until the peer has heard it: it takes them only once bound.
        got = []
        for _ in range(60):
            self.fake.announce(b"Smith, John")
            got = self.fake.received(1, timeout=0.1)
            if got or proc.poll() is not None:
                break
        out, err = proc.communicate(timeout=20)
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual(got, [b"SendUserToMsg\nalice\nhi"])
        self.assertIn("(alice)(Smith, John): hi", out.decode().splitlines())
        r = run(["-f", path, "--send", "hi", "--to", '"open'], env=env)
        self.assertEqual(r.returncode, 2)
        self.assertTrue(r.stderr.decode().startswith(
            "Error: a quoted name has no closing quote\nusage: mervok-cli"), r.stderr)

    def test_a_second_name_that_is_not_set_is_refused(self):
        cli = self.start()
        self.meet(b"bob")
        cli.say("/name 2")
        self.assertIsNotNone(cli.wait_for(
            lambda l: l == "Error: no second user name is set (UserName2); the name stays alice",
            stream="err"))
        cli.say("still me")
        self.assertIsNotNone(cli.wait_for(lambda l: l == "(alice): still me"))
        self.assertEqual(self.fake.received(1), [b"SendUserMsg\nalice\nstill me"])
        self.assertEqual(cli.quit(), 0)

    def test_long_lines_go_out_cut_and_echo_what_went_out(self):
        # Characters, not bytes: Cyrillic takes one byte in code page 866 and
        # two in UTF-8; in 932 (Japanese) two in the datagram, which then
        # binds before 512 characters do.
        cases = [("C", "x" * 1100, 512, "latin-1"),
                 ("ru_RU.UTF-8", "\u0416" * 600, 512, "cp866"),
                 ("ja_JP.UTF-8", "\u3042" * 600, 502, "cp932")]
        for lang, typed, kept, oem in cases:
            with self.subTest(lang=lang):
                cli = self.start(lang=lang)
                self.meet(b"bob")
                cli.say(typed)
                echo = cli.wait_for(lambda l: l.startswith("(alice): "))
                self.assertEqual(echo, "(alice): " + typed[:kept])
                self.assertIsNotNone(cli.wait_for(
                    lambda l: l == "Note: the line was cut to %d characters" % kept, stream="err"))
                self.assertEqual(self.fake.received(1),
                                 [b"SendUserMsg\nalice\n" + typed[:kept].encode(oem)])
                self.assertEqual(cli.quit(), 0)
                self.assertIn(b"(alice): " + typed[:kept].encode(oem) + b"\r\n", self.log_text())
                os.remove(self.log)


class CliFiles(unittest.TestCase):
    """Two mervok-cli moving files over TCP, each in a namespace of its own
    (one machine's loopback cannot hold two programs on one port)."""

    LAB = "mvclif%d" % (os.getpid() % 10000)

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("the namespaces need root")
        cls.lab = Lab(cls.LAB, 2)

    @classmethod
    def tearDownClass(cls):
        cls.lab.down()

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.env = dict(os.environ, XDG_CONFIG_HOME=self.dir.name, LANG="C.UTF-8")
        self.peers = []

    def tearDown(self):
        for p in self.peers:
            if p.proc.poll() is None:
                p.kill()
        self.dir.cleanup()

    def ini(self, name, host):
        other = Lab.addr(2 if host == 1 else 1)
        folder = os.path.join(self.dir.name, name)
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "mervok.ini")
        with open(path, "wb") as f:
            f.write(("[Main]\r\nUserName=%s\r\n[Network]\r\nHosts=1\r\nHost0=%s\r\n"
                     "IntervalBroadcast=0\r\nPort=27777\r\n" % (name, other)).encode())
        return path

    def peer(self, name, host, extra=()):
        p = Peer(self.lab, host, CLI, self.ini(name, host), extra=list(extra), env=self.env)
        self.peers.append(p)
        return p

    def meet(self, a, b):
        for p, other in ((a, 2), (b, 1)):
            self.assertIsNotNone(
                p.wait_for(lambda l: l.endswith("has connected (%s)" % Lab.addr(other)), 20),
                p.lines + p.errors)

    def source(self, name, size):
        path = os.path.join(self.dir.name, name)
        data = os.urandom(size)
        with open(path, "wb") as f:
            f.write(data)
        return path, data

    def test_send_file_to_a_peer_that_accepts_files(self):
        inbox = os.path.join(self.dir.name, "inbox")
        os.makedirs(inbox)
        bob = self.peer("bob", 2, ["--accept-files", inbox])
        self.assertIsNotNone(bob.users(timeout=10), "bob runs")
        path, data = self.source("big.bin", 24 * 1024 * 1024 + 5)
        ann = self.lab.run(1, [CLI, "-f", self.ini("ann", 1), "--send-file", path, "--to", "bob",
                               "--wait", "20"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           env=self.env)
        out, err = ann.communicate(timeout=60)
        out = out.decode()
        self.assertEqual(ann.returncode, 0, out + err.decode())
        self.assertIn("Sent big.bin to bob", out)
        with open(os.path.join(inbox, "big.bin"), "rb") as f:
            self.assertEqual(f.read(), data)
        self.assertIsNotNone(bob.wait_for(lambda l: "Received big.bin (24.0 MB) from ann, in "
                                          + inbox in l, 10), bob.lines)
        # Nobody there to take it: exit 1 and a line that says why.
        bob.quit()
        r = subprocess.run(["ip", "netns", "exec", self.lab.host(1), CLI, "-f",
                            self.ini("ann", 1), "--send-file", path, "--wait", "1"],
                           capture_output=True, timeout=30, env=self.env)
        self.assertEqual(r.returncode, 1)
        self.assertIn("Error: nothing was sent", r.stderr.decode())

    def test_typed_offer_accepted_into_a_folder(self):
        ann = self.peer("ann", 1)
        self.assertIsNotNone(ann.users(timeout=10), "ann runs")
        bob = self.peer("bob", 2)
        self.meet(ann, bob)
        path, data = self.source("notes.txt", 1000)
        ann.say("/file %s bob" % path)
        offer = bob.wait_for(lambda l: l.startswith("ann (%s) offers 1 file" % Lab.addr(1)), 20)
        self.assertIsNotNone(offer, bob.lines + bob.errors)
        self.assertIsNotNone(bob.wait_for(lambda l: l.startswith("  notes.txt (1000 bytes)")))
        answer = bob.wait_for(lambda l: l.startswith("  /accept "))
        number = answer.split()[1]
        self.assertIn("/decline " + number, answer)
        into = os.path.join(self.dir.name, "into here")
        os.makedirs(into)
        bob.say('/accept %s "%s"' % (number, into))
        self.assertIsNotNone(ann.wait_for(lambda l: "Sent notes.txt to bob" in l, 20), ann.lines)
        self.assertIsNotNone(bob.wait_for(lambda l: "Received notes.txt" in l, 20), bob.lines)
        with open(os.path.join(into, "notes.txt"), "rb") as f:
            self.assertEqual(f.read(), data)
        bob.say("/transfers")
        self.assertIsNotNone(bob.wait_for(
            lambda l: l == "file %s: notes.txt from ann: Done" % number), bob.lines)
        bob.say("/accept 99")
        self.assertIsNotNone(bob.wait_for(lambda l: "no transfer 99" in l, stream="err"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
