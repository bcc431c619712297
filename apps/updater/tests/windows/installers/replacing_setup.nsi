; An NSIS installer of a new version that replaces the whole installation,
; the updater among it, built with makensis for the updater's tests under
; Wine: it moves the installation folder aside, writes the new one and removes
; the old one, as installers of a new major version do. Silent with "/S";
; the installation folder is given with "/D=<folder>". Defines (makensis -D):
;   OUT          the installer to write
;   APP          the program installed as example_app.exe
;   NEW_UPDATER  the program installed as updater.exe, standing in for the
;                updater of the new version

Target amd64-unicode
!include LogicLib.nsh

Name "Corventa Example Upgrade"
OutFile "${OUT}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\CorventaExample"
Page instfiles

Function .onInit
  ${IfNot} ${Silent}
    SetErrorLevel 7
    Quit
  ${EndIf}
FunctionEnd

Section
  ; A folder that a running program holds cannot be moved.
  ClearErrors
  Rename "$INSTDIR" "$INSTDIR.old"
  ${If} ${Errors}
    SetErrorLevel 6
    Quit
  ${EndIf}
  SetOutPath "$INSTDIR"
  File "/oname=updater.exe" "${NEW_UPDATER}"
  File "/oname=example_app.exe" "${APP}"
  RMDir /r "$INSTDIR.old"
  FileOpen $1 "$INSTDIR\install.log" w
  FileWrite $1 "replacing setup: installed to $INSTDIR$\r$\n"
  FileClose $1
SectionEnd
