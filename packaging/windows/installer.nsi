; Per-user installer of VedoZerud: no administrator rights, installed below
; %LOCALAPPDATA%\Programs (an upgrade goes where the last install went), one
; Start-menu shortcut, .vyr files opened by the window, an uninstaller
; registered under HKCU. A running window is closed first (or the user is
; asked to close it). Built by scripts/release.sh:
;
;   makensis -DVERSION=0.5.2 -DSTAGE=<folder with the programs> -DOUTFILE=<setup.exe>
;            [-DWITH_WINDOW] installer.nsi
Unicode true
; 64-bit stub: the programs are 64-bit, and so needs no 32-bit layer.
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "x64.nsh"
!include "WinMessages.nsh"

!define PRODUCT "VedoZerud"
!define PRODUCT_ZH "澄岚 SketchUp 环境同步工具"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define WEBVIEW2_KEY "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
; Microsoft's Evergreen bootstrapper: the same address the program offers.
!define WEBVIEW2_URL "https://go.microsoft.com/fwlink/p/?LinkId=2124703"
; The window's class, by which a running window is found.
!define WINDOW_CLASS "VedoZerudWindow"
; The file type: double-clicking a backup opens it in the window's restore panel.
!define PROGID "VedoZerud.Backup"
!define FILE_TYPE_NAME "澄岚 SketchUp 环境备份"
; Where the window's web view keeps its storage (the program's identifier).
!define WEBVIEW_DATA "$LOCALAPPDATA\com.tidewell-vedo-zerud.app"
!ifdef WITH_WINDOW
  !define MAIN_EXE "vedozerud.exe"
!else
  !define MAIN_EXE "vyr.exe"
!endif

Name "${PRODUCT_ZH}"
Caption "${PRODUCT_ZH} ${VERSION} 安装"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An upgrade installs into the folder of the previous install.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=2052 "FileDescription" "${PRODUCT_ZH} 安装程序"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=2052 "LegalCopyright" "${COMPANY}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!ifdef WITH_WINDOW
  !define MUI_FINISHPAGE_RUN "$INSTDIR\${MAIN_EXE}"
  ; Left to the user: without the runtime, starting would only repeat its notice.
  !define MUI_FINISHPAGE_RUN_NOTCHECKED
!endif
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

!ifdef WITH_WINDOW
; The window's page runs in the system's WebView2 runtime; its version is the
; "pv" value of the runtime's client key, machine-wide (32-bit view) or per user.
Function HaveWebView2
  Push $0
  ${If} ${RunningX64}
    SetRegView 32
  ${EndIf}
  ReadRegStr $0 HKLM "SOFTWARE\${WEBVIEW2_KEY}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${WEBVIEW2_KEY}" "pv"
  ${EndIf}
  SetRegView lastused
  ${If} $0 == "0.0.0.0"
    StrCpy $0 ""
  ${EndIf}
  Exch $0
FunctionEnd
!endif

; A running window would keep its program file open and be cut off by the
; upgrade: it is asked to close (it refuses while a backup or restore runs),
; and the user decides what to do while it stays. Silent installs close it or
; stop. The same macro serves the uninstaller.
!macro CLOSE_RUNNING_WINDOW UN
Function ${UN}CloseRunningWindow
  Push $0
  Push $1
  again:
    FindWindow $0 "${WINDOW_CLASS}"
    ${If} $0 == 0
      Goto done
    ${EndIf}
    MessageBox MB_YESNO|MB_ICONINFORMATION "${PRODUCT_ZH} 正在运行。$\r$\n$\r$\n选择“是”关闭它并继续，选择“否”退出。" /SD IDYES IDYES close
    Abort
  close:
    SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=5000
    StrCpy $1 0
  wait:
    Sleep 200
    FindWindow $0 "${WINDOW_CLASS}"
    IntOp $1 $1 + 1
    ${If} $0 != 0
    ${AndIf} $1 < 25
      Goto wait
    ${EndIf}
    ${If} $0 != 0
      MessageBox MB_RETRYCANCEL|MB_ICONSTOP "${PRODUCT_ZH} 没有关闭：可能正在进行备份或恢复。$\r$\n$\r$\n请等它完成并关闭窗口后选择“重试”。" /SD IDCANCEL IDRETRY again
      SetErrorLevel 2
      Quit
    ${EndIf}
  done:
  Pop $1
  Pop $0
FunctionEnd
!macroend
!ifdef WITH_WINDOW
!insertmacro CLOSE_RUNNING_WINDOW ""
!insertmacro CLOSE_RUNNING_WINDOW "un."

Function .onInit
  Call CloseRunningWindow
FunctionEnd

Function un.onInit
  Call un.CloseRunningWindow
FunctionEnd
!endif

Section "install"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${STAGE}\vyr.exe"
!ifdef WITH_WINDOW
  File "${STAGE}\vedozerud.exe"
!endif
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortCut "$SMPROGRAMS\${PRODUCT_ZH}.lnk" "$INSTDIR\${MAIN_EXE}" "" "$INSTDIR\${MAIN_EXE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_ZH}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${MAIN_EXE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

!ifdef WITH_WINDOW
  ; .vyr for this user only: HKCU\Software\Classes.
  WriteRegStr HKCU "Software\Classes\.vyr" "" "${PROGID}"
  WriteRegStr HKCU "Software\Classes\${PROGID}" "" "${FILE_TYPE_NAME}"
  WriteRegStr HKCU "Software\Classes\${PROGID}\DefaultIcon" "" '"$INSTDIR\${MAIN_EXE}",0'
  WriteRegStr HKCU "Software\Classes\${PROGID}\shell\open\command" "" '"$INSTDIR\${MAIN_EXE}" --open "%1"'
  ; SHCNE_ASSOCCHANGED: Explorer shows the new icon without a restart.
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'

  Call HaveWebView2
  Pop $0
  ${If} $0 == ""
    DetailPrint "未检测到 Microsoft Edge WebView2 运行时。"
    MessageBox MB_YESNO|MB_ICONINFORMATION \
      "本程序的窗口需要 Microsoft Edge WebView2 运行时，但在这台电脑上没有找到它（Windows 11 和已更新的 Windows 10 通常已自带）。$\r$\n$\r$\n是否现在打开微软的运行时下载地址？下载并运行后即可启动本程序，无需重新安装。" \
      /SD IDNO IDNO skip_runtime
    ExecShell "open" "${WEBVIEW2_URL}"
    skip_runtime:
  ${EndIf}
!endif
SectionEnd

; Only what the installer put there: files the user added to the folder stay,
; and so does the folder then.
Section "uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${PRODUCT_ZH}.lnk"
  Delete "$INSTDIR\vyr.exe"
!ifdef WITH_WINDOW
  Delete "$INSTDIR\vedozerud.exe"
!endif
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
!ifdef WITH_WINDOW
  DeleteRegKey HKCU "Software\Classes\${PROGID}"
  ; .vyr itself only while it still names us: another program may have taken it.
  ReadRegStr $0 HKCU "Software\Classes\.vyr" ""
  ${If} $0 == "${PROGID}"
    DeleteRegKey HKCU "Software\Classes\.vyr"
  ${EndIf}
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
  ; The window's remembered background colour: the page gives it again.
  DeleteRegKey HKCU "Software\${PRODUCT}"
  ; The window's settings (theme, style) live in the web view's folder: the
  ; user decides; a silent uninstall keeps them.
  IfFileExists "${WEBVIEW_DATA}\*.*" 0 no_data
    MessageBox MB_YESNO|MB_ICONQUESTION "是否同时删除界面设置与缓存（${WEBVIEW_DATA}）？$\r$\n$\r$\n您的备份文件不受影响。" /SD IDNO IDNO no_data
    RMDir /r "${WEBVIEW_DATA}"
  no_data:
!endif
SectionEnd
