#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds, and runs the tool. Where APPDATA and
# LOCALAPPDATA are unset (a Linux machine), they point at a small generated demo
# profile with two SketchUp versions, so that real versions and figures show.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
if [ -z "${APPDATA:-}" ] || [ -z "${LOCALAPPDATA:-}" ]; then
  demo="$PWD/build/demo-profile"
  if [ ! -d "$demo/Roaming" ]; then
    python3 bench/gen_profile.py "$demo" --scale 0.02 --seed 7 --versions 2023,2024
  fi
  export APPDATA="$demo/Roaming" LOCALAPPDATA="$demo/Local"
  echo "演示用 SketchUp 配置: $demo"
fi
# Linux has no tasklist, taskkill or explorer: small stand-ins take their place.
export PATH="$PWD/scripts/demo-bin:$PATH"
./build/bin/vyr versions
./build/bin/vyr inventory 2024
if [ -x build/bin/vedozerud ]; then
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec ./build/bin/vedozerud "$@"
  else
    echo "没有图形显示 (DISPLAY 未设置)，窗口未启动。在桌面会话中再次运行本命令即可打开窗口。"
  fi
fi
