; The Windows installer of vendrix: per user, no administrator. makensis
; gets the files' places from the build (cmake/windows-installer.cmake):
;   VERSION   2.0.0.63     BINDIR   vendrix.exe and vendrix-send.exe
;   SAMPLE    maltor.ini   ICON     vendrix.ico     OUTFILE   the installer
;
; The program reads maltor.ini beside itself, so it goes where the user can
; write: the user's own programs folder. An install over an older one keeps
; the user's maltor.ini; the uninstaller keeps it too when it was changed.

; A 64-bit program gets a 64-bit installer (and runs where only 64-bit
; programs do, as wine64 without its 32-bit half).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include "MUI2.nsh"

!define APP "vendrix"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\vendrix"

Name "Vendrix ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\vendrix"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "Vendrix"
VIAddVersionKey /LANG=0 "FileDescription" "Vendrix ${VERSION} setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "CompanyName" "vendrix developers"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright (C) vendrix developers"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
; Run from the last page, it starts as the menu starts it.
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION RunAsFromTheMenu

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The first is the one shown when the system's language is neither.
!insertmacro MUI_LANGUAGE "Polish"
!insertmacro MUI_LANGUAGE "English"

Section "vendrix"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${BINDIR}/vendrix.exe"
  File "${BINDIR}/vendrix-send.exe"
  File "/oname=maltor.ini.sample" "${SAMPLE}"
  ; The user's settings survive an upgrade.
  IfFileExists "$INSTDIR\maltor.ini" +2 0
    File "/oname=maltor.ini" "${SAMPLE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; Started from the menu, the program works in the user's Documents, where
  ; a user looks: its dialogs open there and its log (.\log.txt) is written
  ; there, not in this hidden folder. The shortcut starts in $OUTDIR.
  SetOutPath "$DOCUMENTS"
  CreateShortcut "$SMPROGRAMS\Vendrix.lnk" "$INSTDIR\vendrix.exe" "" "$INSTDIR\vendrix.exe" 0
  SetOutPath "$INSTDIR"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Vendrix"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "vendrix developers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vendrix.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function RunAsFromTheMenu
  SetOutPath "$DOCUMENTS"
  Exec '"$INSTDIR\vendrix.exe"'
  SetOutPath "$INSTDIR"
FunctionEnd

; $R0 and $R1 name two files; $R2 becomes 1 when their bytes are the same.
Function un.SameFiles
  StrCpy $R2 0
  ClearErrors
  FileOpen $R3 "$R0" r
  IfErrors done
  FileOpen $R4 "$R1" r
  IfErrors close_first
  next:
    ClearErrors
    FileReadByte $R3 $R5
    IfErrors first_ended
    FileReadByte $R4 $R6
    IfErrors close_both
    StrCmp $R5 $R6 next close_both
  first_ended:
    ClearErrors
    FileReadByte $R4 $R6
    IfErrors 0 close_both
    StrCpy $R2 1
  close_both:
    FileClose $R4
  close_first:
    FileClose $R3
  done:
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$SMPROGRAMS\Vendrix.lnk"

  ; maltor.ini goes only when it is still the sample: a user's settings stay.
  StrCpy $R0 "$INSTDIR\maltor.ini"
  StrCpy $R1 "$INSTDIR\maltor.ini.sample"
  Call un.SameFiles
  StrCmp $R2 1 0 +2
    Delete "$INSTDIR\maltor.ini"

  Delete "$INSTDIR\vendrix.exe"
  Delete "$INSTDIR\vendrix-send.exe"
  Delete "$INSTDIR\maltor.ini.sample"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: the log and data files a user kept here stay.
  RMDir "$INSTDIR"
SectionEnd
