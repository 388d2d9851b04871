#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz") and runs each for SECONDS
# (default 20) on a writable copy of its seed corpus. One line per target;
# exits non-zero when a target fails to build or finds a crash.
#   scripts/fuzz.sh [SECONDS]      FUZZ_BUILD_DIR=DIR picks another build tree
set -uo pipefail
cd "$(dirname "$0")/.."
top=$PWD
seconds=${1:-20}
build=${FUZZ_BUILD_DIR:-$top/build/fuzz}
mkdir -p "$build"
build=$(cd "$build" && pwd)

log=$build/configure.log
if ! cmake --preset fuzz -B "$build" >"$log" 2>&1; then
  tail -n 40 "$log"
  echo "fuzz: configure failed (see $log)" >&2
  exit 2
fi

# target max_len
targets=("fuzz_datagram 1024" "fuzz_extensions 1024" "fuzz_identity 4096" "fuzz_secret 1024" "fuzz_codepage 4096")
[ -f fuzz/fuzz_ini.cpp ] && targets+=("fuzz_ini 4096")
targets+=("fuzz_settings 8192")
targets+=("fuzz_socks5 300")
targets+=("fuzz_console_command 4096")
targets+=("fuzz_box 4096" "fuzz_key_file 1024" "fuzz_known_peers 8192")
targets+=("fuzz_peers 4096")
targets+=("fuzz_transfer 70000")

status=0
for entry in "${targets[@]}"; do
  read -r name max_len <<<"$entry"
  log=$build/$name.log
  if ! cmake --build "$build" -j2 --target "$name" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "$name: BUILD FAILED (see $log)"
    status=1
    continue
  fi

  corpus=$build/corpus-run/$name
  artifacts=$build/artifacts/$name
  rm -rf "$corpus"
  mkdir -p "$corpus" "$artifacts"
  cp fuzz/corpus/"$name"/* "$corpus"/ 2>/dev/null
  [ "$name" = fuzz_ini ] && [ -d tests/data/ini ] && cp tests/data/ini/* "$corpus"/ 2>/dev/null

  "$build/fuzz/$name" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=2048 \
    -timeout=25 -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1
  rc=$?
  runs=$(grep -oE 'Done [0-9]+ runs' "$log" | tail -n 1 | grep -oE '[0-9]+')
  if [ "$rc" = 0 ]; then
    echo "$name: ok, ${runs:-?} runs in ${seconds}s, corpus $(ls "$corpus" | wc -l) files"
  else
    grep -E '^==[0-9]+==ERROR|SUMMARY|runtime error|deadly signal' "$log" | head -n 5
    echo "$name: FAILED (exit $rc), input in $artifacts, log $log"
    status=1
  fi
done
exit "$status"
