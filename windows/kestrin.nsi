; The installer of Kestrin for 64-bit Windows, made by scripts/build-windows.sh:
;   makensis -DVERSION=2.00 -DSTAGE=<staged files> -DOUTFILE=<installer> windows/kestrin.nsi
; It installs the staged folder (kestrin.exe, the Qt and MinGW DLLs, the plugins, the examples,
; the licence and the technician's guide) into Program Files\Kestrin, adds a Start-menu entry
; and an uninstaller, and registers the uninstaller with Windows' list of programs. A silent
; install (/S, with /D=FOLDER) does the same without a page.

; A 64-bit installer, as the program is: it starts on 64-bit Windows only.
Target amd64-unicode
!include "MUI2.nsh"
; makensis works in this folder: the icon beside the script
!define MUI_ICON "kestrin.ico"
!define MUI_UNICON "kestrin.ico"

Name "Kestrin ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Kestrin"
InstallDirRegKey HKLM "Software\Kestrin" "InstallDir"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrin"

!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  SetRegView 64
FunctionEnd

Section "Kestrin"
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateDirectory "$SMPROGRAMS\Kestrin"
  ; The program looks for LoaderDefault.ini and its scripts in the folder it starts in.
  SetOutPath "$INSTDIR\examples"
  CreateShortcut "$SMPROGRAMS\Kestrin\Kestrin.lnk" "$INSTDIR\kestrin.exe"
  CreateShortcut "$SMPROGRAMS\Kestrin\Uninstall Kestrin.lnk" "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "Software\Kestrin" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Kestrin"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Kestrin developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\Kestrin\Kestrin.lnk"
  Delete "$SMPROGRAMS\Kestrin\Uninstall Kestrin.lnk"
  RMDir "$SMPROGRAMS\Kestrin"
  RMDir /r "$INSTDIR\platforms"
  RMDir /r "$INSTDIR\imageformats"
  RMDir /r "$INSTDIR\styles"
  RMDir /r "$INSTDIR\examples"
  Delete "$INSTDIR\*.dll"
  Delete "$INSTDIR\kestrin.exe"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\technicians-guide.md"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\Kestrin"
SectionEnd
