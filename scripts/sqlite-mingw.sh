#!/usr/bin/env bash
# Builds SQLite for 32-bit Windows (static, MinGW-w64, FTS5 on) into
# build/deps/sqlite-i686, once. Debian ships no MinGW SQLite, so the source
# is Debian's own with its patches, fetched with apt-get source (its hashes
# are checked against the signed archive index) and checked again against
# the hashes below. The amalgamation is made by the source's own tools on
# this machine, then compiled with the cross compiler.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
prefix=$top/build/deps/sqlite-i686
if [ -f "$prefix/lib/libsqlite3.a" ] && [ -f "$prefix/include/sqlite3.h" ]; then exit 0; fi

version=3.40.1
orig=sqlite3_${version}.orig.tar.xz
orig_sha256=aaa776260ab4dc976db34aa7891819484c8676b5b2783123ebc6301e2ca5d655
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
for p in tcl make gcc dpkg-dev quilt; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    { DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
        tcl make gcc dpkg-dev quilt >/dev/null; break; }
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
(cd "$work" && apt-get "${apt_opts[@]}" source --download-only -qq sqlite3 >/dev/null)
echo "$orig_sha256  $work/$orig" | sha256sum -c --quiet -
# Unpacked with Debian's patches applied (its security fixes among them).
dsc=$(ls "$work"/sqlite3_${version}-*.dsc | head -1)
(cd "$work" && dpkg-source --no-check -x "$dsc" src >"$work/unpack.log" 2>&1) ||
  { tail -20 "$work/unpack.log"; exit 1; }
cd "$work/src"
mkdir native && cd native
../configure --disable-tcl >"$work/configure.log" 2>&1 || { tail -20 "$work/configure.log"; exit 1; }
make -j"$(nproc)" sqlite3.c >"$work/make.log" 2>&1 || { tail -40 "$work/make.log"; exit 1; }
flags=(-O2 -DSQLITE_ENABLE_FTS5 -DSQLITE_THREADSAFE=1 -DSQLITE_DEFAULT_WAL_SYNCHRONOUS=1
  -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_DQS=0 -DSQLITE_WIN32_MALLOC)
i686-w64-mingw32-gcc-posix "${flags[@]}" -c sqlite3.c -o sqlite3.o 2>"$work/cc.log" ||
  { tail -20 "$work/cc.log"; exit 1; }
rm -rf "$prefix"
mkdir -p "$prefix/lib" "$prefix/include"
i686-w64-mingw32-ar rcs "$prefix/lib/libsqlite3.a" sqlite3.o
cp sqlite3.h sqlite3ext.h "$prefix/include/"
