#!/usr/bin/env bash
# Listing a backup library of 500 archives, as the restore panel does: the
# first time (no listing cache: every archive's central directory and
# description are read) and then from the cache. The archives are written
# once and kept; the system's file cache is warm in both rows (dropping it
# needs root). Prints figures only; asserts nothing.
#
#   bench/library.sh [BUILD_DIR]     (default: build; RUNS=5 COUNT=500 ENTRIES=300 to change)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-${VEDO_BUILD_DIR:-$ROOT/build}}"
case $BUILD in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
RUNS="${RUNS:-5}"
COUNT="${COUNT:-500}"
ENTRIES="${ENTRIES:-300}"
CACHE="${VEDO_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vedo-bench}"

for tool in python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DVEDO_BUILD_WINDOW=OFF -DVEDO_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" --target vedo_library_list -j2 >/dev/null
LIST="$BUILD/bench/vedo_library_list"
[ -x "$LIST" ] || LIST="$(find "$BUILD" -name vedo_library_list -type f -perm -u+x | head -1)"

# COUNT archives of two computers and two versions, each with a manifest and
# ENTRIES small files, named as the tool names them; one in fifty damaged and
# one in fifty cut in half, as a sync in progress leaves them.
LIB="$CACHE/library-$COUNT-$ENTRIES"
if [ ! -f "$LIB/.complete" ]; then
  rm -rf "$LIB"
  mkdir -p "$LIB"
  echo "writing $COUNT archives in $LIB ..." >&2
  python3 - "$LIB" "$COUNT" "$ENTRIES" <<'PY'
import json, os, sys, zipfile, datetime
folder, count, entries = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
start = datetime.datetime(2025, 1, 1, 12, 30)
for i in range(count):
    when = start + datetime.timedelta(hours=12 * i)
    computer = "OFFICE-PC" if i % 2 == 0 else "HOME-PC"
    version = "2024" if i % 3 else "2023"
    name = f"SketchUp {version}_{computer}_{when:%Y%m%d-%H%M}.vyr"
    path = os.path.join(folder, name)
    manifest = {"created_at": when.isoformat() + "+08:00", "creator": "Tidewell Sync",
                "creator_version": "0.5.2", "description": "自动备份",
                "payload": {"env_count": 12, "has_env": True, "has_plugins": True,
                            "has_shortcuts": True, "plugins_count": 40, "shortcuts_count": 25},
                "su_version": version, "version": "1.0"}
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=2) as z:
        z.writestr("manifest.json", json.dumps(manifest, ensure_ascii=False, indent=2))
        for e in range(entries):
            z.writestr(f"Plugins/ext_{e // 20}/file_{e}.rb", f"# {i} {e}\n" * 20)
    if i % 50 == 7:
        with open(path, "r+b") as f:
            f.truncate(os.path.getsize(path) // 2)
    elif i % 50 == 13:
        with open(path, "r+b") as f:
            f.seek(-22, 2); f.write(b"\0" * 22)
    ts = when.timestamp()
    os.utime(path, (ts, ts))
PY
  touch "$LIB/.complete"
fi

WORK="$(mktemp -d "${TMPDIR:-/tmp}/vedo-library.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
CACHE_FILE="$WORK/library-cache.json"

# One run: "wall_seconds cpu_seconds max_rss_kb" of the listing. CPU seconds
# (user + system) stand beside wall seconds: a shared machine disturbs them less.
run() {
  /usr/bin/time -f "%e %U %S %M" -o "$WORK/time" "$LIST" "$LIB" "$CACHE_FILE" >"$WORK/out"
  awk '{printf "%s %.2f %s\n", $1, $2 + $3, $4}' "$WORK/time"
}
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

first=() cached=() cpu_first=() cpu_cached=() rss_first=() rss_cached=()
for _ in $(seq "$RUNS"); do
  rm -f "$CACHE_FILE"
  read -r t c m < <(run); first+=("$t"); cpu_first+=("$c"); rss_first+=("$m")
  read -r t c m < <(run); cached+=("$t"); cpu_cached+=("$c"); rss_cached+=("$m")
done
echo "library: $(cat "$WORK/out") in $LIB"
echo "cache file: $(stat -c %s "$CACHE_FILE") bytes"
row() {
  local label=$1 wall=$2 cpu=$3 rss=$4
  printf '%-20s %8s %8s %12s\n' "$label" "$(tr ' ' '\n' <<<"$wall" | median)" \
    "$(tr ' ' '\n' <<<"$cpu" | median)" "$(tr ' ' '\n' <<<"$rss" | median)"
}
printf '%-20s %8s %8s %12s   (median of %s runs, /usr/bin/time; goal: cached under 0.2 s)\n' \
  "listing $COUNT" "wall s" "CPU s" "max RSS KB" "$RUNS"
row "first (no cache)" "${first[*]}" "${cpu_first[*]}" "${rss_first[*]}"
row "cached" "${cached[*]}" "${cpu_cached[*]}" "${rss_cached[*]}"
