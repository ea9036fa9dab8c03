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
# A version as SketchUp leaves it once started (an empty Plugins folder and
# its preference files), without Templates and Styles, so that the restore
# writes exactly what unzip writes.
fresh="$APPDATA/SketchUp/SketchUp 2025/SketchUp"
mkdir -p "$fresh/Plugins" "$LOCALAPPDATA/SketchUp/SketchUp 2025/SketchUp"
echo '{}' >"$fresh/SharedPreferences.json"
echo '{}' >"$LOCALAPPDATA/SketchUp/SketchUp 2025/SketchUp/PrivatePreferences.json"

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

restore_args() {
  printf '{"filePath":"%s","suVersion":"%s","restorePlugins":true,"restoreShortcuts":true,"restoreEnv":true}' "$1" "$2"
}

# Runs a command after flushing dirty pages; prints "wall cpu" in seconds
# (cpu = user + system, which the machine's other load disturbs less).
timed() {
  sync
  /usr/bin/time -f '%e %U %S' -o "$work/time.txt" "$@" >"$work/out.txt" ||
    { cat "$work/out.txt" >&2; exit 1; }
  awk '{printf "%.3f %.3f\n", $1, $2 + $3}' "$work/time.txt"
}

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
# The archives say they were made by this very build.
creator=$("$vyr" invoke get_app_version '{}' | tr -d '"')
for compress in false true; do
  archive="$work/backup-$compress.vyr"
  "$vyr" invoke create_backup "{\"suVersion\":\"2024\",\"backupPlugins\":true,\"backupShortcuts\":true,\"backupEnv\":true,\"desc\":\"bench\",\"outputPath\":\"$archive\",\"creatorVersion\":\"$creator\",\"useCompression\":$compress,\"pluginsCount\":0,\"shortcutsCount\":0,\"envCount\":0}" >/dev/null
  entries=$(unzip -Z1 "$archive" | wc -l)
  size=$(du -m "$archive" | cut -f1)
  rw=() rc=() uw=() uc=() ow=()
  for ((i = 0; i < runs; i++)); do
    rm -rf "$fresh/Plugins" "$fresh/Templates" "$fresh/Styles" "$work/unzipped"
    mkdir "$fresh/Plugins"
    read -r w c < <(timed "$vyr" invoke execute_restore "$(restore_args "$archive" 2025)")
    rw+=("$w") rc+=("$c")
    read -r w c < <(timed unzip -q "$archive" -d "$work/unzipped")
    uw+=("$w") uc+=("$c")
  done
  # Over an existing environment the old folders are deleted as well.
  for ((i = 0; i < (runs + 1) / 2; i++)); do
    read -r w c < <(timed "$vyr" invoke execute_restore "$(restore_args "$archive" 2023)")
    ow+=("$w")
  done
  r=$(median "${rw[@]}") u=$(median "${uw[@]}")
  label=$([ "$compress" = true ] && echo "Deflate" || echo "stored")
  echo
  echo "archive ($label): $entries entries, ${size} MiB"
  printf '  execute_restore, empty target   median wall %7.3f s  cpu %6.3f s   walls: %s\n' \
    "$r" "$(median "${rc[@]}")" "${rw[*]}"
  printf '  unzip -q, fresh folder          median wall %7.3f s  cpu %6.3f s   walls: %s\n' \
    "$u" "$(median "${uc[@]}")" "${uw[*]}"
  printf '  ratio unzip / execute_restore   %.2fx (median wall)\n' "$(awk "BEGIN {print $u / $r}")"
  printf '  execute_restore over the existing environment of another version (old folders deleted too):\n'
  printf '                                  median wall %7.3f s   walls: %s\n' "$(median "${ow[@]}")" "${ow[*]}"
done
