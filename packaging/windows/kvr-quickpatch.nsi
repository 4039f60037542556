; The KVR QuickPatch installer for Windows (64-bit), made with NSIS 3 by
; `scripts/package windows`, which defines:
;   VERSION         the program's version ("0.8")
;   VERSION4        the same with four parts, for the version resource ("0.8.0.0")
;   STAGE           the folder holding the installation as it is installed: the programs, their
;                   DLLs and Qt plug-ins, translations\, kvr-quickpatch.ini, adb\, driver\
;   UNINSTALL_LIST  a file of Delete and RMDir lines, one per file and folder of STAGE
;   ICON            the program's icon
;   OUTFILE         the installer to write
;
; It installs for all users into "Program Files\KVR QuickPatch" (administrator rights, which
; the USB driver needs too), puts a shortcut "KVR QuickPatch" into the Start menu that opens
; the launcher kvr-quickpatch.exe (it runs the program in the user's own working folder
; %LOCALAPPDATA%\KVR QuickPatch), registers the uninstaller, and installs the WinUSB driver
; package for the DFU boot loader when the package holds its signed catalog.
; "/S" installs and uninstalls silently; "/D=<folder>" (last on the command line) picks
; another installation folder. An update (the maintenance tool starts the new installer with
; /S) waits for the program and its tools to end, removes the files of the release installed
; before with that release's own uninstaller, and installs its own.

Unicode true
Target amd64-unicode
RequestExecutionLevel admin
ManifestDPIAware true
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include x64.nsh
!include FileFunc.nsh

!define PRODUCT "KVR QuickPatch"
!define PUBLISHER "Kolvane"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KVR QuickPatch"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
; Seconds an update waits for the program and its maintenance tool to end.
!define WAIT_SECONDS 60

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; The first language is the one used when Windows speaks neither.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Italian"

LangString MsgNeeds64 ${LANG_ENGLISH} "${PRODUCT} needs 64-bit Windows."
LangString MsgNeeds64 ${LANG_ITALIAN} "${PRODUCT} richiede Windows a 64 bit."
LangString MsgStillRunning ${LANG_ENGLISH} "${PRODUCT} is still running. Close it and start the installation again."
LangString MsgStillRunning ${LANG_ITALIAN} "${PRODUCT} è ancora in esecuzione. Chiuderlo e avviare di nuovo l'installazione."

VIProductVersion "${VERSION4}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} ${VERSION} installer"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "${PUBLISHER}"

; Waits until the programs of the installation can be written (an update is started by the
; maintenance tool as the program ends); gives up after WAIT_SECONDS with exit status 2.
!macro WaitForProgramsToEnd un
Function ${un}WaitForProgramsToEnd
  StrCpy $R0 0
  ${Do}
    StrCpy $R1 0
    ${ForEach} $R2 0 2 + 1
      ${Select} $R2
        ${Case} 0
          StrCpy $R3 "$INSTDIR\KVR_QuickPatch.exe"
        ${Case} 1
          StrCpy $R3 "$INSTDIR\maintenancetool.exe"
        ${Case} 2
          StrCpy $R3 "$INSTDIR\kvr-quickpatch.exe"
      ${EndSelect}
      ${If} ${FileExists} $R3
        ClearErrors
        FileOpen $R4 $R3 a
        ${If} ${Errors}
          StrCpy $R1 1
        ${Else}
          FileClose $R4
        ${EndIf}
      ${EndIf}
    ${Next}
    ${If} $R1 == 0
      Return
    ${EndIf}
    ${If} $R0 >= ${WAIT_SECONDS}
      MessageBox MB_ICONSTOP "$(MsgStillRunning)" /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
    ${If} $R0 == 0
      DetailPrint "Waiting for ${PRODUCT} to end"
    ${EndIf}
    Sleep 1000
    IntOp $R0 $R0 + 1
  ${Loop}
FunctionEnd
!macroend
!insertmacro WaitForProgramsToEnd ""
!insertmacro WaitForProgramsToEnd "un."

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "$(MsgNeeds64)" /SD IDOK
    SetErrorLevel 1
    Quit
  ${EndIf}
  SetRegView 64
  ; An update goes where the installed release is, unless /D says otherwise.
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/D=" $R1
  ${If} ${Errors}
    ReadRegStr $R1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $R1 != ""
      StrCpy $INSTDIR $R1
    ${EndIf}
  ${EndIf}
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

; The WinUSB driver package for the DFU boot loader, with pnputil. Windows takes it only with
; its signed catalog: without one the driver is left out. driver\driver-status.txt keeps the
; outcome (also of a silent installation).
Function InstallDriver
  ${IfNot} ${FileExists} "$INSTDIR\driver\kvr-dfu-winusb.cat"
    StrCpy $R0 "not installed: this installer holds no signed catalog (kvr-dfu-winusb.cat) for the driver package"
  ${Else}
    nsExec::ExecToLog '"$SYSDIR\pnputil.exe" /add-driver "$INSTDIR\driver\kvr-dfu-winusb.inf" /install'
    Pop $R1
    ${If} $R1 == 0
    ${OrIf} $R1 == 3010
      StrCpy $R0 "installed (pnputil status $R1)"
    ${Else}
      StrCpy $R0 "not installed: pnputil failed ($R1)"
    ${EndIf}
  ${EndIf}
  DetailPrint "USB driver for the DFU boot loader: $R0"
  FileOpen $R2 "$INSTDIR\driver\driver-status.txt" w
  ${IfNot} ${Errors}
    FileWrite $R2 "USB driver for the DFU boot loader (0483:DF11): $R0$\r$\n"
    FileClose $R2
  ${EndIf}
FunctionEnd

Section "${PRODUCT}" SecProgram
  SectionIn RO
  SetShellVarContext all
  Call WaitForProgramsToEnd

  ; The release installed before removes its own files (the uninstaller runs in place and is
  ; waited for; it leaves itself, which is overwritten below).
  ${If} ${FileExists} "$INSTDIR\uninstall.exe"
    DetailPrint "Removing the release installed before"
    ExecWait '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR' $R0
    ${If} $R0 != 0
      DetailPrint "The uninstaller of the release installed before ended with status $R0"
    ${EndIf}
  ${EndIf}

  SetOutPath "$INSTDIR"
  SetOverwrite on
  File /r "${STAGE}/*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The launcher gives the program its working folder; the shortcut starts in the
  ; installation folder, which exists for every user.
  CreateShortCut "${SHORTCUT}" "$INSTDIR\kvr-quickpatch.exe" "" "$INSTDIR\KVR_QuickPatch.exe" 0 \
    SW_SHOWNORMAL "" "${PRODUCT}"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\KVR_QuickPatch.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $R0 $R1 $R2
  IntFmt $R0 "0x%08X" $R0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$R0"

  Call InstallDriver
SectionEnd

; Removes what the installer put there, file by file; the users' working folders
; (%LOCALAPPDATA%\KVR QuickPatch: fw\, their own settings) stay, as user data does, and so
; does a driver package Windows has taken into its driver store.
Section "Uninstall"
  SetShellVarContext all
  Call un.WaitForProgramsToEnd
  Delete "${SHORTCUT}"
  Delete "$INSTDIR\driver\driver-status.txt"
  !include "${UNINSTALL_LIST}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
