#!/usr/bin/env bash
# Installs everything the Linux build, the tests and the demo need (Debian 12, as root or with sudo).
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# One index refresh per run: skipped while the stamp of the last successful refresh is
# younger than an hour (VEDO_APT_UPDATE=1 forces it). apt keeps the server's times on the
# list files, so their own mtimes say nothing about when they were fetched.
STAMP=/var/lib/apt/periodic/update-success-stamp
apt_update() {
  $SUDO apt-get update -q
  $SUDO mkdir -p "$(dirname "$STAMP")"
  $SUDO touch "$STAMP"
}
if [ "${VEDO_APT_UPDATE:-0}" = 1 ] || [ -z "$(find "$STAMP" -mmin -60 2>/dev/null)" ]; then
  apt_update
  updated=1
else
  echo "install-deps: package lists refreshed less than an hour ago; no apt-get update"
  updated=0
fi
apt_install() {
  # Lists that are fresh by the stamp can still name a file the mirror has replaced.
  $SUDO apt-get install -y -q --no-install-recommends "$@" ||
    { [ "$updated" = 0 ] && apt_update && updated=1 &&
      $SUDO apt-get install -y -q --no-install-recommends "$@"; }
}
apt_install \
  build-essential cmake ninja-build pkg-config python3 ccache \
  nlohmann-json3-dev libcli11-dev libgtest-dev libgmock-dev \
  zlib1g-dev libdeflate-dev libisal-dev libbz2-dev liblzma-dev libzstd-dev \
  libssl-dev libbrotli-dev \
  libgtk-3-dev libwebkit2gtk-4.1-dev \
  zip unzip p7zip-full pigz libarchive-tools qrencode time xdg-utils procps \
  xvfb xauth openbox x11-utils xdotool wmctrl imagemagick fonts-wqy-microhei fonts-noto-color-emoji \
  chromium \
  clang-19 libclang-rt-19-dev
# Node.js and npm for the page tests: the machine's own when present, else Debian's.
if ! command -v npm >/dev/null 2>&1; then
  apt_install nodejs npm
fi
