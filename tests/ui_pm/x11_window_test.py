#!/usr/bin/env python3
"""mervok2 on a real X server with a real window manager, seen from outside
the way a user sees it: keys typed under a Russian layout, the window's
place kept from one run to the next, and the controls following the frame.

x11_window_test.py MERVOK2

The X server (Xvfb) and openbox run in the machine's own namespace; mervok2
and everything that drives it run in a network namespace of their own, on a
private link to a namespace that holds a fake peer. Needs root."""
import os
import queue
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from lab import Lab, until  # noqa: E402
from xserver import XWindows, end, spawn, start_xvfb  # noqa: E402

SCREEN = (1024, 768)
LAB_NAME = "x11p%d" % (os.getpid() % 10000)


# ---------------------------------------------------------------- outside

def outside(mervok2):
    """Server, window manager, lab and locale; then the cases, inside the lab."""
    # A test runner's kill still tears everything down.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    from Xlib import display as xdisplay
    tmp = tempfile.mkdtemp(prefix="x11-")
    xvfb = wm = inner = lab = None
    try:
        xvfb, name = start_xvfb(SCREEN)
        n = int(name[1:])
        env = dict(os.environ, DISPLAY=name)
        wm = spawn(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        d = xdisplay.Display(":%d" % n)
        check = d.intern_atom("_NET_SUPPORTING_WM_CHECK")
        if not until(lambda: d.screen().root.get_full_property(check, 0), 10):
            raise RuntimeError("openbox did not start")
        d.close()

        # A ru_RU.UTF-8 locale of our own: the system may have none.
        locales = os.path.join(tmp, "locales")
        os.mkdir(locales)
        r = subprocess.run(["localedef", "-i", "ru_RU", "-f", "UTF-8",
                            os.path.join(locales, "ru_RU.UTF-8")], capture_output=True, text=True)
        if r.returncode not in (0, 1):  # 1: warnings only
            raise RuntimeError("localedef failed: " + r.stderr)

        lab = Lab(LAB_NAME, 2)
        run = os.path.join(tmp, "run")
        os.mkdir(run, 0o700)
        env.update(X11_TEST_MERVOK2=os.path.abspath(mervok2), X11_TEST_DIR=tmp,
                   X11_TEST_LOCPATH=locales, X11_TEST_LAB=LAB_NAME, X11_TEST_DISPLAY=str(n),
                   XDG_RUNTIME_DIR=run, XDG_CONFIG_HOME=tmp)
        for var in ("DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "SESSION_MANAGER"):
            env.pop(var, None)
        # The session bus and the accessibility bus live in the lab host
        # too: their sockets are abstract, so per network namespace.
        inner = spawn(["ip", "netns", "exec", lab.host(1), "dbus-run-session", "--",
                       sys.executable, os.path.abspath(__file__), "--inside"] + sys.argv[2:],
                      env=env)
        try:
            return inner.wait(120)
        except subprocess.TimeoutExpired:
            print("x11_window_test: the cases took too long", file=sys.stderr)
            return 1
    finally:
        end(inner)
        if lab:
            lab.down()
        end(wm)
        end(xvfb)
        shutil.rmtree(tmp, ignore_errors=True)


# ----------------------------------------------------------------- inside

def X():
    from Xlib import display as xdisplay
    return xdisplay.Display()


class Desk(XWindows):
    """What the X server and the window manager say about windows."""

    def __init__(self):
        self.attach(X())

    def client_of(self, pid):
        """The managed top-level window of process PID, or None."""
        for wid in self.prop(self.root, "_NET_CLIENT_LIST"):
            w = self.d.create_resource_object("window", wid)
            if self.prop(w, "_NET_WM_PID") == [pid]:
                return w
        return None

    def frame(self, win):
        w = win
        while True:
            parent = w.query_tree().parent
            if parent.id == self.root.id:
                return w
            w = parent

    def states(self, win):
        return {self.d.get_atom_name(a) for a in self.prop(win, "_NET_WM_STATE")}

    def activate(self, win):
        self.to_wm(win, "_NET_ACTIVE_WINDOW", [2, 0, 0])  # from a pager, as a user's click

    def keycode(self, keysym_name):
        from Xlib import XK
        return self.d.keysym_to_keycode(XK.string_to_keysym(keysym_name))

    def keys(self, *codes):
        """Presses CODES in order and releases them in reverse, through XTEST."""
        from Xlib.ext import xtest
        for c in codes:
            xtest.fake_input(self.d, self.X.KeyPress, c)
            self.d.sync()
        for c in reversed(codes):
            xtest.fake_input(self.d, self.X.KeyRelease, c)
            self.d.sync()


def xdotool(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], check=True, timeout=10)


def drag(x0, y0, dx, dy):
    """Presses mouse button 1 at X0, Y0 and moves it by DX, DY in steps."""
    xdotool("mousemove", x0, y0)
    xdotool("mousedown", "1")
    for i in range(1, 6):
        xdotool("mousemove", "--sync", x0 + dx * i // 5, y0 + dy * i // 5)
    xdotool("mouseup", "1")


def extents(acc):
    import pyatspi
    e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return (e.x, e.y, e.width, e.height)


def click(acc):
    x, y, w, h = extents(acc)
    xdotool("mousemove", "--sync", x + w // 2, y + h // 2, "click", "1")


CONTROLS = ("Message", "SendAll", "SendTo", "User list", "Messages")


def margins(m):
    """What the layout keeps of run M: the controls' distances to the panel's
    edges and the sizes that do not grow."""
    px, py, pw, ph = extents(m.panel())
    b = {n: extents(m.control(n)) for n in CONTROLS}

    def left(n): return b[n][0] - px
    def right(n): return px + pw - b[n][0] - b[n][2]
    def top(n): return b[n][1] - py
    def bottom(n): return py + ph - b[n][1] - b[n][3]
    return {
        "SendTo": (left("SendTo"), bottom("SendTo"), b["SendTo"][2:]),
        "SendAll": (left("SendAll"), bottom("SendAll"), b["SendAll"][2:]),
        "User list": (left("User list"), top("User list"), bottom("User list"), b["User list"][2]),
        "Messages": (left("Messages"), right("Messages"), top("Messages"), bottom("Messages")),
        "Message": (left("Message"), right("Message"), bottom("Message"), b["Message"][3]),
    }


def laid_out(mg, c):
    """The margins that CtrlDist C gives, bottom-up, with the unchanging
    sizes of MG: Wl the list's width, Wa and Hb those of Send~All."""
    wl = mg["User list"][3]
    wa, hb = mg["SendAll"][2]
    return {
        "SendTo": (c, c, mg["SendTo"][2]),
        "SendAll": (c + wl - wa, c, (wa, hb)),
        "User list": (c, c, 2 * c + hb, wl),
        "Messages": (2 * c + wl, c, c, 2 * c + hb),
        "Message": (2 * c + wl, c, c + 2, mg["Message"][3]),
    }


def ini_text(lines):
    return "".join(line + "\r\n" for line in lines)


def read_ini(path):
    """{(section, key): value} of a saved file, keys as written."""
    out, section = {}, ""
    with open(path, encoding="latin-1") as f:
        for line in f.read().splitlines():
            if line.startswith("[") and line.endswith("]"):
                section = line[1:-1]
            elif "=" in line:
                k, v = line.split("=", 1)
                out[(section, k)] = v
    return out


QUIET = ["[Settings]", "ConfirmQuit=0", "Everlasting=0"]


class Mervok:
    """One run of mervok2 on its own settings file, and its window as the
    X server and the accessibility bus show it."""

    def __init__(self, desk, ini_path, lines=None, russian=False):
        self.desk = desk
        self.ini = ini_path
        if lines is not None:
            with open(ini_path, "w", newline="") as f:
                f.write(ini_text(lines))
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_ACCESSIBILITY="1",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        for var in ("LC_ALL", "LC_CTYPE", "LANGUAGE", "LANG"):
            env.pop(var, None)
        if russian:
            env.update(LANG="ru_RU.UTF-8", LC_MESSAGES="C", LOCPATH=os.environ["X11_TEST_LOCPATH"])
        with open(ini_path + ".log", "wb") as log:
            self.proc = spawn([os.environ["X11_TEST_MERVOK2"], "-f", ini_path], env=env,
                              stdout=log, stderr=subprocess.STDOUT)
        self.win = until(lambda: desk.client_of(self.proc.pid) if self.proc.poll() is None
                         else "ended", 15)
        if self.win in (None, "ended"):
            self.kill()
            raise AssertionError("mervok2 showed no managed window")
        self.app = until(self._find_app, 15)
        if not self.app:
            self.kill()
            raise AssertionError("mervok2 did not appear on the accessibility bus")

    def _find_app(self):
        import pyatspi
        for a in pyatspi.Registry.getDesktop(0):
            try:
                if a and a.get_process_id() == self.proc.pid and a.childCount:
                    return a
            except Exception:  # an application going away meanwhile
                pass
        return None

    def control(self, name):
        import pyatspi
        found = pyatspi.findDescendant(self.app, lambda a: a.name == name)
        if found is None:
            raise AssertionError("no control named %r" % name)
        return found

    def panel(self):
        """The area that holds the five controls."""
        return self.control("Message").parent

    def close(self, timeout=10):
        """Closes the window as its close box does; the exit status."""
        self.desk.close(self.win)
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("mervok2 did not end after a close request")

    def kill(self):
        end(self.proc)


class FakePeer:
    """x11_fake_peer.py in the lab's second host: the datagrams it received."""

    def __init__(self, name):
        self.proc = spawn(["ip", "netns", "exec", "%s-2" % os.environ["X11_TEST_LAB"],
                           sys.executable, os.path.join(HERE, "x11_fake_peer.py"), name],
                          stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._pump, daemon=True).start()
        if self.next(10) != "ready":
            raise AssertionError("the fake peer did not start")

    def _pump(self):
        for line in self.proc.stdout:
            self.lines.put(line.strip())

    def next(self, timeout=5):
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            return None

    def datagram(self, timeout=5):
        line = self.next(timeout)
        return bytes.fromhex(line) if line else None

    def stop(self):
        end(self.proc)


class Base(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desk = Desk()

    @classmethod
    def tearDownClass(cls):
        cls.desk.d.close()

    def start(self, name, lines=None, **kw):
        m = Mervok(self.desk, os.path.join(os.environ["X11_TEST_DIR"], name + ".ini"), lines, **kw)
        self.addCleanup(m.kill)
        return m

    def settle(self, m, want, timeout=5):
        """Waits until the window's client area is WANT; asserts it is."""
        until(lambda: self.desk.geometry(m.win) == want, timeout)
        self.assertEqual(self.desk.geometry(m.win), want)


class XServer(unittest.TestCase):
    def test_reached_through_its_socket_file_only(self):
        # The server's abstract socket belongs to the machine's namespace: in
        # the lab only its file in /tmp/.X11-unix answers.
        n = os.environ["X11_TEST_DISPLAY"]
        for address, reachable in (("\0/tmp/.X11-unix/X" + n, False),
                                   ("/tmp/.X11-unix/X" + n, True)):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                s.connect(address)
                connected = True
            except OSError:
                connected = False
            finally:
                s.close()
            self.assertEqual(connected, reachable, repr(address))
        X().close()


class RussianKeys(Base):
    """Alt with the keys marked S and A, typed under a Russian layout."""

    # Two layouts switched by Caps Lock, as many Russian users have it, and
    # Russian alone, where no Latin letter lies on any key.
    LAYOUTS = (("us,ru", ["grp:caps_toggle"], "Caps_Lock"), ("ru", [], None))

    @classmethod
    def setUpClass(cls):
        cls.xkb("us")
        super().setUpClass()
        # The keys by what is printed on them: keycodes stay when layouts change.
        cls.marked = {k: cls.desk.keycode(k) for k in "abdghnstv"}
        cls.marked.update({k: cls.desk.keycode(k) for k in ("Alt_L", "Caps_Lock")})

    @classmethod
    def tearDownClass(cls):
        cls.xkb("us")
        super().tearDownClass()

    @staticmethod
    def xkb(layout, options=()):
        args = ["setxkbmap", "-layout", layout, "-option", ""]
        for o in options:
            args += ["-option", o]
        subprocess.run(args, check=True)

    def setUp(self):
        self.peer = FakePeer("fake")
        self.addCleanup(self.peer.stop)

    def press(self, *names):
        self.desk.keys(*(self.marked[n] for n in names))

    def test_alt_s_sends_to_selected_and_alt_a_to_all_in_866(self):
        import pyatspi
        m = None
        for layout, options, switch in self.LAYOUTS:
            with self.subTest(layout=layout):
                if m:
                    m.kill()  # after a failure: the port is free again
                self.xkb(layout, options)
                m = self.start("russian", ["[Main]", "UserName=tester", "[Network]",
                                           "IntervalBroadcast=0", "Hosts=1",
                                           "Host0=" + Lab.addr(2)] + QUIET, russian=True)
                users = m.control("User list")
                fake = until(lambda: next((c for c in users if c and c.name == "fake"), None), 10)
                self.assertIsNotNone(fake, "the fake peer was not listed")
                click(fake)
                self.assertTrue(until(lambda: fake.getState().contains(pyatspi.STATE_SELECTED),
                                      5))
                line = m.control("Message")
                click(line)
                if switch:
                    self.press(switch)
                for marked, text, key, command in (("ghbdtn", "привет", "s", b"SendUserToMsg"),
                                                   ("vbh", "мир", "a", b"SendUserMsg")):
                    line.queryEditableText().setTextContents("")
                    for k in marked:
                        self.press(k)
                    self.assertTrue(until(lambda: line.queryText().getText(0, -1) == text, 5),
                                    "the input line holds %r" % line.queryText().getText(0, -1))
                    self.press("Alt_L", key)
                    self.assertEqual(self.peer.datagram(),
                                     command + b"\ntester\n" + text.encode("cp866") + b"\0",
                                     "Alt with the key marked " + key.upper())
                # One datagram a key: no mnemonic or second shortcut sent again.
                self.assertIsNone(self.peer.datagram(0.5))
                self.assertEqual(m.close(), 0)


class Placement(Base):
    """x, y from the bottom edge of the desktop to the window's bottom edge."""

    def test_saved_place_comes_back_after_a_move(self):
        x, y, cx, cy = 100, 150, 520, 330
        lines = ["[Main]", "x=%d" % x, "y=%d" % y, "cx=%d" % cx, "cy=%d" % cy, "[Network]",
                 "IntervalBroadcast=0", "Hosts=1", "Host0=127.0.0.1"] + QUIET
        m = self.start("place", lines)
        d = self.desk
        self.settle(m, (x, SCREEN[1] - y - cy, cx, cy))
        # The window manager's frame stands around that area.
        f = d.geometry(d.frame(m.win))
        left, right, top, bottom = d.prop(m.win, "_NET_FRAME_EXTENTS")
        self.assertGreater(top, 0)
        self.assertEqual(f, (x - left, SCREEN[1] - y - cy - top, cx + left + right,
                             cy + top + bottom))

        # The user drags the title bar.
        drag(f[0] + f[2] // 2, f[1] + top // 2, 130, -110)
        moved = until(lambda: d.geometry(m.win)[:2] != (x, SCREEN[1] - y - cy) and
                      d.geometry(m.win), 5)
        self.assertTrue(moved, "the window did not move")
        self.assertEqual(m.close(), 0)
        saved = read_ini(m.ini)
        mx, my = moved[:2]
        self.assertEqual([saved[("Main", k)] for k in ("runApp", "x", "y", "cx", "cy")],
                         ["0", str(mx), str(SCREEN[1] - my - cy), str(cx), str(cy)])

        again = self.start("place")
        self.settle(again, moved)
        self.assertEqual(again.close(), 0)

    def test_maximised_from_the_file_stays_so_and_keeps_the_place(self):
        lines = ["[Main]", "runApp=2", "x=40", "y=60", "cx=600", "cy=400", "[Network]",
                 "IntervalBroadcast=0", "Hosts=1", "Host0=127.0.0.1"] + QUIET
        m = self.start("maximised", lines)
        d = self.desk
        full = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
        self.assertTrue(until(lambda: full <= d.states(m.win), 5), d.states(m.win))
        self.assertTrue(until(lambda: d.geometry(d.frame(m.win))[2] == SCREEN[0], 5))
        # The controls fill the maximised window as the layout says.
        until(lambda: margins(m) == laid_out(margins(m), 10), 5)
        mg = margins(m)
        self.assertEqual(mg, laid_out(mg, 10))
        self.assertEqual(m.close(), 0)
        saved = read_ini(m.ini)
        # A maximised window writes its state, not its size.
        self.assertEqual([saved[("Main", k)] for k in ("runApp", "x", "y", "cx", "cy")],
                         ["2", "40", "60", "600", "400"])


class Resizing(Base):
    """The controls follow the frame, keeping the margins of the layout."""

    C = 7  # not the default, so that a layout ignoring CtrlDist shows

    def start_sized(self, name):
        return self.start(name, ["[Main]", "x=50", "y=100", "cx=520", "cy=330",
                                 "CtrlDist=%d" % self.C, "[Network]", "IntervalBroadcast=0",
                                 "Hosts=1", "Host0=127.0.0.1"] + QUIET)

    def wait_margins(self, m, want, timeout=5):
        until(lambda: margins(m) == want, timeout)
        self.assertEqual(margins(m), want)

    def test_layout_from_ctrl_dist(self):
        m = self.start_sized("layout")
        mg = margins(m)
        self.assertEqual(mg, laid_out(mg, self.C))
        self.assertEqual(m.close(), 0)

    def test_minimum_size(self):
        m = self.start_sized("minimum")
        d = self.desk
        hints = m.win.get_wm_normal_hints()
        self.assertEqual((hints.min_width, hints.min_height), (300, 200))
        xdotool("windowsize", "--sync", m.win.id, 120, 80)
        until(lambda: d.geometry(m.win)[2:] == (300, 200), 5)
        self.assertEqual(d.geometry(m.win)[2:], (300, 200))
        self.assertEqual(m.close(), 0)

    def drag_corner(self, m, dx, dy):
        """Drags the frame's bottom-right corner by DX, DY."""
        fx, fy, fw, fh = self.desk.geometry(self.desk.frame(m.win))
        drag(fx + fw - 2, fy + fh - 2, dx, dy)

    def test_drag_minimise_and_restore_keep_the_margins(self):
        m = self.start_sized("drag")
        d = self.desk
        first = margins(m)
        x, y, w, h = d.geometry(m.win)
        for dx, dy in ((150, 120), (-100, -60), (-400, -400)):
            with self.subTest(dx=dx, dy=dy):
                self.drag_corner(m, dx, dy)
                now = until(lambda: d.geometry(m.win)[2:] != (w, h) and d.geometry(m.win), 5)
                self.assertTrue(now, "the drag did not resize the window")
                self.assertEqual(now[:2], (x, y))
                w, h = now[2:]
                self.wait_margins(m, first)
        # The last drag went far below the smallest size.
        self.assertEqual((w, h), (300, 200))
        d.minimise(m.win)
        self.assertTrue(until(lambda: d.iconic(m.win), 5))
        d.activate(m.win)
        self.assertTrue(until(lambda: not d.iconic(m.win), 5))
        self.settle(m, (x, y, w, h))
        self.wait_margins(m, first)
        self.assertEqual(m.close(), 0)

    def test_maximise_from_minimised(self):
        m = self.start_sized("maxmin")
        d = self.desk
        first = margins(m)
        d.minimise(m.win)
        self.assertTrue(until(lambda: d.iconic(m.win), 5))
        d.to_wm(m.win, "_NET_WM_STATE", [1, d.atom("_NET_WM_STATE_MAXIMIZED_VERT"),
                                         d.atom("_NET_WM_STATE_MAXIMIZED_HORZ"), 1])
        d.activate(m.win)
        self.assertTrue(until(lambda: not d.iconic(m.win) and
                              d.geometry(d.frame(m.win))[2] == SCREEN[0], 5))
        self.wait_margins(m, first)
        self.assertEqual(m.close(), 0)


def inside(argv):
    unittest.main(argv=[argv[0]] + argv[2:], verbosity=2)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--inside":
        inside(sys.argv)
    elif len(sys.argv) > 1:
        sys.exit(outside(sys.argv[1]))
    else:
        sys.exit("usage: x11_window_test.py MERVOK2 [unittest arguments]")
