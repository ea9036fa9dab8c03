#!/usr/bin/env bash
# Every speed, size and memory figure of the backup and the restore, each
# beside its goal, on three generated profiles: a heavy user's mix ("scale"),
# 100,000 files of 1-4 KB ("tiny") and 4 random files of 500 MiB ("large").
# The jobs of one table run interleaved (one run of each job, then the next
# round), so that a change in the machine's load touches them alike; figures
# are medians. CPU seconds (user + system) stand beside wall seconds because a
# shared machine disturbs them less. Prints figures only; asserts nothing.
#
#   bench/all.sh [--quick] [--sweep] [BUILD_DIR]
#     --quick   smaller profiles (scale 0.1, 10,000 tiny files, 4 x 50 MiB), 3 rounds
#     --sweep   also the cost per file and per MiB of the backup at several sizes
#     RUNS=N    rounds per table (default 5, quick 3)
#     TABLES="scale catalogue tiny large library"   which tables to print
#     RESTORE=0                   leave out the restore rows
#     VEDO_BENCH_CACHE=DIR        where generated profiles are kept between runs
#                                 (default ~/.cache/vedo-bench; never inside the repository)
#
# The "library" table lists a backup library of 500 archives as the restore
# panel does, the first time and then from the listing's cache
# (bench/library.sh, whose program also needs VEDO_BUILD_BENCH=ON).
#
# The "catalogue" table times the extension catalogue of the scale profile's
# Plugins folder and of its Deflate backup (one process each, start to answer,
# with peak memory), beside listing the same archive's names and sizing the
# same folder. Its program is built with VEDO_BUILD_BENCH=ON, which this script
# turns on in BUILD_DIR when the program is missing there.
#
# Where vyr flushes what it wrote (the backup its archive, the restore its
# files before the swap), each peer's command ends with `sync`, so that both
# pay for the disk.
#
# Peers archive exactly the files the backup takes: their file list is the
# entry list of a backup made first, so the built-in extensions that the
# backup leaves out are left out of theirs too.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
QUICK=0 SWEEP=0 BUILD=""
for arg in "$@"; do
  case $arg in
    --quick) QUICK=1 ;;
    --sweep) SWEEP=1 ;;
    -h | --help) sed -n '2,20p' "$0"; exit 0 ;;
    *) BUILD=$arg ;;
  esac
done
BUILD="${BUILD:-${VEDO_BUILD_DIR:-$ROOT/build}}"
case $BUILD in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
RUNS="${RUNS:-$([ $QUICK = 1 ] && echo 3 || echo 5)}"
TABLES="${TABLES:-scale catalogue tiny large library}"
RESTORE="${RESTORE:-1}"
CACHE="${VEDO_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vedo-bench}"
VERSION=2024 OTHER=2023 EMPTY=2025

if [ $QUICK = 1 ]; then
  SCALE=0.1 SCALE_BIG=0.4 TINY=10000 LARGE_FILES=4 LARGE_MIB=50
else
  SCALE=1 SCALE_BIG=4 TINY=100000 LARGE_FILES=4 LARGE_MIB=500
fi

for tool in zip unzip tar pigz bsdtar python3 /usr/bin/time du; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/install-deps.sh)" >&2; exit 1; }
done
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DVEDO_BUILD_WINDOW=OFF >/dev/null
fi
cmake --build "$BUILD" --target vyr -j2 >/dev/null
VYR="$BUILD/bin/vyr"
CATALOGUE="$BUILD/bin/vedo_extension_catalogue"
case " $TABLES " in
  *" catalogue "*)
    if ! cmake --build "$BUILD" --target vedo_extension_catalogue -j2 >/dev/null 2>&1; then
      cmake -S "$ROOT" -B "$BUILD" -DVEDO_BUILD_BENCH=ON >/dev/null
      cmake --build "$BUILD" --target vedo_extension_catalogue -j2 >/dev/null
    fi
    ;;
esac

WORK="$(mktemp -d "${TMPDIR:-/tmp}/vedo-bench.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$CACHE"

# shellcheck source=bench/lib.sh
source "$ROOT/bench/lib.sh"

# The backup jobs of one profile; peers read exactly $LIST.
backup_jobs() {
  job vyr_c "$WORK/c.vyr" : '"$VYR" backup '$VERSION' -o "$WORK/c.vyr" --compress'
  job vyr_s "$WORK/s.vyr" : '"$VYR" backup '$VERSION' -o "$WORK/s.vyr"'
  job tar "$WORK/t.tar" : 'cd "$DATA" && tar cf "$WORK/t.tar" --no-recursion -T "$LIST" && sync'
  job pigz "$WORK/t.tgz" : 'cd "$DATA" && tar cf - --no-recursion -T "$LIST" | pigz -2 >"$WORK/t.tgz" && sync'
  job zip2 "$WORK/z2.zip" : 'cd "$DATA" && zip -q -2 "$WORK/z2.zip" -@ <"$LIST" && sync'
}
backup_rows() {
  local zip_cpu_goal=$1 label=$2
  row "backup, Deflate: wall / CPU ($label)" "$(wc_ vyr_c)" "zip -2 $(wc_ zip2)" \
    "$(calc "${CPU[zip2]} / ${CPU[vyr_c]}")x zip by CPU" \
    "CPU <= 1/$zip_cpu_goal zip: $(verdict "${CPU[vyr_c]} * $zip_cpu_goal" '<=' "${CPU[zip2]}")"
  row "" "" "" "$(calc "${WALL[zip2]} / ${WALL[vyr_c]}")x zip by wall" \
    "wall >= 6x zip: $(verdict "${WALL[vyr_c]} * 6" '<=' "${WALL[zip2]}")"
  row "" "" "tar|pigz -2 $(wc_ pigz)" "$(calc "${WALL[pigz]} / ${WALL[vyr_c]}")x pigz by wall" \
    "wall >= 1.5x pigz: $(verdict "${WALL[vyr_c]} * 1.5" '<=' "${WALL[pigz]}")"
  row "backup, Deflate: size" "$(mib "${SIZE[vyr_c]}") MiB" "zip -2 $(mib "${SIZE[zip2]}") MiB, pigz $(mib "${SIZE[pigz]}") MiB" \
    "$(calc "${SIZE[vyr_c]} / ${SIZE[zip2]}" %.4f) of zip" \
    "<= 1.01 of zip: $(verdict "${SIZE[vyr_c]}" '<=' "${SIZE[zip2]} * 1.01")"
  row "backup, stored: wall / CPU" "$(wc_ vyr_s)" "tar cf $(wc_ tar)" \
    "$(calc "${WALL[vyr_s]} / ${WALL[tar]}")x / $(calc "${CPU[vyr_s]} / ${CPU[tar]}")x tar" \
    "<= 1.1x tar: $(verdict "${WALL[vyr_s]}" '<=' "${WALL[tar]} * 1.1") / $(verdict "${CPU[vyr_s]}" '<=' "${CPU[tar]} * 1.1")"
  local goal
  goal=$(mem_goal_mb)
  row "backup: peak RSS, Deflate / stored" "${RSS[vyr_c]} / ${RSS[vyr_s]} MiB" "zip -2 ${RSS[zip2]} MiB, tar ${RSS[tar]} MiB" "" \
    "<= 64 MiB + largest = $goal: $(verdict "${RSS[vyr_c]}" '<=' "$goal") / $(verdict "${RSS[vyr_s]}" '<=' "$goal")"
}


# The restore jobs for the archive $WORK/r.vyr: into a version without the
# three folders, over a version that has them, and the peers.
restore_jobs() {
  local target="$APPDATA/SketchUp/SketchUp $EMPTY/SketchUp" over="$APPDATA/SketchUp/SketchUp $OTHER/SketchUp"
  mkdir -p "$target" "$LOCALAPPDATA/SketchUp/SketchUp $EMPTY/SketchUp"
  installed_empty_version
  installed_other_version
  export TARGET="$target" OVER="$over" RARGS_EMPTY RARGS_OVER ROOT
  RARGS_EMPTY=$(restore_args "$WORK/r.vyr" "$EMPTY")
  RARGS_OVER=$(restore_args "$WORK/r.vyr" "$OTHER")
  # "Over" first gets the archive's folders, so that each run replaces a full set.
  "$VYR" invoke execute_restore "$RARGS_OVER" >/dev/null
  job r_empty "$WORK/none" 'rm -rf "$TARGET/Plugins" "$TARGET/Templates" "$TARGET/Styles" && mkdir "$TARGET/Plugins"' \
    '"$VYR" invoke execute_restore "$RARGS_EMPTY"'
  # Timed to the answer as well (the window answers before it deletes the
  # former folders) and to the end of the process (what a script waits for).
  job r_over "$WORK/none" : \
    'python3 "$ROOT/bench/answer_time.py" "$WORK/answer.txt" "$VYR" invoke execute_restore "$RARGS_OVER"'
  job unzip "$WORK/none" 'rm -rf "$WORK/u"' 'unzip -q "$WORK/r.vyr" -d "$WORK/u" && sync'
  job bsdtar "$WORK/none" 'rm -rf "$WORK/b"' 'mkdir "$WORK/b" && bsdtar -xf "$WORK/r.vyr" -C "$WORK/b" && sync'
  job rm_bsdtar "$WORK/none" 'rm -rf "$WORK/o"; mkdir "$WORK/o" && bsdtar -xf "$WORK/r.vyr" -C "$WORK/o"' \
    'rm -rf "$WORK/o" && mkdir "$WORK/o" && bsdtar -xf "$WORK/r.vyr" -C "$WORK/o" && sync'
}
restore_rows() {
  local label=$1
  row "restore into an empty version, $label" "$(wc_ r_empty), ${RSS[r_empty]} MiB" \
    "unzip -q + sync $(wc_ unzip)" \
    "$(calc "${WALL[unzip]} / ${WALL[r_empty]}")x / $(calc "${CPU[unzip]} / ${CPU[r_empty]}")x unzip" \
    ">= 3x unzip: $(verdict "${WALL[r_empty]} * 3" '<=' "${WALL[unzip]}")"
  row "" "" "bsdtar + sync $(wc_ bsdtar)" "$(calc "${WALL[bsdtar]} / ${WALL[r_empty]}")x bsdtar" \
    ">= 2x bsdtar: $(verdict "${WALL[r_empty]} * 2" '<=' "${WALL[bsdtar]}")"
  row "" "" "" "" "RSS <= 64 MiB: $(verdict "${RSS[r_empty]}" '<=' 64)"
  row "restore over an existing version" "answer $(printf '%.2f' "${ANSWER[r_over]}") s" "" \
    "$(calc "${ANSWER[r_over]} / ${WALL[r_empty]}")x into empty" \
    "<= 1.3x into empty: $(verdict "${ANSWER[r_over]}" '<=' "${WALL[r_empty]} * 1.3")"
  row "  ... until the process ends" "$(wc_ r_over)" "rm -rf + bsdtar + sync $(wc_ rm_bsdtar)" \
    "$(calc "${WALL[r_over]} / ${WALL[r_empty]}")x into empty" ""
}

echo "bench/all.sh: $(nproc) cores, $(date -u '+%Y-%m-%d %H:%M UTC'), $([ $QUICK = 1 ] && echo "quick sizes" || echo "full sizes"), vyr $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo '?')"

for table in $TABLES; do
  case $table in
  scale)
    use_profile "$(profile scale --scale "$SCALE" --versions "$VERSION,$OTHER")"
    backup_jobs
    job inv "$WORK/none" : '"$VYR" inventory '$VERSION
    job du "$WORK/none" : 'cd "$DATA" && du -sb Plugins Templates Styles'
    run_jobs
    header "$(describe "scale $SCALE")"
    backup_rows 4 "scale $SCALE"
    row "inventory" "$(wc_ inv)" "du -sb $(wc_ du)" "$(calc "${WALL[inv]} / ${WALL[du]}")x du" ""
    if [ "$RESTORE" = 1 ]; then
      cp "$WORK/c.vyr" "$WORK/r.vyr"
      restore_jobs
      run_jobs
      restore_rows Deflate
    fi
    # The Deflate backup at the larger scale: memory must not grow with it.
    use_profile "$(profile scale --scale "$SCALE_BIG" --versions "$VERSION")"
    job vyr_c "$WORK/c.vyr" : '"$VYR" backup '$VERSION' -o "$WORK/c.vyr" --compress'
    job pigz "$WORK/t.tgz" : 'cd "$DATA" && tar cf - --no-recursion -T "$LIST" | pigz -2 >"$WORK/t.tgz" && sync'
    job zip2 "$WORK/z2.zip" : 'cd "$DATA" && zip -q -2 "$WORK/z2.zip" -@ <"$LIST" && sync'
    run_jobs
    header "$(describe "scale $SCALE_BIG")"
    row "backup, Deflate (scale $SCALE_BIG)" "$(wc_ vyr_c), ${RSS[vyr_c]} MiB" "zip -2 $(wc_ zip2); pigz $(wc_ pigz)" \
      "$(calc "${WALL[zip2]} / ${WALL[vyr_c]}")x zip, $(calc "${WALL[pigz]} / ${WALL[vyr_c]}")x pigz" \
      "RSS <= $(mem_goal_mb) MiB: $(verdict "${RSS[vyr_c]}" '<=' "$(mem_goal_mb)")"
    rm -f "$WORK"/*.vyr "$WORK"/*.zip "$WORK"/*.tar "$WORK"/*.tgz
    ;;
  library)
    echo
    RUNS="$RUNS" bash "$ROOT/bench/library.sh" "$BUILD"
    ;;
  catalogue)
    # The same profile as the scale table's (generated once for both).
    use_profile "$(profile scale --scale "$SCALE" --versions "$VERSION,$OTHER")"
    "$VYR" backup "$VERSION" -o "$WORK/cat.vyr" --compress >/dev/null
    export CATALOGUE
    items_vyr=$("$CATALOGUE" "$WORK/cat.vyr")
    items_dir=$("$CATALOGUE" "$DATA/Plugins")
    job cat_vyr "$WORK/none" : '"$CATALOGUE" "$WORK/cat.vyr"'
    job cat_dir "$WORK/none" : '"$CATALOGUE" "$DATA/Plugins"'
    job names "$WORK/none" : 'unzip -Z1 "$WORK/cat.vyr"'
    job du_p "$WORK/none" : 'du -sb "$DATA/Plugins"'
    run_jobs
    echo
    echo "archive: $(mib "$(stat -c %s "$WORK/cat.vyr")") MiB, $(unzip -Z1 "$WORK/cat.vyr" | wc -l) entries, Deflate; $items_vyr"
    echo "folder:  $items_dir"
    header "$(describe "extension catalogue, scale $SCALE")"
    ms() { calc "${WALL[$1]} * 1000" %.0f; }
    cpu_ms() { calc "${CPU[$1]} * 1000" %.0f; }
    row "extension catalogue, archive" "$(ms cat_vyr) ms / $(cpu_ms cat_vyr) ms CPU, ${RSS[cat_vyr]} MiB" \
      "unzip -Z1 $(ms names) ms, ${RSS[names]} MiB" "$(calc "${WALL[cat_vyr]} / ${WALL[names]}")x unzip -Z1" \
      "< 50 ms, < 32 MiB: $(verdict "${WALL[cat_vyr]} * 1000" '<' 50) / $(verdict "${RSS[cat_vyr]}" '<' 32)"
    row "extension catalogue, folder" "$(ms cat_dir) ms / $(cpu_ms cat_dir) ms CPU, ${RSS[cat_dir]} MiB" \
      "du -sb Plugins $(ms du_p) ms" "$(calc "${WALL[cat_dir]} / ${WALL[du_p]}")x du" ""
    rm -f "$WORK/cat.vyr"
    ;;
  tiny)
    use_profile "$(profile tiny --shape tiny --files "$TINY")"
    backup_jobs
    run_jobs
    header "$(describe "tiny ($TINY files of 1-4 KB)")"
    backup_rows 3 tiny
    if [ "$RESTORE" = 1 ]; then
      cp "$WORK/c.vyr" "$WORK/r.vyr"
      restore_jobs
      run_jobs
      restore_rows Deflate
    fi
    rm -f "$WORK"/*.vyr "$WORK"/*.zip "$WORK"/*.tar "$WORK"/*.tgz
    rm -rf "$WORK/u" "$WORK/b" "$WORK/o"
    ;;
  large)
    use_profile "$(profile large --shape large --files "$LARGE_FILES" --file-mib "$LARGE_MIB")"
    job vyr_s "$WORK/s.vyr" : '"$VYR" backup '$VERSION' -o "$WORK/s.vyr"'
    job tar "$WORK/t.tar" : 'cd "$DATA" && tar cf "$WORK/t.tar" --no-recursion -T "$LIST" && sync'
    job zip0 "$WORK/z0.zip" : 'cd "$DATA" && zip -q -0 "$WORK/z0.zip" -@ <"$LIST" && sync'
    job vyr_c "$WORK/c.vyr" : '"$VYR" backup '$VERSION' -o "$WORK/c.vyr" --compress'
    job pigz "$WORK/t.tgz" : 'cd "$DATA" && tar cf - --no-recursion -T "$LIST" | pigz -2 >"$WORK/t.tgz" && sync'
    run_jobs
    header "$(describe "large ($LARGE_FILES files of $LARGE_MIB MiB, random)")"
    goal=$(mem_goal_mb)
    row "backup, stored" "$(wc_ vyr_s), ${RSS[vyr_s]} MiB" "tar cf $(wc_ tar); zip -0 $(wc_ zip0)" \
      "$(calc "${WALL[vyr_s]} / ${WALL[tar]}")x / $(calc "${CPU[vyr_s]} / ${CPU[tar]}")x tar" \
      "<= 1.1x tar: $(verdict "${WALL[vyr_s]}" '<=' "${WALL[tar]} * 1.1")"
    row "" "" "" "" "RSS <= $goal MiB: $(verdict "${RSS[vyr_s]}" '<=' "$goal")"
    row "backup, Deflate" "$(wc_ vyr_c), ${RSS[vyr_c]} MiB" "tar|pigz -2 $(wc_ pigz)" \
      "$(calc "${WALL[pigz]} / ${WALL[vyr_c]}")x pigz by wall" \
      "ahead of pigz: $(verdict "${WALL[vyr_c]}" '<' "${WALL[pigz]}")"
    row "" "" "" "" "RSS <= $goal MiB: $(verdict "${RSS[vyr_c]}" '<=' "$goal")"
    [ "$RESTORE" = 1 ] || continue
    cp "$WORK/c.vyr" "$WORK/r.vyr"
    rm -f "$WORK"/[cst].* "$WORK"/*.zip "$WORK"/*.tgz
    job r_empty "$WORK/none" 'rm -rf "$APPDATA/SketchUp/SketchUp '$EMPTY'/SketchUp/Plugins" && mkdir "$APPDATA/SketchUp/SketchUp '$EMPTY'/SketchUp/Plugins"' \
      '"$VYR" invoke execute_restore "$RARGS_EMPTY"'
    job bsdtar "$WORK/none" 'rm -rf "$WORK/b"' 'mkdir "$WORK/b" && bsdtar -xf "$WORK/r.vyr" -C "$WORK/b" && sync'
    mkdir -p "$APPDATA/SketchUp/SketchUp $EMPTY/SketchUp" "$LOCALAPPDATA/SketchUp/SketchUp $EMPTY/SketchUp"
    installed_empty_version
    export RARGS_EMPTY
    RARGS_EMPTY=$(restore_args "$WORK/r.vyr" "$EMPTY")
    run_jobs
    row "restore" "$(wc_ r_empty), ${RSS[r_empty]} MiB" "bsdtar -xf + sync $(wc_ bsdtar)" \
      "$(calc "${WALL[bsdtar]} / ${WALL[r_empty]}")x bsdtar" ">= 1x bsdtar: $(verdict "${WALL[r_empty]}" '<=' "${WALL[bsdtar]}")"
    row "" "" "" "" "RSS <= 64 MiB: $(verdict "${RSS[r_empty]}" '<=' 64)"
    rm -rf "$WORK"/*.vyr "$WORK/b" "$APPDATA/SketchUp/SketchUp $EMPTY"
    ;;
  esac
done

# Cost per file and per MiB of the backup at several sizes: flat figures mean
# a cost linear in files and in bytes.
if [ $SWEEP = 1 ]; then
  echo
  echo "backup cost by size (per file: µs of CPU; per MiB: ms of CPU), median of $RUNS"
  printf '| %-30s | %8s | %9s | %-22s | %-22s | %9s | %9s |\n' profile files MiB "stored wall / CPU" "Deflate wall / CPU" "µs/file" "ms/MiB"
  sweep() {
    use_profile "$1"
    job vyr_s "$WORK/s.vyr" : '"$VYR" backup '$VERSION' -o "$WORK/s.vyr"'
    job vyr_c "$WORK/c.vyr" : '"$VYR" backup '$VERSION' -o "$WORK/c.vyr" --compress'
    run_jobs
    printf '| %-30s | %8s | %9s | %-22s | %-22s | %9.1f | %9.2f |\n' "$2" "$FILES" "$(mib "$BYTES")" \
      "$(printf '%.2f / %.2f s' "${WALL[vyr_s]}" "${CPU[vyr_s]}")" "$(printf '%.2f / %.2f s' "${WALL[vyr_c]}" "${CPU[vyr_c]}")" \
      "$(calc "${CPU[vyr_s]} * 1e6 / $FILES" %.1f)" "$(calc "${CPU[vyr_c]} * 1e3 * 1048576 / $BYTES" %.2f)"
    rm -f "$WORK"/*.vyr
  }
  if [ $QUICK = 1 ]; then sizes_scale="0.1 0.4" sizes_tiny="10000 40000" sizes_large="1 4" mib=50
  else sizes_scale="0.1 1 4" sizes_tiny="10000 100000 400000" sizes_large="1 4" mib=500; fi
  for s in $sizes_scale; do sweep "$(profile scale --scale "$s" --versions "$VERSION")" "scale $s"; done
  for n in $sizes_tiny; do sweep "$(profile tiny --shape tiny --files "$n")" "tiny $n"; done
  for n in $sizes_large; do sweep "$(profile large --shape large --files "$n" --file-mib "$mib")" "large $n x $mib MiB"; done
fi

load_summary
