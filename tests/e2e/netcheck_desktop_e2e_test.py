#!/usr/bin/env python3
"""mervok2's network check driven from outside, as a user would: in a lab
of network namespaces with two mervok-cli peers, one of them behind a
firewall that drops everything (nftables in its namespace), the dialog is
opened from the Info menu with the keyboard, its report read through
AT-SPI while the answers come in, "Check again" and "Close" pressed through
the bus.

Usage: netcheck_desktop_e2e_test.py MERVOK2 MERVOK-CLI (as root)."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lab import Lab, Peer, until  # noqa: E402
from desktop import Accessible, XDisplay, rerun_on_session_bus, wait  # noqa: E402

LAB = "nce%d" % (os.getpid() % 10000)
PORT = 27777
ME, BORIS, VERA = "anna", "boris", "vera"
BROADCAST = "10.78.255.255"


def write_ini(path, name):
    with open(path, "w", newline="") as f:
        f.write("[Main]\r\nUserName=%s\r\nx=100\r\ny=200\r\ncx=640\r\ncy=400\r\n"
                "[Network]\r\nIntervalBroadcast=0\r\nHosts=1\r\nHost0=%s\r\n" % (name, BROADCAST))
    return path


class NetCheckDialog(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        d = cls.dir.name
        cls.lab = cls.x = cls.app = None
        cls.peers = {}
        try:
            os.environ["XDG_CONFIG_HOME"] = d
            cls.x = XDisplay(None, workdir=d)
            cls.lab = Lab(LAB, 3)
            for host, name in ((2, BORIS), (3, VERA)):
                cls.peers[name] = Peer(cls.lab, host, CLI,
                                       write_ini(os.path.join(d, name + ".ini"), name))
            for p in cls.peers.values():
                if p.users(timeout=20) is None:
                    raise RuntimeError("a peer did not start: %s" % "\n".join(p.errors))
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
        for p in cls.peers.values():
            if p.proc.poll() is None:
                p.kill()
        if cls.app is not None and cls.app.poll() is None:
            cls.app.kill()
            cls.app.wait(5)
        if cls.lab is not None:
            cls.lab.down()
        if cls.x is not None:
            cls.x.close()
        cls.dir.cleanup()

    def report(self):
        return self.ui.text("Report")

    def press(self, name):
        button = self.ui.control(name, "push button")
        self.assertTrue(self.ui.atspi.Action.do_action(button, 0), name)

    def firewall(self, host, on):
        ns = self.lab.host(host)
        if on:
            subprocess.run(["ip", "netns", "exec", ns, "nft", "-f", "-"], check=True, text=True,
                           input="table inet t {\n chain input {\n"
                                 "  type filter hook input priority 0; policy drop;\n }\n}\n")
        else:
            subprocess.run(["ip", "netns", "exec", ns, "nft", "delete", "table", "inet", "t"],
                           check=False, capture_output=True)

    def test_the_report_names_the_silent_peer_and_runs_again(self):
        names = lambda: {n for n, _ in self.ui.items()}  # noqa: E731
        self.assertTrue(until(lambda: {BORIS, VERA} <= names(), 20, 0.2), names())
        self.firewall(3, True)
        try:
            # Info, then its "Network check..." item, with the keyboard.
            win = self.x.xdotool("search", "--name", "User: " + ME).split()[0]
            self.x.xdotool("windowactivate", "--sync", win)
            self.x.xdotool("key", "alt+i")
            self.x.xdotool("key", "n")
            self.assertTrue(wait(lambda: self.report().startswith("Done"), 15),
                            wait(self.report, 1))
            text = self.report()
            lines = text.split("\n")
            self.assertTrue(any(
                l.startswith("  %s (10.78.1.2:%d): answered in " % (BORIS, PORT)) and
                l.endswith("; it sees this machine at 10.78.1.1:%d" % PORT) for l in lines), text)
            self.assertIn("  %s (10.78.1.3:%d): no answer within 2 s" % (VERA, PORT), lines)
            self.assertIn("  %s did not answer: it may have ended, or a firewall on its way drops "
                          "UDP %d." % (VERA, PORT), lines)
            self.assertIn("Chat port: UDP %d is open." % PORT, lines)

            # Again, with the firewall gone: both answer.
            self.firewall(3, False)
            self.press("Check again")
            self.assertTrue(wait(lambda: "%s (10.78.1.3:%d): answered" % (VERA, PORT)
                                 in self.report(), 15), wait(self.report, 1))
            self.assertTrue(wait(lambda: self.report().startswith("Done"), 15))
            self.assertNotIn("did not answer", self.report())

            self.press("Close")
            self.assertTrue(wait(lambda: self.ui.find("Report") is None, 10),
                            "the dialog is still open")
        finally:
            self.firewall(3, False)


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
