#!/usr/bin/env bash
# scripts/release.sh refuses a build whose settings are still placeholders,
# naming each, and lets a build with real settings (or a test build) through.
#   release_placeholders_test.sh RELEASE_SH
set -euo pipefail
release=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check DESCRIPTION ACTUAL EXPECTED
  if [ "$2" == "$3" ]; then echo "ok: $1"; else
    echo "FAILED: $1: got '$2', expected '$3'"; failures=$((failures + 1)); fi
}
cache() {  # cache FOLDER SITE PACKAGE DIGEST COMPANY
  mkdir -p "$1"
  printf '%s\n' "VEDO_MAKER_SITE_URL:STRING=$2" "VEDO_LEGACY_PACKAGE_URL:STRING=$3" \
    "VEDO_LEGACY_PACKAGE_SHA256:STRING=$4" "VEDO_COMPANY_NAME:STRING=$5" >"$1/CMakeCache.txt"
}
run() {  # run FOLDER [VAR=VALUE...]: status and standard error of the check
  local folder=$1; shift
  status=0
  env "$@" VEDO_RELEASE_CHECK_ONLY=1 VEDO_RELEASE_BUILD_DIR="$folder" bash "$release" \
    2>"$work/err" >/dev/null || status=$?
}
zeros=$(printf '0%.0s' $(seq 64))
digest=$(printf 'a%.0s' $(seq 64))

cache "$work/placeholders" "https://www.vedozerud.example/" \
  "https://downloads.vedozerud.example/downloads/Tidewell_Manager_latest.rbz" "$zeros" VedoZerud
run "$work/placeholders"
check "a build of placeholders is refused" "$status" 1
for name in VEDO_MAKER_SITE_URL VEDO_LEGACY_PACKAGE_URL VEDO_LEGACY_PACKAGE_SHA256 VEDO_COMPANY_NAME; do
  check "the refusal names $name" "$(grep -c "^  $name " "$work/err")" 1
done

cache "$work/one" "https://tidewell.cn/" \
  "https://downloads.tidewell.cn/downloads/Tidewell_Manager_latest.rbz" "$zeros" "澄岚科技"
run "$work/one"
check "one placeholder left is refused" "$status" 1
check "and named alone" "$(grep -c '^  VEDO' "$work/err")" 1
check "the digest" "$(grep -c '^  VEDO_LEGACY_PACKAGE_SHA256 ' "$work/err")" 1

cache "$work/real" "https://tidewell.cn/" \
  "https://downloads.tidewell.cn/downloads/Tidewell_Manager_latest.rbz" "$digest" "澄岚科技"
run "$work/real"
check "real settings pass" "$status" 0

run "$work/placeholders" VEDO_RELEASE_TEST_BUILD=1
check "a test build keeps its placeholders" "$status" 0

[ "$failures" -eq 0 ]
