#!/usr/bin/env bash
# Installs what mervok2 needs and is missing, builds it (without the tests,
# in build/run) and starts it. Arguments go to mervok2 (for example:
# -f /path/to/mervok.ini).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh run
cmake --preset run >/dev/null
cmake --build --preset run -j"$(nproc)" --target mervok2 mervok-cli
exec build/run/ui_pm/mervok2 "$@"
