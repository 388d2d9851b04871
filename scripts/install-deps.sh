#!/usr/bin/env bash
# Installs every Debian package the builds and tests need. Safe to run again.
set -euo pipefail
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi

pkgs_native="cmake ninja-build g++ pkg-config googletest libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev libsndfile1-dev libpulse-dev libsodium-dev libsqlite3-dev
  clang clang-format libclang-rt-14-dev iproute2 nftables dante-server xvfb x11-utils imagemagick python3
  pulseaudio pulseaudio-utils sox locales libx11-dev libxext-dev
  openbox xdotool x11-xkb-utils python3-xlib python3-pyatspi python3-nacl gir1.2-atspi-2.0 at-spi2-core dbus
  desktop-file-utils dpkg-dev man-db libsm-dev libxcb1-dev python3-cryptography"
pkgs_win="mingw-w64 g++-mingw-w64-i686-posix wine wine32:i386 fonts-wine"

missing=()
need_i386=0
for p in $pkgs_native $pkgs_win; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
    case "$p" in *:i386) need_i386=1 ;; esac
  fi
done
if [ ${#missing[@]} -eq 0 ]; then exit 0; fi
if [ $need_i386 = 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
