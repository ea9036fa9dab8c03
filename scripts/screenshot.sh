#!/usr/bin/env bash
# Takes docs/screenshot.png: the window under Xvfb against a small generated demo
# profile (two SketchUp versions), on its home panel in the light theme.
#   scripts/screenshot.sh [BUILD_DIR]     (default: build; needs bin/vedozerud)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
program="$build/bin/vedozerud"
[ -x "$program" ] || { echo "no $program: build with -DVEDO_BUILD_WINDOW=ON first" >&2; exit 1; }
program=$(realpath "$program")

if [ "${VEDO_SCREENSHOT_INSIDE:-}" != 1 ]; then
  export VEDO_SCREENSHOT_INSIDE=1
  exec xvfb-run -a -s "-screen 0 1100x860x24 -nolisten tcp" bash "$0" "$@"
fi

work=$(mktemp -d)
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  rm -rf "$work" 2>/dev/null || { sleep 2; rm -rf "$work" 2>/dev/null; } || true
}
trap cleanup EXIT

python3 bench/gen_profile.py "$work/profile" --scale 0.01 --seed 1 --versions 2023,2024 >/dev/null
mkdir -p "$work/home" "$work/data" "$work/cache" "$work/config"
export APPDATA="$work/profile/Roaming" LOCALAPPDATA="$work/profile/Local" HOME="$work/home"
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
# No session bus here: keep accessibility and settings storage quiet.
export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory

"$program" >"$work/app.log" 2>&1 &
app_pid=$!
window=""
for _ in $(seq 300); do
  window=$(xdotool search --name '^Tidewell SketchUp VedoZerud$' 2>/dev/null | head -1 || true)
  [ -n "$window" ] && xwininfo -id "$window" | grep -q IsViewable && break
  window=""
  sleep 0.1
done
[ -n "$window" ] || { echo "the window did not appear" >&2; cat "$work/app.log" >&2; exit 1; }

read -r x y w h < <(xwininfo -id "$window" | awk '/Absolute upper-left X/{x=$4}
  /Absolute upper-left Y/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}')
# Waits for the page's light background in the title bar, then lets the
# entrance transitions settle.
for _ in $(seq 150); do
  colour=$(import -window root -crop "1x1+$((x + w / 2))+$((y + 18))" -depth 8 txt:- 2>/dev/null |
    grep -o '#[0-9A-Fa-f]\{6\}' | head -1 || true)
  [ "${colour^^}" == "#EEF1F5" ] && break
  sleep 0.2
done
sleep 1.5

mkdir -p "$root/docs"
import -window root -crop "${w}x${h}+${x}+${y}" +repage "$root/docs/screenshot.png"
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""
echo "docs/screenshot.png: ${w}x${h}"
