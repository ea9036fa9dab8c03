# Sourced by the test scripts: the one rule for reruns. The window cases (ctest names
# "window.*": GTK under Xvfb, Win32 under wine) drive real windows and can miss a deadline
# on a loaded machine, so when only they failed they run once more, one at a time, and the
# rerun is printed. Any other failure fails the run at once.
#   ctest_with_window_rerun BUILD_DIR JOBS TIMEOUT_SECONDS
ctest_with_window_rerun() {
  local dir=$1 jobs=$2 timeout=$3
  if ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout "$timeout"; then return 0; fi
  local failed=$dir/Testing/Temporary/LastTestsFailed.log
  if [ ! -s "$failed" ] || grep -qv ':window\.' "$failed"; then return 1; fi
  echo "== Rerunning the failed window cases once, one at a time:"
  cat "$failed"
  ctest --test-dir "$dir" --output-on-failure -j1 --timeout "$timeout" --rerun-failed
}
