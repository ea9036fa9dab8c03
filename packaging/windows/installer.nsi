; Per-user installer of VedoZerud: no administrator rights, installed below
; %LOCALAPPDATA%\Programs, one Start-menu shortcut, an uninstaller registered
; under HKCU. Built by scripts/release.sh:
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

!define PRODUCT "VedoZerud"
!define PRODUCT_ZH "澄岚 SketchUp 环境同步工具"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define WEBVIEW2_KEY "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_URL "https://developer.microsoft.com/zh-cn/microsoft-edge/webview2/"
!ifdef WITH_WINDOW
  !define MAIN_EXE "vedozerud.exe"
!else
  !define MAIN_EXE "vyr.exe"
!endif

Name "${PRODUCT_ZH}"
Caption "${PRODUCT_ZH} ${VERSION} 安装"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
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
!endif
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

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

  Call HaveWebView2
  Pop $0
  ${If} $0 == ""
    DetailPrint "未检测到 Microsoft Edge WebView2 运行时。"
    MessageBox MB_OK|MB_ICONINFORMATION \
      "本程序的窗口需要 Microsoft Edge WebView2 运行时，但在这台电脑上没有找到它。$\r$\n$\r$\nWindows 11 和已更新的 Windows 10 通常已自带。如需安装，请打开以下网址，下载“常青版引导程序”（Evergreen Bootstrapper）并运行：$\r$\n${WEBVIEW2_URL}$\r$\n$\r$\n安装运行时后即可正常启动本程序，无需重新安装。" \
      /SD IDOK
  ${EndIf}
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
SectionEnd
