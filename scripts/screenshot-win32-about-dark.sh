#!/usr/bin/env bash
# A picture of Mervok.exe's About page on a dark colour scheme: the program
# under Wine in a virtual desktop on a private Xvfb, its prefix given dark
# window and button colours (HKCU\Control Panel\Colors), alone in a one-host
# network-namespace lab (root) with loopback hosts; the sheet opened by its
# command through the probe of the end-to-end test. Nothing leaves the lab.
# The link must read on the dark page.
#   scripts/screenshot-win32-about-dark.sh [WIN_BUILD [OUT.png]]
# WIN_BUILD (default build/windows) must hold ui_win32/Mervok.exe and
# tests/e2e/win32_probe.exe; OUT defaults to docs/screenshot-win32-about-dark.png.
set -euo pipefail
cd "$(dirname "$0")/.."
win=$(realpath "${1:-build/windows}")
out=$(realpath -m "${2:-docs/screenshot-win32-about-dark.png}")
[ "$(id -u)" = 0 ] || { echo "screenshot-win32-about-dark: needs root for the lab" >&2; exit 1; }
for f in "$win/ui_win32/Mervok.exe" "$win/tests/e2e/win32_probe.exe"; do
  [ -f "$f" ] || { echo "screenshot-win32-about-dark: no $f (build it first)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/shot.py" <<'EOF'
import os, subprocess, sys, time
sys.path.insert(0, os.path.join(os.getcwd(), "tests", "e2e"))
from lab import Lab, until
from win32_e2e_test import Probe, end_wine, make_prefix, windows_path

win, out, work = sys.argv[1:4]
CMD_ABOUT = 306
# A dark scheme as a user sets it, that keeps Windows' own blue link colour
# (HotTrackingColor), which the program must lighten.
DARK = {"HotTrackingColor": "0 102 204", "ButtonFace": "43 43 43", "Window": "32 32 32", "WindowText": "230 230 230",
        "ButtonText": "230 230 230", "3DLight": "70 70 70", "ButtonHilight": "90 90 90",
        "ButtonShadow": "20 20 20", "GrayText": "150 150 150"}

r, w = os.pipe()
xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-nolisten", "tcp", "-screen", "0",
                         "800x560x24", "-nocursor"], pass_fds=(w,),
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
os.close(w)
display = ":" + os.read(r, 64).decode().strip()
os.close(r)
wine_env = dict(os.environ, LANG="C.UTF-8", DISPLAY=display, WINEDEBUG="-all",
                WINEPREFIX=os.path.join(work, "prefix"), WINEDLLOVERRIDES="mscoree,mshtml=")
wine_env.pop("LC_ALL", None)
lab = Lab("dkshot%d" % os.getpid(), 1)
app, probe = None, None
try:
    make_prefix(lab, wine_env, "800x560", wine_fonts=True)
    for name, rgb in DARK.items():
        reg = lab.run(1, ["wine", "reg", "add", r"HKCU\Control Panel\Colors", "/v", name,
                          "/d", rgb, "/f"], env=wine_env, stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL)
        if reg.wait(60) != 0:
            raise RuntimeError("reg add " + name)
    # The classic look draws with these colours; Wine's own theme would
    # paint the pages in its light colours whatever the scheme says.
    reg = lab.run(1, ["wine", "reg", "add",
                      r"HKCU\Software\Microsoft\Windows\CurrentVersion\ThemeManager",
                      "/v", "ThemeActive", "/d", "0", "/f"], env=wine_env,
                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if reg.wait(60) != 0:
        raise RuntimeError("reg add ThemeActive")
    lab.run(1, ["wineserver", "-w"], env=wine_env).wait(60)
    ini = os.path.join(work, "mervok.ini")
    with open(ini, "wb") as f:
        f.write(b"[Main]\r\nUserName=anna\r\nx=60\r\ny=60\r\ncx=640\r\ncy=400\r\n"
                b"[Network]\r\nHosts=1\r\nHost0=127.0.0.1\r\nIntervalBroadcast=0\r\n")
    app = lab.run(1, ["wine", os.path.join(win, "ui_win32", "Mervok.exe"), "-f",
                      windows_path(ini)], env=wine_env, stdout=subprocess.DEVNULL,
                  stderr=subprocess.DEVNULL)
    probe = Probe(lab, os.path.join(win, "tests", "e2e", "win32_probe.exe"), wine_env)

    def asked(*words):
        try:
            probe.ask(*words)
            return True
        except RuntimeError:
            return False
    if not until(lambda: asked("find"), 60, 0.2):
        raise RuntimeError("Mervok.exe did not come up")
    probe.ask("command", CMD_ABOUT)
    if not until(lambda: asked("sheet"), 10, 0.1):
        raise RuntimeError("the sheet did not open")
    time.sleep(1)

    left, top, right, bottom = (int(v) for v in probe.ask("prect"))
    crop = "%dx%d+%d+%d" % (right - left, bottom - top, left, top)
    shot = os.path.join(work, "root.png")
    subprocess.run(["import", "-display", display, "-window", "root", shot], check=True)
    if os.environ.get("SHOT_ROOT"):
        subprocess.run(["cp", shot, os.environ["SHOT_ROOT"]], check=True)
    subprocess.run(["convert", shot, "-crop", crop, "+repage", "-strip", "-colors", "256",
                    "-define", "png:compression-level=9", "-define", "png:compression-filter=5",
                    "PNG8:" + out], check=True)
    print("screenshot-win32-about-dark: wrote %s (%s, %d bytes)" % (out, crop,
                                                                    os.path.getsize(out)))
finally:
    if probe is not None:
        probe.close()
    if app is not None and app.poll() is None:
        app.kill()
        app.wait(5)
    end_wine(lab, wine_env)
    xvfb.terminate()
    xvfb.wait(10)
EOF
python3 "$work/shot.py" "$win" "$out" "$work"
