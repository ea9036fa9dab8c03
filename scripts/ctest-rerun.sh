# Sourced by the test scripts: the one rule for reruns. Two kinds of failure get one more
# run, one at a time, with the rerun printed:
#  - the window cases (ctest names "window.*": GTK under Xvfb, Win32 under wine) drive real
#    windows and can miss a deadline on a loaded machine;
#  - a case whose program never started: its output has no "[ RUN      ]" line (wine under
#    load now and then fails to create a process and prints nothing at all).
# Any other failure, or a case that ran and failed, fails the run at once.
#   ctest_with_window_rerun BUILD_DIR JOBS TIMEOUT_SECONDS
ctest_with_window_rerun() {
  local dir=$1 jobs=$2 timeout=$3
  if ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout "$timeout"; then return 0; fi
  local failed=$dir/Testing/Temporary/LastTestsFailed.log
  local log=$dir/Testing/Temporary/LastTest.log
  [ -s "$failed" ] || return 1
  # The names of the cases whose program got as far as starting a test.
  local started
  started=$(awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $3 }
    /^\[ RUN      \] / && name != "" { print name; name = "" }
  ' "$log")
  local number_and_name name
  while IFS= read -r number_and_name; do
    name=${number_and_name#*:}
    case $name in window.*) continue ;; esac
    if grep -qxF -- "$name" <<<"$started"; then return 1; fi
  done <"$failed"
  echo "== Rerunning once, one at a time, the failed window cases and the cases that never started:"
  cat "$failed"
  ctest --test-dir "$dir" --output-on-failure -j1 --timeout "$timeout" --rerun-failed
}
