#!/usr/bin/env python3
"""Mervok.exe's first start at 192 dots per inch, under Wine.

dpi_test.py WINE UI_WIN32_TESTS_EXE

Wine reads the DPI from the prefix's registry when a process starts. The
other Windows tests share the prefix in WINEPREFIX, so the DPI is set in a
prefix of this test's own: the registry files copied, the C: drive the
shared one (only unique temporary files are written there). Needs a display
(DISPLAY) as the other Windows tests do."""
import os
import shutil
import subprocess
import sys
import tempfile

DPI = 192


def main(wine, test_exe):
    base = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
    if not os.path.isfile(os.path.join(base, "system.reg")):
        print("dpi_test: no Wine prefix at %s" % base, file=sys.stderr)
        return 1
    tmp = tempfile.mkdtemp(prefix="wine-dpi-")
    prefix = os.path.join(tmp, "prefix")
    os.mkdir(prefix)
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", MERVOK_TEST_DPI=str(DPI))
    try:
        for name in os.listdir(base):
            src = os.path.join(base, name)
            if name == "drive_c":
                os.symlink(src, os.path.join(prefix, name))
            elif name == "dosdevices":
                shutil.copytree(src, os.path.join(prefix, name), symlinks=True)
            elif os.path.isfile(src):
                shutil.copy2(src, os.path.join(prefix, name))
        subprocess.run([wine, "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels",
                        "/t", "REG_DWORD", "/d", str(DPI), "/f"], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        r = subprocess.run([wine, test_exe, "--gtest_brief=1",
                            "--gtest_filter=mervok_exe.FirstStart*"], env=env, timeout=120)
        return r.returncode
    finally:
        subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30)
        subprocess.run(["wineserver", "-w"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
