#!/usr/bin/env bash
# Installs what is missing, builds both trees and runs every test:
# native (GoogleTest, Qt offscreen, CLI), Windows (under Wine), fuzzers.
# The presets build with MERVOK_WERROR: a compiler warning fails its tree.
# Ends with one line "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
top=$PWD
FUZZ_SECONDS=${FUZZ_SECONDS:-20}

bash scripts/install-deps.sh || { echo "test-all: installing packages failed" >&2; exit 2; }

# A tool that is missing after the install is an error, never a skip.
for tool in cmake ninja wine Xvfb i686-w64-mingw32-g++-posix clang++ python3; do
  command -v "$tool" >/dev/null || { echo "test-all: $tool is missing" >&2; exit 2; }
done
[ -f /usr/lib/x86_64-linux-gnu/cmake/Qt6Widgets/Qt6WidgetsConfig.cmake ] ||
  [ -n "$(find /usr/lib -name Qt6WidgetsConfig.cmake -print -quit 2>/dev/null)" ] ||
  { echo "test-all: Qt 6 Widgets is missing" >&2; exit 2; }

passed=0
failed=0
timings=()

# run_tree NAME PRESET [TEST-REGEX TARGET...]: build and test one tree (only
# the named targets and tests when given), add its counts.
run_tree() {
  local name=$1 preset=$2 start log filter=() targets=()
  shift 2
  if [ $# -gt 0 ]; then filter=(-R "$1"); shift; targets=(--target "$@"); fi
  start=$(date +%s)
  log=$(mktemp)
  echo "=== $name: configure and build"
  if ! cmake --preset "$preset" >"$log" 2>&1 ||
     ! cmake --build --preset "$preset" -j"$(nproc)" "${targets[@]}" >>"$log" 2>&1; then
    tail -n 60 "$log"
    echo "test-all: $name tree failed to build" >&2
    failed=$((failed + 1))
    timings+=("$name: build failed after $(( $(date +%s) - start ))s")
    return
  fi
  echo "=== $name: tests"
  ctest --preset "$preset" "${filter[@]}" 2>&1 | tee "$log"
  local line total bad
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$line" ]; then
    echo "test-all: $name: no test summary" >&2
    failed=$((failed + 1))
  else
    bad=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
    passed=$((passed + total - bad))
    failed=$((failed + bad))
  fi
  rm -f "$log"
  timings+=("$name: $(( $(date +%s) - start ))s")
}

all_start=$(date +%s)

run_tree native native

# The threaded parts again under ThreadSanitizer, and under AddressSanitizer
# with LeakSanitizer.
threaded='^(app|desktop|core|crypto|net|conversation|history|platform|platform_net|socks5|channel|engine|manifest)_tests$'
# mervok2 too: its windows offscreen, and the real program driven from outside.
mervok2_tests='^ui_pm_(tests|monitor_tests|dialog_tests|process_tests)$'
mervok2_targets=(ui_pm_tests ui_pm_monitor_tests ui_pm_dialog_tests mervok2 fake_session_manager)
# Real playback through the sound thread too: the audio library runs on it.
# The console peer's own threads (input, end signals) too, in the real program.
run_tree tsan tsan "$threaded|^platform_sound_check$|^cli_tests$|$mervok2_tests" app_tests desktop_tests core_tests \
  crypto_tests net_tests conversation_tests history_tests platform_tests platform_net_tests socks5_tests channel_tests \
  engine_tests manifest_tests play_tool mervok-cli \
  "${mervok2_targets[@]}"
run_tree asan asan "$threaded|^(config|cli|wire|names)_tests$|$mervok2_tests" app_tests desktop_tests core_tests crypto_tests net_tests \
  conversation_tests history_tests platform_tests platform_net_tests config_tests socks5_tests channel_tests engine_tests \
  manifest_tests wire_tests names_tests mervok-cli \
  "${mervok2_targets[@]}"

# Windows tree: tests run under Wine in a fresh prefix, with an X server.
# shellcheck source=scripts/wine-env.sh
source scripts/wine-env.sh || { echo "test-all: no Wine environment" >&2; exit 2; }
run_tree windows windows
wine_env_cleanup

fuzz_start=$(date +%s)
echo "=== fuzz: ${FUZZ_SECONDS}s per target"
if bash scripts/fuzz.sh "$FUZZ_SECONDS"; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi
timings+=("fuzz: $(( $(date +%s) - fuzz_start ))s")

echo
echo "Timings: ${timings[*]}; all: $(( $(date +%s) - all_start ))s"
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
