#!/usr/bin/env bash
# Installs the Debian packages a build needs. Safe to run again.
#   install-deps.sh            everything the builds and all the tests need
#   install-deps.sh run        only what mervok2 and mervok-cli need to build
#                              and run (scripts/run.sh)
#   install-deps.sh --list [run]  prints the names, one a line; installs nothing
set -euo pipefail
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi

list=0
if [ "${1:-}" = --list ]; then list=1; shift; fi
set_name=${1:-all}

# mervok2 and mervok-cli: the compiler and build tools, the libraries they
# link, Qt's translations for its own dialogs, and Python for the text tables
# the build makes from po/
pkgs_run="cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev
  libx11-dev libxcb1-dev libsndfile1-dev libpulse-dev libsodium-dev libsqlite3-dev
  qt6-translations-l10n python3"
# The tests, benchmarks, fuzzers, labs, screenshots and package checks.
pkgs_test="googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang clang-format libclang-rt-14-dev iproute2 nftables dante-server xvfb x11-utils imagemagick python3
  pulseaudio pulseaudio-utils sox locales libxext-dev
  openbox xdotool x11-xkb-utils python3-xlib python3-pyatspi python3-nacl gir1.2-atspi-2.0 at-spi2-core dbus
  desktop-file-utils dpkg-dev man-db libsm-dev python3-cryptography python3-dbus python3-gi
  lintian appstream mmdebstrap"
pkgs_win="mingw-w64 g++-mingw-w64-i686-posix wine wine32:i386 fonts-wine"

case "$set_name" in
  run) pkgs="$pkgs_run" ;;
  all) pkgs="$pkgs_run $pkgs_test $pkgs_win" ;;
  *) echo "usage: $0 [--list] [run]" >&2; exit 2 ;;
esac
if [ $list = 1 ]; then
  printf '%s\n' $pkgs
  exit 0
fi

missing=()
need_i386=0
for p in $pkgs; do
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
