# Sourced by the build scripts: when ccache is installed, sets `ccache_launcher` to the
# CMake options that compile through it, with its cache in a fixed system folder (beside
# the Windows dependencies) so that every clone and build folder on the machine shares
# it. Objects built over a precompiled header are cached only with this sloppiness.
ccache_launcher=()
if command -v ccache >/dev/null 2>&1; then
  if [ -z "${CCACHE_DIR:-}" ]; then
    shared=${VEDO_CCACHE_DIR:-/var/cache/vedozerud/ccache}
    if mkdir -p "$shared" 2>/dev/null && [ -w "$shared" ]; then export CCACHE_DIR=$shared; fi
  fi
  export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros"
  # Paths below the source tree hash as relative ones and the build folder is
  # left out of the hash, so that a fresh clone elsewhere hits the cache too.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
  ccache_launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
