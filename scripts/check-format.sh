#!/usr/bin/env bash
# Every C++ source file of the tree stands as .clang-format writes it.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
mapfile -t files < <(git ls-files '*.h' '*.cpp' 2>/dev/null ||
  find . -path ./build -prune -o \( -name '*.h' -o -name '*.cpp' \) -print)
clang-format --dry-run -Werror "${files[@]}"
echo "check-format: ${#files[@]} files as .clang-format writes them"
