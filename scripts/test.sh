#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs every test: the Linux suite (with the
# window under Xvfb), the page in headless Chromium, and the Windows suite under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)
bash scripts/install-deps.sh
bash scripts/build.sh
echo "== Linux suite"
ctest --test-dir build --output-on-failure -j2 --timeout 600
# root reads files and lists folders whatever their mode says, so the cases with an
# unreadable file or folder skip under root: run them again as an unprivileged user.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  echo "== Unreadable files and folders, as user nobody"
  scratch=$(mktemp -d)
  chown nobody:nogroup "$scratch"
  for t in "vedo_versions_test DetectSuVersions.AnUnlistableRootGivesTheEmptyList" \
           "vedo_inventory_test CalculateEnvSize.UnreadableFoldersLowerTheFiguresOnly" \
           "vedo_archive_test CreateBackup.FailedBackupLeavesNoPartialArchiveAndKeepsAFormerFile"; do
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
echo "== Fuzzers (clang 19, ${FUZZ_SECONDS:-30} s each)"
bash scripts/fuzz.sh
echo "== Page tests (headless Chromium)"
bash tests/e2e/run.sh "$PWD/build"
if [ "${VEDO_SKIP_WINDOWS:-0}" != 1 ]; then
  echo "== Windows suite (mingw-w64 + wine)"
  bash scripts/windows-test.sh
fi
echo "== All tests passed in $(( $(date +%s) - started )) s"
