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
echo "== Fuzzers (clang 19, ${FUZZ_SECONDS:-30} s each)"
bash scripts/fuzz.sh
echo "== Page tests (headless Chromium)"
bash tests/e2e/run.sh "$PWD/build"
if [ "${VEDO_SKIP_WINDOWS:-0}" != 1 ]; then
  echo "== Windows suite (mingw-w64 + wine)"
  bash scripts/windows-test.sh
fi
echo "== All tests passed in $(( $(date +%s) - started )) s"
