#!/usr/bin/env python3
"""mervok2's history search driven from outside, as a user would: in a lab
of network namespaces with one mervok-cli peer, lines go both ways; Ctrl+F
is pressed with xdotool, a word typed into the search's Text field through
AT-SPI and Enter pressed; the result is read back with its time, and the
lines around it from the pane below.

Usage: history_desktop_e2e_test.py MERVOK2 MERVOK-CLI (as root).
With MERVOK_SHOT=PATH the screen is saved there once the search shows."""
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lab import Lab, Peer, until  # noqa: E402
from desktop import Accessible, XDisplay, rerun_on_session_bus, wait  # noqa: E402

LAB = "hse%d" % (os.getpid() % 10000)
ME, BORIS = "anna", "boris"
BROADCAST = "10.78.255.255"
STAMP = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")


def write_ini(path, name):
    with open(path, "w", newline="") as f:
        f.write("[Main]\r\nUserName=%s\r\nx=60\r\ny=300\r\ncx=640\r\ncy=400\r\n"
                "[Network]\r\nIntervalBroadcast=0\r\nHosts=1\r\nHost0=%s\r\n"
                "[History]\r\nKeep=1\r\n" % (name, BROADCAST))
    return path


def names_below(acc, depth=4):
    """The names of ACC's descendants, breadth first."""
    out, todo = [], [(acc, 0)]
    while todo:
        a, d = todo.pop(0)
        out.append(a.get_name())
        if d < depth:
            todo.extend((c, d + 1) for c in (a.get_child_at_index(i)
                                             for i in range(a.get_child_count())) if c is not None)
    return out


class HistorySearch(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        d = cls.dir.name
        cls.lab = cls.x = cls.app = cls.peer = None
        try:
            os.environ["XDG_CONFIG_HOME"] = d
            cls.x = XDisplay(None, workdir=d)
            cls.lab = Lab(LAB, 2)
            cls.peer = Peer(cls.lab, 2, CLI, write_ini(os.path.join(d, BORIS + ".ini"), BORIS))
            if cls.peer.users(timeout=20) is None:
                raise RuntimeError("the peer did not start: %s" % "\n".join(cls.peer.errors))
            env = dict(os.environ, DISPLAY=cls.x.display, QT_QPA_PLATFORM="xcb",
                       QT_ACCESSIBILITY="1", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
            cls.app = cls.lab.run(1, [APP, "-f", write_ini(os.path.join(d, ME + ".ini"), ME)],
                                  env=env, stdout=subprocess.DEVNULL)
            cls.ui = Accessible()
            cls.ui.control("User list", timeout=30)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.peer is not None and cls.peer.proc.poll() is None:
            cls.peer.kill()
        if cls.app is not None and cls.app.poll() is None:
            cls.app.kill()
            cls.app.wait(5)
        if cls.lab is not None:
            cls.lab.down()
        if cls.x is not None:
            cls.x.close()
        cls.dir.cleanup()

    def test_a_word_found_with_its_time_and_surroundings(self):
        names = lambda: {n for n, _ in self.ui.items()}  # noqa: E731
        self.assertTrue(until(lambda: BORIS in names(), 20, 0.2), names())
        # Lines both ways: one from the peer, one typed here and sent to all.
        self.peer.say("good morning")
        self.assertTrue(wait(lambda: "good morning" in self.ui.text("Messages"), 10))
        self.peer.say("a ripe pear for you")
        self.assertTrue(wait(lambda: "a ripe pear for you" in self.ui.text("Messages"), 10))
        self.ui.atspi.EditableText.set_text_contents(self.ui.control("Message"),
                                                     "thanks for the pear")
        win = self.x.xdotool("search", "--name", "User: " + ME).split()[0]
        self.x.xdotool("windowactivate", "--sync", win)
        self.x.xdotool("key", "Return")
        self.assertTrue(self.peer.wait_for(lambda l: "thanks for the pear" in l, 10),
                        self.peer.lines)
        self.peer.say("see you")
        self.assertTrue(wait(lambda: "see you" in self.ui.text("Messages"), 10))

        # Ctrl+F in the chat window, the word typed into the search, Enter.
        self.x.xdotool("windowactivate", "--sync", win)
        self.x.xdotool("key", "ctrl+f")
        field = self.ui.control("Text", "text", timeout=10)
        self.assertTrue(wait(lambda: self.ui.focused("Text"), 10), "the Text field has no focus")
        self.ui.atspi.EditableText.set_text_contents(field, "PEAR")
        self.x.xdotool("key", "Return")

        results = self.ui.control("Results")
        rows = lambda: names_below(results)  # noqa: E731
        has = lambda cells, text: any((c or "").startswith(text) for c in cells)  # noqa: E731
        self.assertTrue(wait(lambda: has(rows(), "thanks for the pear"), 10), rows())
        cells = rows()
        self.assertTrue(has(cells, "a ripe pear for you"), cells)
        # Sealed end to end, as the view marks it.
        self.assertIn("\u25a3" + BORIS, cells)
        stamps = [c for c in cells if STAMP.match(c or "")]
        self.assertEqual(len(stamps), 2, cells)
        today = time.strftime("%Y-%m-%d")
        self.assertTrue(all(s.startswith(today) for s in stamps), stamps)

        # The newest result is chosen: its neighbours around it, itself marked.
        def around():
            # The pane is made anew as the selection settles: a look may
            # meet the old one.
            try:
                pane = self.ui.control("Around the selected line", "text", timeout=1)
                return self.ui.atspi.Text.get_text(pane, 0, -1)
            except Exception:  # GLib.GError from a stale object
                return ""
        self.assertTrue(wait(lambda: "\u25b6 " in around(), 10), around())
        lines = around().split("\n")
        chosen = [l for l in lines if l.startswith("\u25b6 ")]
        self.assertEqual(len(chosen), 1, lines)
        self.assertIn("(%s)" % ME, chosen[0])
        self.assertIn("thanks for the pear", chosen[0])
        self.assertTrue(STAMP.match(chosen[0][2:21]), chosen[0])
        self.assertTrue(any("(%s): a ripe pear for you" % BORIS in l for l in lines), lines)
        self.assertTrue(any("(%s): see you" % BORIS in l for l in lines), lines)
        self.assertTrue(any("(%s): good morning" % BORIS in l for l in lines), lines)
        shot = os.environ.get("MERVOK_SHOT")
        if shot:
            subprocess.run(["import", "-window", "root", shot], env=self.x.env, check=True)

        # A second Ctrl+F from the chat brings the same window forward.
        self.x.xdotool("windowactivate", "--sync", win)
        self.x.xdotool("key", "ctrl+f")
        self.assertTrue(wait(lambda: self.ui.focused("Text"), 10))
        found = self.x.xdotool("search", "--name", "^Search history$").split()
        self.assertEqual(len(found), 1, found)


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
