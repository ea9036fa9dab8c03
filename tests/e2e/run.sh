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
# playwright-core is pinned to the last release that runs on Debian 12's Node 18; the test
# runner needs --test-concurrency and top-level hooks, present from 18.20 (tried: 18.20.4).
need_major=18 need_minor=20
if ! command -v node >/dev/null 2>&1; then
  echo "the page tests need Node.js $need_major.$need_minor or later and npm (apt-get install nodejs npm); no node found" >&2
  exit 2
fi
node_version=$(node -p 'process.versions.node')
IFS=. read -r major minor _ <<<"$node_version"
if [ "$major" -lt "$need_major" ] || { [ "$major" -eq "$need_major" ] && [ "$minor" -lt "$need_minor" ]; }; then
  echo "the page tests need Node.js $need_major.$need_minor or later; $(command -v node) is $node_version" >&2
  exit 2
fi
cd "$here"
if [ -f package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
else
  npm install --no-audit --no-fund --loglevel=error
fi
# Two test files at a time, each with one Chromium shared by its tests (harness.mjs).
VEDO_BUILD_DIR="$build" node --test --test-concurrency=2 --test-reporter=spec tests/
