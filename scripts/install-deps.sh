#!/usr/bin/env bash
# Installs everything the Linux build, the tests and the demo need (Debian 12, as root or with sudo).
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
  build-essential cmake ninja-build pkg-config python3 \
  nlohmann-json3-dev libcli11-dev libgtest-dev libgmock-dev \
  zlib1g-dev libdeflate-dev libisal-dev libbz2-dev liblzma-dev libzstd-dev \
  libssl-dev libbrotli-dev \
  libgtk-3-dev libwebkit2gtk-4.1-dev \
  zip unzip p7zip-full qrencode time xdg-utils procps \
  xvfb xauth openbox x11-utils xdotool wmctrl imagemagick fonts-wqy-microhei fonts-noto-color-emoji \
  chromium \
  clang-19 libclang-rt-19-dev
# Node.js and npm for the page tests: the machine's own when present, else Debian's.
if ! command -v npm >/dev/null 2>&1; then
  $SUDO apt-get install -y -q --no-install-recommends nodejs npm
fi
