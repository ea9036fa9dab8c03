#!/usr/bin/env bash
# Configures and builds the Linux programs and tests into build/ (bin/vyr, bin/vedozerud).
set -euo pipefail
cd "$(dirname "$0")/.."
window=ON
if ! pkg-config --exists webkit2gtk-4.1 2>/dev/null; then window=OFF; fi
# ccache caches the compiles over a precompiled header only when told these are safe.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEDO_BUILD_WINDOW="$window" "$@"
cmake --build build -j"$(nproc)"
