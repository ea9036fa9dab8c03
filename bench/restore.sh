#!/usr/bin/env bash
# Median wall time of execute_restore (through `vyr invoke`) against `unzip -q`
# of the same archive, for the Plugins, Templates and Styles of a scale-1
# backup of the generated profile, stored and Deflate. Prints figures only.
#
#   bench/restore.sh [BUILD_DIR]      (default: build; RUNS=5 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
vyr="$build/bin/vyr"
runs=${RUNS:-5}
[ -x "$vyr" ] || { echo "missing $vyr (build first)" >&2; exit 1; }
command -v unzip >/dev/null || { echo "unzip not installed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vedo-restore-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 bench/gen_profile.py "$work/profile" --scale 1 --seed 1 --versions 2024,2023 >/dev/null
export APPDATA="$work/profile/Roaming" LOCALAPPDATA="$work/profile/Local"
# A version with its data folders but without Plugins, Templates and Styles,
# so that the restore writes exactly what unzip writes.
fresh="$APPDATA/SketchUp/SketchUp 2025/SketchUp"
mkdir -p "$fresh" "$LOCALAPPDATA/SketchUp/SketchUp 2025/SketchUp"

now() { echo "${EPOCHREALTIME/,/.}"; }
elapsed() { python3 -c "print(f'{$2 - $1:.3f}')"; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

restore_args() {
  printf '{"filePath":"%s","suVersion":"%s","restorePlugins":true,"restoreShortcuts":true,"restoreEnv":true}' "$1" "$2"
}

time_restore() {  # archive version -> seconds
  sync
  local t0 t1
  t0=$(now)
  "$vyr" invoke execute_restore "$(restore_args "$1" "$2")" >"$work/out.txt" ||
    { cat "$work/out.txt" >&2; exit 1; }
  t1=$(now)
  elapsed "$t0" "$t1"
}

time_unzip() {  # archive -> seconds
  rm -rf "$work/unzipped"
  sync
  local t0 t1
  t0=$(now)
  unzip -q "$1" -d "$work/unzipped"
  t1=$(now)
  elapsed "$t0" "$t1"
}

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
for compress in false true; do
  archive="$work/backup-$compress.vyr"
  "$vyr" invoke create_backup "{\"suVersion\":\"2024\",\"backupPlugins\":true,\"backupShortcuts\":true,\"backupEnv\":true,\"desc\":\"bench\",\"outputPath\":\"$archive\",\"creatorVersion\":\"0.5.2\",\"useCompression\":$compress,\"pluginsCount\":0,\"shortcutsCount\":0,\"envCount\":0}" >/dev/null
  entries=$(unzip -Z1 "$archive" | wc -l)
  size=$(du -m "$archive" | cut -f1)
  restore_times=() unzip_times=()
  for ((i = 0; i < runs; i++)); do
    rm -rf "$fresh/Plugins" "$fresh/Templates" "$fresh/Styles"
    restore_times+=("$(time_restore "$archive" 2025)")
    unzip_times+=("$(time_unzip "$archive")")
  done
  # Over an existing environment the old folders are deleted as well.
  over_times=()
  for ((i = 0; i < (runs + 1) / 2; i++)); do
    over_times+=("$(time_restore "$archive" 2023)")
  done
  r=$(median "${restore_times[@]}")
  u=$(median "${unzip_times[@]}")
  o=$(median "${over_times[@]}")
  label=$([ "$compress" = true ] && echo "Deflate" || echo "stored")
  echo
  echo "archive ($label): $entries entries, ${size} MiB"
  printf '  execute_restore, empty target      median %7.3f s   runs: %s\n' "$r" "${restore_times[*]}"
  printf '  unzip -q, fresh folder             median %7.3f s   runs: %s\n' "$u" "${unzip_times[*]}"
  printf '  ratio unzip / execute_restore      %7.2fx\n' "$(python3 -c "print($u / $r)")"
  printf '  execute_restore over existing env  median %7.3f s   runs: %s  (includes deleting the old folders)\n' "$o" "${over_times[*]}"
done
