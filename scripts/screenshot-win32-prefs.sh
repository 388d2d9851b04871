#!/usr/bin/env bash
# Makes the README's picture of Mervok.exe's preferences sheet at its Main
# page: the program under Wine (Russian locale) in a virtual desktop on a
# private Xvfb, alone in a one-host network-namespace lab (root) with
# loopback hosts, the sheet opened by its command through the probe of the
# end-to-end test. Nothing leaves the lab.
#   scripts/screenshot-win32-prefs.sh [WIN_BUILD [OUT.png]]
# WIN_BUILD (default build/windows) must hold ui_win32/Mervok.exe and
# tests/e2e/win32_probe.exe; OUT defaults to docs/screenshot-win32-prefs.png.
# SHOT_DISPLAYS picks the X display numbers to try (default "141 ... 149").
# Wine draws the caption buttons with its Marlett font: fonts-wine.
set -euo pipefail
cd "$(dirname "$0")/.."
win=$(realpath "${1:-build/windows}")
out=$(realpath -m "${2:-docs/screenshot-win32-prefs.png}")
[ "$(id -u)" = 0 ] || { echo "screenshot-win32-prefs: needs root for the lab" >&2; exit 1; }
for f in "$win/ui_win32/Mervok.exe" "$win/tests/e2e/win32_probe.exe"; do
  [ -f "$f" ] || { echo "screenshot-win32-prefs: no $f (build it first)" >&2; exit 1; }
done
[ -f /usr/share/wine/fonts/marlett.ttf ] ||
  { echo "screenshot-win32-prefs: Wine's fonts are missing (fonts-wine)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/shot.py" <<'EOF'
import os, subprocess, sys, time
sys.path.insert(0, os.path.join(os.getcwd(), "tests", "e2e"))
from lab import Lab, until
from desktop import free_display, russian_locale_env
from win32_e2e_test import Probe, end_wine, make_prefix, windows_path

win, out, work = sys.argv[1:4]
displays = [int(n) for n in os.environ.get("SHOT_DISPLAYS", " ".join(
    str(n) for n in range(141, 150))).split()]
CMD_PREFERENCES = 303

env = russian_locale_env(work)
display = free_display(displays)
xvfb = subprocess.Popen(["Xvfb", display, "-nolisten", "tcp", "-screen", "0", "800x560x24",
                         "-nocursor"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
wine_env = dict(env, LC_ALL="ru_RU.UTF-8", DISPLAY=display, WINEDEBUG="-all",
                WINEPREFIX=os.path.join(work, "prefix"), WINEDLLOVERRIDES="mscoree,mshtml=")
lab = Lab("pwshot", 1)
app, probe = None, None
try:
    until(lambda: os.path.exists("/tmp/.X11-unix/X" + display[1:]), 15)
    make_prefix(lab, wine_env, "800x560", wine_fonts=True)
    ini = os.path.join(work, "mervok.ini")
    with open(ini, "wb") as f:
        f.write(b"[Main]\r\nUserName=" + "Анна".encode("cp866") + b"\r\nUserName2=anna\r\n"
                b"UserInfo=" + "Обед с 13 до 14".encode("cp866") + b"\r\n"
                b"x=60\r\ny=60\r\ncx=640\r\ncy=400\r\n"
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
    probe.ask("command", CMD_PREFERENCES)
    if not until(lambda: asked("sheet"), 10, 0.1):
        raise RuntimeError("the sheet did not open")
    time.sleep(1)

    left, top, right, bottom = (int(v) for v in probe.ask("prect"))
    crop = "%dx%d+%d+%d" % (right - left, bottom - top, left, top)
    shot = os.path.join(work, "root.png")
    subprocess.run(["import", "-display", display, "-window", "root", shot], check=True)
    subprocess.run(["convert", shot, "-crop", crop, "+repage", "-strip", "-colors", "256",
                    "-define", "png:compression-level=9", "-define", "png:compression-filter=5",
                    "PNG8:" + out], check=True)
    print("screenshot-win32-prefs: wrote %s (%s, %d bytes)" % (out, crop, os.path.getsize(out)))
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
