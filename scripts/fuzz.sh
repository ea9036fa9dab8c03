#!/usr/bin/env bash
# Builds the libFuzzer programs (clang 19, ASan + UBSan) into build-fuzz/ and runs
# each one over its seed corpus in fuzz/corpus/ and then for FUZZ_SECONDS (default
# 30) of new inputs. A crash, a leak, undefined behaviour, a slow input or a memory
# blow-up fails the run, and the input that caused it is copied into the target's
# seed folder so that every later run replays it.
#   scripts/fuzz.sh                    all five targets, 30 s each
#   FUZZ_SECONDS=3600 scripts/fuzz.sh zip_reader     one target for an hour
#   FUZZ_SEED=0 scripts/fuzz.sh        a random seed (the default, 1, makes the
#                                      short runs of CI the same every time)
#   FUZZ_JOBS=1 scripts/fuzz.sh        one target at a time (default: one per core)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-30}
seed=${FUZZ_SEED:-1}
build=${FUZZ_BUILD_DIR:-build-fuzz}
all=(zip_reader json prefs entry_name description)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=("${all[@]}"); fi
source scripts/ccache-env.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  -DVEDO_FUZZ=ON -DVEDO_BUILD_WINDOW=OFF "${ccache_launcher[@]}" >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target "${targets[@]/%/_fuzz}"

# Each libFuzzer run takes one core: as many run side by side as there are
# cores (FUZZ_JOBS), each printing its lines when it ends.
run_target() {
  local t=$1
  local seeds=fuzz/corpus/$t
  local found=$build/fuzz-found/$t        # new inputs of this and earlier runs; not committed
  local crashes=$build/fuzz-crashes/$t
  local log=$build/fuzz-$t.log
  mkdir -p "$found" "$crashes"
  echo "== fuzz $t: $(ls "$seeds" | wc -l) seeds, then ${seconds} s"
  if "$build/fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -seed="$seed" \
      -artifact_prefix="$crashes/" -print_final_stats=1 "$found" "$seeds" >"$log" 2>&1; then
    grep -E "^#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb" "$log" || true
  else
    tail -n 60 "$log"
    local f
    for f in "$crashes"/*; do
      [ -f "$f" ] || continue
      cp "$f" "$seeds/"
      echo "!! fuzz $t failed on $f (copied to $seeds/)"
    done
    return 1
  fi
}

parallel=${FUZZ_JOBS:-$(nproc)}
status=0
pids=()
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do sleep 1; done
  run_target "$t" >"$build/fuzz-$t.out" 2>&1 &
  pids+=($!)
done
# A run that ended earlier still gives its status here.
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
for t in "${targets[@]}"; do cat "$build/fuzz-$t.out"; done
exit $status
