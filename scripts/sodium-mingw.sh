#!/usr/bin/env bash
# Builds libsodium for 32-bit Windows (static, MinGW-w64) into
# build/deps/sodium-i686, once. Debian ships no MinGW libsodium, so the
# source is Debian's own, fetched with apt-get source (its hashes are checked
# against the signed archive index) and checked again against the hash below.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
prefix=$top/build/deps/sodium-i686
if [ -f "$prefix/lib/libsodium.a" ] && [ -f "$prefix/include/sodium.h" ]; then exit 0; fi

orig=libsodium_1.0.18.orig.tar.gz
orig_sha256=d59323c6b712a1519a5daf710b68f5e7fde57040845ffec53850911f10a5d4f4
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
for p in autoconf automake libtool make dpkg-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    { DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
        autoconf automake libtool make dpkg-dev >/dev/null; break; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/parts" "$work/lists/partial"
# A private source list: the machine's own apt configuration stays as it is.
sed -n 's/^Types: deb$/Types: deb-src/p; /^URIs:/p; /^Suites:/p; /^Components:/p; /^Signed-By:/p; /^$/p' \
  /etc/apt/sources.list.d/debian.sources >"$work/parts/src.sources" 2>/dev/null || true
if ! grep -q deb-src "$work/parts/src.sources"; then
  cat >"$work/parts/src.sources" <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
fi
apt_opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/parts"
  -o "Dir::State::Lists=$work/lists" -o APT::Sandbox::User=root)
apt-get "${apt_opts[@]}" update -qq
(cd "$work" && apt-get "${apt_opts[@]}" source --download-only -qq libsodium >/dev/null)
echo "$orig_sha256  $work/$orig" | sha256sum -c --quiet -
tar -xzf "$work/$orig" -C "$work"
cd "$work/libsodium-1.0.18"
./autogen.sh -s >"$work/autogen.log" 2>&1 || { tail -20 "$work/autogen.log"; exit 1; }
./configure --host=i686-w64-mingw32 --disable-shared --enable-static --prefix="$prefix" \
  >"$work/configure.log" 2>&1 || { tail -20 "$work/configure.log"; exit 1; }
make -j"$(nproc)" >"$work/make.log" 2>&1 || { tail -40 "$work/make.log"; exit 1; }
rm -rf "$prefix"
make install >/dev/null
