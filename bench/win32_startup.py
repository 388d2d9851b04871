#!/usr/bin/python3
"""Start-up figures of Mervok.exe under Wine: the time from launching
`wine Mervok.exe -f INI` to (a) its first datagram on the wire and (b) its
first viewable top-level X window, found by polling the X server every 2 ms.

  win32_startup.py --exe PATH [--empty PATH] [--runs 15] [--lab NAME]

Needs root: the program runs in host 1 of a private two-host lab of network
namespaces (tests/e2e/lab.py), in a Wine prefix of this script's own whose
wineserver runs inside that namespace (Wine's server makes the program's
sockets). Its Hosts list holds only host 2's address, where a UDP socket on
the program's port stamps the first datagram of each run; both clocks are
this machine's monotonic clock. With --empty, an empty Win32 window takes
turns with it, for the window's figure to be read against. The wineserver is kept up between the runs,
and one run first warms it and the caches; that run is not counted. The X
server is an Xvfb of this script's own that listens on no network, on a
display it picks itself; the lab's name carries this process's id, so that
runs beside other jobs take neither's display or namespaces."""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from Xlib import X, display as xdisplay, error as xerror

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import lab as lablib  # noqa: E402

PORT = 27777

# Run in host 2: answers each line on stdin ("arm") with the monotonic time
# of the first datagram that arrives after it, from anyone, on the port, and
# the datagram's first line.
LISTENER = r"""
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", %d))
s.setblocking(False)
print("ready", flush=True)
for line in sys.stdin:
    while True:  # what an earlier run left is not this run's
        try:
            s.recv(65536)
        except BlockingIOError:
            break
    s.setblocking(True)
    s.settimeout(30)
    try:
        d = s.recv(65536)
        t = time.perf_counter()
        print("%%.6f %%s" %% (t, d.split(b"\n")[0][:40].decode("latin-1")), flush=True)
    except socket.timeout:
        print("none", flush=True)
    s.setblocking(False)
""" % PORT


class xvfb:
    """An Xvfb of this script's own on a display number it picks itself
    (-displayfd): other jobs' servers run beside it."""

    def __init__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             "-noreset"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(w,))
        os.close(w)
        number = b""
        with os.fdopen(r, "rb") as f:
            while not number.endswith(b"\n"):
                c = f.read(1)
                if not c:
                    break
                number += c
        if not number.strip():
            self.close()
            sys.exit("Xvfb did not start")
        self.number = int(number)
        self.name = ":%d" % self.number
        self.conn = None
        for _ in range(100):
            try:
                self.conn = xdisplay.Display(self.name)
                break
            except Exception:
                time.sleep(0.05)
        if self.conn is None:
            self.close()
            sys.exit("cannot open display %s" % self.name)
        self.root = self.conn.screen().root

    def viewable_window_of(self, exe_name):
        """True when a viewable top-level window of the Windows program
        EXE_NAME is up: Wine names the X window's class after the exe."""
        try:
            tops = self.root.query_tree().children
        except xerror.XError:
            return False
        for w in tops:
            try:
                if w.get_attributes().map_state != X.IsViewable:
                    continue
                cls = w.get_wm_class()
            except xerror.XError:
                continue  # gone meanwhile
            if cls and any(c.lower() == exe_name for c in cls):
                return True
        return False

    def close(self):
        if getattr(self, "conn", None):
            self.conn.close()
        self.proc.terminate()
        self.proc.wait()


class wine_host:
    """A Wine prefix whose wineserver lives in host 1 of the lab."""

    def __init__(self, lab, prefix, display):
        self.lab = lab
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": prefix,
                    "WINEPREFIX": os.path.join(prefix, "wine"), "WINEDEBUG": "-all",
                    "DISPLAY": display, "LANG": os.environ.get("LANG", "C.UTF-8"),
                    # No Mono or Gecko: their installers would ask for a download.
                    "WINEDLLOVERRIDES": "mscoree,mshtml="}
        self.run(["wineboot", "-i"]).wait(300)
        self.run(["wineserver", "-w"]).wait(60)
        # -p: the server stays up between the runs.
        self.run(["wineserver", "-p"]).wait(30)

    def run(self, args, **kw):
        kw.setdefault("stdout", subprocess.DEVNULL)
        kw.setdefault("stderr", subprocess.DEVNULL)
        return self.lab.run(1, args, env=self.env, **kw)

    def close(self):
        try:
            self.run(["wineserver", "-k"]).wait(30)
        except subprocess.TimeoutExpired:
            pass


def window_run(x, wine, exe):
    """Launch to the first visible window of a program without a network."""
    t0 = time.perf_counter()
    p = wine.run(["wine", exe])
    try:
        deadline = t0 + 30
        while not x.viewable_window_of(os.path.basename(exe).lower()):
            if time.perf_counter() > deadline or p.poll() is not None:
                raise RuntimeError("%s showed no window" % exe)
            time.sleep(0.002)
        return time.perf_counter() - t0
    finally:
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def one_run(x, wine, exe, ini, listener):
    listener.stdin.write("arm\n")
    listener.stdin.flush()
    answer = []
    reader = threading.Thread(target=lambda: answer.append(listener.stdout.readline().strip()))
    reader.start()
    time.sleep(0.05)  # the listener is waiting before the program starts
    t0 = time.perf_counter()
    p = wine.run(["wine", exe, "-f", ini])
    try:
        deadline = t0 + 30
        while not x.viewable_window_of(os.path.basename(exe).lower()):
            if time.perf_counter() > deadline or p.poll() is not None:
                raise RuntimeError("Mervok.exe showed no window")
            time.sleep(0.002)
        shown = time.perf_counter() - t0
        reader.join(30)
    finally:
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
    if not answer or answer[0] == "none":
        raise RuntimeError("no datagram reached host 2")
    stamp, _, kind = answer[0].partition(" ")
    return float(stamp) - t0, shown, kind


def spread(values):
    q = statistics.quantiles(values, n=4) if len(values) > 1 else [values[0]] * 3
    return min(values), max(values), q[2] - q[0]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True, help="Mervok.exe")
    ap.add_argument("--empty", help="an empty Win32 window program, to compare")
    ap.add_argument("--runs", type=int, default=15)
    ap.add_argument("--lab", default="wb%d" % (os.getpid() % 100000),
                    help="name prefix of the lab's namespaces (default: with this process's id)")
    ap.add_argument("--gap", type=float, default=3.0,
                    help="seconds between the end of one run and the next launch")
    a = ap.parse_args()
    if os.geteuid() != 0:
        sys.exit("win32_startup.py needs root for its lab")
    exe = os.path.abspath(a.exe)

    work = tempfile.mkdtemp(prefix="win32-startup-")
    ini = os.path.join(work, "mervok.ini")
    x = lab = wine = listener = None
    queries, windows, kinds, empties = [], [], set(), []
    try:
        x = xvfb()
        lab = lablib.Lab(a.lab, 2)
        listener = lab.run(2, ["/usr/bin/python3", "-c", LISTENER], stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE, text=True)
        if listener.stdout.readline().strip() != "ready":
            raise RuntimeError("the listener in host 2 did not start")
        wine = wine_host(lab, work, x.name)
        for i in range(a.runs + 1):
            # Each run starts from the same file: the program saves it at exit.
            with open(ini, "w", newline="\r\n") as f:
                f.write("[Network]\nHosts=1\nHost0=%s\nPort=%d\n" % (lab.addr(2), PORT))
            query, shown, kind = one_run(x, wine, exe, ini, listener)
            if i:
                kinds.add(kind)
                queries.append(query * 1000)
                windows.append(shown * 1000)
            time.sleep(a.gap)  # the last run's process is gone from the server
            if a.empty:
                shown = window_run(x, wine, os.path.abspath(a.empty))
                if i:
                    empties.append(shown * 1000)
                time.sleep(a.gap)
    finally:
        if wine:
            wine.close()
        if listener:
            listener.kill()
            listener.wait()
        if lab:
            lab.down()
        if x:
            x.close()
        shutil.rmtree(work, ignore_errors=True)

    print("Mervok.exe start-up under Wine (warm wineserver) on Xvfb %s, %d runs after one "
          "warm-up run" % (x.name, a.runs))
    print("the first datagram in host 2: %s" % ", ".join(sorted(kinds)))
    print("%-22s %9s %17s %9s" % ("from launch to", "median_ms", "min-max", "iqr_ms"))
    rows = [("first query on wire", queries), ("first visible window", windows)]
    if empties:
        rows.append(("empty window, visible", empties))
    for name, values in rows:
        lo, hi, iqr = spread(values)
        print("%-22s %9.1f %8.1f-%-8.1f %9.1f" % (name, statistics.median(values), lo, hi, iqr))


if __name__ == "__main__":
    main()
