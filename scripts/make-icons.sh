#!/usr/bin/env bash
# Makes the Windows icons (16 and 32 pixels) from the XPM pictures, which
# are the sources: the four status pictures are mervok2's, the dialog icons
# Mervok.exe's own. Magenta is transparent. Run after changing a picture.
set -euo pipefail
cd "$(dirname "$0")/.."
make_icon() {
  convert "$1" -transparent '#FF00FF' -define icon:auto-resize=32,16 "$2"
}
for p in online away dnd message; do make_icon "ui_pm/pictures/$p.xpm" "ui_win32/icons/$p.ico"; done
for p in info listing prefs; do make_icon "ui_win32/icons/$p.xpm" "ui_win32/icons/$p.ico"; done
