#!/usr/bin/env bash
# Makes the README's picture of mervok2: the program under a private Xvfb with
# openbox, two mervok-cli peers beside it in a network-namespace lab (root),
# and a few messages both ways in Russian and English. Nothing leaves the lab.
#   scripts/screenshot-qt.sh [BUILD_DIR [OUT.png]]
# BUILD_DIR (default build/native) must hold ui_pm/mervok2 and cli/mervok-cli;
# OUT defaults to docs/screenshot-qt.png. SHOT_DISPLAYS picks the X display
# numbers to try (default "91 92 93 94 95 96 97 98 99").
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/native}")
out=$(realpath -m "${2:-docs/screenshot-qt.png}")
[ "$(id -u)" = 0 ] || { echo "screenshot-qt: needs root for the lab" >&2; exit 1; }
for f in "$build/ui_pm/mervok2" "$build/cli/mervok-cli"; do
  [ -x "$f" ] || { echo "screenshot-qt: no $f (build it first)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"
cat >"$work/shot.py" <<'EOF'
import os, subprocess, sys, time
sys.path.insert(0, os.path.join(os.getcwd(), "tests", "e2e"))
from lab import Lab, Peer, until
from desktop import Accessible, XDisplay, free_display, russian_locale_env

build, out, work = sys.argv[1:4]
displays = [int(n) for n in os.environ.get("SHOT_DISPLAYS", "91 92 93 94 95 96 97 98 99").split()]


def ini(name, user, extra=b""):
    path = os.path.join(work, name + ".ini")
    with open(path, "wb") as f:
        f.write(b"[Main]\r\nUserName=" + user.encode("cp866") + b"\r\n" + extra +
                b"[Network]\r\nIntervalBroadcast=0\r\n[Settings]\r\nInsertTime=1\r\n")
    return path


env = russian_locale_env(work)
env["XDG_CONFIG_HOME"] = work
x = XDisplay(free_display(displays), size="800x560", workdir=work, layout="ru")
lab = Lab("m2eshot", 3)
peers, app = [], None
try:
    for host, name in ((2, "Борис"), (3, "Вера")):
        peers.append(Peer(lab, host, os.path.join(build, "cli", "mervok-cli"), ini(name, name),
                          env=env))
    for p in peers:
        p.users(timeout=20)
    app = lab.run(1, [os.path.join(build, "ui_pm", "mervok2"), "-f",
                      ini("mervok2", "Анна", b"x=80\r\ny=80\r\ncx=640\r\ncy=400\r\n")],
                  env=dict(env, DISPLAY=x.display, QT_QPA_PLATFORM="xcb", QT_ACCESSIBILITY="1",
                           QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1"), stdout=subprocess.DEVNULL)
    ui = Accessible()
    until(lambda: len(ui.items()) == 4, 20, 0.2)
    for p in peers:
        p.say("/refresh")
    for p in peers:
        until(lambda: any(r[0] == "Анна" for r in (p.users() or [])), 10, 0.2)

    def shown(text):
        return until(lambda: text in ui.text("Messages"), 10, 0.1)

    def type_line(text, layout):
        x.layout(layout)
        time.sleep(0.3)
        cx, cy = ui.centre(ui.control("Message"))
        x.xdotool("mousemove", str(cx), str(cy), "click", "1")
        until(lambda: ui.focused("Message"), 5, 0.05)
        x.xdotool("type", "--delay", "15", text)
        until(lambda: ui.text("Message") == text, 5, 0.1)

    peers[0].say("Привет всем! Кто идёт обедать?")
    shown("Кто идёт обедать?")
    type_line("Я иду, через десять минут.", "ru")
    x.xdotool("key", "Return")
    shown("через десять минут.")
    peers[1].say("/to Анна Hi Anna, the build is green again.")
    shown("the build is green again.")
    cx, cy = ui.item_centre("User list", "Вера")
    x.xdotool("mousemove", str(cx), str(cy), "click", "1")
    type_line("Thanks! I will merge it after lunch.", "us")
    cx, cy = ui.centre(ui.control("SendTo", "push button"))
    x.xdotool("mousemove", str(cx), str(cy), "click", "1")
    shown("after lunch.")
    peers[1].say("Приятного аппетита!")
    shown("Приятного аппетита!")
    x.xdotool("mousemove", "790", "550")
    time.sleep(0.5)

    # The frame as openbox draws it around the program's window.
    win = x.xdotool("search", "--name", "User: ").split()[0]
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
    print("screenshot-qt: wrote %s (%s, %d bytes)" % (out, crop, os.path.getsize(out)))
finally:
    if app is not None:
        app.kill()
        app.wait(5)
    for p in peers:
        p.kill()
    lab.down()
    x.close()
EOF
XDG_RUNTIME_DIR="$work/run" /usr/bin/python3 -c '
import sys; sys.path.insert(0, "tests/e2e")
from desktop import under_session_bus
sys.exit(under_session_bus(sys.argv[1], ["/usr/bin/python3"] + sys.argv[2:]))' \
  "$work" "$work/shot.py" "$build" "$out" "$work" 2> >(grep -v -e '^dbus-daemon' -e '^SpiRegistry' >&2)
