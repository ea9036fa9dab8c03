#!/usr/bin/env bash
# Installs, runs and uninstalls the release under wine, the way a user would,
# and runs the portable copy from a folder whose path has Chinese characters
# and spaces. Expects the wine environment of scripts/windows-test.sh (WINEPREFIX,
# USER=张三, a running wineserver).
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

# The uninstaller copies itself to the temporary folder and returns at once;
# wait for the copy to finish its work.
check "uninstall.exe /S exits 0" run_wine "$INSTDIR/uninstall.exe" /S
for _ in $(seq 1 60); do [ -e "$INSTDIR" ] || break; sleep 1; done
check "install folder removed" test ! -e "$INSTDIR"
check "shortcut removed" test ! -e "$SHORTCUT"
check "uninstall key removed" bash -c "! timeout 120 wine reg query '$KEY' >/dev/null 2>&1"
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
