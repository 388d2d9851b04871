#!/usr/bin/env python3
"""Where Mervok.exe opens under Wine on a desktop with a window manager and a
taskbar: a first start in the middle of the work area at 96 and at 192 dots
per inch, and a file with a place no screen holds mended on the work area.

win32_place_test.py WINE UI_WIN32_TESTS_EXE

The cases are ui_win32_tests' own (the test reads the work area and the DPI
through the Windows interface); this runs them on an X server of its own
(-displayfd) under openbox, with a dock that keeps the bottom 40 pixels as a
taskbar does. Wine takes the DPI from the prefix's registry at each process
start and the other Windows tests share the prefix in WINEPREFIX, so these
run in a prefix of their own: the registry files copied, the C: drive the
shared one (only unique temporary files are written there)."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from lab import until  # noqa: E402
from xserver import end, spawn, start_xvfb  # noqa: E402

SCREEN = (1024, 768)
TASKBAR = 40
# (DPI, the cases run at it)
RUNS = ((96, "mervok_exe.FirstStart*:mervok_exe.OutOfRange*"), (192, "mervok_exe.FirstStart*"))


def start_x():
    """Xvfb, a taskbar and openbox; (servers, DISPLAY)."""
    from Xlib import X, display as xdisplay
    procs = []
    xvfb, name = start_xvfb(SCREEN)
    procs.append(xvfb)
    d = xdisplay.Display(name)
    root = d.screen().root
    atom = d.intern_atom
    # Before the window manager, which takes in the windows it finds.
    bar = root.create_window(0, SCREEN[1] - TASKBAR, SCREEN[0], TASKBAR, 0,
                             d.screen().root_depth, X.InputOutput, X.CopyFromParent)
    bar.change_property(atom("_NET_WM_WINDOW_TYPE"), atom("ATOM"), 32,
                        [atom("_NET_WM_WINDOW_TYPE_DOCK")])
    bar.change_property(atom("_NET_WM_STRUT_PARTIAL"), atom("CARDINAL"), 32,
                        [0, 0, 0, TASKBAR, 0, 0, 0, 0, 0, 0, 0, SCREEN[0] - 1])
    bar.change_property(atom("_NET_WM_STRUT"), atom("CARDINAL"), 32, [0, 0, 0, TASKBAR])
    bar.map()
    d.sync()
    procs.append(spawn(["openbox", "--sm-disable"], env=dict(os.environ, DISPLAY=name),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

    def work_area():
        p = root.get_full_property(atom("_NET_WORKAREA"), 0)
        return list(p.value)[:4] if p else []
    if not until(lambda: work_area() == [0, 0, SCREEN[0], SCREEN[1] - TASKBAR], 10):
        raise RuntimeError("the window manager kept no room for the taskbar: %r" % work_area())
    # The connection keeps the taskbar: it goes with it.
    return procs, name, d


def own_prefix(base, prefix):
    os.mkdir(prefix)
    for name in os.listdir(base):
        src = os.path.join(base, name)
        if name == "drive_c":
            os.symlink(src, os.path.join(prefix, name))
        elif name == "dosdevices":
            shutil.copytree(src, os.path.join(prefix, name), symlinks=True)
        elif os.path.isfile(src):
            shutil.copy2(src, os.path.join(prefix, name))


def main(wine, test_exe):
    base = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
    if not os.path.isfile(os.path.join(base, "system.reg")):
        print("win32_place_test: no Wine prefix at %s" % base, file=sys.stderr)
        return 1
    tmp = tempfile.mkdtemp(prefix="wine-place-")
    procs, env = [], None
    try:
        procs, display, conn = start_x()
        prefix = os.path.join(tmp, "prefix")
        own_prefix(base, prefix)
        env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", DISPLAY=display)
        failed = 0
        for dpi, cases in RUNS:
            subprocess.run([wine, "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels",
                            "/t", "REG_DWORD", "/d", str(dpi), "/f"], env=env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
            print("--- at %d DPI" % dpi, flush=True)
            r = subprocess.run([wine, test_exe, "--gtest_brief=1", "--gtest_filter=" + cases],
                               env=dict(env, MERVOK_TEST_DPI=str(dpi),
                                        MERVOK_TEST_WORK_AREA="0,0,%d,%d"
                                        % (SCREEN[0], SCREEN[1] - TASKBAR)),
                               timeout=150)
            failed |= r.returncode != 0
            # The next run starts a new session, which reads the DPI anew.
            subprocess.run(["wineserver", "-w"], env=env, timeout=30)
        conn.close()
        return 1 if failed else 0
    finally:
        if env:
            subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=30)
            subprocess.run(["wineserver", "-w"], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=30)
        for p in reversed(procs):
            end(p)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main(sys.argv[1], sys.argv[2]))
