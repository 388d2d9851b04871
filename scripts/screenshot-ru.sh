#!/usr/bin/env bash
# Makes the pictures of the Russian interface: both programs under the
# Russian locale, each window and dialog on its own, as docs/screenshot-ru-*.png.
# Mervok.exe runs under Wine in a virtual desktop, alone in a one-host
# network-namespace lab (root) with loopback hosts, its dialogs opened by
# their commands through the probe of the end-to-end test; mervok2 runs on
# an X server of its own (Xvfb -displayfd, openbox) with loopback hosts,
# driven with its keys. Nothing leaves the machine.
#   scripts/screenshot-ru.sh [NATIVE_BUILD [WIN_BUILD [OUT_DIR]]]
# Defaults: build/native, build/windows, docs. Either program is skipped
# when its build is missing. Needs fonts-wine and qt6-translations-l10n.
set -euo pipefail
cd "$(dirname "$0")/.."
native=$(realpath -m "${1:-build/native}")
win=$(realpath -m "${2:-build/windows}")
outdir=$(realpath -m "${3:-docs}")
[ "$(id -u)" = 0 ] || { echo "screenshot-ru: needs root for the lab" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"
cat >"$work/shot.py" <<'EOF'
import os, subprocess, sys, time
sys.path.insert(0, os.path.join(os.getcwd(), "tests", "e2e"))
from lab import Lab, until
from desktop import XDisplay, russian_locale_env

native, win, outdir, work = sys.argv[1:5]
CMD = {"send_selected": 259, "prefs": 303, "user_info": 304, "listing": 305, "net_check": 307,
       "transfers": 310, "exit": 315, "find": 316}


def save(root_png, crop, name):
    out = os.path.join(outdir, "screenshot-ru-%s.png" % name)
    subprocess.run(["convert", root_png, "-crop", crop, "+repage", "-strip", "-colors", "256",
                    "-define", "png:compression-level=9", "PNG8:" + out], check=True)
    print("screenshot-ru: wrote %s (%s)" % (out, crop))


def ini_file(path, extra=b""):
    with open(path, "wb") as f:
        f.write(b"[Main]\r\nUserName=" + "Анна".encode("cp866") + b"\r\nUserName2=anna\r\n"
                b"UserInfo=" + "Обед с 13 до 14".encode("cp866") + b"\r\n"
                b"x=60\r\ny=60\r\ncx=640\r\ncy=400\r\n"
                b"[Network]\r\nHosts=1\r\nHost0=127.0.0.1\r\nIntervalBroadcast=0\r\n"
                b"[Settings]\r\nConfirmQuit=1\r\nEnableMonitor=0\r\n" + extra)
    return path


def win32_shots():
    from win32_e2e_test import Probe, end_wine, make_prefix, windows_path
    env = russian_locale_env(work)
    from xserver import start_xvfb
    xvfb, display = start_xvfb((900, 640))
    wine_env = dict(env, LC_ALL="ru_RU.UTF-8", DISPLAY=display, WINEDEBUG="-all",
                    WINEPREFIX=os.path.join(work, "prefix"), WINEDLLOVERRIDES="mscoree,mshtml=")
    lab = Lab("rushot%d" % (os.getpid() % 10000), 1)
    app = probe = None
    try:
        make_prefix(lab, wine_env, "900x640", wine_fonts=True)
        ini = ini_file(os.path.join(work, "mervok.ini"))
        app = lab.run(1, ["wine", os.path.join(win, "ui_win32", "Mervok.exe"), "-f",
                          windows_path(ini)], env=wine_env, stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL)
        probe = Probe(lab, os.path.join(win, "tests", "e2e", "win32_probe.exe"), wine_env)

        def ok(*words):
            try:
                return probe.ask(*words)
            except RuntimeError:
                return None

        def shot(rect_words, name):
            time.sleep(0.8)
            left, top, right, bottom = (int(v) for v in probe.ask(*rect_words))
            root = os.path.join(work, "root.png")
            subprocess.run(["import", "-display", display, "-window", "root", root], check=True)
            save(root, "%dx%d+%d+%d" % (right - left, bottom - top, left, top), "win32-" + name)

        def dialog(caption, command, name, close=None):
            hexed = caption.encode().hex()
            probe.ask("command", command)
            if until(lambda: ok("dialog", hexed) is not None, 10, 0.1):
                shot(("drect", hexed), name)
                if close is None:
                    probe.ask("dcancel", hexed)
                else:
                    probe.ask("dclick", hexed, close)
                until(lambda: ok("dialog", hexed) is None, 10, 0.1)
            else:
                print("screenshot-ru: no dialog %r" % caption, file=sys.stderr)

        if not until(lambda: ok("find") is not None, 60, 0.2):
            raise RuntimeError("Mervok.exe did not come up")
        shot(("rect",), "main")
        probe.ask("command", CMD["prefs"])
        until(lambda: ok("sheet") is not None, 10, 0.1)
        for page, name in enumerate(("main", "main2", "main3", "network", "proxy", "ignore",
                                     "sound", "colour", "about")):
            probe.ask("ppage", page)
            shot(("prect",), "prefs-" + name)
        probe.ask("ppress", 5)
        until(lambda: ok("sheet") is None, 10, 0.1)
        dialog("User info", CMD["user_info"], "user-info")
        dialog("Error log", CMD["listing"], "error-log")
        dialog("Network check", CMD["net_check"], "net-check")
        dialog("Transfers", CMD["transfers"], "transfers")
        dialog("Search history", CMD["find"], "search")
        # A line to send to nobody: the error box.
        probe.ask("set", 257, "Привет".encode().hex())
        dialog("Error", CMD["send_selected"], "error-box", close=1)
        dialog("Confirm", CMD["exit"], "quit-question", close=7)
    finally:
        if probe is not None:
            probe.close()
        if app is not None and app.poll() is None:
            app.kill()
            app.wait(5)
        end_wine(lab, wine_env)
        xvfb.terminate()
        xvfb.wait(10)


def qt_shots():
    env = russian_locale_env(work)
    env["LC_MESSAGES"] = "ru_RU.UTF-8"  # the tests' helper keeps the texts English
    env["XDG_CONFIG_HOME"] = work
    x = XDisplay(None, size="900x640", workdir=work)
    ini = ini_file(os.path.join(work, "mervok2.ini"))
    # Loopback hosts only: it may run beside the machine's own networks.
    app = subprocess.Popen([os.path.join(native, "ui_pm", "mervok2"), "-f", ini],
                           env=dict(env, DISPLAY=x.display, QT_QPA_PLATFORM="xcb"),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        def window(title_part):
            got = until(lambda: x.xdotool("search", "--onlyvisible", "--name", title_part,
                                          check=False), 10, 0.1)
            return got.split()[-1] if got else None

        def shot(win_id, name):
            time.sleep(0.8)
            info = subprocess.run(["xwininfo", "-frame", "-id", win_id], env=x.env,
                                  capture_output=True, text=True).stdout
            geo = {}
            for line in info.splitlines():
                k, _, v = line.partition(":")
                if v.strip().lstrip("-").isdigit():
                    geo[k.strip()] = int(v)
            ext = subprocess.run(["xprop", "-id", win_id, "_NET_FRAME_EXTENTS"], env=x.env,
                                 capture_output=True, text=True).stdout
            try:
                left, right, top, bottom = (int(v) for v in ext.split("=")[1].split(","))
            except (IndexError, ValueError):
                left = right = top = bottom = 0
            crop = "%dx%d+%d+%d" % (geo["Width"] + left + right, geo["Height"] + top + bottom,
                                    geo["Absolute upper-left X"] - left,
                                    geo["Absolute upper-left Y"] - top)
            root = os.path.join(work, "root.png")
            subprocess.run(["import", "-window", "root", root], env=x.env, check=True)
            save(root, crop, "qt-" + name)

        main = window("Пользователь")
        if not main:
            raise RuntimeError("mervok2 did not come up")
        x.xdotool("windowactivate", "--sync", main)
        shot(main, "main")

        def keyed(keys, title, name, close="Escape"):
            x.xdotool("windowactivate", "--sync", main)
            x.xdotool("key", keys)
            w = window(title)
            if not w:
                print("screenshot-ru: no window %r" % title, file=sys.stderr)
                return
            shot(w, name)
            x.xdotool("windowactivate", "--sync", w)
            x.xdotool("key", close)
            time.sleep(0.5)

        keyed("alt+p", "^Настройки$", "prefs")
        keyed("ctrl+i", "^Сведения о пользователе$|^О пользователе$|^Информация", "user-info")
        keyed("ctrl+f", "^Поиск в истории$", "search")
        x.xdotool("windowactivate", "--sync", main)
        x.xdotool("type", "hello")
        keyed("ctrl+Return", "^Ошибка$", "error-box", close="Return")
        # Qt's own file dialog, from File, Send files...
        x.xdotool("windowactivate", "--sync", main)
        # The Russian mnemonics: "~Файл", then "Отправить ~файлы...".
        x.layout("ru")
        time.sleep(0.3)
        x.xdotool("key", "alt+Cyrillic_ef")
        time.sleep(0.5)
        x.xdotool("key", "Cyrillic_ef")
        files = window("^Отправить файлы$|^Отправить")
        if files:
            shot(files, "file-dialog")
            x.xdotool("windowactivate", "--sync", files)
            x.xdotool("key", "Escape")
            time.sleep(0.5)
        else:
            print("screenshot-ru: no file dialog", file=sys.stderr)
        keyed("alt+F4", "^Подтверждение$|^Подтвердите$|^Выход$", "quit-question", close="Escape")
    finally:
        app.kill()
        app.wait(5)
        x.close()


if os.path.exists(os.path.join(win, "ui_win32", "Mervok.exe")):
    win32_shots()
if os.path.exists(os.path.join(native, "ui_pm", "mervok2")):
    qt_shots()
EOF
XDG_RUNTIME_DIR="$work/run" /usr/bin/python3 "$work/shot.py" "$native" "$win" "$outdir" "$work"
