#!/usr/bin/env bash
# Builds the benchmarks and prints their figures. All traffic stays on 127.0.0.1.
#   scripts/bench.sh          RelWithDebInfo build in build/bench: the receiver flood
#                             and rates, then handle_identity with 250 and 1000 peers,
#                             then the settings save and load with up to 10,000 hosts,
#                             then sealed lines against clear ones (bench_crypto)
#   scripts/bench.sh --crypto  bench_crypto alone: sealing and opening a line against
#                             building and splitting it in clear
#   scripts/bench.sh --asan   AddressSanitizer/LeakSanitizer build in build/bench-asan:
#                             the flood only; exits non-zero on any sanitizer report
#   scripts/bench.sh --lab [REV]  250 mervok-cli peers in a private network-namespace lab
#                             (root): drops and rounds to converge, for this tree and, given
#                             REV, for that commit too (built from git in build/bench-rev)
#   scripts/bench.sh --ui     mervok2 (Qt) in build/bench-ui: start-up time and memory against
#                             an empty Qt window, then a burst of received lines through its
#                             socket into the message view, each on an Xvfb of its own (on a
#                             free display, or UI_DISPLAY for the start-up) and offscreen
#   scripts/bench.sh --win32  Mervok.exe (Windows tree) in build/bench-win, under Wine: a burst
#                             of received lines in the message view on an Xvfb of its own
#                             (WIN32_DISPLAY, default a free one), then (root) the start-up time to
#                             the first query on the wire and to the first visible window
#                             against an empty Win32 window, in a private two-host lab, on
#                             the next display
#   scripts/bench.sh --presence  250 mervok-cli peers in a private network-namespace lab
#                             (root): how soon all list a peer that starts and see a status
#                             change, and the datagrams of a round, with AnnounceIdentity 0 and 1
#   scripts/bench.sh --delivery [LINES]  time from send to "delivered" at 0%, 10% and 30%
#                             loss for 1 and 50 recipients, and datagrams per delivered line,
#                             on 127.0.0.1 through lossy forwarders (LINES per case, 100)
#   scripts/bench.sh --files [REV]  a 1 GB file between two hosts of a private lab (root):
#                             mervok-cli against a plain TCP copy in the same run, MB/s, the
#                             ratio and CPU per GB of each side, for this tree and, given REV,
#                             for that commit too (bench/lab_files.py)
#   scripts/bench.sh --history [LINES]  the history's search over LINES (1,000,000) stored
#                             lines, through hist::store and through mervok-cli --history,
#                             against a LIKE scan of the same rows; HISTORY_DIR keeps the
#                             database between runs
# BENCH_DIR names another build directory.
set -euo pipefail
cd "$(dirname "$0")/.."

# build DIR TARGET... -- CMAKE-OPTIONS...
build() {
  local dir=$1 log targets=()
  shift
  while [ "$1" != -- ]; do targets+=(--target "$1"); shift; done
  shift
  log=$(mktemp)
  if ! cmake -S "${BUILD_SRC:-.}" -B "$dir" -G Ninja "$@" >"$log" 2>&1 ||
     ! cmake --build "$dir" -j2 "${targets[@]}" >>"$log" 2>&1; then
    tail -n 40 "$log"
    rm -f "$log"
    echo "bench: build failed in $dir" >&2
    exit 2
  fi
  rm -f "$log"
}

if [ "${1:-}" = --asan ]; then
  dir=${BENCH_DIR:-build/bench-asan}
  build "$dir" bench_receiver -- -DCMAKE_BUILD_TYPE=Debug -DMERVOK_SANITIZE=ON \
    -DMERVOK_BUILD_QT=OFF -DMERVOK_BUILD_TESTS=OFF
  log=$(mktemp)
  trap 'rm -f "$log"' EXIT
  rc=0
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$dir/bench/bench_receiver" --flood-only 2>"$log" || rc=$?
  cat "$log" >&2
  if [ "$rc" -ne 0 ] || grep -qE 'Sanitizer|runtime error' "$log"; then
    echo "bench: sanitizer report or failure (exit $rc)" >&2
    exit 1
  fi
  echo "bench: AddressSanitizer, LeakSanitizer and UBSan: no reports"
  exit 0
fi

if [ "${1:-}" = --lab ]; then
  dir=${BENCH_DIR:-build/bench}
  build "$dir" mervok-cli -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMERVOK_BUILD_QT=OFF \
    -DMERVOK_BUILD_TESTS=OFF
  runs=()
  if [ -n "${2:-}" ]; then
    rev=$(git rev-parse --short "$2")
    rm -rf build/bench-rev/src
    mkdir -p build/bench-rev/src
    git archive "$rev" | tar -x -m -C build/bench-rev/src
    BUILD_SRC=build/bench-rev/src build build/bench-rev/build mervok-cli -- \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMERVOK_BUILD_QT=OFF -DMERVOK_BUILD_TESTS=OFF
    runs+=("$rev=build/bench-rev/build/cli/mervok-cli")
  fi
  runs+=("this-tree=$dir/cli/mervok-cli")
  exec python3 bench/lab_scale.py "${runs[@]}"
fi

if [ "${1:-}" = --files ]; then
  dir=${BENCH_DIR:-build/bench}
  build "$dir" mervok-cli plain_copy -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMERVOK_BUILD_QT=OFF \
    -DMERVOK_BUILD_TESTS=OFF
  runs=()
  if [ -n "${2:-}" ]; then
    rev=$(git rev-parse --short "$2")
    rm -rf build/bench-rev/src
    mkdir -p build/bench-rev/src
    git archive "$rev" | tar -x -m -C build/bench-rev/src
    BUILD_SRC=build/bench-rev/src build build/bench-rev/build mervok-cli -- \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMERVOK_BUILD_QT=OFF -DMERVOK_BUILD_TESTS=OFF
    runs+=("$rev=build/bench-rev/build/cli/mervok-cli")
  fi
  runs+=("this-tree=$dir/cli/mervok-cli")
  exec python3 bench/lab_files.py --plain "$dir/bench/plain_copy" "${runs[@]}"
fi

if [ "${1:-}" = --presence ]; then
  dir=${BENCH_DIR:-build/bench}
  build "$dir" mervok-cli -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMERVOK_BUILD_QT=OFF \
    -DMERVOK_BUILD_TESTS=OFF
  exec python3 bench/presence.py "$dir/cli/mervok-cli"
fi

if [ "${1:-}" = --delivery ]; then
  dir=${BENCH_DIR:-build/bench}
  build "$dir" bench_delivery -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMERVOK_BUILD_QT=OFF \
    -DMERVOK_BUILD_TESTS=OFF
  exec "$dir/bench/bench_delivery" "${2:-100}"
fi

if [ "${1:-}" = --crypto ]; then
  dir=${BENCH_DIR:-build/bench}
  build "$dir" bench_crypto -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMERVOK_BUILD_QT=OFF \
    -DMERVOK_BUILD_TESTS=OFF
  exec "$dir/bench/bench_crypto"
fi

if [ "${1:-}" = --history ]; then
  dir=${BENCH_DIR:-build/bench}
  build "$dir" bench_history mervok-cli -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMERVOK_BUILD_QT=OFF \
    -DMERVOK_BUILD_TESTS=OFF
  exec "$dir/bench/bench_history" "$dir/cli/mervok-cli" "${2:-1000000}" ${HISTORY_DIR:+"$HISTORY_DIR"}
fi

if [ "${1:-}" = --ui ]; then
  dir=${BENCH_DIR:-build/bench-ui}
  build "$dir" mervok2 empty_qt_window bench_view_burst -- -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMERVOK_BUILD_TESTS=OFF
  # python3-xlib is a Debian package: the system's interpreter has it.
  /usr/bin/python3 bench/ui_startup.py --mervok2 "$dir/ui_pm/mervok2" \
    --empty "$dir/bench/empty_qt_window" ${UI_DISPLAY:+--display "$UI_DISPLAY"}
  runtime=$(mktemp -d)
  # The server picks a free display and names it: no collision with others.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$runtime/display" \
    >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill "$xvfb" 2>/dev/null; rm -rf "$runtime"' EXIT
  for _ in $(seq 200); do grep -q . "$runtime/display" 2>/dev/null && break; sleep 0.05; done
  burst_display=$(head -n 1 "$runtime/display")
  [ -n "$burst_display" ] || { echo "bench: Xvfb did not start" >&2; exit 2; }
  DISPLAY=":$burst_display" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$runtime \
    "$dir/bench/bench_view_burst" 2>/dev/null
  QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$runtime "$dir/bench/bench_view_burst" 2>/dev/null
  exit 0
fi

if [ "${1:-}" = --win32 ]; then
  dir=${BENCH_DIR:-build/bench-win}
  build "$dir" Mervok bench_win32_burst empty_win32_window -- -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMERVOK_BUILD_TESTS=OFF
  prefix=$(mktemp -d /tmp/bench-win.XXXXXX)
  if [ -n "${WIN32_DISPLAY:-}" ]; then
    display=$WIN32_DISPLAY
    Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.05; done
  else
    # The server picks a free display and names it: no collision with others.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$prefix.display" \
      >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 200); do grep -q . "$prefix.display" 2>/dev/null && break; sleep 0.05; done
    display=$(head -n 1 "$prefix.display")
    rm -f "$prefix.display"
    [ -n "$display" ] || { echo "bench: Xvfb did not start" >&2; exit 2; }
  fi
  trap 'type wine_env_cleanup >/dev/null 2>&1 && wine_env_cleanup; kill "$xvfb" 2>/dev/null; rm -rf "$prefix"' EXIT
  export DISPLAY=":$display"
  # The prefix is named: sourced without one, the script would take this one's arguments.
  . scripts/wine-env.sh "$prefix"
  wine "$dir/bench/bench_win32_burst.exe"
  wine_env_cleanup
  # python3-xlib is a Debian package: the system's interpreter has it.
  /usr/bin/python3 bench/win32_startup.py --exe "$dir/ui_win32/Mervok.exe" \
    --empty "$dir/bench/empty_win32_window.exe"
  exit 0
fi

dir=${BENCH_DIR:-build/bench}
build "$dir" bench_receiver bench_peer_list bench_settings bench_crypto -- \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMERVOK_BUILD_QT=OFF -DMERVOK_BUILD_TESTS=OFF
"$dir/bench/bench_receiver"
"$dir/bench/bench_peer_list"
"$dir/bench/bench_settings"
"$dir/bench/bench_crypto"
