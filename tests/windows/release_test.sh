#!/usr/bin/env bash
# Installs, runs and uninstalls the release under wine, the way a user would,
# and runs the portable copy from a folder whose path has Chinese characters
# and spaces. Expects the wine environment of scripts/windows-test.sh (WINEPREFIX,
# USER=张三, a running wineserver). With VEDO_DOUBLE_DIR (the WebView2 runtime
# double), an upgrade is also installed over a running window.
#
#   bash tests/windows/release_test.sh dist/VedoZerud-0.5.2-setup.exe dist/VedoZerud-0.5.2-win64.zip
set -euo pipefail

SETUP=$(realpath "$1")
ZIP=$(realpath "$2")
: "${WINEPREFIX:?run from scripts/windows-test.sh}"
PROFILE="$WINEPREFIX/drive_c/users/$USER"
INSTDIR="$PROFILE/AppData/Local/Programs/VedoZerud"
SHORTCUT="$PROFILE/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/澄岚 SketchUp 环境同步工具.lnk"
KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\VedoZerud'
failures=0
check() {  # check "what" command...
  local what=$1; shift
  if "$@" >/dev/null 2>&1; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}
# Every file and folder of the user's profile except wine's own churn.
profile_listing() {
  (cd "$PROFILE" && find . -path ./Temp -prune -o -path ./AppData/Local/Temp -prune -o -print | sort)
}
run_wine() { timeout 120 wine "$@"; }

# Something of the user's that the uninstaller must leave alone.
mkdir -p "$PROFILE/AppData/Local/Programs/Other Tool"
echo keep >"$PROFILE/AppData/Local/Programs/Other Tool/keep.txt"
before=$(profile_listing)

check "setup.exe /S exits 0" run_wine "$SETUP" /S
check "vyr.exe installed below %LOCALAPPDATA%\\Programs" test -f "$INSTDIR/vyr.exe"
check "uninstall.exe installed" test -f "$INSTDIR/uninstall.exe"
check "Start-menu shortcut" test -f "$SHORTCUT"
check "uninstall key under HKCU" run_wine reg query "$KEY" /v UninstallString
check "installed vyr.exe versions runs" run_wine "$INSTDIR/vyr.exe" versions
VERSION=$(basename "$SETUP" | sed 's/^VedoZerud-\(.*\)-setup\.exe$/\1/')
check "installed vyr.exe reports the release version $VERSION" \
  bash -c "timeout 120 wine '$INSTDIR/vyr.exe' invoke get_app_version 2>/dev/null | grep -qF '\"$VERSION\"'"

reg_default() { timeout 120 wine reg query "$1" /ve 2>/dev/null | tr -d '\r' | awk -F'REG_SZ' 'NF > 1 {sub(/^ +/, "", $2); print $2}'; }
if [ -f "$INSTDIR/vedozerud.exe" ]; then
  check ".vyr names the program's file type" test "$(reg_default 'HKCU\Software\Classes\.vyr')" == VedoZerud.Backup
  # Exported as UTF-16: the console's code page can't garble the Chinese name.
  type_name() {
    timeout 120 wine reg export 'HKCU\Software\Classes\VedoZerud.Backup' "$(winepath -w "$PROFILE/type.reg")" /y >/dev/null 2>&1
    iconv -f UTF-16LE -t UTF-8 "$PROFILE/type.reg" | tr -d '\r' | grep -qxF '@="澄岚 SketchUp 环境备份"'
  }
  check "the file type's name" type_name
  rm -f "$PROFILE/type.reg"
  command=$(reg_default 'HKCU\Software\Classes\VedoZerud.Backup\shell\open\command')
  echo "     open command: $command"
  contains() { [[ $1 == *"$2" ]]; }
  check "a double-click starts the window with --open and the file" \
    contains "$command" 'vedozerud.exe" --open "%1"'
  check "the file type's icon is the program's" \
    bash -c "timeout 120 wine reg query 'HKCU\Software\Classes\VedoZerud.Backup\DefaultIcon' /ve 2>/dev/null | grep -qF 'vedozerud.exe'"

  if [ -n "${VEDO_DOUBLE_DIR:-}" ]; then
    # An upgrade while the window runs: the installer closes it first.
    export WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
    WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=$(winepath -w "$VEDO_DOUBLE_DIR")
    : >"$PROFILE/scenario.txt"
    VEDO_DOUBLE_SCENARIO=$(winepath -w "$PROFILE/scenario.txt") timeout 300 wine "$INSTDIR/vedozerud.exe" &
    window_pid=$!
    for _ in $(seq 1 300); do
      LC_ALL=C xdotool search --name '^Tidewell SketchUp VedoZerud$' >/dev/null 2>&1 && break
      sleep 0.2
    done
    check "the installed window is up" bash -c "LC_ALL=C xdotool search --name '^Tidewell SketchUp VedoZerud$'"
    check "an upgrade over the running window exits 0" run_wine "$SETUP" /S
    for _ in $(seq 1 100); do kill -0 "$window_pid" 2>/dev/null || break; sleep 0.2; done
    check "the running window was closed for it" bash -c "! kill -0 $window_pid 2>/dev/null"
    wait "$window_pid" 2>/dev/null || true
    unset WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
    rm -f "$PROFILE/scenario.txt"
  fi
fi

# An upgrade goes where the last install went, not to the default folder.
check "uninstall before the custom-folder install" run_wine "$INSTDIR/uninstall.exe" /S
for _ in $(seq 1 60); do [ -e "$INSTDIR/vyr.exe" ] || break; sleep 1; done
# NSIS takes /D= unquoted, so the folder has no spaces.
CUSTOM="$PROFILE/MyTools/VedoZerud2"
check "setup.exe /S /D=<a folder of the user's> exits 0" run_wine "$SETUP" /S "/D=$(winepath -w "$CUSTOM")"
check "installed into that folder" test -f "$CUSTOM/vyr.exe"
check "the upgrade exits 0" run_wine "$SETUP" /S
check "the upgrade stayed in that folder" test ! -e "$INSTDIR/vyr.exe"
check "the uninstaller of that folder exits 0" run_wine "$CUSTOM/uninstall.exe" /S
for _ in $(seq 1 60); do [ -e "$CUSTOM" ] || break; sleep 1; done
check "that folder removed" test ! -e "$CUSTOM"
rmdir "$PROFILE/MyTools" 2>/dev/null || true
check "setup.exe /S again into the default folder" run_wine "$SETUP" /S

# The uninstaller copies itself to the temporary folder and returns at once;
# wait for the copy to finish its work.
check "uninstall.exe /S exits 0" run_wine "$INSTDIR/uninstall.exe" /S
for _ in $(seq 1 60); do [ -e "$INSTDIR" ] || break; sleep 1; done
check "install folder removed" test ! -e "$INSTDIR"
check "shortcut removed" test ! -e "$SHORTCUT"
check "uninstall key removed" bash -c "! timeout 120 wine reg query '$KEY' >/dev/null 2>&1"
check "the .vyr type removed" bash -c "! timeout 120 wine reg query 'HKCU\Software\Classes\.vyr' >/dev/null 2>&1"
check "the program's file type removed" bash -c "! timeout 120 wine reg query 'HKCU\Software\Classes\VedoZerud.Backup' >/dev/null 2>&1"
check "the window's own key removed" bash -c "! timeout 120 wine reg query 'HKCU\Software\VedoZerud' >/dev/null 2>&1"
after=$(profile_listing)
if [ "$before" = "$after" ]; then
  echo "ok   nothing else in the profile changed"
else
  echo "FAIL the profile differs after uninstalling:"; diff <(echo "$before") <(echo "$after") || true
  failures=$((failures + 1))
fi
check "the user's other files stay" test -f "$PROFILE/AppData/Local/Programs/Other Tool/keep.txt"

# The portable archive, unpacked into a folder named with Chinese characters and spaces.
PORTABLE="$PROFILE/桌面 工具/澄岚 便携 版"
rm -rf "$PORTABLE" && mkdir -p "$PORTABLE"
(cd "$PORTABLE" && unzip -q "$ZIP")
exe=$(find "$PORTABLE" -name vyr.exe | head -n 1)
check "portable vyr.exe unpacked" test -n "$exe"
check "portable vyr.exe versions runs from a Chinese path with spaces" run_wine "$exe" versions
rm -rf "$PROFILE/桌面 工具"

if [ "$failures" -gt 0 ]; then echo "release test: $failures failure(s)"; exit 1; fi
echo "release test: all passed"
