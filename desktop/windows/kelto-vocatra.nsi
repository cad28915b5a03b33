; The installer of Kelto Vocatra for 64-bit Windows (NSIS 3). scripts/package-windows
; builds it from the program folder that cmake --install makes, and gives:
;   VERSION       the product version (DisplayVersion), such as 2.2.0
;   FILE_VERSION  the four-part file version of the installer, such as 2.2.0.0
;   FILES         an include with the macros VocatraInstallFiles and
;                 VocatraUninstallFiles: the program folder, file by file
;   SIZE_KB       the program folder's size, for the list of installed programs
;   ICON          the program's icon (.ico), the installer's and uninstaller's too
;   OUTFILE       where the installer goes
;
; Installs into "$PROGRAMFILES64\Kelto Vocatra" (/D= chooses another folder),
; adds the Start-menu entry "Kelto Vocatra" for all users, and registers
; Uninstall.exe in the list of installed programs. /S installs and uninstalls
; without a window.

!macro Required name
  !ifndef ${name}
    !error "${name} is not defined (scripts/package-windows defines it)"
  !endif
!macroend
!insertmacro Required VERSION
!insertmacro Required FILE_VERSION
!insertmacro Required FILES
!insertmacro Required SIZE_KB
!insertmacro Required OUTFILE
!insertmacro Required ICON

; The 64-bit stub: the program is 64-bit only, and a 32-bit installer would
; see the 32-bit views of Program Files and the registry.
Target amd64-unicode
Unicode true
SetCompressor /SOLID lzma

!define PRODUCT "Kelto Vocatra"
!define PUBLISHER "Brenwick"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KeltoVocatra"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "${FILES}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
; A new version goes where the last one is.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
; Program Files, HKLM and the all-users Start menu.
RequestExecutionLevel admin
ManifestDPIAware true
BrandingText "${PUBLISHER}"

VIProductVersion "${FILE_VERSION}"
VIFileVersion "${FILE_VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${FILE_VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!define MUI_ABORTWARNING
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
; No "start the program now" box: the installer runs elevated, and so would
; the program it started, writing its settings where the user's own later
; runs, unelevated, could not.
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; The program speaks Russian; the first language is the one a system that
; matches neither gets.
!insertmacro MUI_LANGUAGE "Russian"
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Section "${PRODUCT}"
  SectionIn RO
  !insertmacro VocatraInstallFiles
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  SetOutPath "$INSTDIR"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\kelto-vocatra.exe" "" "$INSTDIR\kelto-vocatra.exe" 0
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kelto-vocatra.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
SectionEnd

Section "Uninstall"
  ; What the installer put there, file by file: recordings and anything else
  ; the user keeps in the folder stay, and with them the folder.
  !insertmacro VocatraUninstallFiles
  ; The program's own settings and logs, which it writes beside itself when
  ; the folder is writable, go too: they are the program's state, not the
  ; user's work, and left behind they would keep an empty-looking program
  ; folder alive. An update installs over the folder without uninstalling,
  ; so they survive updates; the per-user copies (when the folder was not
  ; writable) belong to each user's profile and are left alone.
  Delete "$INSTDIR\Settings.ini"
  Delete "$INSTDIR\Vocatra.Log"
  Delete "$INSTDIR\Vocatra_Error.log"
  ; Further logs of a second instance running at the same time.
  ${For} $0 1 10
    Delete "$INSTDIR\Vocatra_$0.log"
  ${Next}
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
