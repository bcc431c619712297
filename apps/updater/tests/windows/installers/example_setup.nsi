; A small NSIS installer of the example application, built with makensis for
; the updater's tests under Wine. Defines (makensis -D):
;   OUT         the installer to write
;   APP         the program installed as example_app.exe
;   INNO_STYLE  always silent, and takes its log path as "/LOG=<file>" the way
;               Inno Setup does; otherwise silent with "/S" only, and its log
;               goes to install.log in the installation folder
;   FAIL_WITH   ends with this exit code and installs nothing
;   ADMIN       installs per machine: asks for administrator rights
; The installation folder is given with "/D=<folder>", NSIS's own switch.

Target amd64-unicode
!include FileFunc.nsh
!include LogicLib.nsh

Name "Corventa Example"
OutFile "${OUT}"
!ifdef ADMIN
RequestExecutionLevel admin
!else
RequestExecutionLevel user
!endif
InstallDir "$LOCALAPPDATA\CorventaExample"
!ifdef INNO_STYLE
SilentInstall silent
!endif
Page instfiles

Function .onInit
  ; A wizard that nobody sees would keep the update waiting for ever.
  ${IfNot} ${Silent}
    SetErrorLevel 7
    Quit
  ${EndIf}
FunctionEnd

Section
  ${GetParameters} $0
!ifdef INNO_STYLE
  ; The usual option parsing: the value ends at the first "/" after it, so a
  ; path with forward slashes is cut short.
  ${GetOptions} $0 "/LOG=" $R0
!else
  StrCpy $R0 "$INSTDIR\install.log"
!endif
  CreateDirectory "$INSTDIR"
  ClearErrors
  FileOpen $1 "$R0" w
  ${If} ${Errors}
    SetErrorLevel 9
    Quit
  ${EndIf}
  FileWrite $1 "example setup: parameters $0$\r$\n"
  ${If} ${Silent}
    FileWrite $1 "example setup: silent=yes$\r$\n"
  ${EndIf}
!ifdef FAIL_WITH
  FileWrite $1 "example setup: failed, exit code ${FAIL_WITH}$\r$\n"
  FileClose $1
  SetErrorLevel ${FAIL_WITH}
  Quit
!else
  SetOutPath "$INSTDIR"
  File "/oname=example_app.exe" "${APP}"
  FileWrite $1 "example setup: installed to $INSTDIR$\r$\n"
  FileClose $1
!endif
SectionEnd
