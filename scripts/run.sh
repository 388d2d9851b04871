#!/usr/bin/env bash
# Installs what is missing, builds the native tree and starts mervok2.
# Arguments go to mervok2 (for example: -f /path/to/mervok.ini).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset native >/dev/null
cmake --build --preset native -j"$(nproc)" --target mervok2 mervok-cli
exec build/native/ui_pm/mervok2 "$@"
