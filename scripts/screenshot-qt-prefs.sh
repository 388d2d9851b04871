#!/usr/bin/env bash
# Makes the README's picture of mervok2's preferences notebook: the program
# under a private Xvfb with openbox in a network-namespace lab of one host
# (root), the notebook opened with Alt+P. Nothing leaves the lab.
#   scripts/screenshot-qt-prefs.sh [BUILD_DIR [OUT.png]]
# BUILD_DIR (default build/native) must hold ui_pm/mervok2; OUT defaults to
# docs/screenshot-qt-prefs.png. SHOT_DISPLAYS picks the X display numbers to
# try (default "151 152 153 154 155 156 157 158 159").
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/native}")
out=$(realpath -m "${2:-docs/screenshot-qt-prefs.png}")
[ "$(id -u)" = 0 ] || { echo "screenshot-qt-prefs: needs root for the lab" >&2; exit 1; }
[ -x "$build/ui_pm/mervok2" ] || { echo "screenshot-qt-prefs: no $build/ui_pm/mervok2 (build it first)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"
cat >"$work/shot.py" <<'EOF'
import os, subprocess, sys, time
sys.path.insert(0, os.path.join(os.getcwd(), "tests", "e2e"))
from lab import Lab, until
from desktop import Accessible, XDisplay, free_display

build, out, work = sys.argv[1:4]
displays = [int(n) for n in os.environ.get("SHOT_DISPLAYS",
                                           "151 152 153 154 155 156 157 158 159").split()]

ini = os.path.join(work, "mervok2.ini")
with open(ini, "wb") as f:
    f.write(b"[Main]\r\nUserName=anna\r\nUserName2=anna.k\r\nUserInfo=in the lab\r\n"
            b"x=40\r\ny=120\r\ncx=520\r\ncy=340\r\n[Network]\r\nIntervalBroadcast=0\r\n")

env = dict(os.environ, LANG="C.UTF-8", XDG_CONFIG_HOME=work)
env.pop("LC_ALL", None)
x = XDisplay(free_display(displays), size="800x560", workdir=work)
lab = Lab("pqshot", 1)
app = None
try:
    app = lab.run(1, [os.path.join(build, "ui_pm", "mervok2"), "-f", ini],
                  env=dict(env, DISPLAY=x.display, QT_QPA_PLATFORM="xcb", QT_ACCESSIBILITY="1",
                           QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1"), stdout=subprocess.DEVNULL)
    ui = Accessible()
    ui.control("User list", timeout=30)
    main = until(lambda: x.xdotool("search", "--name", "User: anna", check=False), 10, 0.1)
    x.xdotool("windowactivate", "--sync", main.split()[0])
    x.xdotool("key", "alt+p")
    ui.control("User name", "text")
    win = until(lambda: x.xdotool("search", "--name", "^Preference$", check=False), 10, 0.1)
    win = win.split()[0]
    x.xdotool("mousemove", "790", "550")
    time.sleep(0.8)

    # The frame as openbox draws it around the notebook.
    info = subprocess.run(["xwininfo", "-id", win], env=x.env, capture_output=True,
                          text=True).stdout
    geo = {k.strip(): int(v) for k, v in (line.split(":", 1) for line in info.splitlines()
                                           if ":" in line and line.strip().split(":")[1:] != [""])
           if v.strip().lstrip("-").isdigit()}
    ext = subprocess.run(["xprop", "-id", win, "_NET_FRAME_EXTENTS"], env=x.env,
                         capture_output=True, text=True).stdout
    left, right, top, bottom = (int(v) for v in ext.split("=")[1].split(","))
    crop = "%dx%d+%d+%d" % (geo["Width"] + left + right, geo["Height"] + top + bottom,
                            geo["Absolute upper-left X"] - left, geo["Absolute upper-left Y"] - top)
    shot = os.path.join(work, "root.png")
    subprocess.run(["import", "-window", "root", shot], env=x.env, check=True)
    subprocess.run(["convert", shot, "-crop", crop, "+repage", "-strip", "-colors", "256",
                    "-define", "png:compression-level=9", "-define", "png:compression-filter=5",
                    "PNG8:" + out], check=True)
    print("screenshot-qt-prefs: wrote %s (%s, %d bytes)" % (out, crop, os.path.getsize(out)))
finally:
    if app is not None:
        app.kill()
        app.wait(5)
    lab.down()
    x.close()
EOF
XDG_RUNTIME_DIR="$work/run" /usr/bin/python3 -c '
import sys; sys.path.insert(0, "tests/e2e")
from desktop import under_session_bus
sys.exit(under_session_bus(sys.argv[1], ["/usr/bin/python3"] + sys.argv[2:]))' \
  "$work" "$work/shot.py" "$build" "$out" "$work" 2> >(grep -v -e '^dbus-daemon' -e '^SpiRegistry' >&2)
