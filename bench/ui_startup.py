#!/usr/bin/python3
"""Start-up figures of mervok2 against an empty Qt window: the time from exec to
the program's first viewable top-level window, found by polling the X server
every 2 ms, and VmRSS one second after that window shows.

  ui_startup.py --mervok2 PATH --empty PATH [--runs 15] [--display N] [--wm]

Each program runs once first to warm the font and file caches; that run is not
counted. Then the two take turns. The X server is an Xvfb of this script's own
that listens on no network; mervok2's Hosts list holds only 127.0.0.1, so it
broadcasts nothing."""
import argparse
import os
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, display as xdisplay, error as xerror


def free_udp_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class xvfb:
    def __init__(self, number, wm):
        """NUMBER None: the server picks a free display and names it
        (-displayfd), so that runs beside other X servers never collide."""
        if number is not None:
            sock = "/tmp/.X11-unix/X%d" % number
            if os.path.exists(sock) or os.path.exists("/tmp/.X%d-lock" % number):
                sys.exit("display :%d is taken" % number)
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb"] + ([":%d" % number] if number is not None else []) +
            ["-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             "-noreset"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(w,))
        os.close(w)
        got = b""
        deadline = time.monotonic() + 10
        while not got.endswith(b"\n"):
            ready, _, _ = select.select([r], [], [], max(0, deadline - time.monotonic()))
            chunk = os.read(r, 64) if ready else b""
            if not chunk:
                os.close(r)
                self.close()
                sys.exit("Xvfb did not start")
            got += chunk
        os.close(r)
        number = int(got)
        self.number = number
        self.name = ":%d" % number
        self.conn = None
        for _ in range(100):
            try:
                self.conn = xdisplay.Display(self.name)
                break
            except Exception:
                time.sleep(0.05)
        if self.conn is None:
            self.close()
            sys.exit("cannot open display :%d" % number)
        self.root = self.conn.screen().root
        self.pid_atom = self.conn.intern_atom("_NET_WM_PID")
        self.wm = None
        if wm:
            self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=dict(os.environ,
                                       DISPLAY=self.name), stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            time.sleep(1)

    def viewable_window_of(self, pid):
        """True when a viewable top-level window of PID is up. With a window
        manager the program's window sits one level down, in its frame."""
        try:
            tops = self.root.query_tree().children
        except xerror.XError:
            return False
        for top in tops:
            for w in [top] + (list(top.query_tree().children) if self.wm else []):
                try:
                    if w.get_attributes().map_state != X.IsViewable:
                        continue
                    p = w.get_full_property(self.pid_atom, X.AnyPropertyType)
                except xerror.XError:
                    continue  # gone meanwhile
                if p is not None and len(p.value) and p.value[0] == pid:
                    return True
        return False

    def close(self):
        if getattr(self, "wm", None):
            self.wm.terminate()
            self.wm.wait()
        if getattr(self, "conn", None):
            self.conn.close()
        self.proc.terminate()
        self.proc.wait()


def vm_rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def one_run(x, argv, env):
    t0 = time.perf_counter()
    p = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = t0 + 20
        while not x.viewable_window_of(p.pid):
            if time.perf_counter() > deadline or p.poll() is not None:
                raise RuntimeError("%s showed no window" % argv[0])
            time.sleep(0.002)
        shown = time.perf_counter() - t0
        time.sleep(1)
        rss = vm_rss_kb(p.pid)
    finally:
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(5)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
    return shown, rss


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mervok2", required=True)
    ap.add_argument("--empty", required=True)
    ap.add_argument("--runs", type=int, default=15)
    ap.add_argument("--display", type=int, default=None,
                    help="a display number (default: a free one)")
    ap.add_argument("--wm", action="store_true", help="run openbox on the server")
    a = ap.parse_args()

    work = tempfile.mkdtemp(prefix="ui-startup-")
    runtime = os.path.join(work, "runtime")
    os.mkdir(runtime, 0o700)
    x = xvfb(a.display, a.wm)
    # One home and one runtime directory for every run: the caches they hold
    # stay warm. No session bus: neither program gets one.
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": work,
           "XDG_RUNTIME_DIR": runtime, "DISPLAY": x.name, "QT_QPA_PLATFORM": "xcb",
           "LANG": os.environ.get("LANG", "C.UTF-8")}

    def mervok2_argv():
        ini = os.path.join(work, "mervok.ini")
        with open(ini, "w") as f:
            f.write("[Network]\nHosts=1\nHost0=127.0.0.1\nPort=%d\n" % free_udp_port())
        return [a.mervok2, "-f", ini]

    # The window with one label tells the cost of the fonts apart.
    programs = [("empty Qt window", lambda: [a.empty]), ("with one label", lambda: [a.empty, "text"]),
                ("mervok2", mervok2_argv)]
    figures = {name: ([], []) for name, _ in programs}
    try:
        for name, argv in programs:
            one_run(x, argv(), env)
        for _ in range(a.runs):
            for name, argv in programs:
                shown, rss = one_run(x, argv(), env)
                figures[name][0].append(shown * 1000)
                figures[name][1].append(rss / 1024)
    finally:
        x.close()
        shutil.rmtree(work, ignore_errors=True)

    print("start-up on Xvfb :%d%s, %d runs each after one warm-up run" %
          (x.number, " with openbox" if a.wm else "", a.runs))
    print("%-16s %9s %17s %9s %9s %15s" % ("program", "window_ms", "min-max", "iqr_ms",
                                           "rss_MB", "min-max"))
    med = {}
    for name, _ in programs:
        t, m = figures[name]
        q = statistics.quantiles(t, n=4) if len(t) > 1 else [t[0], t[0], t[0]]
        med[name] = (statistics.median(t), statistics.median(m))
        print("%-16s %9.1f %8.1f-%-8.1f %9.1f %9.1f %7.1f-%-7.1f" %
              (name, med[name][0], min(t), max(t), q[2] - q[0], med[name][1], min(m), max(m)))
    m = med["mervok2"]
    for base in ("empty Qt window", "with one label"):
        e = med[base]
        print("mervok2 against %s: window %+.0f%%, memory %+.0f%%" %
              (base, (m[0] / e[0] - 1) * 100, (m[1] / e[1] - 1) * 100))
    print("goal: mervok2 within 10% of the empty window on both figures")


if __name__ == "__main__":
    main()
