#!/usr/bin/env bash
# Runs the page tests in headless Chromium against a build: run.sh BUILD_DIR
# (BUILD_DIR holds bin/vyr and page/). Exits non-zero when a test fails.
set -euo pipefail
if [ "$#" -ne 1 ]; then
  echo "usage: tests/e2e/run.sh BUILD_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
for need in "$build/bin/vyr" "$build/page/index.html"; do
  if [ ! -e "$need" ]; then
    echo "missing $need (build the vyr and vedo_page targets first)" >&2
    exit 2
  fi
done
cd "$here"
if [ -f package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
else
  npm install --no-audit --no-fund --loglevel=error
fi
VEDO_BUILD_DIR="$build" node --test --test-concurrency=1 --test-reporter=spec tests/
