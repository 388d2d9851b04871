"""A private X desktop for driving mervok2 from outside: an Xvfb that listens
on no network, openbox for focus and frames, a session bus on a path socket
(so that programs in network namespaces reach it, which abstract sockets do
not allow), a Russian locale in a private directory, and reading the
program's controls through AT-SPI. The AT-SPI half needs the system's
python3 (python3-gi, python3-pyatspi)."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from lab import remove_lab

SYSTEM_PYTHON = "/usr/bin/python3"

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%s</listen>
  <standard_session_servicedirs/>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def under_session_bus(workdir, argv):
    """Runs ARGV under a private session bus whose socket is a file in
    WORKDIR. Returns its exit code once ARGV has ended; whatever it started
    and left behind (a crash skips its cleanup) is killed then."""
    bus_dir = os.path.join(workdir, "bus")
    os.makedirs(bus_dir, exist_ok=True)
    conf = os.path.join(workdir, "session.conf")
    with open(conf, "w") as f:
        f.write(BUS_CONFIG % bus_dir)
    proc = subprocess.Popen(["dbus-run-session", "--config-file=" + conf, "--"] + argv,
                            start_new_session=True)
    try:
        return proc.wait()
    finally:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def rerun_on_session_bus(lab_name, label=None):
    """In the outer run: runs this script again with "--inner" on the
    system's python (it has AT-SPI) under a private session bus, whose
    runtime directory keeps the accessibility bus ours; then removes what a
    crash may have left of the lab LAB_NAME, prints LABEL with the time
    taken, and exits with the inner run's status. In the inner run: takes
    "--inner" off the arguments and returns."""
    if "--inner" in sys.argv:
        sys.argv.remove("--inner")
        return
    start = time.monotonic()
    with tempfile.TemporaryDirectory() as d:
        run = os.path.join(d, "run")
        os.mkdir(run, 0o700)
        os.environ["XDG_RUNTIME_DIR"] = run
        rc = under_session_bus(d, [SYSTEM_PYTHON, os.path.abspath(sys.argv[0]), "--inner"]
                               + sys.argv[1:])
    remove_lab(lab_name)
    if label:
        print("%s: %.1f s" % (label, time.monotonic() - start))
    sys.exit(rc)


def russian_locale_env(workdir, base=None):
    """An environment with ru_RU.UTF-8, compiled into WORKDIR when the
    system lacks it (nothing of the system changes)."""
    env = dict(os.environ if base is None else base)
    for var in ("LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LANGUAGE"):
        env.pop(var, None)
    env["LANG"] = "ru_RU.UTF-8"
    # The code page follows LANG; the programs' texts stay English for the checks.
    env["LC_MESSAGES"] = "C"
    have = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    if not any(name.lower() in ("ru_ru.utf8", "ru_ru.utf-8") for name in have):
        locales = os.path.join(workdir, "locale")
        os.makedirs(locales, exist_ok=True)
        r = subprocess.run(["localedef", "-i", "ru_RU", "-f", "UTF-8",
                            os.path.join(locales, "ru_RU.UTF-8")],
                           capture_output=True, text=True)
        if r.returncode not in (0, 1):  # 1: warnings only
            raise RuntimeError("localedef failed: " + r.stderr)
        env["LOCPATH"] = locales
    return env


def free_display(numbers):
    """The first display of NUMBERS that no X server holds."""
    for n in numbers:
        if not (os.path.exists("/tmp/.X11-unix/X%d" % n) or os.path.exists("/tmp/.X%d-lock" % n)):
            return ":%d" % n
    raise RuntimeError("no free display among %s" % list(numbers))


class XDisplay:
    """Xvfb on DISPLAY (":91"; None: one that Xvfb finds free itself) with
    openbox and keyboard LAYOUT; unix socket only."""

    def __init__(self, display, size="1024x768", workdir=None, layout="us"):
        self.procs = []
        if display is None:
            from xserver import start_xvfb
            xvfb, display = start_xvfb(tuple(int(n) for n in size.split("x")))
            self.procs.append(xvfb)
        self.display = display
        self.env = dict(os.environ, DISPLAY=display)
        self.env.pop("WAYLAND_DISPLAY", None)
        sock = "/tmp/.X11-unix/X" + display.lstrip(":")
        if not self.procs:
            if os.path.exists(sock):
                raise RuntimeError("display %s is taken" % display)
            self.procs.append(subprocess.Popen(
                ["Xvfb", display, "-nolisten", "tcp", "-screen", "0", size + "x24", "-nocursor"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        if not wait(lambda: os.path.exists(sock) and self.xdotool("getmouselocation",
                                                                   check=False) is not None, 15):
            self.close()
            raise RuntimeError("Xvfb did not start on " + display)
        home = tempfile.mkdtemp(prefix="openbox", dir=workdir)
        self.home = home
        self.procs.append(subprocess.Popen(
            ["openbox", "--sm-disable"], env=dict(self.env, HOME=home, XDG_CONFIG_HOME=home),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        # openbox owns the screen once it has set its supporting window.
        wait(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
            capture_output=True, text=True).stdout, 10)
        # After openbox: it binds its keys to the keys of the layout it finds
        # at start, and under one without Latin letters those bindings catch
        # typed text.
        self.layout(layout)

    def layout(self, name):
        """Makes NAME the one keyboard layout. Text is typed in the layout
        that has its letters: xdotool switches the group around every key
        of another layout, and Qt then drops or misreads some of them."""
        subprocess.run(["setxkbmap", "-layout", name], env=self.env, check=True,
                       capture_output=True)

    def xdotool(self, *args, check=True):
        r = subprocess.run(["xdotool"] + list(args), env=self.env, capture_output=True,
                           text=True, timeout=20)
        if r.returncode != 0:
            if check:
                raise RuntimeError("xdotool %s: %s" % (" ".join(args), r.stderr))
            return None
        return r.stdout

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait(5)
        self.procs = []
        if getattr(self, "home", None):
            shutil.rmtree(self.home, ignore_errors=True)


def wait(condition, timeout=10, step=0.05):
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = condition()
        except Exception:  # the thing polled for is not there yet
            value = None
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


class Accessible:
    """A program's controls as AT-SPI shows them. Nothing runs a GLib main
    loop here, so no change events arrive: every look starts from a fresh
    cache."""

    def __init__(self, app_name="mervok2"):
        import gi  # deferred: only the system python has it
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi
        self.atspi = Atspi
        self.app_name = app_name

    def app(self):
        desktop = self.atspi.get_desktop(0)
        desktop.clear_cache()
        for i in range(desktop.get_child_count()):
            a = desktop.get_child_at_index(i)
            if a is not None and a.get_name() == self.app_name:
                a.clear_cache()
                return a
        return None

    def find(self, name, role=None):
        """The first control named NAME (of ROLE, a role name such as
        "list"), breadth first."""
        app = self.app()
        todo = [app] if app is not None else []
        while todo:
            acc = todo.pop(0)
            if acc.get_name() == name and (role is None or acc.get_role_name() == role):
                return acc
            todo.extend(c for c in (acc.get_child_at_index(i)
                                    for i in range(acc.get_child_count())) if c is not None)
        return None

    def control(self, name, role=None, timeout=20):
        found = wait(lambda: self.find(name, role), timeout, 0.2)
        if found is None:
            raise AssertionError("no control %r in %s" % (name, self.app_name))
        return found

    def items(self, name="User list"):
        """The list's entries as (name, selected)."""
        lst = self.control(name)
        rows = []
        for i in range(lst.get_child_count()):
            item = lst.get_child_at_index(i)
            rows.append((item.get_name(),
                         item.get_state_set().contains(self.atspi.StateType.SELECTED)))
        return rows

    def focused(self, name):
        return self.control(name).get_state_set().contains(self.atspi.StateType.FOCUSED)

    def text(self, name):
        acc = self.control(name)
        return self.atspi.Text.get_text(acc, 0, -1)

    def item_centre(self, list_name, item_name):
        lst = self.control(list_name)
        for i in range(lst.get_child_count()):
            item = lst.get_child_at_index(i)
            if item.get_name() == item_name:
                return self.centre(item)
        raise AssertionError("no entry %r in %r" % (item_name, list_name))

    def centre(self, acc):
        """Screen coordinates of the middle of ACC."""
        ext = self.atspi.Component.get_extents(acc, self.atspi.CoordType.SCREEN)
        return ext.x + ext.width // 2, ext.y + ext.height // 2
