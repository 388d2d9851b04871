#!/usr/bin/env bash
# The scale report: 10, 50, 100 and 250 mervok-cli peers in a private
# network-namespace lab, then the timer rounds of 250 peers (all capable, half old, all old:
# bench/lab_rounds.py), written to docs/scale.md, docs/scale.png, docs/scale-startup.png and
# docs/scale-rounds.png.
#   scripts/scale.sh          this tree, built in build/scale
#   scripts/scale.sh REV      that commit, taken from git into build/scale-rev
# Needs root (network namespaces), iproute2 and nftables. Nothing leaves the lab: every
# peer's host list is the lab's broadcast address (bench/scale_report.py).
# The plot needs matplotlib for the system's python3 (Debian: python3-matplotlib).
# The test command does not run this, so install-deps.sh leaves it out: it is
# installed here when missing.
#   SCALE_DIR     another build directory
#   SCALE_SIZES   peer counts (default 10,50,100,250)
#   SCALE_CPUS    CPUs the peers are pinned to (default 0,1)
#   SCALE_MACHINE how the report names the machine (default: its CPU count)
#   SCALE_PARTS   what to measure: report, rounds or both (default report,rounds); a part
#                 left out is taken from its JSON of an earlier run in the build directory
#   SCALE_ROUNDS_BEFORE  the timer rounds' JSON of an earlier build (for example
#                 build/scale-rev/rounds.json of "scale.sh 683c86e"), shown beside this one's
#   SCALE_MIXES   the timer rounds' labs (default capable,mixed,old)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "scale: needs root (network namespaces)" >&2
  exit 2
fi

py=/usr/bin/python3
if ! "$py" -c 'import matplotlib' 2>/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends python3-matplotlib \
    >/dev/null
fi

rev=${1:-}
if [ -n "$rev" ]; then
  rev=$(git rev-parse --short "$rev")
  dir=${SCALE_DIR:-build/scale-rev}
  src=$dir/src
  rm -rf "$src"
  mkdir -p "$src"
  git archive "$rev" | tar -x -m -C "$src"
  what="mervok-cli of commit $rev (RelWithDebInfo)"
  bin=$dir/build
else
  dir=${SCALE_DIR:-build/scale}
  src=.
  what="mervok-cli of this tree at $(git rev-parse --short HEAD)"
  [ -z "$(git status --porcelain -- . ':!docs' 2>/dev/null)" ] || what="$what with local changes"
  what="$what (RelWithDebInfo)"
  bin=$dir
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! cmake -S "$src" -B "$bin" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMERVOK_BUILD_QT=OFF \
     -DMERVOK_BUILD_TESTS=OFF >"$log" 2>&1 ||
   ! cmake --build "$bin" -j2 --target mervok-cli >>"$log" 2>&1; then
  tail -n 40 "$log"
  echo "scale: build failed in $bin" >&2
  exit 2
fi

cpus=${SCALE_CPUS:-0,1}
parts=${SCALE_PARTS:-report,rounds}
short=${rev:-$(git rev-parse --short HEAD)}
mkdir -p docs
if [[ ,$parts, == *,report,* ]]; then
  "$py" bench/scale_report.py --cli "$bin/cli/mervok-cli" --sizes "${SCALE_SIZES:-10,50,100,250}" \
    --cpus "$cpus" --name "sc$$" --json "$dir/scale.json" --md "$dir/scale.md" --png "$dir/scale.png" \
    --build "$what" --machine "${SCALE_MACHINE:-$(nproc) CPUs}"
fi
if [[ ,$parts, == *,rounds,* ]]; then
  "$py" bench/lab_rounds.py --cli "$bin/cli/mervok-cli" --cpus "$cpus" --name "rd$$" \
    --mixes "${SCALE_MIXES:-capable,mixed,old}" --label "$short" --json "$dir/rounds.json"
fi
if [ ! -f "$dir/scale.json" ]; then
  # The rounds alone, for example of an earlier commit to be shown beside this tree's.
  echo "scale: no $dir/scale.json (SCALE_PARTS=report makes it): docs left as they are"
  exit 0
fi
rounds=()
[ -f "$dir/rounds.json" ] && rounds+=(--rounds-json "$dir/rounds.json")
for f in ${SCALE_ROUNDS_BEFORE:-}; do rounds+=(--rounds-json "$f"); done
"$py" bench/scale_report.py --from-json "$dir/scale.json" --md docs/scale.md --png docs/scale.png \
  --rounds-png docs/scale-rounds.png "${rounds[@]}"
