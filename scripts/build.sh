#!/usr/bin/env bash
# Configures and builds the Linux programs and tests into build/ (bin/vyr, bin/vedozerud).
set -euo pipefail
cd "$(dirname "$0")/.."
window=ON
if ! pkg-config --exists webkit2gtk-4.1 2>/dev/null; then window=OFF; fi
source scripts/ccache-env.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEDO_BUILD_WINDOW="$window" \
  "${ccache_launcher[@]}" "$@"
cmake --build build -j"$(nproc)"
