#!/usr/bin/env python3
"""Files between mervok-cli peers in a lab of network namespaces, and a
scripted hostile peer (file_peer):

- a 1 GB file arrives whole (its hash checked here);
- a folder of 1,000 small files with Cyrillic and emoji names arrives, every
  file byte-equal;
- a transfer cut in the middle (the receiver's link taken down) goes on
  where it stopped once the link is back: fewer bytes cross after the cut
  than the whole file;
- a cancel on the sender's side and one on the receiver's leave no part;
- a disk that fills (a small tmpfs) stops with a clear error and keeps the
  part; once the tmpfs is larger, /resume completes it;
- the hostile peer: offers with names that would leave the folder are
  refused with a line; names made safe arrive inside the chosen folder, no
  device name is created, no existing file is replaced, no link is followed;
  DATA on an offer connection and lone data frames write nothing; a GET with
  another key than the offer's recipient is served nothing.

Usage: files_e2e_test.py MERVOK-CLI FILE_PEER (as root)."""
import json
import os
import queue
import re
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from files_lab import (FilesLab, Peer, everything, offer_from, parts, said, said_after,  # noqa: E402
                       sha256, since, tree, until, write_random)

# files_e2e_test.py MERVOK-CLI FILE_PEER, or --wine MERVOK-CLI.EXE NATIVE-MERVOK-CLI.
WINE = len(sys.argv) > 1 and sys.argv[1] == "--wine"
if WINE:
    sys.argv.pop(1)
CLI = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "mervok-cli"
FILE_PEER = NATIVE_CLI = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else ""
ANN, BOB, MALLORY = 1, 2, 3
MB = 1 << 20
SEED = "11" * 32
DEVICES = re.compile(r"^(con|prn|aux|nul|com[1-9]|lpt[1-9])(\..*)?$", re.I)


def transfers(peer, timeout=5):
    """The /transfers listing: {number: the rest of its row}."""
    mark = since(peer)
    peer.say("/transfers")
    peer.say("/users")
    said_after(peer, mark, lambda l: l == "--- Online ---", timeout)
    rows = {}
    for line in peer.lines[mark[0]:]:
        if line == "--- Online ---":
            break
        m = re.match(r"^file (\d+): (.*)$", line)
        if m:
            rows[int(m.group(1))] = m.group(2)
    return rows


def number_of(peer, title, timeout=5):
    """The number of PEER's transfer of TITLE (the latest)."""
    got = []

    def look():
        got[:] = [n for n, row in transfers(peer).items() if row.startswith(title + " ")]
        return got
    until(look, timeout, 0.2)
    return max(got) if got else None


def row_of(peer, n):
    return transfers(peer).get(n, "")


ACCEPT = re.compile(r"^\s*/accept (\d+) or /decline \1 ")


FOLDER = "Фото 📷"


def names_folder(parent):
    """A folder FOLDER in PARENT of 1,000 small files with Cyrillic and
    emoji names, in three levels; its path."""
    src = os.path.join(parent, FOLDER)
    for i in range(1000):
        sub = ("", "Папка 🗂", "Папка 🗂/ещё ✨")[i % 3]
        name = "файл %03d %s.txt" % (i, "😀🎉ёЖ"[i % 4])
        os.makedirs(os.path.join(src, sub), exist_ok=True)
        with open(os.path.join(src, sub, name), "wb") as f:
            f.write(("строка %d — %s\n" % (i, "🙂" * (i % 7))).encode() * (1 + i % 5))
    return src


class Files(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lab = FilesLab("mvfiles", 3)
        try:
            cls.mallory = cls.lab.run(
                MALLORY, [FILE_PEER, SEED, "mallory", cls.lab.addr(MALLORY),
                          ",".join(cls.lab.addresses())],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
            first = cls.mallory.stdout.readline().split()
            if first[:1] != ["key"]:
                raise RuntimeError("file_peer did not start")
            # Its lines are read on a thread of their own, so that a wait
            # never misses one already read into a buffer.
            cls.mallory_lines = queue.Queue()
            cls.mallory_pending = []
            threading.Thread(target=lambda: [cls.mallory_lines.put(l.rstrip("\n"))
                                             for l in cls.mallory.stdout], daemon=True).start()
            cls.ann = cls.lab.peer(ANN, CLI, "ann")
            cls.bob = cls.lab.peer(BOB, CLI, "bob")
            cls.mallory_say("announce")
            for p, others in ((cls.ann, ("bob", "mallory")), (cls.bob, ("ann", "mallory"))):
                for other in others:
                    if not said(p, lambda l, o=other: l.startswith("(%s): has connected" % o),
                                20):
                        p.say("/refresh")
                        if not said(p, lambda l, o=other: l.startswith(
                                "(%s): has connected" % o), 10):
                            raise RuntimeError("%s does not list %s" % (p, other))
            cls.disk = os.path.join(cls.lab.dir, "disk")
            os.makedirs(cls.disk)
        except BaseException:
            cls.lab.close()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.mallory.poll() is None:
            cls.mallory.kill()
        cls.mallory.wait(5)
        cls.lab.close()

    @classmethod
    def mallory_say(cls, line):
        cls.mallory.stdin.write(line + "\n")
        cls.mallory.stdin.flush()

    def mallory_wait(self, predicate, timeout=15):
        """The first line of the scripted peer's not taken yet that satisfies
        PREDICATE (the others stay for later waits)."""
        deadline = time.monotonic() + timeout
        pending = self.mallory_pending
        while True:
            for i, line in enumerate(pending):
                if predicate(line):
                    return pending.pop(i)
            try:
                pending.append(self.mallory_lines.get(
                    timeout=max(0.0, deadline - time.monotonic())))
            except queue.Empty:
                return None

    # Helpers.

    def offer(self, sender, paths, to, title):
        """SENDER offers PATHS to TO; the receiver's number for it."""
        receiver = {"bob": self.bob, "ann": self.ann}[to]
        mark = since(receiver)
        sender_mark = since(sender)
        offer_from(sender, "/file %s %s" % (paths, to))
        try:
            return self.offer_number(receiver, mark, title)
        except AssertionError as e:
            raise AssertionError("%s\nthe sender:\n%s" % (e, "\n".join(
                sender.lines[sender_mark[0]:] + sender.errors[sender_mark[1]:]))) from None

    def offer_number(self, receiver, mark, title):
        """The number of the offer of TITLE that RECEIVER shows after MARK."""
        words = " offers %s (" % title if title else " offers "
        line = said_after(receiver, mark, lambda l: words in l, 30)
        self.assertIsNotNone(line, "no offer of %s:\n%s" % (
            title, "\n".join((receiver.lines + receiver.errors)[-10:])))
        line = said_after(receiver, mark, ACCEPT.match, 5)
        self.assertIsNotNone(line, "no /accept for %s" % title)
        return int(ACCEPT.match(line).group(1))

    def received(self, peer, title, timeout=60, sender="ann"):
        line = said(peer, lambda l: l.startswith("Received %s (" % title if title else
                                                 "Received ") and " from %s, in " % sender in l,
                    timeout)
        self.assertIsNotNone(line, "%s not received:\n%s" % (
            title, "\n".join((peer.lines + peer.errors)[-10:])))
        return line

    def folder(self, name):
        path = os.path.join(self.lab.dir, name)
        os.makedirs(path, exist_ok=True)
        return path

    def throttle(self, host, mbit):
        """At most MBIT Mbit/s leave HOST (None: no limit)."""
        self.lab.exec(host, "tc", "qdisc", "del", "dev", "eth0", "root", check=False)
        if mbit:
            self.lab.exec(host, "tc", "qdisc", "add", "dev", "eth0", "root", "tbf", "rate",
                          "%dmbit" % mbit, "burst", "256kb", "latency", "500ms")

    def rx_bytes(self, host):
        out = self.lab.exec(host, "ip", "-s", "-j", "link", "show", "eth0").stdout
        return json.loads(out)[0]["stats64"]["rx"]["bytes"]

    # The cases.

    def test_1_a_1_gb_file(self):
        src = self.lab.tmpfs(os.path.join(self.lab.dir, "big-src"), 1100)
        rx = self.lab.tmpfs(os.path.join(self.lab.dir, "big-rx"), 1100)
        path = os.path.join(src, "big.bin")
        digest = write_random(path, 1 << 30)
        n = self.offer(self.ann, path, "bob", "big.bin")
        self.bob.say("/accept %d %s" % (n, rx))
        self.received(self.bob, "big.bin", 240)
        self.assertIsNotNone(said(self.ann, lambda l: l == "Sent big.bin to bob", 30))
        self.assertEqual(sorted(everything(rx)), ["big.bin"])
        self.assertEqual(sha256(os.path.join(rx, "big.bin")), digest)
        os.unlink(path)
        os.unlink(os.path.join(rx, "big.bin"))

    def test_2_a_folder_of_1000_cyrillic_and_emoji_names(self):
        src = names_folder(self.folder("names-src"))
        rx = self.folder("names-rx")
        n = self.offer(self.ann, '"%s"' % src, "bob", FOLDER)
        self.bob.say("/accept %d %s" % (n, rx))
        self.received(self.bob, FOLDER, 120)
        self.assertEqual(tree(os.path.join(rx, FOLDER)), tree(src))
        self.assertEqual(os.listdir(rx), [FOLDER])

    def test_3_a_cut_transfer_goes_on_where_it_stopped(self):
        src = self.lab.tmpfs(os.path.join(self.lab.dir, "cut-src"), 200)
        rx = self.lab.tmpfs(os.path.join(self.lab.dir, "cut-rx"), 200)
        size = 150 * MB
        path = os.path.join(src, "cut.bin")
        digest = write_random(path, size, b"cut")
        self.throttle(ANN, 200)
        try:
            n = self.offer(self.ann, path, "bob", "cut.bin")
            self.bob.say("/accept %d %s" % (n, rx))
            part = os.path.join(rx, "cut.bin.part")
            self.assertTrue(until(lambda: os.path.exists(part) and
                                  os.path.getsize(part) >= size // 4, 60),
                            "the transfer does not run")
            self.lab.link(BOB, False)
            self.assertTrue(until(lambda: "Interrupted" in row_of(self.bob, n), 60, 1),
                            row_of(self.bob, n))
            at_cut = os.path.getsize(part)
            self.assertLess(at_cut, size)
            before = self.rx_bytes(BOB)
            self.lab.link(BOB, True)
            self.received(self.bob, "cut.bin", 120)
            after = self.rx_bytes(BOB)
        finally:
            self.lab.link(BOB, True)
            self.throttle(ANN, None)
        self.assertEqual(sha256(os.path.join(rx, "cut.bin")), digest)
        self.assertEqual(parts(rx), [])
        # What crossed after the cut: the rest (and a little), not the whole again.
        self.assertLess(after - before, size - at_cut + 8 * MB,
                        "%d bytes after the cut at %d" % (after - before, at_cut))

    def cancel_case(self, canceller, other, title):
        src = self.folder("cancel-src")
        path = os.path.join(src, title)
        write_random(path, 100 * MB, title.encode())
        rx = self.folder("cancel-rx-" + canceller)
        self.throttle(ANN, 100)
        try:
            n = self.offer(self.ann, path, "bob", title)
            self.bob.say("/accept %d %s" % (n, rx))
            part = os.path.join(rx, title + ".part")
            self.assertTrue(until(lambda: os.path.exists(part) and
                                  os.path.getsize(part) > 4 * MB, 60), "it does not run")
            who = {"ann": self.ann, "bob": self.bob}
            number = n if canceller == "bob" else number_of(self.ann, title)
            who[canceller].say("/cancel %d" % number)
            self.assertIsNotNone(said(who[canceller], lambda l: l == "%s: cancelled" % title
                                      or l.startswith("%s to bob: cancelled" % title) or
                                      l.startswith("%s from ann: cancelled" % title), 20))
            self.assertIsNotNone(said(who[other], lambda l: "cancelled by %s" % canceller in l
                                      and title in l, 30))
            self.assertTrue(until(lambda: not everything(rx), 20), everything(rx))
        finally:
            self.throttle(ANN, None)

    def test_4_a_cancel_by_the_sender_leaves_no_part(self):
        self.cancel_case("ann", "bob", "by-sender.bin")

    def test_5_a_cancel_by_the_receiver_leaves_no_part(self):
        self.cancel_case("bob", "ann", "by-receiver.bin")

    def test_6_a_full_disk_keeps_the_part_and_resumes(self):
        src = self.folder("full-src")
        path = os.path.join(src, "full.bin")
        digest = write_random(path, 40 * MB, b"full")
        rx = self.lab.tmpfs(os.path.join(self.lab.dir, "full-rx"), 20)
        n = self.offer(self.ann, path, "bob", "full.bin")
        self.bob.say("/accept %d %s" % (n, rx))
        line = said(self.bob, lambda l: l.startswith("full.bin from ann: failed: "), 60)
        self.assertIsNotNone(line)
        self.assertRegex(line, r"The disk is full \(\d+ MB free in %s\)" % re.escape(rx))
        self.assertEqual(parts(rx), ["full.bin.part"])
        kept = os.path.getsize(os.path.join(rx, "full.bin.part"))
        self.assertGreater(kept, 10 * MB)
        self.lab.resize(rx, 64)
        self.bob.say("/resume %d" % n)
        self.received(self.bob, "full.bin", 60)
        self.assertEqual(sha256(os.path.join(rx, "full.bin")), digest)
        self.assertEqual(parts(rx), [])

    # The hostile peer.

    def mallory_offer(self, tag, entries, mode="normal", to=BOB):
        self.mallory_say("offer %s %s %s" % (self.lab.addr(to), tag, mode))
        for kind, size, path in entries:
            self.mallory_say("entry %s %d %s" % (kind, size, path.encode("utf-8", "surrogateescape")
                                                 .hex() or "-"))
        self.mallory_say("go")
        return self.mallory_wait(lambda l: l.split()[:2] in (["answer", tag], ["closed", tag]))

    def test_7_unsafe_names_are_refused(self):
        cases = ["..", "../evil.txt", "a/../../evil.txt", "/tmp/evil.txt", "\\evil.txt",
                 "C:evil.txt", "C:/evil.txt", "c:\\evil.txt", "a//b.txt", ".", "",
                 "x/./y.txt", "nodir/orphan.txt", "\udcffbad.txt"]
        before = everything(self.lab.dir)
        for i, name in enumerate(cases):
            with self.subTest(name=name):
                mark = since(self.bob)
                got = self.mallory_offer("u%d" % i, [("file", 5, name)])
                self.assertEqual(got.split()[:3], ["answer", "u%d" % i, "2"], got)
                line = said_after(self.bob, mark,
                                  lambda l: l.startswith("An offer from mallory was refused: "))
                self.assertIsNotNone(line, name)
        self.assertEqual(everything(self.lab.dir) - before, set())
        self.assertFalse(os.path.exists("/tmp/evil.txt"))

    def test_8_names_made_safe_stay_in_the_folder(self):
        rx = self.folder("hostile-rx")
        outside = self.folder("hostile-outside")
        with open(os.path.join(rx, "keep.txt"), "wb") as f:
            f.write(b"mine")
        os.symlink(outside, os.path.join(rx, "trap"))
        names = ["CON", "nul.txt", "COM1", "lpt9.log", "Aux.tar.gz", "tab\there.txt",
                 "bell\x07.txt", "esc\x1b[31m.txt", "q?*<>|\".txt", "Readme.txt", "README.txt",
                 "keep.txt", "dots...", "blank ", "evil.lnk", "to -> etc"]
        entries = [("file", 10 + i, n) for i, n in enumerate(names)]
        entries += [("folder", 0, "trap"), ("file", 7, "trap/inside.txt")]
        mark = since(self.bob)
        got = self.mallory_offer("safe", entries)
        self.assertEqual(got.split()[:3], ["answer", "safe", "0"], got)
        n = self.offer_number(self.bob, mark, None)
        self.bob.say("/accept %d %s" % (n, rx))
        self.assertIsNotNone(self.mallory_wait(lambda l: l.startswith("served "), 30))
        self.received(self.bob, None, 30, "mallory")
        got = everything(rx)
        self.assertEqual(os.listdir(outside), [])
        with open(os.path.join(rx, "keep.txt"), "rb") as f:
            self.assertEqual(f.read(), b"mine")
        self.assertTrue(os.path.islink(os.path.join(rx, "trap")))
        self.assertEqual([p for p in got if DEVICES.match(os.path.basename(p))], [])
        self.assertFalse([p for p in got if any(ord(c) < 32 for c in p)], got)
        # Every file arrived, under a name of its own.
        files = [p for p in got if os.path.isfile(os.path.join(rx, p)) and
                 not os.path.islink(os.path.join(rx, p)) and p != "keep.txt"]
        self.assertEqual(len(files), len(names) + 1, sorted(got))
        sizes = sorted(os.path.getsize(os.path.join(rx, p)) for p in files)
        self.assertEqual(sizes, sorted([10 + i for i in range(len(names))] + [7]))
        self.assertEqual(parts(rx), [])

    def test_9_nothing_is_pushed(self):
        before = everything(self.lab.dir)
        # DATA in place of OFFER_END: the connection closes, no answer.
        got = self.mallory_offer("push", [("file", 4096, "pushed.bin")], "data")
        self.assertEqual(got, "closed push")
        # FILE and DATA after OFFER_END, before the answer: nothing is
        # written; an offer shown is declined.
        mark = since(self.bob)
        got = self.mallory_offer("early", [("file", 4096, "early.bin")], "early")
        if got.split()[2:3] == ["0"]:
            self.bob.say("/decline %d" % self.offer_number(self.bob, mark, "early.bin"))
        # Lone frames on a new connection: at most a CANCEL comes back.
        for tag, kind in (("lonedata", 9), ("lonefile", 8), ("loneend", 10), ("lonedone", 11),
                          ("loneresult", 13)):
            self.mallory_say("frame %s %s %d" % (self.lab.addr(BOB), tag, kind))
            self.assertIn(self.mallory_wait(lambda l: l.split()[1:2] == [tag]),
                          ("closed " + tag, "got %s 12" % tag))
        self.assertEqual(everything(self.lab.dir) - before, set())

    def offer_to_mallory(self, name):
        path = os.path.join(self.folder("get-src"), name)
        with open(path, "wb") as f:
            f.write(b"only for mallory's key\n" * 100)
        offer_from(self.ann, "/file %s mallory" % path)
        line = self.mallory_wait(lambda l: l.startswith("incoming "), 30)
        self.assertIsNotNone(line)
        return line.split()[1]

    def mallory_get(self, tag, key, offer_id, index=0, offset=0):
        self.mallory_say("get %s %s %d %s %d %d" % (self.lab.addr(ANN), tag, key, offer_id,
                                                    index, offset))
        return self.mallory_wait(lambda l: l.split()[1:2] == [tag]) or ""

    def test_10_a_get_with_another_key_is_served_nothing(self):
        offer_id = self.offer_to_mallory("for-mallory.txt")
        # Another key, an id never made: nothing; the key it went to: all.
        self.assertNotIn("served", self.mallory_get("other", 2, offer_id))
        self.assertNotIn("served", self.mallory_get("unknown", 1, "00" * 16))
        self.assertEqual(self.mallory_get("mine", 1, offer_id), "got mine served 2300")
        # Past the offer's files and sizes: nothing.
        self.assertNotIn("served", self.mallory_get("index", 1, self.offer_to_mallory("i.txt"),
                                                    index=1))
        self.assertNotIn("served", self.mallory_get("offset", 1, self.offer_to_mallory("o.txt"),
                                                    offset=100000))


class WinePeer(Peer):
    """mervok-cli.exe (EXE) under Wine through pipes: lines in the ANSI code
    page (1252 here), ended by CR LF."""

    def __init__(self, lab, host, exe, ini, env):
        class Wine:
            @staticmethod
            def run(h, args, **kw):
                return lab.run(h, ["wine", exe] + args[1:], **kw)
        super().__init__(Wine, host, exe, windows_path(ini), env=env)

    def say(self, line):
        self.proc.stdin.write((line + "\r\n").encode("cp1252", "replace"))
        self.proc.stdin.flush()

    def _take(self, item):
        name, raw = item
        if raw is not None:
            raw = raw.rstrip(b"\r\n").decode("cp1252", "replace").encode() + b"\n"
        super()._take((name, raw))


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class WineReceiver(unittest.TestCase):
    """The 1,000 names into mervok-cli.exe under Wine: the Windows name path
    (UTF-8 names through the W calls) on a real folder."""

    def test_the_1000_names_arrive_under_wine(self):
        lab = FilesLab("mvfwine", 2)
        env = dict(os.environ, WINEPREFIX=os.path.join(lab.dir, "prefix"), WINEDEBUG="-all",
                   WINEDLLOVERRIDES="mscoree,mshtml=", LC_ALL="C.UTF-8")
        env.pop("DISPLAY", None)
        try:
            boot = lab.run(2, ["wineboot", "-i"], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            self.assertEqual(boot.wait(180), 0)
            ann = lab.peer(ANN, NATIVE_CLI, "ann")
            bob = WinePeer(lab.lab, 2, CLI, lab.ini(2, "bob"), env)
            lab.peers["bob"] = bob
            src = names_folder(lab.folder(1))
            rx = lab.folder(2)
            self.assertTrue(until(lambda: (ann.say("/refresh") or True) and said(
                ann, lambda l: l.startswith("(bob): has connected"), 3), 60, 0))
            mark = since(bob)
            offer_from(ann, '/file "%s" bob' % src)
            line = said_after(bob, mark, ACCEPT.match, 60)
            self.assertIsNotNone(line, "\n".join(bob.lines[-10:] + bob.errors[-10:]))
            bob.say("/accept %s %s" % (ACCEPT.match(line).group(1), windows_path(rx)))
            self.assertIsNotNone(said(bob, lambda l: l.startswith("Received "), 180),
                                 "\n".join(bob.lines[-10:] + bob.errors[-10:]))
            self.assertEqual(tree(os.path.join(rx, FOLDER)), tree(src))
        finally:
            kill = lab.run(2, ["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            try:
                kill.wait(20)
            except subprocess.TimeoutExpired:
                kill.kill()
            lab.close()


if __name__ == "__main__":
    if os.geteuid() != 0:
        sys.exit("the files lab needs root for network namespaces")
    if not [a for a in sys.argv[1:] if not a.startswith("-")]:
        sys.argv.append("WineReceiver" if WINE else "Files")
    unittest.main(verbosity=2)
