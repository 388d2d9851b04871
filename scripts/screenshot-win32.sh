#!/usr/bin/env bash
# Makes the README's picture of Mervok.exe: the program under Wine (Russian
# locale) in a virtual desktop on a private Xvfb, two mervok-cli peers beside
# it in a network-namespace lab (root), and a few messages both ways in
# Russian and English, typed and sent through the window's own controls by
# the probe of the end-to-end test. Nothing leaves the lab.
#   scripts/screenshot-win32.sh [WIN_BUILD [NATIVE_BUILD [OUT.png]]]
# WIN_BUILD (default build/windows) must hold ui_win32/Mervok.exe and
# tests/e2e/win32_probe.exe; NATIVE_BUILD (default build/native) holds
# cli/mervok-cli; OUT defaults to docs/screenshot-win32.png. SHOT_DISPLAYS
# picks the X display numbers to try (default "121 122 ... 129").
# Wine draws the caption buttons with its Marlett font: fonts-wine.
set -euo pipefail
cd "$(dirname "$0")/.."
win=$(realpath "${1:-build/windows}")
native=$(realpath "${2:-build/native}")
out=$(realpath -m "${3:-docs/screenshot-win32.png}")
[ "$(id -u)" = 0 ] || { echo "screenshot-win32: needs root for the lab" >&2; exit 1; }
for f in "$win/ui_win32/Mervok.exe" "$win/tests/e2e/win32_probe.exe" "$native/cli/mervok-cli"; do
  [ -f "$f" ] || { echo "screenshot-win32: no $f (build it first)" >&2; exit 1; }
done
[ -f /usr/share/wine/fonts/marlett.ttf ] ||
  { echo "screenshot-win32: Wine's fonts are missing (fonts-wine)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/shot.py" <<'EOF'
import os, subprocess, sys, time
sys.path.insert(0, os.path.join(os.getcwd(), "tests", "e2e"))
from lab import Lab, Peer, until
from desktop import free_display, russian_locale_env
from win32_e2e_test import Probe, end_wine, make_prefix, windows_path

win, native, out, work = sys.argv[1:5]
displays = [int(n) for n in os.environ.get("SHOT_DISPLAYS", " ".join(
    str(n) for n in range(121, 130))).split()]
INPUT, SEND_SELECTED, VK_RETURN = 257, 259, 0x0D


def ini(name, user, extra=b""):
    path = os.path.join(work, name + ".ini")
    with open(path, "wb") as f:
        f.write(b"[Main]\r\nUserName=" + user.encode("cp866") + b"\r\n" + extra +
                b"[Network]\r\nIntervalBroadcast=0\r\n[Settings]\r\nInsertTime=1\r\n")
    return path


env = russian_locale_env(work)
display = free_display(displays)
xvfb = subprocess.Popen(["Xvfb", display, "-nolisten", "tcp", "-screen", "0", "800x560x24",
                         "-nocursor"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
wine_env = dict(env, LC_ALL="ru_RU.UTF-8", DISPLAY=display, WINEDEBUG="-all",
                WINEPREFIX=os.path.join(work, "prefix"), WINEDLLOVERRIDES="mscoree,mshtml=")
lab = Lab("weshot", 3)
peers, app, probe = [], None, None
try:
    until(lambda: os.path.exists("/tmp/.X11-unix/X" + display[1:]), 15)
    make_prefix(lab, wine_env, "800x560", wine_fonts=True)
    for host, name in ((2, "Борис"), (3, "Вера")):
        peers.append(Peer(lab, host, os.path.join(native, "cli", "mervok-cli"), ini(name, name),
                          env=env))
    for p in peers:
        p.users(timeout=20)
    app = lab.run(1, ["wine", os.path.join(win, "ui_win32", "Mervok.exe"), "-f", windows_path(
        ini("mervok", "Анна", b"x=80\r\ny=80\r\ncx=640\r\ncy=400\r\n"))],
        env=wine_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    probe = Probe(lab, os.path.join(win, "tests", "e2e", "win32_probe.exe"), wine_env)

    def listed():
        try:
            probe.ask("find")
            return len(probe.items()) == 4
        except RuntimeError:
            return False
    if not until(listed, 60, 0.2):
        raise RuntimeError("Mervok.exe did not list both peers")
    for p in peers:
        p.say("/refresh")
    for p in peers:
        until(lambda: any(r[0] == "Анна" for r in (p.users() or [])), 10, 0.2)

    def shown(text):
        return until(lambda: text in probe.text("text", 261), 10, 0.1)

    def send(text, to=None):
        probe.set_text(INPUT, text)
        if to is None:
            probe.ask("key", INPUT, VK_RETURN)
        else:
            names = [n for n, _ in probe.items()]
            probe.ask("sel", names.index(to), 1)
            probe.ask("click", SEND_SELECTED)
        shown(text)

    peers[0].say("Привет всем! Кто идёт обедать?")
    shown("Кто идёт обедать?")
    send("Я иду, через десять минут.")
    peers[1].say("/to Анна Hi Anna, the build is green again.")
    shown("the build is green again.")
    send("Thanks! I will merge it after lunch.", to="Вера")
    peers[1].say("Приятного аппетита!")
    shown("Приятного аппетита!")
    time.sleep(1)

    left, top, right, bottom = (int(v) for v in probe.ask("rect"))
    crop = "%dx%d+%d+%d" % (right - left, bottom - top, left, top)
    shot = os.path.join(work, "root.png")
    subprocess.run(["import", "-display", display, "-window", "root", shot], check=True)
    subprocess.run(["convert", shot, "-crop", crop, "+repage", "-strip", "-colors", "256",
                    "-define", "png:compression-level=9", "-define", "png:compression-filter=5",
                    "PNG8:" + out], check=True)
    print("screenshot-win32: wrote %s (%s, %d bytes)" % (out, crop, os.path.getsize(out)))
finally:
    if probe is not None:
        probe.close()
    for p in peers:
        p.kill()
    if app is not None and app.poll() is None:
        app.kill()
        app.wait(5)
    end_wine(lab, wine_env)
    xvfb.terminate()
    xvfb.wait(10)
EOF
python3 "$work/shot.py" "$win" "$native" "$out" "$work"
