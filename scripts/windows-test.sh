#!/usr/bin/env bash
# Cross-builds vyr and every test that does not need the window for 64-bit
# Windows with mingw-w64, then runs the tests with ctest under wine, as the
# Windows user 张三 with the Chinese code page. Debian 12, as root or with sudo.
#
#   bash scripts/windows-test.sh            # build dir: build-win
#   VEDO_WINDOWS_BUILD_DIR=/tmp/w bash scripts/windows-test.sh
#
# The Debian sources and the dependency libraries built from them are kept in
# VEDO_WINDOWS_CACHE (default /var/cache/vedozerud), so that a fresh build
# folder compiles only the project's own code.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${VEDO_WINDOWS_BUILD_DIR:-$ROOT/build-win}
CACHE=${VEDO_WINDOWS_CACHE:-/var/cache/vedozerud}
JOBS=${JOBS:-2}
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

START=$(date +%s)
STEP_START=$START
step_done() {
  local now
  now=$(date +%s)
  printf '[windows-test] %-28s %4ss\n' "$1" "$((now - STEP_START))"
  STEP_START=$now
}

# --- Packages --------------------------------------------------------------
PACKAGES=(cmake ninja-build ccache pkg-config mingw-w64 gcc-mingw-w64-x86-64-posix
          g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 locales dpkg-dev
          xz-utils bzip2 nlohmann-json3-dev libcli11-dev googletest nasm
          librsvg2-bin imagemagick nsis zip unzip
          libbrotli-dev qrencode xvfb xauth x11-utils xdotool fonts-wqy-microhei)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# Source entries for the configured main mirror, so that `apt-get source`
# works; the security suite is left out (its source pool is not reachable).
SRC_LIST=/etc/apt/sources.list.d/vedo-windows-src.sources
if [ ! -f "$SRC_LIST" ]; then
  read -r MIRROR SUITES KEYRING < <(
    awk '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && uris != "" && suites !~ /security/ && uris !~ /security/ && !done) {
          print uris, suites, (key == "" ? "-" : key); done = 1
        }
        types = uris = suites = key = ""
      }
      FNR == 1 { flush() }
      /^[[:space:]]*$/ { flush(); next }
      /^Types:/ { $1 = ""; types = substr($0, 2) }
      /^URIs:/ { uris = $2 }
      /^Suites:/ { $1 = ""; suites = substr($0, 2); gsub(/ /, ",", suites) }
      /^Signed-By:/ { key = $2 }
      /^deb[[:space:]]/ && !done {
        i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
        if ($(i + 1) !~ /security/ && $i !~ /security/) { print $i, $(i + 1), "-"; done = 1 }
      }
      END { flush() }
    ' /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null | head -n 1) || true
  if [ -z "${MIRROR:-}" ]; then
    echo "windows-test: no Debian mirror found in /etc/apt/sources.list(.d)" >&2
    exit 1
  fi
  {
    echo "Types: deb-src"
    echo "URIs: $MIRROR"
    echo "Suites: ${SUITES//,/ }"
    echo "Components: main"
    if [ "$KEYRING" != "-" ]; then echo "Signed-By: $KEYRING"; fi
  } | $SUDO tee "$SRC_LIST" >/dev/null
  missing+=(update-only)
fi
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${PACKAGES[@]}"
fi
step_done "packages"

# The Chinese locale, so that wine runs with code page 936.
if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
  $SUDO sed -i 's/^# *zh_CN.UTF-8 UTF-8/zh_CN.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null
fi
step_done "locale"

# --- Debian sources of the dependency modules (cmake/windows-deps) ---------
DEBIAN_SOURCES=(bzip2 xz-utils libzstd libdeflate libisal brotli)
DEPS_SRC=$CACHE/debian-sources
mkdir -p "$DEPS_SRC" "$BUILD"
for pkg in "${DEBIAN_SOURCES[@]}"; do
  if ! compgen -G "$DEPS_SRC/$pkg-[0-9]*/" >/dev/null; then
    # apt checks each file against the signed source index before unpacking.
    (cd "$DEPS_SRC" && apt-get source -q -o APT::Sandbox::User=root "$pkg" >/dev/null) || {
      $SUDO apt-get update -q
      (cd "$DEPS_SRC" && apt-get source -q -o APT::Sandbox::User=root "$pkg" >/dev/null)
    }
  fi
done
step_done "debian sources"

# --- Build -----------------------------------------------------------------
# -O1 with assertions on: this build checks behaviour, and compiles in about
# 60% of the time of -O3 (290 s of CPU instead of 490 s).
source "$ROOT/scripts/ccache-env.sh"
cmake -S "$ROOT" -B "$BUILD" -G Ninja "${ccache_launcher[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE=-O1 -DCMAKE_CXX_FLAGS_RELEASE=-O1 \
  -DVEDO_BUILD_WINDOW=ON \
  -DVEDO_WINDOWS_DEPS_SOURCES="$DEPS_SRC" -DVEDO_WINDOWS_DEPS_CACHE="$CACHE/windows-deps" \
  >"$BUILD/configure.log" ||
  { cat "$BUILD/configure.log"; exit 1; }
step_done "configure (+ dependencies)"
cmake --build "$BUILD" -j"$JOBS"
step_done "build"

# --- Wine ------------------------------------------------------------------
export WINEPREFIX=$BUILD/wineprefix
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and they would be downloaded.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine names the profile folder after USER and sets APPDATA and LOCALAPPDATA
# from it: C:\users\张三\AppData\Roaming.
export USER=张三 LOGNAME=张三
export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
unset DISPLAY WAYLAND_DISPLAY APPDATA LOCALAPPDATA
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
# One X server for every wine process of the run. Wine's desktop process
# (explorer.exe) lives as long as the wineserver and draws on the display of
# the process that started it: started without one (wineboot, a console test),
# it leaves every later window uncreatable ("the window could not be
# created"); started on a per-test server, it loses its display when that
# test ends. The window cases draw on this server too (VEDO_WINE_DISPLAY).
xvfb_pid=""
for n in $(seq 90 140); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >"$BUILD/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X$n" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -e "/tmp/.X11-unix/X$n" ] && kill -0 "$xvfb_pid" 2>/dev/null; then break; fi
  xvfb_pid=""
done
if [ -z "$xvfb_pid" ]; then
  echo "[windows-test] no X server could be started:" >&2
  cat "$BUILD/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$n" VEDO_WINE_DISPLAY=":$n"
# A persistent wineserver keeps every test process's start-up short.
timeout 60 wineserver -p
trap 'timeout 30 wineserver -k >/dev/null 2>&1 || true; kill "$xvfb_pid" 2>/dev/null || true' EXIT
timeout 300 wine wineboot -i >/dev/null 2>&1
timeout 60 wine "$BUILD/bin/vyr.exe" --help >/dev/null
step_done "wine prefix"

# --- Tests -----------------------------------------------------------------
# Only the window cases, which drive wine's windows through X, get one rerun.
source "$ROOT/scripts/ctest-rerun.sh"
ctest_with_window_rerun "$BUILD" "$JOBS" 300
step_done "tests under wine"

# --- Release ---------------------------------------------------------------
# The release packaging of this very build, installed and removed under wine.
# A test build: its settings are placeholders on purpose.
VEDO_RELEASE_TEST_BUILD=1 VEDO_RELEASE_BUILD_DIR="$BUILD" VEDO_DIST_DIR="$BUILD/dist" \
  bash "$ROOT/scripts/release.sh"
VEDO_DOUBLE_DIR="$BUILD/webview2-double" \
  bash "$ROOT/tests/windows/release_test.sh" "$BUILD"/dist/VedoZerud-*-setup.exe \
  "$BUILD"/dist/VedoZerud-*-win64.zip
step_done "release under wine"
printf '[windows-test] %-28s %4ss\n' "total" "$(($(date +%s) - START))"
