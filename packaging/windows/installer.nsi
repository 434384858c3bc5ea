; The Windows installer, built with NSIS by ./dev windows-build:
;   makensis -DVERSION=1.2.0 -DBUILD=1 -DSOURCE=<install tree> -DOUTFILE=<installer.exe> installer.nsi
; It installs for the whole machine into Program Files (and so asks for elevation), adds a Start menu entry
; and an entry in "Apps", and registers the varazoz: link scheme to the installed client. The uninstaller
; takes all of that away again, and the user's start-at-login entry; the user's sign-in (Credential Manager)
; and preferences stay unless asked (the page's check box, or /REMOVEDATA on a silent uninstall).

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!ifndef VERSION | BUILD | SOURCE | OUTFILE
  !error "VERSION, BUILD, SOURCE and OUTFILE must be defined"
!endif

!define APP "VaraZOZ"
!define EXE "varazoz.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"
!define SCHEME_KEY "Software\Classes\varazoz"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Name "${APP}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${APP}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
; The installer's own manifest: Windows 10 and 11, aware of each monitor's DPI.
ManifestSupportedOS {8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}
ManifestDPIAware true
ManifestDPIAwareness "PerMonitorV2,System"

VIProductVersion "${VERSION}.${BUILD}"
VIFileVersion "${VERSION}.${BUILD}"
VIAddVersionKey /LANG=1033 "ProductName" "${APP}"
VIAddVersionKey /LANG=1033 "CompanyName" "${APP}"
VIAddVersionKey /LANG=1033 "FileDescription" "${APP} installer"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION} (${BUILD})"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${APP}"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define MUI_ICON "${SOURCE}\data\varazoz_assets\assets\tray_icon.ico"
!define MUI_UNICON "${SOURCE}\data\varazoz_assets\assets\tray_icon.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Russian"
!insertmacro MUI_LANGUAGE "SimpChinese"

Function .onInit
  SetRegView 64
  SetShellVarContext all
  !insertmacro MUI_LANGDLL_DISPLAY
FunctionEnd

Section "-Install"
  SetOutPath "$INSTDIR"
  File /r "${SOURCE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\${EXE}"

  ; The link scheme, for every user; a client started by a user also registers it for that user.
  WriteRegStr HKLM "${SCHEME_KEY}" "" "URL:${APP}"
  WriteRegStr HKLM "${SCHEME_KEY}" "URL Protocol" ""
  WriteRegStr HKLM "${SCHEME_KEY}\DefaultIcon" "" '"$INSTDIR\${EXE}",0'
  WriteRegStr HKLM "${SCHEME_KEY}\shell\open\command" "" '"$INSTDIR\${EXE}" --link "%1"'

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${APP}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${EXE}",0'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "-un.Program"
  ; Only a folder that holds this client is taken away whole.
  ${If} ${FileExists} "$INSTDIR\${EXE}"
    RMDir /r "$INSTDIR"
  ${EndIf}
  Delete "$SMPROGRAMS\${APP}.lnk"
  DeleteRegKey HKLM "${SCHEME_KEY}"
  ; The user's own registration of the scheme and start-at-login entry, where they name this client.
  ReadRegStr $0 HKCU "${SCHEME_KEY}\shell\open\command" ""
  ${If} $0 == '"$INSTDIR\${EXE}" --link "%1"'
    DeleteRegKey HKCU "${SCHEME_KEY}"
  ${EndIf}
  ReadRegStr $0 HKCU "${RUN_KEY}" "${APP}"
  ${If} $0 != ""
    DeleteRegValue HKCU "${RUN_KEY}" "${APP}"
  ${EndIf}
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

Section /o "un.$(RemoveDataText)" SecRemoveData
  ; The preferences (QSettings) and the secure store's entries in Credential Manager.
  DeleteRegKey HKCU "Software\${APP}"
  StrCpy $0 0
  ${Do}
    ; CredEnumerateW(filter, 0, &count, &credentials) for each name the client stores under
    System::Call 'advapi32::CredEnumerateW(w "varazoz_*", i 0, *i .r1, *p .r2) i .r3'
    ${If} $3 == 0
      ${Break}
    ${EndIf}
    ${ForEach} $4 0 $1 + 1
      ${If} $4 == $1
        ${Break}
      ${EndIf}
      IntOp $5 $4 * 8
      IntPtrOp $6 $2 + $5
      System::Call '*$6(p .r7)'
      System::Call '*$7(i, i, w .r8)'
      System::Call 'advapi32::CredDeleteW(w r8, i 1, i 0)'
    ${Next}
    System::Call 'advapi32::CredFree(p r2)'
    ${Break}
  ${Loop}
  System::Call 'advapi32::CredDeleteW(w "onboard_hwid", i 1, i 0)'
SectionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
  ; /REMOVEDATA: also the user's sign-in and preferences (the check box below, for a silent uninstall).
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecRemoveData} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

LangString RemoveDataText ${LANG_ENGLISH} "My sign-in and preferences"
LangString RemoveDataText ${LANG_RUSSIAN} "Мой вход и настройки"
LangString RemoveDataText ${LANG_SIMPCHINESE} "我的登录信息和偏好设置"
