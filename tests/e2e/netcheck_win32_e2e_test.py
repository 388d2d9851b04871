#!/usr/bin/env python3
"""Mervok.exe's network check driven from outside under Wine and its own
Xvfb (-displayfd), in a lab of network namespaces with two mervok-cli peers,
one of them behind a firewall that drops everything (nftables in its
namespace): the menu command opens the dialog, the probe (a Win32 program
under the same Wine server) reads its report while the answers come in and
presses "Check again" and "Close".

Usage: netcheck_win32_e2e_test.py MERVOK.EXE WIN32_PROBE.EXE MERVOK-CLI (as root)."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lab import Lab, Peer, remove_lab, until  # noqa: E402
from win32_e2e_test import Probe, end_wine, make_prefix, windows_path  # noqa: E402
from xserver import end, start_xvfb  # noqa: E402

LAB = "ncw%d" % (os.getpid() % 10000)
PORT = 27777
ME, BORIS, VERA = "anna", "boris", "vera"
BROADCAST = "10.78.255.255"
CMD_NET_CHECK, IDC_CHECK_TEXT, IDC_CHECK_AGAIN, IDCANCEL = 307, 296, 297, 2
CAPTION = "Network check".encode().hex()


def write_ini(path, name):
    with open(path, "w", newline="") as f:
        f.write("[Main]\r\nUserName=%s\r\nx=40\r\ny=300\r\ncx=640\r\ncy=400\r\n"
                "[Network]\r\nIntervalBroadcast=0\r\nHosts=1\r\nHost0=%s\r\n"
                "[Settings]\r\nEnableMonitor=0\r\n" % (name, BROADCAST))
    return path


class NetCheckExe(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        d = cls.dir.name
        cls.lab = cls.xvfb = cls.app = cls.probe = None
        cls.peers = {}
        try:
            cls.xvfb, display = start_xvfb()
            cls.env = dict(os.environ, XDG_CONFIG_HOME=d)
            cls.wine_env = dict(cls.env, DISPLAY=display, WINEPREFIX=os.path.join(d, "prefix"),
                                WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
            cls.wine_env.pop("WAYLAND_DISPLAY", None)
            cls.lab = Lab(LAB, 3)
            make_prefix(cls.lab, cls.wine_env, "1000x740")
            for host, name in ((2, BORIS), (3, VERA)):
                cls.peers[name] = Peer(cls.lab, host, CLI,
                                       write_ini(os.path.join(d, name + ".ini"), name),
                                       env=cls.env)
            for p in cls.peers.values():
                if p.users(timeout=20) is None:
                    raise RuntimeError("a peer did not start: %s" % "\n".join(p.errors))
            ini = write_ini(os.path.join(d, "mervok.ini"), ME)
            cls.app = cls.lab.run(1, ["wine", APP, "-f", windows_path(ini)], env=cls.wine_env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            cls.probe = Probe(cls.lab, PROBE, cls.wine_env)

            def both_listed():
                try:
                    cls.probe.ask("find")
                    return {BORIS, VERA} <= {t for t, _ in cls.probe.items()}
                except RuntimeError:
                    if cls.probe.proc.poll() is not None:
                        raise
                    return False
            if not until(both_listed, 60, 0.2):
                raise RuntimeError("Mervok.exe did not list the peers")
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
        if cls.app is not None and cls.app.poll() is None:
            cls.app.kill()
            cls.app.wait(5)
        if cls.lab is not None:
            end_wine(cls.lab, cls.wine_env)
        end(cls.xvfb)
        cls.dir.cleanup()

    def report(self):
        try:
            return self.probe.text("dtext", CAPTION, IDC_CHECK_TEXT)
        except RuntimeError:
            return ""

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
        self.firewall(3, True)
        try:
            self.probe.ask("command", CMD_NET_CHECK)
            self.assertTrue(until(lambda: self.report().startswith("Done"), 20, 0.1),
                            self.report())
            lines = self.report().split("\r\n")
            self.assertTrue(any(
                l.startswith("  %s (10.78.1.2:%d): answered in " % (BORIS, PORT)) and
                l.endswith("; it sees this machine at 10.78.1.1:%d" % PORT) for l in lines),
                lines)
            self.assertIn("  %s (10.78.1.3:%d): no answer within 2 s" % (VERA, PORT), lines)
            self.assertIn("  %s did not answer: it may have ended, or a firewall on its way drops "
                          "UDP %d." % (VERA, PORT), lines)

            self.firewall(3, False)
            self.probe.ask("dclick", CAPTION, IDC_CHECK_AGAIN)
            self.assertTrue(until(lambda: "%s (10.78.1.3:%d): answered" % (VERA, PORT)
                                  in self.report(), 20, 0.1), self.report())
            self.assertTrue(until(lambda: self.report().startswith("Done"), 20, 0.1))
            self.assertNotIn("did not answer", self.report())

            self.probe.ask("dclick", CAPTION, IDCANCEL)
            self.assertTrue(until(lambda: not self.dialog_open(), 10, 0.1))
            # The window still answers its probe: nothing was left modal.
            self.probe.ask("find")
            self.assertIn(BORIS, {t for t, _ in self.probe.items()})
        finally:
            self.firewall(3, False)

    def dialog_open(self):
        try:
            self.probe.ask("dialog", CAPTION)
            return True
        except RuntimeError:
            return False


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
    try:
        ok = unittest.main(verbosity=2, exit=False).result.wasSuccessful()
    finally:
        remove_lab(LAB)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
