#!/usr/bin/env bash
# vedozerud.exe under wine, in Xvfb, against the WebView2 runtime double.
#   window_win32_test.sh CASE VEDOZERUD_EXE DOUBLE_FOLDER
# Runs in the environment of scripts/windows-test.sh (WINEPREFIX, USER=张三, a
# persistent wineserver). CASE is one of:
#   flow         environment, controller, navigation, every asset with its
#                type, 404s, refused navigation, command round trips (one on a
#                worker thread), dropped messages, an alert that doesn't block;
#                the browser's keys, pinch zoom and autofill off; the window
#                hidden until the page has loaded, then the keyboard given to
#                the page, and again after the alert's box
#   missing      no runtime: a Chinese 是/否 box offering Microsoft's
#                installer (是 opens its address), then a non-zero status
#                (screenshot in the build folder)
#   old          a runtime older than our interfaces need: the same offer
#   retry        the runtime refuses the first environment: a second one is
#                asked for and the window comes up
#   recover      the main frame's renderer ends: the page reloads; a GPU or
#                subframe process ends: nothing happens; the browser ends while
#                a backup runs: a new environment takes the window, the new
#                page learns of the backup from get_running_task and of its
#                end from the event; answers meant for the first page never
#                reach a later one
#   single       a second start hands its command line (--open FILE) to the
#                first window and ends without a window of its own
#   stall        the page never finishes loading: the window stays hidden and
#                a 是/否 box says so; 否 ends the program
#   backdrop     transparency effects off: the page is told there is no
#                backdrop and the view's background stays opaque, in the
#                colour the page gave, also from the next start on
#   environment  the runtime can't make the environment: box, non-zero status
#   controller   the runtime can't make the controller: box, non-zero status
#   size         title, 860 x 685, then 720 x 580 around the same centre after a
#                centred set-size, then 860 x 685 from the same top-left corner
#                after a plain one (xwininfo)
#   size144      the same at 144 DPI, in physical pixels, where the centred size
#                doesn't fit the work area and starts at its top-left corner
#   size168      the same at 168 DPI (175 %): the window, taller than the work
#                area, opens with its title bar on the screen
#   drag         a quick click on the handle doesn't stick; a real drag moves
#   dialog       the save dialog answers (cancel: null) while other calls settle
#   opener       https goes to the browser (recorded), file: is refused
# Every wait polls for a condition with a limit; nothing sleeps blindly. Where
# the runtime double's log can tell that a step happened, the wait is on its
# line rather than on window titles, so that a slow window manager on a loaded
# machine doesn't decide the outcome.
set -euo pipefail

# On the run's own X server when scripts/windows-test.sh gives one (wine's
# desktop process stays bound to the display it started on), else on one of
# its own.
if [ -n "${VEDO_WINE_DISPLAY:-}" ]; then
  export DISPLAY=$VEDO_WINE_DISPLAY
  [ "${1:-}" != --inside ] || shift
elif [ "${1:-}" != --inside ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" bash "$0" --inside "$@"
else
  shift
fi
case_name=$1 exe=$2 double_dir=$3
# The program's version, from the build (CMake's project version).
version=${VEDO_VERSION:?VEDO_VERSION must name the program version}
kTitle="Tidewell SketchUp VedoZerud"
kProduct="澄岚SketchUp环境同步工具"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

work=$(mktemp -d)
app_pid=""
cleanup() {
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then kill "$app_pid" 2>/dev/null || true; fi
  rm -rf "$work"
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
has() {  # has DESCRIPTION LINE-PREFIX: the double logged such a line
  if grep -qF -- "$2" "$work/log"; then echo "ok: $1"; else
    echo "FAILED: $1: no line '$2' in the log"; failures=$((failures + 1)); fi
}
lacks() {  # lacks DESCRIPTION TEXT
  if grep -qF -- "$2" "$work/log"; then
    echo "FAILED: $1: the log has '$2'"; grep -F -- "$2" "$work/log"; failures=$((failures + 1))
  else echo "ok: $1"; fi
}
wait_for() {  # wait_for SECONDS COMMAND...: polls until COMMAND succeeds
  local limit=$(($(date +%s) + $1)); shift
  until "$@" >/dev/null 2>&1; do
    [ "$(date +%s)" -lt "$limit" ] || return 1
    sleep 0.1
  done
}
logged() { grep -qF -- "$1" "$work/log"; }  # logged LINE-PREFIX: the double wrote it
win_path() { winepath -w "$1" 2>/dev/null; }
reg_set() {  # reg_set KEY NAME TYPE VALUE
  wine reg add "$1" /v "$2" /t "$3" /d "$4" /f >/dev/null 2>&1
}
reg_del() { wine reg delete "$1" /v "$2" /f >/dev/null 2>&1 || true; }

# Starts the program with the double (unless told otherwise) and a scenario.
start() {  # start [--no-runtime] SCENARIO-LINES...
  local runtime=yes
  if [ "${1:-}" == --no-runtime ]; then runtime=no; shift; fi
  printf '%s\n' "$@" >"$work/scenario"
  : >"$work/log"
  (
    if [ $runtime == yes ]; then
      export WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
      WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=$(win_path "$double_dir")
    else
      unset WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
    fi
    export VEDO_DOUBLE_SCENARIO VEDO_DOUBLE_LOG
    VEDO_DOUBLE_SCENARIO=$(win_path "$work/scenario")
    VEDO_DOUBLE_LOG=$(win_path "$work/log")
    exec wine "$exe" >"$work/out" 2>"$work/err"
  ) &
  app_pid=$!
}
finished=""
finish() {  # waits for the program to end; its status in $finished
  finished=0
  wait_for 60 bash -c "! kill -0 $app_pid" || { echo "FAILED: the program did not end"; kill "$app_pid" 2>/dev/null; failures=$((failures + 1)); }
  wait "$app_pid" || finished=$?
  app_pid=""
}
# Byte-wise matching: the Chinese locale's regex rules are not what is wanted here.
window_id() { LC_ALL=C xdotool search --name "^$1\$" 2>/dev/null | head -n 1; }
# xwininfo of the window titled TITLE; "no window" when there is none (xwininfo
# without a window id would wait for a click on one).
window_info() {  # window_info TITLE
  local id
  id=$(window_id "$1")
  if [ -z "$id" ]; then echo "no window"; return; fi
  xwininfo -id "$id"
}
geometry() {  # geometry TITLE: "WxH"
  window_info "$1" | awk '/^no window/ {print; exit} /Width:/ {w=$2} /Height:/ {h=$2} END {if (w) print w "x" h}'
}
position() {
  window_info "$1" | awk '/^no window/ {print; exit} /Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4} END {if (x != "") print x "," y}'
}
centre() {  # centre TITLE: "X,Y" of the window's middle
  window_info "$1" | awk '/^no window/ {print; exit} /Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4}
    /Width:/ {w=$2} /Height:/ {h=$2} END {if (w) printf "%d,%d\n", x + w / 2, y + h / 2}'
}
near() {  # near "X,Y" "X,Y": within a pixel (halves of odd sizes round either way)
  [[ $1 =~ ^-?[0-9]+,-?[0-9]+$ && $2 =~ ^-?[0-9]+,-?[0-9]+$ ]] || return 1  # "no window"
  awk -v a="$1" -v b="$2" 'BEGIN { split(a, p, ","); split(b, q, ",");
    dx = p[1] - q[1]; dy = p[2] - q[2]; exit !(dx * dx <= 1 && dy * dy <= 1) }'
}
# Dismisses the box titled TITLE with its default button.
press_enter_in() {
  local id
  id=$(window_id "$1")
  xdotool windowfocus --sync "$id" 2>/dev/null || true
  xdotool key --clearmodifiers Return
}
# The screen once it has stopped changing (a box is mapped before its text is drawn).
screenshot() {  # screenshot FILE
  local limit=$(($(date +%s) + 15))
  import -window root "$work/shot-a.png" 2>/dev/null || return 0
  while [ "$(date +%s)" -lt "$limit" ]; do
    sleep 0.3
    import -window root "$work/shot-b.png" 2>/dev/null || break
    if [ "$(compare -metric AE "$work/shot-a.png" "$work/shot-b.png" null: 2>&1)" == 0 ]; then break; fi
    mv "$work/shot-b.png" "$work/shot-a.png"
  done
  cp "$work/shot-a.png" "$1"
}
# The failure box of a start-up step, then the status.
expect_box() {  # expect_box SCREENSHOT-NAME TEXT-IN-STDERR
  if wait_for 60 window_id "$kProduct"; then
    echo "ok: the box appeared"
    screenshot "$(dirname "$exe")/../$1"
  else
    echo "FAILED: no box titled $kProduct"; failures=$((failures + 1))
  fi
  press_enter_in "$kProduct"
  finish
  [ "$finished" -ne 0 ] && echo "ok: status $finished" || { echo "FAILED: status 0"; failures=$((failures + 1)); }
  if grep -qF -- "$2" "$work/err"; then echo "ok: standard error names it"; else
    echo "FAILED: standard error: $(cat "$work/err")"; failures=$((failures + 1)); fi
}

# A case ended at its time limit can't undo what it set: its program may
# still be up on the shared display, and the prefix's registry may still say
# 144 DPI. Every case starts without the one and, but for size144, the other.
pkill -x vedozerud.exe 2>/dev/null || true
wait_for 10 bash -c '! pgrep -x vedozerud.exe' || true
if [ "$case_name" != size144 ] && [ "$case_name" != size168 ]; then
  reg_del 'HKCU\Control Panel\Desktop' LogPixels
fi
reg_del 'HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize' EnableTransparency
# Addresses the program opens go to a script that records them.
record_browser() {
  printf '#!/bin/sh\nprintf "%%s\\n" "$@" >>"%s"\n' "$work/opened" >"$work/browser"
  chmod +x "$work/browser"
  reg_set 'HKCU\Software\Wine\WineBrowser' Browsers REG_SZ "$work/browser"
  reg_set 'HKCU\Software\Wine\WineBrowser' Mailers REG_SZ "$work/browser"
  trap 'reg_del "HKCU\\Software\\Wine\\WineBrowser" Browsers; reg_del "HKCU\\Software\\Wine\\WineBrowser" Mailers; cleanup' EXIT
}
kDownload="https://go.microsoft.com/fwlink/p/?LinkId=2124703"

# SketchUp 2024 as SketchUp leaves it once started: its Plugins folder and
# its two preference files (a version without them is not installed).
install_version_2024() {
  local users="$WINEPREFIX/drive_c/users/$USER/AppData"
  mkdir -p "$users/Roaming/SketchUp/SketchUp 2024/SketchUp/Plugins" "$users/Local/SketchUp/SketchUp 2024/SketchUp"
  echo '{}' >"$users/Roaming/SketchUp/SketchUp 2024/SketchUp/SharedPreferences.json"
  echo '{}' >"$users/Local/SketchUp/SketchUp 2024/SketchUp/PrivatePreferences.json"
}

case $case_name in
flow)
  roaming="$WINEPREFIX/drive_c/users/$USER/AppData/Roaming"
  install_version_2024
  echo "# 插件" >"$roaming/SketchUp/SketchUp 2024/SketchUp/Plugins/vedo_test.rb"
  out_vyr="C:/users/$USER/Temp/流程.vyr"
  # Every file of the page, as the build's manifest lists them (ui/CMakeLists.txt); main.js
  # once more with a query and a fragment, which the key leaves out.
  manifest="$(dirname "$exe")/../page/manifest.txt"
  mapfile -t page_keys < <(grep -v '^$' "$manifest" 2>/dev/null)
  if [ "${#page_keys[@]}" -eq 0 ]; then echo "FAILED: no page files listed in $manifest"; exit 1; fi
  start \
    "${page_keys[@]/#/request }" "request /main.js?v=2#top" \
    "request /nope.txt" "request /" \
    "navigate https://example.com/" "navigate-frame https://example.com/frame" \
    "navigate https://vedo.localhost/index.html" \
    'message {"id":1,"op":"invoke","name":"get_app_version","args":{}}' \
    'message {"id":2,"op":"invoke","name":"no_such_command","args":{}}' \
    'message {"id":3,"op":"invoke","name":"plugin:fs|read_file","args":{}}' \
    'message-from https://evil.example/ {"id":4,"op":"invoke","name":"get_app_version","args":{}}' \
    'message-object {"id":5,"op":"invoke","name":"get_app_version","args":{}}' \
    'message not json' 'message {"op":"invoke","name":"get_app_version"}' \
    "message {\"id\":6,\"op\":\"invoke\",\"name\":\"create_backup\",\"args\":{\"suVersion\":\"2024\",\"backupPlugins\":true,\"backupShortcuts\":false,\"backupEnv\":false,\"desc\":\"测试\",\"outputPath\":\"$out_vyr\",\"creatorVersion\":\"$version\",\"useCompression\":false,\"pluginsCount\":1,\"shortcutsCount\":0,\"envCount\":0}}" \
    'message {"id":7,"op":"invoke","name":"get_app_version","args":{}}' \
    "await reply 7" "await reply 6" \
    "alert 你好，世界" "touch $(win_path "$work/alerted")" "wait-file $(win_path "$work/go")" \
    'message {"id":8,"op":"window.close"}'
  if wait_for 300 logged "alert accepted-in-handler" && wait_for 60 window_id "$kProduct"; then
    echo "ok: the alert box is up while the page goes on"
  else
    echo "FAILED: no alert box"; failures=$((failures + 1))
  fi
  press_enter_in "$kProduct"
  # The box closed: the keyboard goes back to the page before the page closes the window.
  wait_for 30 bash -c "awk '/^alert accepted-in-handler/ { a = 1 } a && /^focus reason=0 visible=1/ { f = 1 } END { exit !f }' '$work/log'" || true
  touch "$work/go"
  finish
  check "status after the page's close" "$finished" 0
  cat "$work/log"
  has "the fixed-version runtime" "entry kind=1 data=C:\\users\\$USER\\AppData\\Local\\com.tidewell-vedo-zerud.app"
  has "controller on the titled window at its full size" "controller-requested title=$kTitle client=860x685"
  has "background fully transparent" "background 0,0,0,0"
  has "host script before the page" "document-script"
  has "the host script's WebView2 channel" "chrome.webview=yes"
  has "the page is told a backdrop shows through" "backdrop=yes"
  has "F5, Ctrl+R, Ctrl+P, Ctrl+F and the zoom keys off" "setting put_AreBrowserAcceleratorKeysEnabled 0"
  has "pinch zoom off" "setting put_IsPinchZoomEnabled 0"
  has "general autofill off" "setting put_IsGeneralAutofillEnabled 0"
  has "password saving off" "setting put_IsPasswordAutosaveEnabled 0"
  has "context menus stay off" "setting put_AreDefaultContextMenusEnabled 0"
  has "dev tools stay off" "setting put_AreDevToolsEnabled 0"
  has "the window is hidden until the page has loaded" "navigation-completed visible=0"
  has "then shown with the keyboard on the page" "focus reason=0 visible=1"
  check "the keyboard is given back after the alert's box" \
    "$(awk '/^alert accepted-in-handler/ { after = 1 } after && /^focus reason=0 visible=1/ { found = 1 }
      END { print found ? "yes" : "no" }' "$work/log")" yes
  has "web messages on" "setting put_IsWebMessageEnabled 1"
  has "script dialogs come to the shell" "setting put_AreDefaultScriptDialogsEnabled 0"
  has "only our origin is served" "filter https://vedo.localhost/* context=0"
  has "view at the full size" "bounds 860x685"
  has "the entry page" "navigate https://vedo.localhost/index.html"
  # Each with the type of its kind: module scripts load only with a JavaScript type.
  for key in "${page_keys[@]}"; do
    case $key in
      *.html) type=text/html ;;
      *.js) type=text/javascript ;;
      *.css) type=text/css ;;
      *.svg) type=image/svg+xml ;;
      *) echo "FAILED: $key: no type is known for it"; failures=$((failures + 1)); continue ;;
    esac
    has "$key" "response https://vedo.localhost$key 200 Content-Type: $type"
  done
  has "main.js, query and fragment ignored" "response https://vedo.localhost/main.js?v=2#top 200 Content-Type: text/javascript"
  has "unknown key" "response https://vedo.localhost/nope.txt 404"
  has "the bare root" "response https://vedo.localhost/ 200 Content-Type: text/html"
  has "navigation away is cancelled" "navigation https://example.com/ cancelled"
  has "frames stay home too" "frame-navigation https://example.com/frame cancelled"
  has "our own page may load" "navigation https://vedo.localhost/index.html allowed"
  has "a command round trip" "reply 1 true \"$version\""
  has "not found" 'reply 2 false "Command no_such_command not found"'
  has "refused service" 'reply 3 false "plugin:fs|read_file not allowed"'
  lacks "another origin is dropped" "reply 4 "
  lacks "a posted object is dropped" "reply 5 "
  has "create_backup answers (from its worker, through the UI thread)" "reply 6 true"
  has "its progress reaches the page: the totals first" \
    'script window.__vedoEmit("progress", {"bytesDone":0,"bytesTotal":'
  has "then the last file, of one" '"filesDone":1,"filesTotal":1,"task":"backup"});'

  has "inline calls settle while the backup runs" "reply 7 true"
  has "the alert is accepted at once" "alert accepted-in-handler=yes"
  has "the page's close closes" "controller closed"
  lacks "nothing off the UI thread, nothing modal in a handler, no request unanswered" "FAULT"
  lacks "no scenario step timed out" "TIMEOUT"
  check "the backup archive" "$(test -s "$WINEPREFIX/drive_c/users/$USER/Temp/流程.vyr" && echo written)" written
  ;;
missing)
  record_browser
  start --no-runtime
  expect_box window-win32-missing-runtime.png "the Microsoft Edge WebView2 runtime is not installed"
  wait_for 30 test -s "$work/opened" || true
  check "是 opens Microsoft's installer address" "$(cat "$work/opened" 2>/dev/null)" "$kDownload"
  ;;
old)
  record_browser
  export VEDO_DOUBLE_VERSION=91.0.864.71
  start
  expect_box window-win32-old-runtime.png "WebView2 91.0.864.71 is older than"
  wait_for 30 test -s "$work/opened" || true
  check "是 opens Microsoft's installer address" "$(cat "$work/opened" 2>/dev/null)" "$kDownload"
  lacks "no page for a runtime that is too old" "navigate "
  ;;
retry)
  export VEDO_DOUBLE_FAIL=environment-once
  start "touch $(win_path "$work/up")" 'message {"id":1,"op":"window.close"}'
  wait_for 120 test -e "$work/up" || true
  finish
  check "status" "$finished" 0
  check "the environment was asked for twice" "$(grep -c '^entry kind=' "$work/log")" 2
  has "and the page loaded" "navigation-completed"
  lacks "no faults" "FAULT"
  ;;
recover)
  roaming="$WINEPREFIX/drive_c/users/$USER/AppData/Roaming"
  plugins="$roaming/SketchUp/SketchUp 2024/SketchUp/Plugins"
  install_version_2024
  for i in $(seq 1 400); do echo "# $i" >"$plugins/p$i.rb"; done
  out_vyr="C:/users/$USER/Temp/恢复.vyr"
  start "await navigation-completed" \
    "message {\"id\":1,\"op\":\"invoke\",\"name\":\"create_backup\",\"args\":{\"suVersion\":\"2024\",\"backupPlugins\":true,\"backupShortcuts\":false,\"backupEnv\":false,\"desc\":\"\",\"outputPath\":\"$out_vyr\",\"creatorVersion\":\"$version\",\"useCompression\":false,\"pluginsCount\":400,\"shortcutsCount\":0,\"envCount\":0}}" \
    "process-failed 1" "await-count 2 navigation-completed" \
    "process-failed 6" "process-failed 3" \
    "process-failed 0" "await-count 2 entry kind=" "await-count 3 navigation-completed" \
    'message {"id":2,"op":"invoke","name":"get_running_task","args":{}}' "await reply 2" \
    'await script window.__vedoEmit("task-ended"' \
    'message {"id":3,"op":"invoke","name":"get_running_task","args":{}}' "await reply 3" \
    'message {"id":4,"op":"window.close"}'
  finish
  check "status" "$finished" 0
  check "only the main frame's renderer reloads the page" "$(grep -c '^reload$' "$work/log")" 1
  check "the browser's end makes a new environment" "$(grep -c '^entry kind=' "$work/log")" 2
  check "and sets the new view up as the first" \
    "$(grep -c '^setting put_AreBrowserAcceleratorKeysEnabled 0' "$work/log")" 2
  has "the new page learns of the backup" 'reply 2 true {"args":'
  check "which it names" "$(grep '^reply 2 ' "$work/log" | grep -c '"command":"create_backup"')" 1
  lacks "the first page's answer never reaches a later page (it counts its calls from 1 again)" "reply 1 "
  check "the backup's end is on record" "$(grep '^reply 3 ' "$work/log" | grep -c '"ok":true')" 1
  lacks "no faults" "FAULT"
  lacks "no scenario step timed out" "TIMEOUT"
  check "the backup archive" "$(test -s "$WINEPREFIX/drive_c/users/$USER/Temp/恢复.vyr" && echo written)" written
  ;;
single)
  start "touch $(win_path "$work/up")" "await script window.__vedoEmit(\"later-start\"" \
    "touch $(win_path "$work/handed")" "wait-file $(win_path "$work/done")" \
    'message {"id":1,"op":"window.close"}'
  wait_for 120 test -e "$work/up" || true
  wait_for 60 logged "focus reason=0" || true
  second=0
  timeout 120 wine "$exe" --open 'C:\备份 文件\环境.vyr' >"$work/second.out" 2>"$work/second.err" || second=$?
  check "the second start ends at once, without error" "$second" 0
  wait_for 30 test -e "$work/handed" || true
  has "its command line reaches the first window's page" \
    'script window.__vedoEmit("later-start", {"args":['
  check "with the file" "$(grep '^script window.__vedoEmit("later-start"' "$work/log" | grep -cF '"--open","C:\\备份 文件\\环境.vyr"')" 1
  check "the second start made no window of its own" "$(grep -c '^entry kind=' "$work/log")" 1
  touch "$work/done"
  finish
  check "status" "$finished" 0
  lacks "no faults" "FAULT"
  ;;
stall)
  export VEDO_DOUBLE_LOADS=never
  start
  if wait_for 150 window_id "$kProduct"; then
    echo "ok: a box says the page did not load"
    screenshot "$(dirname "$exe")/../window-win32-page-timeout.png"
  else
    echo "FAILED: no box titled $kProduct"; failures=$((failures + 1))
  fi
  check "the window itself never showed" \
    "$(LC_ALL=C xdotool search --onlyvisible --name "^$kTitle\$" 2>/dev/null | wc -l)" 0
  # 否 (N): end the program.
  xdotool windowfocus --sync "$(window_id "$kProduct")" 2>/dev/null || true
  xdotool key --clearmodifiers n
  finish
  check "status after 否" "$finished" 1
  lacks "no keyboard for a page that isn't there" "focus reason="
  if grep -qF "the page has not loaded in time" "$work/err"; then echo "ok: standard error names it"; else
    echo "FAILED: standard error: $(cat "$work/err")"; failures=$((failures + 1)); fi
  ;;
backdrop)
  reg_set 'HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize' EnableTransparency REG_DWORD 0
  wine reg delete 'HKCU\Software\VedoZerud' /f >/dev/null 2>&1 || true
  start "await navigation-completed" \
    'message {"id":1,"op":"window.setBackground","color":"#112233"}' "await reply 1" \
    'message {"id":2,"op":"window.close"}'
  finish
  check "status" "$finished" 0
  has "the page is told there is no backdrop" "backdrop=no"
  lacks "the view's background is not made transparent" "background 0,0,0,0"
  has "the page's colour is the view's background at once" "background 255,17,34,51"
  # The next start paints the stored colour before the page has drawn.
  start "await navigation-completed" 'message {"id":1,"op":"window.close"}'
  finish
  reg_del 'HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize' EnableTransparency
  wine reg delete 'HKCU\Software\VedoZerud' /f >/dev/null 2>&1 || true
  check "status of the next start" "$finished" 0
  has "the next start's view has the stored colour before the page draws" "background 255,17,34,51"
  ;;
environment)
  export VEDO_DOUBLE_FAIL=environment
  start
  expect_box window-win32-environment-failed.png "创建 WebView2 环境失败"
  ;;
controller)
  export VEDO_DOUBLE_FAIL=controller
  start
  expect_box window-win32-controller-failed.png "创建 WebView2 控件失败"
  ;;
size | size144 | size168)
  scale=1
  if [ "$case_name" != size ]; then
    dpi=${case_name#size}
    scale=$(awk -v d="$dpi" 'BEGIN { print d / 96 }')
    reg_set 'HKCU\Control Panel\Desktop' LogPixels REG_DWORD "$dpi"
    trap 'reg_del "HKCU\\Control Panel\\Desktop" LogPixels; cleanup' EXIT
  fi
  px() { awk -v v="$1" -v s="$scale" 'BEGIN { printf "%d", v * s + 0.5 }'; }
  start "touch $(win_path "$work/up")" "wait-file $(win_path "$work/sized")" \
    'message {"id":1,"op":"window.setSize","width":720,"height":580,"center":true}' "await reply 1" \
    "touch $(win_path "$work/resized")" "wait-file $(win_path "$work/measured")" \
    'message {"id":2,"op":"window.setSize","width":860,"height":685}' "await reply 2" \
    "wait-file $(win_path "$work/done")" \
    'message {"id":3,"op":"window.close"}'
  # The view takes the window's client size: its bounds line says the window has it.
  wait_for 120 logged "bounds $(px 860)x$(px 685)" && wait_for 30 window_id "$kTitle" || true
  check "initial size" "$(geometry "$kTitle")" "$(px 860)x$(px 685)"
  corner=$(position "$kTitle")
  [[ $corner =~ ^[0-9]+,[0-9]+$ ]] && on_screen=yes || on_screen="no: $corner"
  check "the window opens with its top-left corner (title bar, drag handle) on the screen" \
    "$on_screen" yes
  centre_before=$(centre "$kTitle")
  touch "$work/sized"
  wait_for 60 logged "bounds $(px 720)x$(px 580)" || true
  wait_for 10 bash -c "[ \"\$(xwininfo -id $(window_id "$kTitle") | awk '/Width:/ {print \$2}')\" == $(px 720) ]" || true
  check "size after a centred set-size" "$(geometry "$kTitle")" "$(px 720)x$(px 580)"
  if [ "$case_name" == size ]; then
    wait_for 10 near "$(centre "$kTitle")" "$centre_before" || true
    near "$(centre "$kTitle")" "$centre_before" && centred=yes || centred="no: $(centre "$kTitle") from $centre_before"
    check "a centred set-size keeps the window's centre" "$centred" yes
  else
    # 1080 x 870 is taller than wine's desktop work area (1024 x 768 or the
    # screen's 1280 x 800): around the former centre its top edge would be
    # above the screen; it is kept inside, title bar in view.
    corner=$(position "$kTitle")
    [ "${corner%,*}" -ge 0 ] && [ "${corner#*,}" -ge 0 ] && inside=yes || inside="no: $corner"
    check "a centred set-size larger than the work area stays inside it" "$inside" yes
  fi
  corner=$(position "$kTitle")
  touch "$work/measured"
  wait_for 60 logged "reply 2 " || true
  wait_for 10 bash -c "[ \"\$(xwininfo -id $(window_id "$kTitle") | awk '/Width:/ {print \$2}')\" == $(px 860) ]" || true
  check "size after a plain set-size" "$(geometry "$kTitle")" "$(px 860)x$(px 685)"
  check "a plain set-size keeps the top-left corner" "$(position "$kTitle")" "$corner"
  touch "$work/done"
  finish
  check "status" "$finished" 0
  has "the view follows" "bounds $(px 720)x$(px 580)"
  lacks "no faults" "FAULT"
  ;;
drag)
  start "touch $(win_path "$work/up")" \
    "wait-file $(win_path "$work/clicked")" \
    'message {"id":1,"op":"window.startDragging"}' "await reply 1" \
    'message {"id":2,"op":"invoke","name":"get_app_version","args":{}}' "await reply 2" \
    "touch $(win_path "$work/quick-done")" \
    "wait-file $(win_path "$work/pressed")" \
    'message {"id":3,"op":"window.startDragging"}' "await reply 3" \
    "touch $(win_path "$work/drag-started")" \
    "wait-file $(win_path "$work/done")" 'message {"id":4,"op":"window.close"}'
  wait_for 60 test -e "$work/up" && wait_for 30 window_id "$kTitle" || true
  start_pos=$(position "$kTitle")
  x=${start_pos%,*} y=${start_pos#*,}
  # A quick click: pressed and released before the page asks to drag.
  xdotool mousemove $((x + 200)) $((y + 20)) click 1
  touch "$work/clicked"
  wait_for 30 test -e "$work/quick-done" || true
  xdotool mousemove $((x + 400)) $((y + 300))
  wait_for 2 bash -c "[ \"\$(xwininfo -id $(window_id "$kTitle") | awk '/Absolute upper-left X:/ {print \$4}')\" != $x ]" || true
  check "a quick click doesn't stick the window to the pointer" "$(position "$kTitle")" "$start_pos"
  # A real drag: pressed, then the page asks, then the pointer moves.
  xdotool mousemove $((x + 200)) $((y + 20)) mousedown 1
  touch "$work/pressed"
  wait_for 30 test -e "$work/drag-started" || true
  for step in 1 2 3 4 5 6 7 8 9 10; do
    xdotool mousemove $((x + 200 + step * 10)) $((y + 20 + step * 5))
  done
  wait_for 10 bash -c "[ \"\$(xwininfo -id $(window_id "$kTitle") | awk '/Absolute upper-left X:/ {print \$4}')\" == $((x + 100)) ]" || true
  xdotool mouseup 1
  check "a real drag moves the window with the pointer" "$(position "$kTitle")" "$((x + 100)),$((y + 50))"
  touch "$work/done"
  finish
  check "status" "$finished" 0
  lacks "no faults" "FAULT"
  ;;
dialog)
  start \
    'message {"id":1,"op":"dialog.save","options":{"title":"保存备份","filters":[{"name":"备份","extensions":["vyr"]}],"defaultPath":"备份.vyr"}}' \
    'message {"id":2,"op":"invoke","name":"get_app_version","args":{}}' "await reply 2" \
    "touch $(win_path "$work/settled")" "await reply 1" \
    'message {"id":3,"op":"window.close"}'
  if wait_for 60 window_id "保存备份"; then echo "ok: the save dialog is up"; else
    echo "FAILED: no save dialog"; failures=$((failures + 1)); fi
  wait_for 30 test -e "$work/settled" || true
  check "another call settles while the dialog is open" "$(grep -c '^reply 2 true' "$work/log")" 1
  check "the dialog's call is still open" "$(grep -c '^reply 1 ' "$work/log")" 0
  focus_before=$(grep -c '^focus reason=0' "$work/log")
  screenshot "$(dirname "$exe")/../window-win32-save-dialog.png"
  xdotool windowfocus --sync "$(window_id "保存备份")" 2>/dev/null || true
  xdotool key --clearmodifiers Escape
  finish
  check "status" "$finished" 0
  has "cancel answers null" "reply 1 true null"
  check "the keyboard is given back to the page after the dialog" \
    "$(grep -c '^focus reason=0' "$work/log" | awk -v b="$focus_before" '{print ($1 > b) ? "yes" : "no"}')" yes
  lacks "no modal loop inside a handler" "FAULT"
  ;;
opener)
  # Wine's browser launcher, pointed at a script that records the address.
  cat >"$work/browser" <<EOF
#!/bin/sh
printf '%s\n' "\$@" >>"$work/opened"
EOF
  chmod +x "$work/browser"
  reg_set 'HKCU\Software\Wine\WineBrowser' Browsers REG_SZ "$work/browser"
  reg_set 'HKCU\Software\Wine\WineBrowser' Mailers REG_SZ "$work/browser"
  trap 'reg_del "HKCU\\Software\\Wine\\WineBrowser" Browsers; reg_del "HKCU\\Software\\Wine\\WineBrowser" Mailers; cleanup' EXIT
  start \
    'message {"id":1,"op":"invoke","name":"plugin:opener|open_url","args":{"url":"https://example.com/a?b=1"}}' \
    'message {"id":2,"op":"invoke","name":"plugin:opener|open_url","args":{"url":"file:///C:/windows/win.ini"}}' \
    "await reply 2" "new-window https://example.com/new" "wait-file $(win_path "$work/done")" \
    'message {"id":3,"op":"window.close"}'
  wait_for 60 bash -c "grep -q 'example.com/new' '$work/opened'" || true
  touch "$work/done"
  finish
  check "status" "$finished" 0
  has "https opens" "reply 1 true null"
  has "file: is refused" 'reply 2 false "not allowed to open url file:///C:/windows/win.ini'
  has "a new window is handled by the shell" "new-window https://example.com/new handled=yes"
  check "the browser got the https address" "$(grep -c '^https://example.com/a?b=1$' "$work/opened" 2>/dev/null)" 1
  check "and the new window's address" "$(grep -c '^https://example.com/new$' "$work/opened" 2>/dev/null)" 1
  check "and nothing else" "$(wc -l <"$work/opened" 2>/dev/null)" 2
  ;;
*)
  echo "unknown case $case_name" >&2
  exit 2
  ;;
esac

if [ "$failures" -gt 0 ]; then
  echo "--- log"; cat "$work/log" 2>/dev/null || true
  echo "--- standard error"; cat "$work/err" 2>/dev/null || true
  exit 1
fi
