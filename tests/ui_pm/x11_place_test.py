#!/usr/bin/env python3
"""Where mervok2 puts its window and its activity monitor on a real X server
with a window manager and a taskbar: a first start in the middle of the work
area with the monitor beside the window, and a file with a place no screen
holds mended on the screen and written back as shown.

x11_place_test.py MERVOK2

Xvfb (a display of its own, -displayfd), openbox and a dock window that
reserves the bottom 40 pixels as a taskbar does. mervok2 runs with its hosts
set to loopback only and on a port of its own."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from lab import until  # noqa: E402
from xserver import XWindows, end, free_udp_port, spawn, start_xvfb  # noqa: E402

SCREEN = (1024, 768)
TASKBAR = 40
MERVOK2 = None


def read_ini(path):
    out, section = {}, ""
    with open(path, encoding="latin-1") as f:
        for line in f.read().splitlines():
            if line.startswith("[") and line.endswith("]"):
                section = line[1:-1]
            elif "=" in line:
                k, v = line.split("=", 1)
                out[(section, k)] = v
    return out


def inside(r, area):
    x, y, w, h = r
    ax, ay, aw, ah = area
    return x >= ax and y >= ay and x + w <= ax + aw and y + h <= ay + ah


def overlap(a, b):
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]


class Desktop(XWindows):
    """The X server, the window manager and the taskbar, for the whole run."""

    def __init__(self, tmp, dpi=None):
        self.xvfb = self.wm = None
        try:
            self.start(tmp, dpi)
        except BaseException:
            self.down()  # a failed start leaves no server behind
            raise

    def start(self, tmp, dpi):
        from Xlib import display as xdisplay
        self.xvfb, self.name = start_xvfb(SCREEN)
        self.env = dict(os.environ, DISPLAY=self.name, XDG_RUNTIME_DIR=os.path.join(tmp, "run"),
                        XDG_CONFIG_HOME=tmp, QT_QPA_PLATFORM="xcb")
        os.mkdir(self.env["XDG_RUNTIME_DIR"], 0o700)
        for var in ("DBUS_SESSION_BUS_ADDRESS", "SESSION_MANAGER", "QT_SCALE_FACTOR"):
            self.env.pop(var, None)
        self.attach(xdisplay.Display(self.name))
        if dpi:
            # What a desktop's settings daemon sets, and Qt reads, for a
            # high-DPI screen.
            self.root.change_property(self.atom("RESOURCE_MANAGER"), self.atom("STRING"), 8,
                                      b"Xft.dpi:\t%d\n" % dpi)
            self.d.sync()
        # The taskbar is there before the window manager, which takes in the
        # windows it finds when it starts.
        self.taskbar()
        self.wm = spawn(["openbox", "--sm-disable"], env=self.env,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        want = [0, 0, SCREEN[0], SCREEN[1] - TASKBAR]
        if not until(lambda: self.prop(self.root, "_NET_WORKAREA")[:4] == want, 10):
            raise RuntimeError("the window manager kept no room for the taskbar: %r"
                               % self.prop(self.root, "_NET_WORKAREA"))
        self.work_area = tuple(want)

    def taskbar(self):
        """A dock along the bottom edge that reserves its height."""
        X = self.X
        w, h = SCREEN
        bar = self.root.create_window(0, h - TASKBAR, w, TASKBAR, 0, self.d.screen().root_depth,
                                      X.InputOutput, X.CopyFromParent)
        bar.change_property(self.atom("_NET_WM_WINDOW_TYPE"), self.atom("ATOM"), 32,
                            [self.atom("_NET_WM_WINDOW_TYPE_DOCK")])
        bar.change_property(self.atom("_NET_WM_STRUT_PARTIAL"), self.atom("CARDINAL"), 32,
                            [0, 0, 0, TASKBAR, 0, 0, 0, 0, 0, 0, 0, w - 1])
        bar.change_property(self.atom("_NET_WM_STRUT"), self.atom("CARDINAL"), 32,
                            [0, 0, 0, TASKBAR])
        bar.map()
        self.d.sync()

    def windows_of(self, pid):
        """Top-level client windows of process PID, mapped, found below the root."""
        found = []

        def walk(win, depth):
            try:
                if self.prop(win, "_NET_WM_PID") == [pid] and \
                        win.get_attributes().map_state == self.X.IsViewable:
                    found.append(win)
                    return
                if depth < 2:
                    for child in win.query_tree().children:
                        walk(child, depth + 1)
            except Exception:  # a window going away meanwhile
                pass
        walk(self.root, 0)
        return found

    def frame(self, win):
        """The window manager's frame around WIN (WIN itself when none)."""
        w = win
        while True:
            parent = w.query_tree().parent
            if parent.id == self.root.id:
                return self.geometry(w)
            w = parent

    def down(self):
        end(self.wm)
        end(self.xvfb)


class Run:
    """One run of mervok2 on the file LINES make (loopback hosts added)."""

    def __init__(self, desk, path, lines=None, env=None):
        self.desk = desk
        self.path = path
        if lines is not None:  # else the file as the last run left it
            lines = lines + ["[Network]", "Port=%d" % free_udp_port(), "Hosts=1",
                             "Host0=127.0.0.1", "[Settings]", "ConfirmQuit=0", "Everlasting=0",
                             "EnableMonitor=1"]
            with open(path, "w", newline="") as f:
                f.write("".join(line + "\r\n" for line in lines))
        with open(path + ".log", "wb") as log:
            self.proc = spawn([MERVOK2, "-f", path], env=env or desk.env, stdout=log,
                              stderr=subprocess.STDOUT)

    def windows(self):
        """The main window and the monitor once both are shown, else None."""
        if self.proc.poll() is not None:
            raise AssertionError("mervok2 ended: %s" % open(self.path + ".log").read())
        mains, others = [], []
        for w in self.desk.windows_of(self.proc.pid):
            try:
                name = w.get_wm_name() or ""
            except Exception:  # gone meanwhile
                continue
            (mains if name.startswith("Mervok") else others).append(w)
        return (mains[0], others[0]) if mains and others else None

    def settled(self, timeout=15):
        """The main window's client area, its frame and the monitor, once they
        stop moving (the window manager frames and places asynchronously)."""
        last = [None]

        def steady():
            found = self.windows()
            if not found:
                return None
            main, monitor = found
            try:
                now = (self.desk.geometry(main), self.desk.frame(main),
                       self.desk.geometry(monitor))
            except Exception:  # reparented or gone meanwhile
                return None
            same = now == last[0]
            last[0] = now
            if same:
                self.main = main
            return now if same else None
        got = until(steady, timeout, step=0.3)
        if not got:
            raise AssertionError("mervok2's windows did not settle: %r" % (last[0],))
        return got

    def close(self):
        self.desk.close(self.main)
        try:
            self.proc.wait(15)
        except subprocess.TimeoutExpired:
            end(self.proc)
            raise AssertionError("mervok2 did not end after a close request")
        return read_ini(self.path)

    def kill(self):
        end(self.proc)


class Placement(unittest.TestCase):
    DPI = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="x11-place-")
        cls.desk = Desktop(cls.tmp, cls.DPI)

    @classmethod
    def tearDownClass(cls):
        cls.desk.down()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def run_with(self, name, lines=None, env=None):
        r = Run(self.desk, os.path.join(self.tmp, name + ".ini"), lines, env)
        self.addCleanup(r.kill)
        return r

    def check_saved(self, ini, client, monitor):
        """The file holds what was shown, y and monitorY from the bottom up."""
        x, y, w, h = client
        self.assertEqual((ini[("Main", "x")], ini[("Main", "y")], ini[("Main", "cx")],
                          ini[("Main", "cy")]),
                         (str(x), str(SCREEN[1] - y - h), str(w), str(h)))
        mx, my, side, _ = monitor
        self.assertEqual((ini[("Settings", "monitorX")], ini[("Settings", "monitorY")],
                          ini[("Settings", "monitorSize")]),
                         (str(mx), str(SCREEN[1] - my - side), str(side)))

    def test_first_start_is_centred_above_the_taskbar_with_the_monitor_beside(self):
        r = self.run_with("first", ["[Main]", "ShowMenu=1"])
        client, frame, monitor = r.settled()
        ax, ay, aw, ah = self.desk.work_area
        self.assertEqual(client[2:], (500, 300), "the default size at 96 DPI")
        # The frame is the window manager's: the client area is the one put
        # in the middle; the frame adds at most its border and title.
        self.assertLessEqual(abs(client[0] + client[2] // 2 - (ax + aw // 2)), 1, client)
        self.assertLessEqual(abs(client[1] + client[3] // 2 - (ay + ah // 2)), 1, client)
        self.assertTrue(inside(frame, self.desk.work_area), "frame %r not on the work area" % (frame,))
        self.assertTrue(inside(monitor, self.desk.work_area), monitor)
        self.assertFalse(overlap(monitor, frame), "monitor %r over the window %r" % (monitor, frame))
        self.check_saved(r.close(), client, monitor)

    def test_a_place_no_screen_holds_is_mended_and_written_back_as_shown(self):
        r = self.run_with("bad", ["[Main]", "x=-100000", "y=100000", "cx=-5", "cy=99999999",
                                  "[Settings]", "monitorSize=2147483647", "monitorX=-5000",
                                  "monitorY=90000"])
        client, frame, monitor = r.settled()
        self.assertTrue(inside(frame, self.desk.work_area),
                        "frame %r not on the work area %r" % (frame, self.desk.work_area))
        self.assertGreaterEqual(client[2], 500, "the width raised to its minimum")
        self.assertEqual(frame[3], self.desk.work_area[3], "as high as the work area, no higher")
        self.assertEqual(monitor[2:], (100, 100), "the monitor stays a small picture")
        self.assertTrue(inside(monitor, self.desk.work_area), monitor)
        ini = r.close()
        self.check_saved(ini, client, monitor)

        # The mended file comes back as it was shown.
        again = self.run_with("bad")
        back, _, monitor_back = again.settled()
        self.assertEqual((back, monitor_back), (client, monitor))
        again.close()


class HighDpi(unittest.TestCase):
    """The same first start on a screen of 192 dots per inch."""
    DPI = 192
    setUpClass = classmethod(Placement.setUpClass.__func__)
    tearDownClass = classmethod(Placement.tearDownClass.__func__)
    run_with = Placement.run_with

    def test_first_start_is_twice_the_size_and_centred(self):
        # Qt scales itself; without its scaling the program does.
        for qt_scales in ("1", "0"):
            with self.subTest(qt_scales=qt_scales):
                self.first_start(dict(self.desk.env, QT_ENABLE_HIGHDPI_SCALING=qt_scales))

    def first_start(self, env):
        r = self.run_with("first", ["[Main]", "ShowMenu=1"], env)
        client, frame, monitor = r.settled()
        ax, ay, aw, ah = self.desk.work_area
        self.assertEqual(client[2:], (1000, 600), "the default size at 192 DPI, in device pixels")
        self.assertLessEqual(abs(client[0] + client[2] // 2 - (ax + aw // 2)), 1, client)
        self.assertLessEqual(abs(client[1] + client[3] // 2 - (ay + ah // 2)), 1, client)
        self.assertTrue(inside(frame, self.desk.work_area), frame)
        self.assertTrue(inside(monitor, self.desk.work_area), monitor)
        r.close()


if __name__ == "__main__":
    # A test runner's kill still takes the servers down.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    MERVOK2 = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
