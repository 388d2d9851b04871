#!/usr/bin/env python3
"""The real mervok2 as a process: its command line, its end at a signal, a
first run, the minimised state from one run to the next, a FIFO as its sound
file, text set through the accessibility bus, and the user list's tip.

mervok2_process_test.py MERVOK2 FAKE_SESSION_MANAGER [unittest arguments]    (as root)

Xvfb (on a display it picks itself) and openbox run in the machine's own
namespace. mervok2 and everything that drives it run in the first host of a
lab of network namespaces, under a session bus of their own; the second host
sends the datagrams of a peer. So a first run, whose empty host list
broadcasts, reaches only the lab."""
import ctypes
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from lab import Lab, until  # noqa: E402
import xserver  # noqa: E402
from xserver import spawn, start_xvfb  # noqa: E402


def end(proc, wait=5):
    # At once: a TERM would make the program save.
    xserver.end(proc, wait, signal.SIGKILL)

SYSTEM_PYTHON = "/usr/bin/python3"  # the one with python3-xlib and python3-pyatspi
LAB_NAME = "m2p%d" % (os.getpid() % 10000)
ALL_SECTIONS = {"Main", "Network", "Proxy", "Settings", "Sound", "Colours", "Fonts", "Security",
                "Desktop", "History"}


# ---------------------------------------------------------------- outside

def start_x(tmp):
    """Xvfb on the display it finds free, and openbox: (display, processes)."""
    xvfb, display = start_xvfb()
    home = os.path.join(tmp, "openbox")
    os.mkdir(home)
    env = dict(os.environ, DISPLAY=display, HOME=home, XDG_CONFIG_HOME=home)
    wm = spawn(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
               stderr=subprocess.DEVNULL)
    if not until(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True,
            text=True).stdout, 10):
        end(wm)
        end(xvfb)
        raise RuntimeError("openbox did not start")
    return display, [wm, xvfb]


def outside(mervok2, session_manager):
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    tmp = tempfile.mkdtemp(prefix="m2p-")
    procs, lab, inner = [], None, None
    try:
        display, procs = start_x(tmp)
        lab = Lab(LAB_NAME, 2)
        run = os.path.join(tmp, "run")
        os.mkdir(run, 0o700)
        env = dict(os.environ, DISPLAY=display, M2P_MERVOK2=os.path.abspath(mervok2),
                   M2P_SM=os.path.abspath(session_manager),
                   M2P_DIR=tmp, M2P_LAB=LAB_NAME, XDG_RUNTIME_DIR=run, XDG_CONFIG_HOME=tmp,
                   HOME=tmp, LANG="C.UTF-8")
        for var in ("DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "SESSION_MANAGER",
                    "LC_ALL", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            env.pop(var, None)
        # The session bus and the accessibility bus live in the lab host too:
        # their sockets are abstract, so per network namespace.
        inner = spawn(["ip", "netns", "exec", lab.host(1), "dbus-run-session", "--",
                       SYSTEM_PYTHON, os.path.abspath(__file__), "--inside"] + sys.argv[3:],
                      env=env)
        try:
            return inner.wait(240)
        except subprocess.TimeoutExpired:
            print("mervok2_process_test: the cases took too long", file=sys.stderr)
            return 1
    finally:
        end(inner)
        if lab:
            lab.down()
        for p in procs:
            end(p)
        shutil.rmtree(tmp, ignore_errors=True)


# ----------------------------------------------------------------- inside

free_port = xserver.free_udp_port

def ini_text(lines):
    return "".join(line + "\r\n" for line in lines).encode("latin-1")


def read_ini(path):
    """{section: {key: value}} of a saved file."""
    out, current = {}, None
    with open(path, "rb") as f:
        for line in f.read().decode("latin-1").splitlines():
            if line.startswith("[") and line.endswith("]"):
                current = out.setdefault(line[1:-1], {})
            elif "=" in line and current is not None:
                k, v = line.split("=", 1)
                current[k] = v
    return out


def loopback(port, *more):
    """A file whose host list is loopback only, on PORT, with no rounds."""
    return ["[Network]", "Hosts=1", "Host0=127.0.0.1", "Port=%d" % port,
            "IntervalBroadcast=0"] + list(more)


class Desk(xserver.XWindows):
    """What the X server and openbox say about windows, and what they send."""

    def __init__(self):
        from Xlib import display
        self.attach(display.Display())

    def client_of(self, pid):
        for wid in self.prop(self.root, "_NET_CLIENT_LIST"):
            w = self.d.create_resource_object("window", wid)
            if self.prop(w, "_NET_WM_PID") == [pid] and w.get_wm_name():
                return w
        return None

    def clients(self):
        return [self.d.create_resource_object("window", i)
                for i in self.prop(self.root, "_NET_CLIENT_LIST")]

    def title(self, win):
        return bytes(self.prop(win, "_NET_WM_NAME")).decode("utf-8", "replace")

def xdotool(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], check=True, timeout=10,
                   capture_output=True)


class Mervok2:
    """One run of mervok2 on the settings file PATH."""

    def __init__(self, desk, path, lines=None, args=None, env=None, window=True):
        self.desk, self.ini = desk, path
        if lines is not None:
            with open(path, "wb") as f:
                f.write(ini_text(lines))
        e = dict(os.environ, QT_QPA_PLATFORM="xcb")
        e.update(env or {})
        self.proc = spawn([os.environ["M2P_MERVOK2"]] + (["-f", path] if args is None else args),
                          env=e, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.win = None
        if window:
            self.win = until(lambda: self.proc.poll() is not None or desk.client_of(self.proc.pid),
                             15)
            if self.win in (None, True):
                self.kill()
                raise AssertionError("mervok2 showed no managed window")

    def wait(self, timeout=15):
        """The exit status, or None when it did not end in time (then killed);
        what it wrote to stderr is kept in err."""
        try:
            _, err = self.proc.communicate(timeout=timeout)
            self.err = err.decode("utf-8", "replace")
            return self.proc.returncode
        except subprocess.TimeoutExpired:
            self.kill()
            self.err = "(still running)"
            return None

    def kill(self):
        end(self.proc)


class Base(unittest.TestCase):
    def assertEnds(self, m, timeout=15, msg=""):
        """M ends by itself within TIMEOUT with status 0."""
        status = m.wait(timeout)
        self.assertEqual(status, 0, (msg + "\n" if msg else "") + m.err[-3000:])

    @classmethod
    def setUpClass(cls):
        cls.desk = Desk()

    @classmethod
    def tearDownClass(cls):
        cls.desk.d.close()

    def path(self, name):
        return os.path.join(os.environ["M2P_DIR"], name)

    def start(self, name, lines=None, **kw):
        m = Mervok2(self.desk, self.path(name + ".ini"), lines, **kw)
        self.addCleanup(m.kill)
        return m


class CommandLine(Base):
    USAGE = "usage: mervok2 [-f PATH]"

    def test_questions_and_mistakes_end_before_any_window(self):
        guard = self.path("guard.ini")
        with open(guard, "wb") as f:
            f.write(ini_text(loopback(free_port())))
        no_display = {"DISPLAY": ""}
        dead = next(":%d" % n for n in range(900, 1000)
                    if not os.path.exists("/tmp/.X11-unix/X%d" % n))
        cases = (  # arguments, environment, status, stdout holds, stderr holds
            (["--help"], {}, 0, self.USAGE, ""),
            (["--version"], {}, 0, "Mervok v", ""),
            (["-x"], {}, 2, "", "unknown option -x"),
            (["-f"], {}, 2, "", "-f needs a path"),
            (["-f", guard, "extra"], {}, 2, "", "unexpected argument extra"),
            (["-f", guard, "-f", guard], {}, 2, "", "only one settings file"),
            (["-f", guard], no_display, 1, "", "DISPLAY is not set"),
            (["-f", guard], {"DISPLAY": dead}, 1, "", 'cannot open the X display "%s"' % dead),
        )
        for args, env, status, out, err in cases:
            with self.subTest(args=args, env=env):
                m = Mervok2(self.desk, guard, args=args, env=env, window=False)
                self.addCleanup(m.kill)
                stdout, stderr = (s.decode() for s in m.proc.communicate(timeout=15))
                self.assertEqual(m.proc.returncode, status, stderr)
                self.assertIn(out, stdout)
                self.assertIn(err, stderr)
                if status == 2:
                    self.assertIn(self.USAGE, stderr)
                    self.assertEqual(stdout, "")
                self.assertIsNone(self.desk.client_of(m.proc.pid))


class EndSignals(Base):
    def test_each_end_signal_saves_what_changed_and_ends_with_zero(self):
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=sig.name):
                # The quit rules would refuse or ask at a close: a signal
                # goes past them.
                m = self.start("sig", ["[Main]", "UserName=sig", "[Settings]", "Everlasting=1",
                                       "ConfirmQuit=1"] + loopback(free_port()))
                self.assertTrue(until(lambda: "(Online)" in self.desk.title(m.win), 10))
                xdotool("windowactivate", "--sync", m.win.id)
                xdotool("key", "alt+2")
                self.assertTrue(until(lambda: "(Away)" in self.desk.title(m.win), 10),
                                self.desk.title(m.win))
                os.kill(m.proc.pid, sig)
                self.assertEnds(m)
                saved = read_ini(m.ini)
                self.assertEqual(set(saved), ALL_SECTIONS)
                self.assertEqual(saved["Settings"]["Status"], "1")

    def test_a_signal_while_the_quit_question_is_open_still_ends(self):
        m = self.start("asked", ["[Settings]", "Everlasting=0", "ConfirmQuit=1"] +
                       loopback(free_port()))
        self.assertTrue(until(lambda: "(Online)" in self.desk.title(m.win), 10))
        self.desk.close(m.win)
        self.assertTrue(until(lambda: any(self.desk.title(w) == "Confirm"
                                          for w in self.desk.clients()), 10),
                        "no question at the close")
        os.kill(m.proc.pid, signal.SIGTERM)
        self.assertEnds(m)
        self.assertEqual(set(read_ini(m.ini)), ALL_SECTIONS)

    def test_a_signal_while_a_failed_load_is_shown_ends(self):
        # A directory cannot be the settings file: the load fails and says so.
        path = self.path("a-directory.ini")
        os.mkdir(path)
        m = self.start("unloadable", args=["-f", path])
        os.kill(m.proc.pid, signal.SIGTERM)
        self.assertEnds(m, 10)

    def test_a_first_run_writes_the_whole_file(self):
        # The default host list broadcasts: only into the lab.
        for name, content in (("missing", None), ("empty", b"")):
            with self.subTest(file=name):
                path = self.path("first-%s.ini" % name)
                if content is not None:
                    with open(path, "wb") as f:
                        f.write(content)
                m = self.start("first-" + name, args=["-f", path])
                self.assertTrue(until(lambda: "(Online)" in self.desk.title(m.win), 10))
                os.kill(m.proc.pid, signal.SIGTERM)
                self.assertEnds(m)
                self.assertEqual(set(read_ini(path)), ALL_SECTIONS)


class SecondInstance(Base):
    def test_a_second_instance_says_why_and_ends_leaving_the_file(self):
        port = free_port()
        first = self.start("first", ["[Main]", "UserName=first"] + loopback(port))
        self.assertTrue(until(lambda: "(Online)" in self.desk.title(first.win), 10))
        # Not even the quit rules keep a deaf window on top of the first.
        path = self.path("second.ini")
        with open(path, "wb") as f:
            f.write(ini_text(["[Main]", "UserName=second", "[Settings]", "Everlasting=1"] +
                             loopback(port)))
        with open(path, "rb") as f:
            before = f.read()
        second = Mervok2(self.desk, path, window=False)
        self.addCleanup(second.kill)

        def error_box():
            return next((w for w in self.desk.clients()
                         if self.desk.prop(w, "_NET_WM_PID") == [second.proc.pid] and
                         self.desk.title(w) == "Error"), None)
        box = until(error_box, 15)
        self.assertIsNotNone(box, "the bind error is not shown")
        self.desk.close(box)
        self.assertEnds(second)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertIsNone(first.proc.poll(), "the first goes on")


class SessionEnd(Base):
    """A logout through the X session protocol: the save asked for, then the
    end, which the quit rules do not hold back."""

    def line(self, sm, timeout=10):
        if not select.select([sm.stdout], [], [], timeout)[0]:
            return None
        return sm.stdout.readline().strip()

    def test_a_logout_saves_and_ends_past_the_quit_rules(self):
        sm = spawn([os.environ["M2P_SM"]], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                   text=True, bufsize=1)
        self.addCleanup(sm.stdout.close)
        self.addCleanup(sm.stdin.close)
        self.addCleanup(end, sm)
        first = self.line(sm)
        self.assertTrue(first and first.startswith("SESSION_MANAGER="), first)
        m = self.start("session", ["[Settings]", "Everlasting=1", "ConfirmQuit=1"] +
                       loopback(free_port()), env={"SESSION_MANAGER": first.split("=", 1)[1]})
        self.assertEqual(self.line(sm), "registered")
        self.assertTrue(until(lambda: "(Online)" in self.desk.title(m.win), 10))
        xdotool("windowactivate", "--sync", m.win.id)
        xdotool("key", "alt+2")
        self.assertTrue(until(lambda: "(Away)" in self.desk.title(m.win), 10))

        sm.stdin.write("save\n")
        self.assertEqual(self.line(sm), "saved")
        # Saved at the request, while the program still runs.
        self.assertEqual(read_ini(m.ini).get("Settings", {}).get("Status"), "1",
                         "not saved at the session's save request")
        self.assertIsNone(m.proc.poll())
        sm.stdin.write("die\n")
        self.assertEnds(m, 10)
        self.assertEqual(self.line(sm), "closed")
        self.assertEqual(read_ini(m.ini)["Settings"]["Status"], "1")


class SavedState(Base):
    def test_quit_while_minimised_comes_back_minimised(self):
        lines = ["[Main]", "x=60", "y=200", "cx=520", "cy=330", "[Settings]", "ConfirmQuit=0",
                 "Everlasting=0"] + loopback(free_port())
        m = self.start("state", lines)
        self.assertTrue(until(lambda: "(Online)" in self.desk.title(m.win), 10))
        self.assertFalse(self.desk.iconic(m.win))
        self.desk.minimise(m.win)
        self.assertTrue(until(lambda: self.desk.iconic(m.win), 5))
        self.desk.close(m.win)
        self.assertEnds(m)
        self.assertEqual(read_ini(m.ini)["Main"]["runApp"], "1")
        for run in (1, 2):
            with self.subTest(run=run):
                again = self.start("state")
                self.assertTrue(until(lambda: self.desk.iconic(again.win), 10),
                                "runApp=1 started the window normal")
                # It stays so: nothing shows it again once it is up.
                self.assertTrue(until(lambda: "(Online)" in self.desk.title(again.win), 10))
                self.assertTrue(self.desk.iconic(again.win))
                self.desk.close(again.win)
                self.assertEnds(again)
                saved = read_ini(again.ini)["Main"]
                self.assertEqual(saved["runApp"], "1")
                self.assertEqual([saved[k] for k in ("x", "y", "cx", "cy")],
                                 ["60", "200", "520", "330"])


IN_OPEN = 0x20


class FifoSound(Base):
    def test_a_fifo_as_the_sound_file_is_refused_and_the_program_ends(self):
        fifo = self.path("sound.wav")
        os.mkfifo(fifo, 0o600)
        self.addCleanup(os.unlink, fifo)
        # Who opens the FIFO: an open that waits for a writer reports nothing.
        libc = ctypes.CDLL(None, use_errno=True)
        watch = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        self.assertGreaterEqual(watch, 0)
        self.addCleanup(os.close, watch)
        self.assertGreaterEqual(libc.inotify_add_watch(watch, fifo.encode(), IN_OPEN), 0)

        port = free_port()
        m = self.start("fifo", ["[Sound]", "PlaySound=1", "PlayMessage=2", "PlayFile=" + fifo,
                                "[Settings]", "ConfirmQuit=0", "Everlasting=0"] + loopback(port))
        self.assertTrue(until(lambda: "(Online)" in self.desk.title(m.win), 10))
        # A message to all from a peer on the lab's second host, a few times
        # at most until the sound thread has looked at the file.
        send = ("import socket,sys; s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM); "
                "s.sendto(b'SendUserMsg\\nann\\nhello\\0', (sys.argv[1], int(sys.argv[2])))")
        opened = False
        for _ in range(5):
            subprocess.run(["ip", "netns", "exec", os.environ["M2P_LAB"] + "-2", sys.executable,
                            "-c", send, Lab.addr(1), str(port)], check=True, timeout=10)
            if select.select([watch], [], [], 2)[0]:
                opened = True
                break
        self.assertTrue(opened, "the sound thread never finished opening the FIFO")
        self.desk.close(m.win)
        self.assertEnds(m, 10, "the sound thread waits in the FIFO?")
        self.assertEqual(set(read_ini(m.ini)), ALL_SECTIONS)


class AtSpi(Base):
    """The program as the accessibility bus shows it."""

    def find(self, root, name, role=None):
        import pyatspi
        return pyatspi.findDescendant(
            root, lambda a: a.name == name and (role is None or a.getRoleName() == role))

    def app_of(self, pid):
        import pyatspi
        for a in pyatspi.Registry.getDesktop(0):
            try:
                if a and a.get_process_id() == pid and a.childCount:
                    return a
            except Exception:  # an application going away meanwhile
                pass
        return None

    def click(self, acc):
        import pyatspi
        e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        xdotool("mousemove", "--sync", e.x + e.width // 2, e.y + e.height // 2, "click", "1")

class Accessibility(AtSpi):
    """What a screen reader, voice control or an on-screen keyboard sets
    through AT-SPI is taken like typed text."""

    def test_user_name_and_host_set_through_the_accessibility_bus_are_taken(self):
        import pyatspi
        m = self.start("a11y", ["[Main]", "UserName=anna", "[Settings]", "ConfirmQuit=0",
                                "Everlasting=0"] + loopback(free_port()),
                       env={"QT_ACCESSIBILITY": "1", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"})
        app = until(lambda: self.app_of(m.proc.pid), 15)
        self.assertIsNotNone(app, "mervok2 is not on the accessibility bus")
        self.assertTrue(until(lambda: "User: anna" in self.desk.title(m.win), 10))
        xdotool("windowactivate", "--sync", m.win.id)
        xdotool("key", "alt+p")
        name = until(lambda: self.find(app, "User name", "text"), 10)
        self.assertIsNotNone(name, "the notebook did not open")
        self.assertTrue(name.queryEditableText().setTextContents("boris"))
        self.assertEqual(name.queryText().getText(0, -1), "boris")

        # The host on the Network tab: the field set, then Add pressed, both
        # through the bus.
        self.click(self.find(app, "Network", "page tab"))
        group = until(lambda: self.find(app, "Host addresses", "panel") or
                      self.find(app, "Host addresses", "grouping"), 5)
        self.assertIsNotNone(group)
        entry = self.find(group, "Host addresses", "text")
        hosts = self.find(group, "Host addresses", "list") or self.find(group, "Hosts", "list")
        add = self.find(group, "Add", "push button")
        self.assertIsNotNone(entry)
        self.assertIsNotNone(add)
        self.assertTrue(entry.queryEditableText().setTextContents("10.78.1.2"))
        self.assertTrue(add.queryAction().doAction(0))
        if hosts is not None:
            self.assertTrue(until(lambda: hosts.childCount == 2, 5), hosts.childCount)

        # A number chosen with the arrows only, set as a value through the bus.
        interval = self.find(app, "Interval broadcast (sec)", "spin button")
        self.assertIsNotNone(interval)
        value = interval.queryValue()
        self.assertEqual((value.currentValue, value.maximumValue), (0, 3600))
        value.currentValue = 120
        self.assertTrue(until(lambda: interval.queryValue().currentValue == 120, 5))

        # The window manager's close key: the notebook's only way out accepts.
        notebook = until(lambda: next((w for w in self.desk.clients()
                                       if self.desk.title(w) == "Preference"), None), 5)
        self.assertIsNotNone(notebook)
        self.desk.close(notebook)
        self.assertTrue(until(lambda: "User: boris" in self.desk.title(m.win), 10),
                        "the name set through the bus was not taken: " + self.desk.title(m.win))
        # Written at the accept, while the program runs: a kill then loses
        # nothing.
        self.assertTrue(until(lambda: read_ini(m.ini).get("Main", {}).get("UserName") == "boris",
                              10), "the accepted name was not written")
        os.kill(m.proc.pid, signal.SIGKILL)
        self.assertEqual(m.wait(), -signal.SIGKILL)
        saved = read_ini(m.ini)
        self.assertEqual(saved["Main"]["UserName"], "boris")
        self.assertEqual((saved["Network"]["Hosts"], saved["Network"].get("Host1")),
                         ("2", "10.78.1.2"))
        self.assertEqual(saved["Network"]["IntervalBroadcast"], "120")


class ListTip(AtSpi):
    """The user list's tip as the pointer resting on the list shows it."""

    def tip(self, app):
        """The text of the tip shown now, or None. A tip that goes away
        under the query loses its interfaces first: it counts as gone."""
        import pyatspi
        try:
            for i in range(app.childCount):
                w = app.getChildAtIndex(i)
                if w is not None and w.getRole() == pyatspi.ROLE_TOOL_TIP and \
                        w.getState().contains(pyatspi.STATE_SHOWING):
                    return w.name or w.queryText().getText(0, -1)
        except (NotImplementedError, LookupError, RuntimeError):
            pass
        return None

    def rest_on(self, x, y):
        # Off the list first: a tip follows the pointer's arrival.
        xdotool("mousemove", "--sync", 1, 1)
        xdotool("mousemove", "--sync", x, y)

    def test_the_tip_names_the_peer_under_the_pointer(self):
        import pyatspi
        port = free_port()
        m = self.start("tip", ["[Main]", "x=40", "y=200", "cx=520", "cy=330", "[Settings]",
                               "ConfirmQuit=0", "Everlasting=0"] + loopback(port),
                       env={"QT_ACCESSIBILITY": "1", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"})
        app = until(lambda: self.app_of(m.proc.pid), 15)
        self.assertIsNotNone(app)
        users = until(lambda: self.find(app, "User list", "list"), 10)
        self.assertIsNotNone(users)
        send = ("import socket,sys; s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM); "
                "s.sendto(b'SendUserId\\nann\\nOS\\n1\\ninfo\\nclient\\0', "
                "(sys.argv[1], int(sys.argv[2])))")
        ann = None
        for _ in range(5):  # until the program listens, a few datagrams at most
            subprocess.run(["ip", "netns", "exec", os.environ["M2P_LAB"] + "-2", sys.executable,
                            "-c", send, Lab.addr(1), str(port)], check=True, timeout=10)
            ann = until(lambda: next((c for c in users if c and c.name == "ann"), None), 2)
            if ann:
                break
        self.assertIsNotNone(ann, "the peer was not listed")
        xdotool("windowactivate", "--sync", m.win.id)

        def centre(acc):
            e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            return e.x + e.width // 2, e.y + e.height // 2, e.y + e.height

        x, y, _ = centre(ann)
        self.rest_on(x, y)
        nbsp = "\u00a0"
        want = "User:%sann\nIP:%s%s\nStatus:%sAway" % (nbsp, nbsp, Lab.addr(2), nbsp)
        self.assertEqual(until(lambda: self.tip(app), 10), want)
        separator = next(c for c in users if c and c.name.startswith("---"))
        sx, sy, _ = centre(separator)
        self.rest_on(sx, sy)
        self.assertTrue(until(lambda: self.tip(app) is None, 10), "a tip over a separator")
        last = users.getChildAtIndex(users.childCount - 1)
        lx, _, bottom = centre(last)
        self.rest_on(lx, bottom + 15)
        self.assertEqual(until(lambda: self.tip(app), 10), "User list")
        self.desk.close(m.win)
        self.assertEnds(m)


def inside(argv):
    unittest.main(argv=[argv[0]] + argv[2:], verbosity=2)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--inside":
        inside(sys.argv)
    elif len(sys.argv) > 2:
        if os.geteuid() != 0:
            sys.exit("this test needs root for network namespaces")
        sys.exit(outside(sys.argv[1], sys.argv[2]))
    else:
        sys.exit("usage: mervok2_process_test.py MERVOK2 FAKE_SESSION_MANAGER [unittest arguments]")
