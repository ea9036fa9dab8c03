#!/bin/sh
# Times the inventory walk (`vyr invoke calculate_env_size`, every switch on)
# against `du -sb` over the same three folders of a generated scale-1 profile.
# Prints figures only; asserts nothing.
#
#   bench/inventory.sh [BUILD_DIR]     (default: build; RUNS=9 SCALE=1.0 to change)
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-${BUILD_DIR:-$ROOT/build}}
case $BUILD in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
RUNS=${RUNS:-9}
SCALE=${SCALE:-1.0}
VERSION=2024

VYR=$BUILD/bin/vyr
# Configure when there is no build yet; ninja then rebuilds vyr only if it is stale.
if [ ! -f "$BUILD/build.ninja" ] && [ ! -f "$BUILD/Makefile" ]; then
  echo "configuring $BUILD ..." >&2
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DVEDO_BUILD_WINDOW=OFF >/dev/null
fi
cmake --build "$BUILD" --target vyr -j2 >/dev/null

PROFILE=$BUILD/bench-profile-$SCALE
if [ ! -f "$PROFILE/.complete" ]; then
  rm -rf "$PROFILE"
  python3 "$ROOT/bench/gen_profile.py" "$PROFILE" --scale "$SCALE" --seed 1 --versions "$VERSION" >&2
  touch "$PROFILE/.complete"
fi
DATA="$PROFILE/Roaming/SketchUp/SketchUp $VERSION/SketchUp"

export APPDATA="$PROFILE/Roaming" LOCALAPPDATA="$PROFILE/Local"
ARGS='{"suVersion":"'$VERSION'","backupPlugins":true,"backupShortcuts":true,"backupEnv":true}'

now_ns() { date +%s%N; }

# Median in milliseconds of RUNS runs of the given command (output dropped).
median_ms() {
  "$@" >/dev/null  # warm the cache
  i=0
  while [ $i -lt "$RUNS" ]; do
    t0=$(now_ns)
    "$@" >/dev/null
    t1=$(now_ns)
    echo $(( (t1 - t0) / 1000 ))
    i=$((i + 1))
  done | sort -n | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f\n", m / 1000 }'
}

# CPU time per run (user + system) over RUNS runs in a row; steadier than the
# wall clock on a busy machine. Empty when GNU time isn't installed.
cpu_ms() {
  [ -x /usr/bin/time ] || return 0
  /usr/bin/time -f "%U %S" -o "$PROFILE/.cpu" sh -c '
    n=$1; shift; i=0
    while [ $i -lt "$n" ]; do "$@" >/dev/null; i=$((i + 1)); done' sh "$RUNS" "$@"
  awk -v n="$RUNS" '{ printf "%.2f\n", ($1 + $2) * 1000 / n }' "$PROFILE/.cpu"
}

files=$(find "$DATA/Plugins" "$DATA/Templates" "$DATA/Styles" -type f | wc -l)
bytes=$(du -sb "$DATA/Plugins" "$DATA/Templates" "$DATA/Styles" | awk '{ s += $1 } END { print s }')
result=$("$VYR" invoke calculate_env_size "$ARGS")

vyr_ms=$(median_ms "$VYR" invoke calculate_env_size "$ARGS")
du_ms=$(median_ms du -sb "$DATA/Plugins" "$DATA/Templates" "$DATA/Styles")

vyr_cpu=$(cpu_ms "$VYR" invoke calculate_env_size "$ARGS")
du_cpu=$(cpu_ms du -sb "$DATA/Plugins" "$DATA/Templates" "$DATA/Styles")

echo "profile:            $DATA"
echo "files:              $files regular files, $bytes bytes (du -sb)"
echo "calculate_env_size: $result"
echo "runs:               $RUNS (median, warm cache)"
echo "vyr invoke:         $vyr_ms ms"
echo "du -sb:             $du_ms ms"
awk -v a="$vyr_ms" -v b="$du_ms" 'BEGIN { printf "ratio vyr/du:       %.2f (goal: at most 1.5)\n", (b > 0 ? a / b : 0) }'
if [ -n "$vyr_cpu" ]; then
  echo "cpu per run:        vyr $vyr_cpu ms, du $du_cpu ms"
  awk -v a="$vyr_cpu" -v b="$du_cpu" 'BEGIN { printf "cpu ratio vyr/du:   %.2f\n", (b > 0 ? a / b : 0) }'
fi
