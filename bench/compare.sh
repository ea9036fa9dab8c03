#!/usr/bin/env bash
# Builds of vyr against each other on the same files, run interleaved (one run
# of each job of each build, then the next round): the backup (stored and
# Deflate), the restore into an empty version, and the restore over an
# existing one (to its answer and to the process's end). For deciding whether
# a change pays its way: the first build is the reference and every other
# build's figures are given as ratios against it. Prints figures only.
#
#   bench/compare.sh [--quick] NAME=PATH_TO_VYR NAME=PATH_TO_VYR ...
#     --quick   smaller profiles (as bench/all.sh --quick), 3 rounds
#     RUNS=N    rounds (default 5, quick 3)
#     TABLES="scale tiny large"   which profiles
#     VEDO_BENCH_CACHE=DIR        where generated profiles are kept (as bench/all.sh)
#
# A build of another commit: `git worktree add /tmp/old <commit>` and build its
# vyr there (scripts/build.sh), or build a one-line variant the same way.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
QUICK=0
NAMES=()
declare -A BIN
for arg in "$@"; do
  case $arg in
    --quick) QUICK=1 ;;
    -h | --help) sed -n '2,16p' "$0"; exit 0 ;;
    *=*)
      name=${arg%%=*} path=${arg#*=}
      [[ $name =~ ^[A-Za-z0-9_]+$ ]] || { echo "a build's name is letters, digits and _: $name" >&2; exit 2; }
      [ -x "$path" ] || { echo "not a program: $path" >&2; exit 2; }
      NAMES+=("$name")
      BIN[$name]=$(cd "$(dirname "$path")" && pwd)/$(basename "$path")
      ;;
    *) echo "usage: bench/compare.sh [--quick] NAME=VYR NAME=VYR ..." >&2; exit 2 ;;
  esac
done
[ ${#NAMES[@]} -ge 2 ] || { echo "usage: bench/compare.sh [--quick] NAME=VYR NAME=VYR ..." >&2; exit 2; }
RUNS="${RUNS:-$([ $QUICK = 1 ] && echo 3 || echo 5)}"
TABLES="${TABLES:-scale tiny large}"
CACHE="${VEDO_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vedo-bench}"
VERSION=2024 OTHER=2023 EMPTY=2025
if [ $QUICK = 1 ]; then
  SCALE=0.1 TINY=10000 LARGE_FILES=4 LARGE_MIB=50
else
  SCALE=1 TINY=100000 LARGE_FILES=4 LARGE_MIB=500
fi
for tool in python3 /usr/bin/time unzip du; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/install-deps.sh)" >&2; exit 1; }
done

WORK="$(mktemp -d "${TMPDIR:-/tmp}/vedo-compare.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$CACHE"
VYR=${BIN[${NAMES[0]}]}
# shellcheck source=bench/lib.sh
source "$ROOT/bench/lib.sh"

# What each build does with the profile in use; `over` is left out for the
# large profile (it would double a long table for no other question).
compare_jobs() {
  local over=$1 name v
  export TARGET="$APPDATA/SketchUp/SketchUp $EMPTY/SketchUp"
  export RARGS_EMPTY RARGS_OVER ROOT
  RARGS_EMPTY=$(restore_args "$WORK/r.vyr" "$EMPTY")
  RARGS_OVER=$(restore_args "$WORK/r.vyr" "$OTHER")
  installed_empty_version
  if [ "$over" = 1 ]; then
    installed_other_version
    "$VYR" invoke execute_restore "$RARGS_OVER" >/dev/null
  fi
  for name in "${NAMES[@]}"; do
    v=${BIN[$name]}
    job "bs_$name" "$WORK/s-$name.vyr" : "\"$v\" backup $VERSION -o \"\$WORK/s-$name.vyr\""
    job "bc_$name" "$WORK/c-$name.vyr" : "\"$v\" backup $VERSION -o \"\$WORK/c-$name.vyr\" --compress"
    job "re_$name" "$WORK/none" 'rm -rf "$TARGET/Plugins" "$TARGET/Templates" "$TARGET/Styles" && mkdir "$TARGET/Plugins"' \
      "\"$v\" invoke execute_restore \"\$RARGS_EMPTY\""
    if [ "$over" = 1 ]; then
      job "ro_$name" "$WORK/none" : \
        "python3 \"\$ROOT/bench/answer_time.py\" \"\$WORK/answer.txt\" \"$v\" invoke execute_restore \"\$RARGS_OVER\""
    fi
  done
}

compare_rows() {
  local over=$1 kind label name
  printf '| %-38s | %-6s | %-30s | %-24s |\n' job build "wall / CPU, peak RSS" "against ${NAMES[0]}: wall / CPU"
  printf '| %-38s | %-6s | %-30s | %-24s |\n' --- --- --- ---
  for kind in bs bc re ro; do
    case $kind in
      bs) label="backup, stored" ;;
      bc) label="backup, Deflate" ;;
      re) label="restore into an empty version" ;;
      ro) [ "$over" = 1 ] || continue; label="restore over: until the process ends" ;;
    esac
    for name in "${NAMES[@]}"; do
      local k="${kind}_$name" r0="${kind}_${NAMES[0]}"
      printf '| %-38s | %-6s | %-30s | %-24s |\n' "$label" "$name" \
        "$(printf '%.2f s / %.2f s, %s MiB' "${WALL[$k]}" "${CPU[$k]}" "${RSS[$k]}")" \
        "$(calc "${WALL[$k]} / ${WALL[$r0]}")x / $(calc "${CPU[$k]} / ${CPU[$r0]}")x"
      label=""
    done
    if [ "$kind" = ro ]; then
      label="restore over: answer"
      for name in "${NAMES[@]}"; do
        printf '| %-38s | %-6s | %-30s | %-24s |\n' "$label" "$name" \
          "$(printf '%.2f s' "${ANSWER[ro_$name]}")" \
          "$(calc "${ANSWER[ro_$name]} / ${ANSWER[ro_${NAMES[0]}]}")x"
        label=""
      done
    fi
  done
}

echo "bench/compare.sh: $(nproc) cores, $(date -u '+%Y-%m-%d %H:%M UTC'), $([ $QUICK = 1 ] && echo "quick sizes" || echo "full sizes"), builds: $(for n in "${NAMES[@]}"; do printf '%s=%s ' "$n" "${BIN[$n]}"; done)"
for table in $TABLES; do
  case $table in
    scale) use_profile "$(profile scale --scale "$SCALE" --versions "$VERSION,$OTHER")"; over=1; what="scale $SCALE" ;;
    tiny) use_profile "$(profile tiny --shape tiny --files "$TINY")"; over=1; what="tiny ($TINY files of 1-4 KB)" ;;
    large) use_profile "$(profile large --shape large --files "$LARGE_FILES" --file-mib "$LARGE_MIB")"; over=0
      what="large ($LARGE_FILES files of $LARGE_MIB MiB, random)" ;;
    *) echo "unknown table: $table" >&2; exit 2 ;;
  esac
  "$VYR" backup "$VERSION" -o "$WORK/r.vyr" --compress >/dev/null
  compare_jobs "$over"
  run_jobs
  echo
  describe "$what"
  compare_rows "$over"
  rm -rf "$WORK"/*.vyr "$APPDATA/SketchUp/SketchUp $EMPTY" "$LOCALAPPDATA/SketchUp/SketchUp $EMPTY"
done

load_summary
