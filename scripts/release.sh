#!/usr/bin/env bash
# Builds the Windows release into dist/:
#   VedoZerud-<version>-win64.zip    portable: the programs in one folder
#   VedoZerud-<version>-setup.exe    per-user installer (NSIS, Simplified Chinese)
# The version is the project version of CMakeLists.txt. The packages and the
# Debian sources are those of scripts/windows-test.sh: run it once first.
#
#   bash scripts/release.sh                              # optimised cross build in build-release-win
#   VEDO_RELEASE_BUILD_DIR=build-win bash scripts/release.sh   # package an existing Windows build
#   VEDO_COMPANY_NAME="..." bash scripts/release.sh      # company in the version resources
#
# A release is refused while any setting still holds its placeholder (the
# maker's site, the legacy package's address and digest, the company name):
# pass the real ones as CMake cache settings (-D... or VEDO_COMPANY_NAME).
# Test builds keep their placeholders: VEDO_RELEASE_TEST_BUILD=1 packages one
# anyway, and VEDO_RELEASE_CHECK_ONLY=1 stops after the check.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
DIST=${VEDO_DIST_DIR:-$ROOT/dist}
JOBS=${JOBS:-2}
# Every release carries the window; VEDO_REQUIRE_WINDOW=0 packages a build
# without it (vyr.exe alone).
REQUIRE_WINDOW=${VEDO_REQUIRE_WINDOW:-1}

VERSION=$(sed -n 's/^project(vedozerud VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
[ -n "$VERSION" ] || { echo "release: no project version in CMakeLists.txt" >&2; exit 1; }

# Each setting that still holds its placeholder, one line each.
placeholders() {  # placeholders CMAKE_CACHE
  local cache=$1 value
  value() { sed -n "s/^$1:[A-Z]*=//p" "$cache"; }
  value=$(value VEDO_MAKER_SITE_URL)
  [[ -z $value || $value == *example* ]] &&
    echo "VEDO_MAKER_SITE_URL (the about page's link) is '$value'"
  value=$(value VEDO_LEGACY_PACKAGE_URL)
  [[ -z $value || $value == *example* ]] &&
    echo "VEDO_LEGACY_PACKAGE_URL (the legacy package's address) is '$value'"
  value=$(value VEDO_LEGACY_PACKAGE_SHA256)
  [[ -z $value || $value =~ ^0+$ ]] &&
    echo "VEDO_LEGACY_PACKAGE_SHA256 (the legacy package's digest) is '$value'"
  value=$(value VEDO_COMPANY_NAME)
  [[ -z $value || $value == VedoZerud ]] &&
    echo "VEDO_COMPANY_NAME (the company in the version resources) is '$value'"
  return 0
}
refuse_placeholders() {  # refuse_placeholders BUILD
  [ "${VEDO_RELEASE_TEST_BUILD:-0}" = 1 ] && return 0
  local found
  [ -f "$1/CMakeCache.txt" ] || { echo "release: $1/CMakeCache.txt is missing" >&2; exit 1; }
  found=$(placeholders "$1/CMakeCache.txt")
  if [ -n "$found" ]; then
    echo "release: refused, these settings are still placeholders:" >&2
    sed 's/^/  /' <<<"$found" >&2
    echo "release: set them (cmake -D...) or, for a test build, VEDO_RELEASE_TEST_BUILD=1" >&2
    exit 1
  fi
}
if [ -n "${VEDO_RELEASE_BUILD_DIR:-}" ]; then refuse_placeholders "$VEDO_RELEASE_BUILD_DIR"; fi
[ "${VEDO_RELEASE_CHECK_ONLY:-0}" = 1 ] && exit 0

for tool in makensis zip; do
  command -v "$tool" >/dev/null || { echo "release: $tool is missing (apt-get install nsis zip)" >&2; exit 1; }
done

if [ -n "${VEDO_RELEASE_BUILD_DIR:-}" ]; then
  BUILD=$(cd "$VEDO_RELEASE_BUILD_DIR" && pwd)
else
  BUILD=$ROOT/build-release-win
  company=()
  if [ -n "${VEDO_COMPANY_NAME:-}" ]; then company=(-DVEDO_COMPANY_NAME="$VEDO_COMPANY_NAME"); fi
  cmake -S "$ROOT" -B "$BUILD" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DVEDO_BUILD_TESTS=OFF -DVEDO_BUILD_WINDOW="${VEDO_RELEASE_WINDOW:-ON}" "${company[@]}" \
    -DVEDO_WINDOWS_DEPS_SOURCES="${VEDO_WINDOWS_CACHE:-/var/cache/vedozerud}/debian-sources" \
    -DVEDO_WINDOWS_DEPS_CACHE="${VEDO_WINDOWS_CACHE:-/var/cache/vedozerud}/windows-deps" \
    >"$BUILD.configure.log" 2>&1 || { cat "$BUILD.configure.log"; exit 1; }
  refuse_placeholders "$BUILD"
  cmake --build "$BUILD" -j"$JOBS" --target vyr
  if [ "${VEDO_RELEASE_WINDOW:-ON}" = ON ]; then cmake --build "$BUILD" -j"$JOBS"; fi
fi

PROGRAMS=(vyr.exe)
if [ -f "$BUILD/bin/vedozerud.exe" ]; then
  PROGRAMS+=(vedozerud.exe)
elif [ "$REQUIRE_WINDOW" = 1 ]; then
  echo "release: $BUILD/bin/vedozerud.exe was not built" >&2; exit 1
fi
COMPANY=$(sed -n 's/^VEDO_COMPANY_NAME:STRING=//p' "$BUILD/CMakeCache.txt")
ICON=$BUILD/windows-resources/vedozerud.ico
[ -f "$ICON" ] || { echo "release: $ICON is missing (built with vyr.exe)" >&2; exit 1; }

NAME=VedoZerud-$VERSION-win64
STAGE=$(mktemp -d)
trap 'rm -rf "$STAGE"' EXIT
mkdir -p "$STAGE/$NAME" "$DIST"
for p in "${PROGRAMS[@]}"; do
  cp "$BUILD/bin/$p" "$STAGE/$NAME/"
  x86_64-w64-mingw32-strip "$STAGE/$NAME/$p"
done

rm -f "$DIST/$NAME.zip" "$DIST/VedoZerud-$VERSION-setup.exe"
(cd "$STAGE" && zip -q -X -r "$DIST/$NAME.zip" "$NAME")

window=()
if [ -f "$STAGE/$NAME/vedozerud.exe" ]; then window=(-DWITH_WINDOW); fi
makensis -V2 -INPUTCHARSET UTF8 \
  -DVERSION="$VERSION" -DCOMPANY="${COMPANY:-VedoZerud}" \
  -DSTAGE="$STAGE/$NAME" -DICON="$ICON" -DOUTFILE="$DIST/VedoZerud-$VERSION-setup.exe" \
  "${window[@]}" "$ROOT/packaging/windows/installer.nsi"

for f in "$DIST/$NAME.zip" "$DIST/VedoZerud-$VERSION-setup.exe"; do
  printf '[release] %-40s %8s bytes\n' "$(basename "$f")" "$(stat -c %s "$f")"
done
