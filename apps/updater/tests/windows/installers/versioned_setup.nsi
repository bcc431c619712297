; An NSIS installer of a new version of an application that carries a
; version resource, built with makensis for the updater's tests under Wine:
; it writes the new program as app.exe into the installation folder, over the
; one there. Silent with "/S"; the installation folder is given with
; "/D=<folder>". Defines (makensis -D):
;   OUT      the installer to write
;   NEW_APP  the program of the new version, installed as app.exe

Target amd64-unicode
!include LogicLib.nsh

Name "Corventa Versioned Example"
OutFile "${OUT}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\CorventaVersionedExample"
Page instfiles

Function .onInit
  ${IfNot} ${Silent}
    SetErrorLevel 7
    Quit
  ${EndIf}
FunctionEnd

Section
  SetOutPath "$INSTDIR"
  File "/oname=app.exe" "${NEW_APP}"
SectionEnd
