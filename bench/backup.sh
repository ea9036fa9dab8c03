#!/usr/bin/env bash
# Backup speed, size and memory at scale 1: `vyr backup` with and without
# compression against zip -r -2, zip -r -0 and tar cf of the same folders.
# Prints figures only; asserts nothing.
#
#   bench/backup.sh            (build folder: $VEDO_BUILD_DIR, default build/)
#   RUNS=5 bench/backup.sh
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${VEDO_BUILD_DIR:-$ROOT/build}"
RUNS="${RUNS:-3}"
VERSION=2024

for tool in zip tar python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/install-deps.sh)" >&2; exit 1; }
done

if [ ! -x "$BUILD/bin/vyr" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DVEDO_BUILD_WINDOW=OFF >/dev/null
fi
cmake --build "$BUILD" --target vyr -j2 >/dev/null
VYR="$BUILD/bin/vyr"

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
python3 "$ROOT/bench/gen_profile.py" "$WORK/profile" --scale 1 --seed 1 --versions "$VERSION" >/dev/null
export APPDATA="$WORK/profile/Roaming" LOCALAPPDATA="$WORK/profile/Local"
DATA="$APPDATA/SketchUp/SketchUp $VERSION/SketchUp"
FOLDERS=(Plugins Templates Styles)

tree_bytes=$(du -sb --apparent-size "${FOLDERS[@]/#/$DATA/}" | awk '{s+=$1} END {print s}')
tree_files=$(find "${FOLDERS[@]/#/$DATA/}" -type f | wc -l)
largest=$(find "${FOLDERS[@]/#/$DATA/}" -type f -printf '%s\n' | sort -n | tail -1)
# Warm the page cache so that every tool reads from memory alike.
find "${FOLDERS[@]/#/$DATA/}" -type f -print0 | xargs -0 cat >/dev/null

# calc EXPRESSION [FORMAT]: floating-point arithmetic without bc.
calc() { awk "BEGIN { printf \"${2:-%.3f}\", $1 }"; }

# run NAME OUTPUT COMMAND...: RUNS timed runs; records median seconds, size, peak RSS.
declare -A SECS CPU SIZE RSS
run() {
  local name=$1 output=$2
  shift 2
  local times=() cpus=() peak=0
  for _ in $(seq "$RUNS"); do
    rm -f "$output"
    local start end
    start=$(date +%s%N)
    /usr/bin/time -v -o "$WORK/time.txt" "$@" >/dev/null 2>"$WORK/stderr.txt" || {
      echo "$name failed:" >&2; cat "$WORK/stderr.txt" >&2; exit 1; }
    end=$(date +%s%N)
    times+=("$(calc "($end - $start) / 1e9")")
    cpus+=("$(awk -F: '/User time|System time/ {s += $2} END {printf "%.3f", s}' "$WORK/time.txt")")
    local kb
    kb=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$WORK/time.txt")
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  SECS[$name]=$(printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  CPU[$name]=$(printf '%s\n' "${cpus[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  SIZE[$name]=$(stat -c %s "$output")
  RSS[$name]=$peak
}

LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)
run "vyr backup --compress" "$WORK/c.vyr" "$VYR" backup "$VERSION" -o "$WORK/c.vyr" --compress
run "vyr backup" "$WORK/s.vyr" "$VYR" backup "$VERSION" -o "$WORK/s.vyr"
run "zip -r -2" "$WORK/z2.zip" bash -c 'cd "$0" && zip -q -r -2 "$1" Plugins Templates Styles' \
  "$DATA" "$WORK/z2.zip"
run "zip -r -0" "$WORK/z0.zip" bash -c 'cd "$0" && zip -q -r -0 "$1" Plugins Templates Styles' \
  "$DATA" "$WORK/z0.zip"
run "tar cf" "$WORK/t.tar" bash -c 'cd "$0" && tar cf "$1" Plugins Templates Styles' \
  "$DATA" "$WORK/t.tar"

mib() { calc "$1 / 1048576" %.1f; }
ratio() { calc "$1 / $2" %.2f; }

echo "load average before: $LOAD_BEFORE"
echo "tree: $tree_files files, $(mib "$tree_bytes") MiB, largest file $(mib "$largest") MiB; $(nproc) CPUs; median of $RUNS runs"
printf '%-24s %10s %12s %12s %14s\n' "tool" "seconds" "CPU seconds" "size MiB" "peak RSS MiB"
for name in "vyr backup --compress" "zip -r -2" "vyr backup" "zip -r -0" "tar cf"; do
  printf '%-24s %10.2f %12.2f %12s %14s\n' "$name" "${SECS[$name]}" "${CPU[$name]}" \
    "$(mib "${SIZE[$name]}")" \
    "$(calc "${RSS[$name]} / 1024" %.1f)"
done
echo
echo "zip -r -2 time / vyr --compress time:   $(ratio "${SECS[zip -r -2]}" "${SECS[vyr backup --compress]}")x"
echo "zip -r -2 CPU / vyr --compress CPU:     $(ratio "${CPU[zip -r -2]}" "${CPU[vyr backup --compress]}")x"
echo "vyr --compress size / zip -r -2 size:   $(ratio "${SIZE[vyr backup --compress]}" "${SIZE[zip -r -2]}")"
echo "vyr stored time / tar cf time:          $(ratio "${SECS[vyr backup]}" "${SECS[tar cf]}")"
echo "vyr stored size / tar cf size:          $(ratio "${SIZE[vyr backup]}" "${SIZE[tar cf]}")"
budget_kb=$(( (2 * largest + 256 * 1048576) / 1024 ))
echo "peak RSS vyr --compress / stored:        $(calc "${RSS[vyr backup --compress]} / 1024" %.1f) / $(calc "${RSS[vyr backup]} / 1024" %.1f) MiB (2 x largest file + 256 MiB = $(calc "$budget_kb / 1024" %.1f) MiB)"
