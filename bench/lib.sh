# Shared by the bench scripts: generated profiles, jobs run interleaved,
# medians, and the table printing. The caller sets ROOT, WORK, CACHE, RUNS,
# VYR, VERSION and EMPTY before it sources this file.
calc() { awk "BEGIN { printf \"${2:-%.2f}\", $1 }"; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
mib() { calc "$1 / 1048576" %.1f; }

# profile NAME ARGS...: a generated profile, made once per generator and arguments.
profile() {
  local name=$1
  shift
  local key
  key=$(cat "$ROOT/bench/gen_profile.py" <(echo "$*") | sha1sum | cut -c1-10)
  local dir="$CACHE/$name-$key"
  if [ ! -f "$dir/.complete" ]; then
    rm -rf "$dir"
    echo "generating $name profile ($*) in $dir ..." >&2
    python3 "$ROOT/bench/gen_profile.py" "$dir" --seed 1 "$@" >&2
    touch "$dir/.complete"
  fi
  echo "$dir"
}

# ---- one table's jobs, run interleaved ----
JOBS=()
declare -A PREP CMD OUT
# job KEY OUTPUT PREP COMMAND: PREP runs untimed before each run of COMMAND
# (both through bash -c with the profile's variables exported).
job() { JOBS+=("$1"); OUT[$1]=$2; PREP[$1]=$3; CMD[$1]=$4; }

declare -A WALL CPU RSS SIZE ANSWER
run_jobs() {
  local round key
  for key in "${JOBS[@]}"; do : >"$WORK/$key.runs"; done
  for ((round = 1; round <= RUNS; round++)); do
    for key in "${JOBS[@]}"; do
      rm -rf "${OUT[$key]}"
      bash -c "${PREP[$key]}" >/dev/null 2>&1 || true
      sync
      local start end
      start=$(date +%s%N)
      /usr/bin/time -f '%U %S %M' -o "$WORK/time.txt" bash -c "${CMD[$key]}" >/dev/null 2>"$WORK/err.txt" || {
        echo "$key failed: ${CMD[$key]}" >&2; cat "$WORK/err.txt" >&2; exit 1; }
      end=$(date +%s%N)
      echo "$(calc "($end - $start) / 1e9" %.3f) $(tail -1 "$WORK/time.txt")" >>"$WORK/$key.runs"
      if [ -f "$WORK/answer.txt" ]; then
        cat "$WORK/answer.txt" >>"$WORK/$key.answers"
        rm -f "$WORK/answer.txt"
      fi
    done
  done
  for key in "${JOBS[@]}"; do
    WALL[$key]=$(awk '{print $1}' "$WORK/$key.runs" | median)
    CPU[$key]=$(awk '{print $2 + $3}' "$WORK/$key.runs" | median)
    RSS[$key]=$(awk '$4 > m {m = $4} END {printf "%.0f", m / 1024}' "$WORK/$key.runs")
    SIZE[$key]=0
    [ -f "${OUT[$key]}" ] && SIZE[$key]=$(stat -c %s "${OUT[$key]}")
    ANSWER[$key]=""
    [ -f "$WORK/$key.answers" ] && ANSWER[$key]=$(median <"$WORK/$key.answers")
    rm -f "$WORK/$key.answers"
  done
  JOBS=()
}

# ---- printing ----
BUSY=0
LOADS=()
note_load() {
  local load
  load=$(cut -d' ' -f1 /proc/loadavg)
  LOADS+=("$load")
  if awk "BEGIN {exit !($load >= 1)}"; then BUSY=1; fi
}
# The load at each table and now, and a warning when the machine was busy.
load_summary() {
  echo
  echo "load average (1 min) at each table: ${LOADS[*]}; now $(cut -d' ' -f1-3 /proc/loadavg)"
  if [ "$BUSY" = 1 ]; then
    echo "WARNING: the machine was busy (load >= 1) during this run; wall-time ratios are unreliable, CPU seconds less so."
  fi
}
row() { printf '| %-38s | %-34s | %-44s | %-24s | %-26s |\n' "$@"; }
header() {
  echo
  echo "$1"
  row "job" "vyr" "peer" "ratio" "goal"
  row "---" "---" "---" "---" "---"
}
wc_() { printf '%.2f s / %.2f s CPU' "${WALL[$1]}" "${CPU[$1]}"; }
# verdict VALUE OP LIMIT: "met" or "MISSED"
verdict() { if awk "BEGIN {exit !($1 $2 $3)}"; then echo met; else echo MISSED; fi; }

# Lists the files a backup archive holds below the three folders, one a line,
# relative to the version's data folder.
entries_of() {
  python3 - "$1" <<'EOF'
import sys, zipfile
for n in zipfile.ZipFile(sys.argv[1]).namelist():
    if n.startswith(("Plugins/", "Templates/", "Styles/")):
        print(n)
EOF
}

# Sets up the profile's variables and the peers' file list.
use_profile() {
  P=$1
  export APPDATA="$P/Roaming" LOCALAPPDATA="$P/Local" VYR WORK
  export DATA="$APPDATA/SketchUp/SketchUp $VERSION/SketchUp"
  "$VYR" backup "$VERSION" -o "$WORK/list.vyr" >/dev/null
  entries_of "$WORK/list.vyr" >"$WORK/list.txt"
  export LIST="$WORK/list.txt"
  FILES=$(wc -l <"$LIST")
  BYTES=$(cd "$DATA" && tr '\n' '\0' <"$LIST" | du -cb --apparent-size --files0-from=- | tail -1 | cut -f1)
  LARGEST=$(cd "$DATA" && tr '\n' '\0' <"$LIST" | xargs -0 stat -c %s | sort -n | tail -1)
  # Every tool reads from the page cache alike.
  (cd "$DATA" && tr '\n' '\0' <"$LIST" | xargs -0 cat >/dev/null)
  rm -f "$WORK/list.vyr"
  note_load
}
describe() { echo "$1: $FILES files, $(mib "$BYTES") MiB, largest $(mib "$LARGEST") MiB; load before: $(cut -d' ' -f1-3 /proc/loadavg); median of $RUNS interleaved rounds"; }
mem_goal_mb() { calc "64 + $LARGEST / 1048576" %.0f; }

restore_args() {
  printf '{"filePath":"%s","suVersion":"%s","restorePlugins":true,"restoreShortcuts":true,"restoreEnv":true}' "$1" "$2"
}
# The version restored into "empty" is installed as SketchUp leaves a version
# it has started once: an empty Plugins folder and its two preference files.
installed_empty_version() {
  mkdir -p "$APPDATA/SketchUp/SketchUp $EMPTY/SketchUp/Plugins" "$LOCALAPPDATA/SketchUp/SketchUp $EMPTY/SketchUp"
  echo '{}' >"$APPDATA/SketchUp/SketchUp $EMPTY/SketchUp/SharedPreferences.json"
  echo '{}' >"$LOCALAPPDATA/SketchUp/SketchUp $EMPTY/SketchUp/PrivatePreferences.json"
}
# The version restored "over" ($OTHER): a profile that lacks it gets it as
# installed_empty_version makes one; one that has it keeps its files.
installed_other_version() {
  local roaming="$APPDATA/SketchUp/SketchUp $OTHER/SketchUp" local_="$LOCALAPPDATA/SketchUp/SketchUp $OTHER/SketchUp"
  mkdir -p "$roaming/Plugins" "$local_"
  [ -f "$roaming/SharedPreferences.json" ] || echo '{}' >"$roaming/SharedPreferences.json"
  [ -f "$local_/PrivatePreferences.json" ] || echo '{}' >"$local_/PrivatePreferences.json"
}
