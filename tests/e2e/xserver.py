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
