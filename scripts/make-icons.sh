#!/usr/bin/env bash
# Makes the Windows icons from the XPM pictures, which are the sources: the
# four status pictures are mervok2's, the dialog icons Mervok.exe's own.
# Magenta is transparent. Every .ico holds the sizes the shell asks for at
# the usual scales: 16 and 24 (small icons, the tray), 32 and 48 (large
# icons), 256 (Explorer's largest views, stored as PNG as Windows expects).
# The pictures are 32 pixels: scaled up by whole pixels to 256 first, so that
# the larger icons keep their crisp edges and the smaller ones are averaged
# from the same outline. Run after changing a picture.
set -euo pipefail
cd "$(dirname "$0")/.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
make_icon() {
  convert "$1" -transparent '#FF00FF' -filter point -resize 256x256 PNG32:"$tmp/256.png"
  convert "$1" -transparent '#FF00FF' PNG32:"$tmp/32.png"
  for s in 16 24 48; do
    convert "$tmp/256.png" -filter box -resize "${s}x${s}" PNG32:"$tmp/$s.png"
  done
  # Largest first; ImageMagick stores the 256 frame as PNG, the others as bitmaps.
  convert "$tmp/256.png" "$tmp/48.png" "$tmp/32.png" "$tmp/24.png" "$tmp/16.png" "$2"
}
for p in online away dnd message; do make_icon "ui_pm/pictures/$p.xpm" "ui_win32/icons/$p.ico"; done
for p in info listing prefs; do make_icon "ui_win32/icons/$p.xpm" "ui_win32/icons/$p.ico"; done
