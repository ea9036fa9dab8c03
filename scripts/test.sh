#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs every test: the Linux suite (with the
# window under Xvfb), the page in headless Chromium, and the Windows suite under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)
# Wall time of each step, printed as a table when the run ends (also when a step fails),
# so that a CI log shows where the time goes.
steps=() step_name="" step_started=0
step() {
  step_end
  step_name=$1 step_started=$(date +%s)
}
step_end() {
  if [ -n "$step_name" ]; then steps+=("$step_name|$(( $(date +%s) - step_started ))"); fi
  step_name=""
}
print_steps() {
  step_end
  echo "== Step times (wall, s)"
  local s
  for s in "${steps[@]}"; do printf '%-28s %6s\n' "${s%|*}" "${s##*|}"; done
  printf '%-28s %6s\n' "total" "$(( $(date +%s) - started ))"
}
trap print_steps EXIT
step "install"
bash scripts/install-deps.sh
step "layers"
python3 scripts/check-layers.py
step "build"
bash scripts/build.sh
step "Linux suite"
echo "== Linux suite"
source scripts/ctest-rerun.sh
ctest_with_window_rerun build 2 600
# root reads files and lists folders whatever their mode says, so the cases with an
# unreadable file or folder skip under root: run them again as an unprivileged user.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  step "unprivileged reruns"
  echo "== Unreadable files and folders, as user nobody"
  scratch=$(mktemp -d)
  chown nobody:nogroup "$scratch"
  for t in "vedo_versions_test DetectSuVersions.AnUnlistableRootGivesTheEmptyList" \
           "vedo_inventory_test CalculateEnvSize.UnreadableFoldersLowerTheFiguresOnly" \
           "vedo_archive_test CreateBackup.UnreadableFileLeavesNoPartialArchiveAndKeepsAFormerFile"; do
    set -- $t
    log=$(setpriv --reuid=nobody --regid=nogroup --clear-groups \
          env HOME="$scratch" TMPDIR="$scratch" "build/tests/$1" --gtest_filter="$2" 2>&1) ||
      { echo "$log"; exit 1; }
    if ! grep -q "PASSED .* 1 test" <<<"$log" || grep -q SKIPPED <<<"$log"; then
      echo "$log"; echo "$2 did not run as user nobody"; exit 1
    fi
  done
  rm -rf "$scratch"
fi
step "fuzzers"
echo "== Fuzzers (clang 19, ${FUZZ_SECONDS:-30} s each)"
bash scripts/fuzz.sh
step "page tests"
echo "== Page tests (headless Chromium)"
bash tests/e2e/run.sh "$PWD/build"
if [ "${VEDO_SKIP_WINDOWS:-0}" != 1 ]; then
  step "Windows suite"
  echo "== Windows suite (mingw-w64 + wine)"
  bash scripts/windows-test.sh
fi
step_end
echo "== All tests passed in $(( $(date +%s) - started )) s"
