#!/usr/bin/env bash
# Formats every tracked C++ file with the root .clang-format (Debian 12's
# clang-format 14: apt-get install clang-format). --check changes nothing and
# lists the files that would change, failing when there are any.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = --check ]; then
  bad=0
  for f in "${files[@]}"; do
    if ! clang-format "$f" | cmp -s - "$f"; then echo "not formatted: $f"; bad=1; fi
  done
  exit "$bad"
fi
clang-format -i "${files[@]}"
