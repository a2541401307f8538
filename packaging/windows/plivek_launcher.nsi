; The launcher's setup program: per user, no administrator rights, into
; %LOCALAPPDATA%\Programs\PlivekLauncher, with a Start-menu shortcut and an Uninstall entry under
; HKCU. Built by the Windows tree (packaging/CMakeLists.txt), which passes:
;   /DVERSION=<version>  /DSTAGE=<folder of the files to install>  /DOUTFILE=<setup program>
;   /DICON=<PlivekLauncher.ico>  and /DWINDOW_PROGRAM when PlivekLauncher.exe is among the files.
; Switches: /S installs silently; /D=<folder> installs elsewhere. The uninstaller takes /S and
; /PURGE (also remove the launcher's settings, log and web-view data; tools are never removed).
; Exit codes: 0 done, 1 cancelled, 2 the launcher did not end in time (nothing was changed).

!ifndef VERSION | STAGE | OUTFILE | ICON
  !error "VERSION, STAGE, OUTFILE and ICON must be defined"
!endif

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!define APP_NAME "Plivek Launcher"
!define APP_ID "PlivekLauncher"
!define PUBLISHER "Plivek"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define SHORTCUT "$SMPROGRAMS\${APP_NAME}.lnk"
; How long a running launcher may take to end before the setup gives up, in half seconds.
!define WAIT_STEPS 240

!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "MUI2.nsh"

Name "${APP_NAME} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${APP_ID}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${APP_NAME} ${VERSION}"

VIProductVersion "${VERSION}.0.0"
VIFileVersion "${VERSION}.0.0"
VIAddVersionKey "ProductName" "${APP_NAME}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${APP_NAME} setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!ifdef WINDOW_PROGRAM
  !define MUI_FINISHPAGE_RUN "$INSTDIR\${APP_ID}.exe"
  !define MUI_FINISHPAGE_RUN_TEXT "Start ${APP_NAME}"
!endif
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!define MUI_UNCONFIRMPAGE_TEXT_TOP "${APP_NAME} will be removed from $INSTDIR. Your settings, your tools and the log stay unless you tick the box below."
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Waits until no program of the launcher in $INSTDIR runs: a running program's file cannot be
; opened for writing. The launcher ends on its own right after it started this setup program.
!macro NOTE_IF_BUSY file
  ${If} ${FileExists} "$INSTDIR\${file}"
    ClearErrors
    FileOpen $4 "$INSTDIR\${file}" a
    ${If} ${Errors}
      StrCpy $2 "${file}"
    ${Else}
      FileClose $4
    ${EndIf}
  ${EndIf}
!macroend

!macro WAIT_FOR_LAUNCHER un
Function ${un}WaitForLauncher
  StrCpy $1 0
  ${Do}
    StrCpy $2 ""
    !insertmacro NOTE_IF_BUSY "${APP_ID}.exe"
    !insertmacro NOTE_IF_BUSY "plivek.exe"
    ${If} $2 == ""
      Return
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 >= ${WAIT_STEPS}
      ${If} ${Silent}
        SetErrorLevel 2
        Quit
      ${EndIf}
      ${If} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${APP_NAME} is still running ($2). Close it, then choose Retry." IDCANCEL`
        SetErrorLevel 2
        Quit
      ${EndIf}
      StrCpy $1 0
    ${EndIf}
    Sleep 500
  ${Loop}
FunctionEnd
!macroend
!insertmacro WAIT_FOR_LAUNCHER ""
!insertmacro WAIT_FOR_LAUNCHER "un."

!ifdef WINDOW_PROGRAM
; Gives the shortcut the launcher's app user model id, so that its toasts and its taskbar group
; belong to the shortcut (IPropertyStore of the shell link, through the System plug-in).
Function SetShortcutAppId
  System::Call 'ole32::CoCreateInstance(g "{00021401-0000-0000-C000-000000000046}", p 0, i 1, g "{000214F9-0000-0000-C000-000000000046}", *p .r1) i .r0'
  ${If} $0 <> 0
    Return
  ${EndIf}
  System::Call '$1->0(g "{0000010b-0000-0000-C000-000000000046}", *p .r2) i .r0'
  ${If} $0 = 0
    System::Call '$2->5(w "${SHORTCUT}", i 2) i .r0'
    ${If} $0 = 0
      System::Call '$1->0(g "{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}", *p .r3) i .r0'
      ${If} $0 = 0
        System::Call '*(g "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}", i 5) p .r4'
        System::Call '*(&i2 31, &i6 0, w "${APP_ID}", p 0) p .r5'
        System::Call '$3->6(p r4, p r5) i .r0'
        ${If} $0 = 0
          System::Call '$3->7() i .r0'
          System::Call '$2->6(p 0, i 1) i .r0'
        ${EndIf}
        System::Free $4
        System::Free $5
        System::Call '$3->2()'
      ${EndIf}
    ${EndIf}
    System::Call '$2->2()'
  ${EndIf}
  System::Call '$1->2()'
FunctionEnd
!endif

Section "Plivek Launcher" SecMain
  SectionIn RO
  SetShellVarContext current
  Call WaitForLauncher
  SetOutPath "$INSTDIR"
  SetOverwrite on
  ; The pages' asset names change with every build: the old ones go first.
  RMDir /r "$INSTDIR\frontend\dist"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

!ifdef WINDOW_PROGRAM
  CreateShortCut "${SHORTCUT}" "$INSTDIR\${APP_ID}.exe" "" "$INSTDIR\${APP_ID}.ico" 0
  Call SetShortcutAppId
!endif

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${APP_ID}.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "un.Plivek Launcher" UnSecMain
  SectionIn RO
  SetShellVarContext current
  Call un.WaitForLauncher
  Delete "${SHORTCUT}"
  Delete "$INSTDIR\${APP_ID}.exe"
  Delete "$INSTDIR\plivek.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\THIRD_PARTY_NOTICES.txt"
  Delete "$INSTDIR\${APP_ID}.ico"
  RMDir /r "$INSTDIR\frontend\dist"
  RMDir "$INSTDIR\frontend"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: an administrator's settings.ini beside the program stays.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The start-at-login entry would name a program that is gone.
  DeleteRegValue HKCU "${RUN_KEY}" "${APP_ID}"
SectionEnd

Section /o "un.Also remove my settings, log and web-view data" UnSecData
  SetShellVarContext current
  Delete "$LOCALAPPDATA\${APP_ID}\settings.ini"
  Delete "$LOCALAPPDATA\${APP_ID}\catalogue_state.json"
  RMDir /r "$LOCALAPPDATA\${APP_ID}\WebView2"
  RMDir "$LOCALAPPDATA\${APP_ID}"
  RMDir /r "$PROFILE\.plivek_launcher\logs"
  RMDir "$PROFILE\.plivek_launcher"
SectionEnd

Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PURGE" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${UnSecData}
  ${EndIf}
FunctionEnd
