"""Processes of a test and the X server it starts for itself: each in a
process group of its own (it ends with its children), and an Xvfb that picks
a free display (-displayfd), so that tests side by side never meet."""
import os
import select
import signal
import socket
import subprocess


def spawn(args, **kw):
    """ARGS in a process group of its own."""
    return subprocess.Popen(args, start_new_session=True, **kw)


def end(proc, wait=5, first=signal.SIGTERM):
    """Ends PROC's group: FIRST, then SIGKILL when it does not go within WAIT."""
    if proc is None or proc.poll() is not None:
        return
    try:
        os.killpg(proc.pid, first)
        proc.wait(wait)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait(wait)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            pass
    except ProcessLookupError:
        pass


def start_xvfb(size=(1024, 768), timeout=15):
    """Xvfb on the display it finds free itself: (process, ":N")."""
    r, w = os.pipe()
    xvfb = spawn(["Xvfb", "-displayfd", str(w), "-screen", "0", "%dx%dx24" % tuple(size),
                  "-nolisten", "tcp"], pass_fds=(w,), stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    with os.fdopen(r, "rb") as f:
        while not number.endswith(b"\n") and select.select([f], [], [], timeout)[0]:
            chunk = f.read1(16)
            if not chunk:
                break
            number += chunk
    if not number.strip():
        end(xvfb)
        raise RuntimeError("Xvfb did not start")
    return xvfb, ":" + number.decode().strip()


def free_udp_port():
    """A UDP port of loopback that nobody holds now."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class XWindows:
    """What the X server and the window manager say about windows, and what
    a window manager sends them for the user. attach() gives it the display."""

    def attach(self, d):
        from Xlib import X
        self.X, self.d, self.root = X, d, d.screen().root

    def atom(self, name):
        return self.d.intern_atom(name)

    def prop(self, win, name):
        p = win.get_full_property(self.atom(name), 0)
        return list(p.value) if p else []

    def geometry(self, win):
        """The window's own (client) area in root coordinates."""
        g = win.get_geometry()
        t = self.root.translate_coords(win, 0, 0)
        return (t.x, t.y, g.width, g.height)

    def iconic(self, win):
        return self.prop(win, "WM_STATE")[:1] == [3]

    def to_wm(self, win, kind, values):
        """A request to the window manager about WIN, as pagers send them."""
        from Xlib import protocol
        ev = protocol.event.ClientMessage(window=win, client_type=self.atom(kind),
                                          data=(32, (list(values) + [0] * 5)[:5]))
        self.root.send_event(ev, event_mask=self.X.SubstructureRedirectMask |
                             self.X.SubstructureNotifyMask)
        self.d.flush()

    def minimise(self, win):
        self.to_wm(win, "WM_CHANGE_STATE", [3])  # IconicState

    def close(self, win):
        """What the window manager sends when the user closes the window."""
        from Xlib import protocol
        ev = protocol.event.ClientMessage(
            window=win, client_type=self.atom("WM_PROTOCOLS"),
            data=(32, [self.atom("WM_DELETE_WINDOW"), self.X.CurrentTime, 0, 0, 0]))
        win.send_event(ev, event_mask=0)
        self.d.flush()
