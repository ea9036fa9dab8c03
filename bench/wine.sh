#!/usr/bin/env bash
# The Windows figure beside the Linux one: the backup (Deflate) and the restore
# into an empty version of the scale-1 and tiny profiles, by the Linux vyr and
# by vyr.exe under wine, on the same files, interleaved. Wine's file calls are
# not NTFS's and there is no virus scanner, so this shows what the Windows
# build's own code costs per file, not what a user's machine will see: the
# smoke checklist has the same runs for a real Windows machine.
#
#   bench/wine.sh [--quick] [BUILD_DIR]
#     BUILD_DIR           the Linux build (default build); its vyr is built if missing
#     VEDO_WINE_VYR=PATH  a vyr.exe to use; otherwise an optimised one is cross-built
#                         in build-bench-win (packages: scripts/windows-test.sh)
#     VEDO_WINE_BEFORE=PATH  another vyr.exe (an earlier commit's) whose restore runs
#                         interleaved with the others, for a before/after ratio
#     RUNS=N, VEDO_BENCH_CACHE=DIR   as for bench/all.sh
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
QUICK=0 BUILD=""
for arg in "$@"; do
  case $arg in
    --quick) QUICK=1 ;;
    -h | --help) sed -n '2,15p' "$0"; exit 0 ;;
    *) BUILD=$arg ;;
  esac
done
BUILD="${BUILD:-$ROOT/build}"
case $BUILD in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
RUNS="${RUNS:-$([ $QUICK = 1 ] && echo 3 || echo 5)}"
CACHE="${VEDO_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vedo-bench}"
VERSION=2024 EMPTY=2025
if [ $QUICK = 1 ]; then SCALE=0.1 TINY=10000; else SCALE=1 TINY=100000; fi
for tool in wine python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/windows-test.sh installs wine)" >&2; exit 1; }
done

if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DVEDO_BUILD_WINDOW=OFF >/dev/null
fi
cmake --build "$BUILD" --target vyr -j2 >/dev/null
VYR="$BUILD/bin/vyr"
if [ -n "${VEDO_WINE_VYR:-}" ]; then
  EXE=$VEDO_WINE_VYR
else
  WIN_BUILD=$ROOT/build-bench-win
  if [ ! -f "$WIN_BUILD/build.ninja" ]; then
    source "$ROOT/scripts/ccache-env.sh"
    cmake -S "$ROOT" -B "$WIN_BUILD" -G Ninja "${ccache_launcher[@]}" \
      -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
      -DVEDO_BUILD_TESTS=OFF -DVEDO_BUILD_WINDOW=OFF \
      -DVEDO_WINDOWS_DEPS_SOURCES="${VEDO_WINDOWS_CACHE:-/var/cache/vedozerud}/debian-sources" \
      -DVEDO_WINDOWS_DEPS_CACHE="${VEDO_WINDOWS_CACHE:-/var/cache/vedozerud}/windows-deps" >/dev/null
  fi
  cmake --build "$WIN_BUILD" --target vyr -j2 >/dev/null
  EXE=$WIN_BUILD/bin/vyr.exe
fi

WORK="$(mktemp -d "${TMPDIR:-/tmp}/vedo-wine-bench.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$CACHE"
# shellcheck source=bench/lib.sh
source "$ROOT/bench/lib.sh"

# A prefix of its own, as the Windows user 张三 with the Chinese code page;
# the profile's SketchUp folders are linked into that user's AppData, where
# wine's APPDATA and LOCALAPPDATA point.
export WINEPREFIX=$CACHE/wineprefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export USER=张三 LOGNAME=张三 LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
if [ ! -d "$WINEPREFIX/drive_c/users/$USER" ]; then
  (unset DISPLAY APPDATA LOCALAPPDATA; timeout 300 wine wineboot -i >/dev/null 2>&1)
fi
WIN_ROAMING="$WINEPREFIX/drive_c/users/$USER/AppData/Roaming"
WIN_LOCAL="$WINEPREFIX/drive_c/users/$USER/AppData/Local"
mkdir -p "$WIN_ROAMING" "$WIN_LOCAL"
BEFORE=${VEDO_WINE_BEFORE:-}
export EXE WORK BEFORE

for table in scale tiny; do
  case $table in
    scale) use_profile "$(profile scale --scale "$SCALE" --versions "$VERSION,2023")"; what="scale $SCALE" ;;
    tiny) use_profile "$(profile tiny --shape tiny --files "$TINY")"; what="tiny ($TINY files of 1-4 KB)" ;;
  esac
  rm -rf "$WIN_ROAMING/SketchUp" "$WIN_LOCAL/SketchUp"
  ln -s "$APPDATA/SketchUp" "$WIN_ROAMING/SketchUp"
  ln -s "$LOCALAPPDATA/SketchUp" "$WIN_LOCAL/SketchUp"
  installed_empty_version
  "$VYR" backup "$VERSION" -o "$WORK/r.vyr" --compress >/dev/null
  export TARGET="$APPDATA/SketchUp/SketchUp $EMPTY/SketchUp" RARGS RARGS_WIN
  RARGS=$(restore_args "$WORK/r.vyr" "$EMPTY")
  # Z: is the Unix root under wine, and Windows reads "/" as a separator.
  RARGS_WIN=$(restore_args "Z:$WORK/r.vyr" "$EMPTY")
  clear_target='rm -rf "$TARGET/Plugins" "$TARGET/Templates" "$TARGET/Styles" && mkdir "$TARGET/Plugins"'
  job b_linux "$WORK/l.vyr" : '"$VYR" backup '$VERSION' -o "$WORK/l.vyr" --compress'
  job b_wine "$WORK/w.vyr" : '(unset APPDATA LOCALAPPDATA DISPLAY; wine "$EXE" backup '$VERSION' -o "Z:$WORK/w.vyr" --compress)'
  job r_linux "$WORK/none" "$clear_target" '"$VYR" invoke execute_restore "$RARGS"'
  job r_wine "$WORK/none" "$clear_target" '(unset APPDATA LOCALAPPDATA DISPLAY; wine "$EXE" invoke execute_restore "$RARGS_WIN")'
  if [ -n "$BEFORE" ]; then
    job r_before "$WORK/none" "$clear_target" '(unset APPDATA LOCALAPPDATA DISPLAY; wine "$BEFORE" invoke execute_restore "$RARGS_WIN")'
  fi
  # Wine's own start-up with the smallest run of vyr.exe, to set apart from the work.
  job start_wine "$WORK/none" : '(unset APPDATA LOCALAPPDATA DISPLAY; wine "$EXE" --help)'
  run_jobs
  echo
  describe "$what"
  printf '| %-32s | %-24s | %-24s | %-14s |\n' job "Linux vyr" "vyr.exe under wine" "wine / Linux"
  printf '| %-32s | %-24s | %-24s | %-14s |\n' --- --- --- ---
  printf '| %-32s | %-24s | %-24s | %-14s |\n' "backup, Deflate" "$(wc_ b_linux)" "$(wc_ b_wine)" \
    "$(calc "${WALL[b_wine]} / ${WALL[b_linux]}")x"
  printf '| %-32s | %-24s | %-24s | %-14s |\n' "restore into an empty version" "$(wc_ r_linux)" "$(wc_ r_wine)" \
    "$(calc "${WALL[r_wine]} / ${WALL[r_linux]}")x"
  if [ -n "$BEFORE" ]; then
    printf '| %-32s | %-24s | %-24s | %-14s |\n' "the same, VEDO_WINE_BEFORE" "" "$(wc_ r_before)" \
      "$(calc "${WALL[r_before]} / ${WALL[r_linux]}")x"
    printf '| %-32s | %-24s | %-24s | %-14s |\n' "restore: vyr.exe / before" "" \
      "$(calc "${WALL[r_wine]} / ${WALL[r_before]}")x wall" "$(calc "${CPU[r_wine]} / ${CPU[r_before]}")x CPU"
  fi
  printf '| %-32s | %-24s | %-24s | %-14s |\n' "wine start-up (vyr.exe --help)" "" "$(wc_ start_wine)" ""
  rm -f "$WIN_ROAMING/SketchUp" "$WIN_LOCAL/SketchUp"
  rm -rf "$WORK"/*.vyr "$APPDATA/SketchUp/SketchUp $EMPTY" "$LOCALAPPDATA/SketchUp/SketchUp $EMPTY"
done

load_summary
