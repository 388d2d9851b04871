#!/usr/bin/env bash
# Makes mervok2's hicolor theme icons from its Online picture, the XPM source
# of the window icon: the PNG sizes desktops ask for. Magenta is transparent.
# The picture is 32 pixels: it is scaled up by whole pixels to 256 first, so
# that the larger icons keep its crisp edges and the smaller ones are averaged
# from the same outline. Run after changing the picture; org.example.Mervok.svg is drawn
# by hand to the same outline and colours.
set -euo pipefail
cd "$(dirname "$0")/.."
src=ui_pm/pictures/online.xpm
out=packaging/icons/hicolor
big=$(mktemp --suffix=.png)
trap 'rm -f "$big"' EXIT
convert "$src" -transparent '#FF00FF' -filter point -resize 256x256 PNG32:"$big"
for s in 16 22 24 32 48 64 128 256; do
  mkdir -p "$out/${s}x${s}/apps"
  if [ "$s" = 32 ]; then
    convert "$src" -transparent '#FF00FF' -strip PNG32:"$out/${s}x${s}/apps/org.example.Mervok.png"
  else
    convert "$big" -filter box -resize "${s}x${s}" -strip PNG32:"$out/${s}x${s}/apps/org.example.Mervok.png"
  fi
done
