; The mp4tag installer's own steps: the module's registration, its recorded place, and the folder
; on PATH, each undone by the uninstaller. Included by the install and the uninstall section of
; the script CPack writes (which holds no place for functions of ours), so it is macros only.
!ifndef MP4TAG_NSH
!define MP4TAG_NSH
!include "LogicLib.nsh"

!define MP4TAG_KEY "Software\mp4tag"
!define MP4TAG_SYSTEM_ENVIRONMENT "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
!define MP4TAG_USER_ENVIRONMENT "Environment"

; $R0 becomes 1 when TEXT holds PART (ignoring case, as Windows takes paths), else 0.
!macro Mp4tagContains TEXT PART
  StrCpy $R0 0
  StrLen $R1 "${PART}"
  StrLen $R2 "${TEXT}"
  IntOp $R2 $R2 - $R1
  StrCpy $R3 0
  ${DoWhile} $R3 <= $R2
    StrCpy $R4 "${TEXT}" $R1 $R3
    ${If} $R4 == "${PART}"
      StrCpy $R0 1
      ${Break}
    ${EndIf}
    IntOp $R3 $R3 + 1
  ${Loop}
!macroend

; $R0 becomes TEXT with every PART in it replaced by WITH.
!macro Mp4tagReplace TEXT PART WITH
  StrCpy $R0 ""
  StrLen $R1 "${PART}"
  StrLen $R2 "${TEXT}"
  StrCpy $R3 0
  ${DoWhile} $R3 < $R2
    StrCpy $R4 "${TEXT}" $R1 $R3
    ${If} $R4 == "${PART}"
      StrCpy $R0 "$R0${WITH}"
      IntOp $R3 $R3 + $R1
    ${Else}
      StrCpy $R4 "${TEXT}" 1 $R3
      StrCpy $R0 "$R0$R4"
      IntOp $R3 $R3 + 1
    ${EndIf}
  ${Loop}
!macroend

; The Path value of an environment key into $0, and into $1 what became of the read: "ok",
; "absent", or "unreadable" when the value is there but the installer's strings cannot hold it
; (writing back what was read would cut it).
!macro Mp4tagReadPath ROOT SUBKEY
  ClearErrors
  ReadRegStr $0 ${ROOT} "${SUBKEY}" "Path"
  StrCpy $1 "ok"
  ${If} ${Errors}
    StrCpy $1 "absent"
    StrCpy $2 0
    ${Do}
      ClearErrors
      EnumRegValue $3 ${ROOT} "${SUBKEY}" $2
      ${If} ${Errors}
      ${OrIf} $3 == ""
        ${Break}
      ${EndIf}
      ; The comparison ignores case: "PATH" is the same value.
      ${If} $3 == "Path"
        StrCpy $1 "unreadable"
        ${Break}
      ${EndIf}
      IntOp $2 $2 + 1
    ${Loop}
  ${EndIf}
!macroend

!macro Mp4tagAddToPath ROOT SUBKEY
  !insertmacro Mp4tagReadPath ${ROOT} "${SUBKEY}"
  StrLen $2 $0
  StrLen $3 $INSTDIR
  IntOp $2 $2 + $3
  IntOp $2 $2 + 2
  ${If} $1 == "ok"
  ${AndIf} $2 >= ${NSIS_MAX_STRLEN}
    StrCpy $1 "too long"
  ${EndIf}
  ${If} $1 == "ok"
    !insertmacro Mp4tagContains ";$0;" ";$INSTDIR;"
    ${If} $R0 == 1
      StrCpy $1 "there already"
    ${ElseIf} $0 == ""
      WriteRegExpandStr ${ROOT} "${SUBKEY}" "Path" "$INSTDIR"
    ${Else}
      WriteRegExpandStr ${ROOT} "${SUBKEY}" "Path" "$0;$INSTDIR"
    ${EndIf}
  ${ElseIf} $1 == "absent"
    WriteRegExpandStr ${ROOT} "${SUBKEY}" "Path" "$INSTDIR"
    StrCpy $1 "ok"
  ${EndIf}
  ${If} $1 == "ok"
    WriteRegStr SHCTX "${MP4TAG_KEY}" "PathAdded" "${SUBKEY}"
    SendMessage ${HWND_BROADCAST} ${WM_WININICHANGE} 0 "STR:Environment" /TIMEOUT=5000
    DetailPrint "Added $INSTDIR to PATH"
  ${Else}
    DetailPrint "PATH is left as it is ($1); add $INSTDIR to it by hand"
  ${EndIf}
!macroend

!macro Mp4tagRemoveFromPath ROOT SUBKEY
  !insertmacro Mp4tagReadPath ${ROOT} "${SUBKEY}"
  StrLen $2 $0
  IntOp $2 $2 + 2
  ${If} $1 == "ok"
  ${AndIf} $2 < ${NSIS_MAX_STRLEN}
    !insertmacro Mp4tagReplace ";$0;" ";$INSTDIR;" ";"
    ; Both ends lose the separator put there for the search.
    StrCpy $2 $R0 "" 1
    StrCpy $2 $2 -1
    ${If} $2 == ""
      DeleteRegValue ${ROOT} "${SUBKEY}" "Path"
    ${ElseIf} $2 != $0
      WriteRegExpandStr ${ROOT} "${SUBKEY}" "Path" "$2"
    ${EndIf}
    SendMessage ${HWND_BROADCAST} ${WM_WININICHANGE} 0 "STR:Environment" /TIMEOUT=5000
  ${Else}
    DetailPrint "PATH is left as it is ($1); take $INSTDIR out of it by hand"
  ${EndIf}
!macroend

; After the files are in place: the module is registered through the host's registration
; library (a failure leaves the rest installed and is told), its place is recorded for hosts, and
; the folder goes on the PATH of all users (of the user, for an install for one user).
!macro Mp4tagInstall
  ClearErrors
  RegDLL "$INSTDIR\mp4tag_plugin.dll"
  ${If} ${Errors}
    DetailPrint "The module is not registered: the host's registration library was not found or refused it"
    WriteRegStr SHCTX "${MP4TAG_KEY}" "Registered" "0"
  ${Else}
    WriteRegStr SHCTX "${MP4TAG_KEY}" "Registered" "1"
  ${EndIf}
  WriteRegStr SHCTX "${MP4TAG_KEY}" "ModulePath" "$INSTDIR\mp4tag_plugin.dll"
  ${If} $SV_ALLUSERS == "AllUsers"
    !insertmacro Mp4tagAddToPath HKLM "${MP4TAG_SYSTEM_ENVIRONMENT}"
  ${Else}
    !insertmacro Mp4tagAddToPath HKCU "${MP4TAG_USER_ENVIRONMENT}"
  ${EndIf}
!macroend

; Before the files go: each step of the install undone, from what it recorded.
!macro Mp4tagUninstall
  ReadRegStr $4 SHCTX "${MP4TAG_KEY}" "Registered"
  ${If} $4 == "1"
    UnRegDLL "$INSTDIR\mp4tag_plugin.dll"
  ${EndIf}
  ReadRegStr $4 SHCTX "${MP4TAG_KEY}" "PathAdded"
  ${If} $4 == "${MP4TAG_SYSTEM_ENVIRONMENT}"
    !insertmacro Mp4tagRemoveFromPath HKLM "${MP4TAG_SYSTEM_ENVIRONMENT}"
  ${ElseIf} $4 == "${MP4TAG_USER_ENVIRONMENT}"
    !insertmacro Mp4tagRemoveFromPath HKCU "${MP4TAG_USER_ENVIRONMENT}"
  ${EndIf}
  DeleteRegKey SHCTX "${MP4TAG_KEY}"
!macroend

!endif
