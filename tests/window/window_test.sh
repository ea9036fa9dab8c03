#!/usr/bin/env bash
# Window checks under Xvfb with openbox: the real program, the real embedded page.
#   window_test.sh CASE VEDOZERUD STYLES_CSS
# CASE is one of:
#   start    titled, 860 x 685, undecorated, fixed size, the page drawn in the
#            light theme, the title bar drags the window and its buttons don't;
#            a window-manager close ends the process with 0
#   restore  "--restore PATH 2024" makes the page ask for 720 x 580 through the
#            bridge, and the window keeps its centre on the screen; the page's
#            own close button ends the process with 0
#   nodisplay  without a display: a clear message on standard error and a
#            non-zero status (no X server needed)
#   storage  the page's settings survive a restart: a stored dark theme comes
#            back on the next start
#   single   a second start ("--restore PATH 2024") hands its command line to
#            the first window, which takes the quick restore, and ends at once
set -euo pipefail
# The waits below are generous on purpose: the machine may be busy, and only
# the outcome is checked, never how long it took.

# Without any display the program must say so and fail, not hang or crash.
if [ "${1:-}" == nodisplay ]; then
  status=0
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$2" 2>&1 >/dev/null) || status=$?
  echo "status $status: $out"
  [ "$status" -ne 0 ] && [[ "$out" == *"cannot run the application: cannot open display"* ]]
  exit
fi

if [ "${1:-}" != --inside ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" bash "$0" --inside "$@"
fi
shift
case_name=$1 program=$2 styles=$3
kTitle="Tidewell SketchUp VedoZerud"

work=$(mktemp -d)
app_pid="" wm_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  # The web view's helper processes may still be writing caches for a moment
  # after the program has ended.
  rm -rf "$work" 2>/dev/null || { sleep 2; rm -rf "$work" 2>/dev/null; } || true
}
trap cleanup EXIT

failures=0
check() {  # check DESCRIPTION ACTUAL EXPECTED
  if [ "$2" == "$3" ]; then
    echo "ok: $1"
  else
    echo "FAILED: $1: got '$2', expected '$3'"
    failures=$((failures + 1))
  fi
}

# The --app-bg colour of a rule block of the page's style sheet, upper-case hex.
app_bg() {  # app_bg SELECTOR_LINE
  awk -v sel="$1" '$0 == sel { inside = 1; next }
    inside && /--app-bg:/ { gsub(/.*--app-bg: *|;.*/, ""); print toupper($0); exit }
    inside && /^}/ { inside = 0 }' "$styles"
}

# A fixture profile with one SketchUp version, and private XDG folders so the
# web view's storage lands in the test's own folder.
mkdir -p "$work/Roaming/SketchUp/SketchUp 2024/SketchUp" "$work/Local/SketchUp/SketchUp 2024/SketchUp" \
  "$work/home" "$work/data" "$work/cache" "$work/config"
export APPDATA="$work/Roaming" LOCALAPPDATA="$work/Local" HOME="$work/home"
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
# The one-window claim lives in the user's runtime folder: the test's own.
mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run"
# No session bus here: keep accessibility and settings storage quiet.
export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory

# The window manager: the checks below need its frame rules and its close
# request. On a busy machine it has been seen not to come up at all, so it is
# started again (up to three times) when it has ended or doesn't answer in 30 s,
# and the test stops with its output when it never does.
wm_ready() {
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' &&
    xprop -root _NET_CLIENT_LIST >/dev/null 2>&1
}
start_wm() {
  local attempt
  for attempt in 1 2 3; do
    openbox >>"$work/wm.log" 2>&1 &
    wm_pid=$!
    for _ in $(seq 300); do
      wm_ready && return 0
      kill -0 "$wm_pid" 2>/dev/null || break
      sleep 0.1
    done
    echo "window manager not ready (attempt $attempt)" >>"$work/wm.log"
    kill "$wm_pid" 2>/dev/null || true
    wait "$wm_pid" 2>/dev/null || true
    wm_pid=""
  done
  echo "FAILED: the window manager didn't start"
  cat "$work/wm.log"
  exit 1
}
start_wm

# Asks the window manager to close the window, as its close button would; the
# request is repeated until the window manager has taken it.
close_window() {
  for _ in $(seq 100); do
    wmctrl -c "$kTitle" 2>/dev/null && return 0
    sleep 0.2
  done
  echo "FAILED: the window manager didn't take the close request"
  cat "$work/wm.log"
  failures=$((failures + 1))
}

start_app() {
  "$program" "$@" >"$work/app.log" 2>&1 &
  app_pid=$!
  window=""
  for _ in $(seq 600); do
    window=$(xdotool search --name "^$kTitle\$" 2>/dev/null | head -1 || true)
    if [ -n "$window" ] && xwininfo -id "$window" 2>/dev/null | grep -q 'IsViewable'; then break; fi
    window=""
    sleep 0.1
  done
  if [ -z "$window" ]; then
    echo "FAILED: no window titled '$kTitle'"; cat "$work/app.log"; exit 1
  fi
}

geometry() {  # "X Y W H" of the window's inner area on the screen
  xwininfo -id "$window" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
    /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}'
}

pixel() {  # pixel X Y -> "#RRGGBB" of the screen
  import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null |
    grep -o '#[0-9A-Fa-f]\{6\}' | head -1 | tr 'a-f' 'A-F'
}

# Polls until the window is W x H; prints the size it ended with.
wait_for_size() {
  local size=""
  for _ in $(seq 400); do
    read -r _ _ w h < <(geometry)
    size="${w}x${h}"
    [ "$size" == "$1" ] && break
    sleep 0.1
  done
  echo "$size"
}

# Polls the title bar (right of the title text, left of the buttons) until it
# shows COLOUR; prints the colour it ended with.
wait_for_title_bar() {
  local x y w h colour=""
  for _ in $(seq 300); do
    read -r x y w h < <(geometry)
    colour=$(pixel $((x + w / 2)) $((y + 18)))
    [ "$colour" == "$1" ] && break
    sleep 0.2
  done
  echo "$colour"
}

# Presses the primary button at X Y, moves by +60 +40 in steps, releases.
drag() {
  xdotool mousemove "$1" "$2" mousedown 1
  sleep 0.5
  for step in 1 2 3 4; do
    xdotool mousemove $(($1 + 15 * step)) $(($2 + 10 * step))
    sleep 0.2
  done
  xdotool mouseup 1
}

# Polls until the window's top-left corner is at X Y; prints where it ended.
wait_for_position() {
  local x y
  for _ in $(seq 100); do
    read -r x y _ < <(geometry)
    [ "$x $y" == "$1 $2" ] && break
    sleep 0.1
  done
  echo "$x $y"
}

# Polls until the window's centre is within a pixel of X Y (integer halves of
# odd sizes differ by one); prints "X Y" then, or the centre it ended with.
wait_for_centre() {
  local x y w h cx cy
  for _ in $(seq 100); do
    read -r x y w h < <(geometry)
    cx=$((x + w / 2)) cy=$((y + h / 2))
    if [ $((cx - $1)) -ge -1 ] && [ $((cx - $1)) -le 1 ] && [ $((cy - $2)) -ge -1 ] &&
      [ $((cy - $2)) -le 1 ]; then
      echo "$1 $2"
      return
    fi
    sleep 0.1
  done
  echo "$cx $cy"
}

# Sets exit_status to the program's status once it has ended (not in a
# subshell: only this shell can wait for its child).
wait_for_exit() {
  exit_status="still running"
  for _ in $(seq 400); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$app_pid" 2>/dev/null && return
  exit_status=0
  wait "$app_pid" || exit_status=$?
  app_pid=""
}

light=$(app_bg ':root[data-theme="light"] {')
dark=$(app_bg ':root {')
[ -n "$light" ] && [ -n "$dark" ] || { echo "FAILED: --app-bg not found in $styles"; exit 1; }

case "$case_name" in
  start)
    start_app
    check "window title" "$(xdotool getwindowname "$window")" "$kTitle"
    check "inner size" "$(wait_for_size 860x685)" "860x685"
    check "no frame from the window manager" \
      "$(xprop -id "$window" _NET_FRAME_EXTENTS | sed 's/.*= //')" "0, 0, 0, 0"
    hints=$(xprop -id "$window" WM_NORMAL_HINTS)
    check "edges fixed" "$(grep -c 'minimum size: 860 by 685\|maximum size: 860 by 685' <<<"$hints")" 2
    check "page drawn in the light theme" "$(wait_for_title_bar "$light")" "$light"
    # Pressing on the title bar's own background moves the window with the mouse;
    # pressing on one of its buttons (the menu, 3 x 46 px from the right) doesn't.
    read -r x y w h < <(geometry)
    drag $((x + w / 2)) $((y + 18))
    check "title bar drags the window" "$(wait_for_position $((x + 60)) $((y + 40)))" \
      "$((x + 60)) $((y + 40))"
    read -r x y w h < <(geometry)
    drag $((x + w - 115)) $((y + 18))
    sleep 1
    read -r x2 y2 _ < <(geometry)
    check "a title-bar button doesn't drag" "$x2 $y2" "$x $y"
    close_window
    wait_for_exit
    check "exit status after a window-manager close" "$exit_status" 0
    ;;
  restore)
    start_app --restore "$work/backup.vyr" 2024
    check "quick-restore size" "$(wait_for_size 720x580)" "720x580"
    # The window opened centred on the 1280 x 800 screen and shrank around that centre.
    check "quick-restore keeps the window centred" "$(wait_for_centre 640 400)" "640 400"
    check "page drawn" "$(wait_for_title_bar "$light")" "$light"
    # The page's close button: the last of the three title-bar buttons, 46 px wide.
    read -r x y w h < <(geometry)
    xdotool mousemove $((x + w - 23)) $((y + 18)) click 1
    wait_for_exit
    check "exit status after the page's close button" "$exit_status" 0
    ;;
  storage)
    start_app
    check "first start is light" "$(wait_for_title_bar "$light")" "$light"
    close_window
    wait_for_exit
    check "exit status" "$exit_status" 0
    db=$(find "$XDG_DATA_HOME/com.tidewell-vedo-zerud.app" -name '*.localstorage' | head -1)
    check "settings stored under the per-user data folder" "$([ -n "$db" ] && echo yes)" yes
    python3 - "$db" <<'EOF'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("UPDATE ItemTable SET value = ? WHERE key = 'vyr-theme'", ("dark".encode("utf-16-le"),))
db.commit()
EOF
    start_app
    check "the stored dark theme is back after a restart" "$(wait_for_title_bar "$dark")" "$dark"
    close_window
    wait_for_exit
    check "exit status" "$exit_status" 0
    ;;
  single)
    start_app
    check "the first window's size" "$(wait_for_size 860x685)" "860x685"
    check "page drawn" "$(wait_for_title_bar "$light")" "$light"
    second=0
    timeout 60 "$program" --restore "$work/backup.vyr" 2024 >"$work/second.log" 2>&1 || second=$?
    check "the second start ends without error" "$second" 0
    check "the first window takes its quick restore" "$(wait_for_size 720x580)" "720x580"
    check "still one window" "$(xdotool search --name "^$kTitle\$" 2>/dev/null | wc -l)" 1
    close_window
    wait_for_exit
    check "exit status" "$exit_status" 0
    ;;
  *)
    echo "unknown case $case_name"; exit 2 ;;
esac

if [ "$failures" -ne 0 ]; then
  echo "--- vedozerud output"; cat "$work/app.log"
  exit 1
fi
exit 0
