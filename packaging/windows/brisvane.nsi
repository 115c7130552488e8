; SPDX-License-Identifier: AGPL-3.0-or-later
; The Windows setup of Brisvane: installs the program folder for all users into Program Files\Brisvane,
; with a Start-menu shortcut and an entry in the installed-programs list, and removes it all again.
;
; Built by scripts/windows-setup.sh, which passes:
;   VERSION     the version text, e.g. 1.0.8          VERSION4   the same as four numbers, 1.0.8.0
;   PUBLISHER   the publisher's name                  SOURCE     the program folder to install
;   OWNLIST     the list of every file and folder of SOURCE (one a line, relative, a folder's ending in \)
;   PLUGINS     the folder of the setup's own plugin, brisvane_setup.dll (packaging/windows/setup_checks.cpp)
;   HUELLAS     the pinned certificates' thumbprints (may be empty)
;   FIRMADA     1 when the setup is signed, else 0
;   OUTFILE     the setup's path                      ICON       the setup's icon
;   SIGN        (optional) a command that signs the file named by %1 in place
;
; Only files this setup installs are ever run by it. Over an earlier installation its uninstaller runs
; only when the machine's uninstall entry names it and, for a signed setup, it carries a valid signature
; of the publisher by a pinned certificate (for an unsigned one, when its version resource says
; Brisvane); otherwise the setup removes the files the earlier setup recorded. A target folder that holds
; files that are not an earlier Brisvane's is refused; outside Program Files the folder gets the access
; rules of Program Files.
;
; Command line (besides NSIS's own /S for a silent run and /D=folder):
;   /SILENT                   no wizard; progress only
;   /SUPPRESSMSGBOXES         no message boxes: questions take their default answer
;   /NORESTART                never restart Windows (this setup never needs to)
;   /CLOSEAPPLICATIONS        close a running Brisvane of this folder before replacing its files
;   /FORCECLOSEAPPLICATIONS   end it if it does not close by itself
; Without the closing switches an interactive setup asks before closing a running Brisvane; a silent one
; ends with status 3 and changes nothing. Exit status: 0 installed, 2 cancelled, 3 Brisvane still
; running, 4 not run as administrator, 5 the folder holds files that are not an earlier Brisvane's (nothing
; changed), 6 the folder's access rules could not be set.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!addplugindir /amd64-unicode "${PLUGINS}"

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include Util.nsh

!define PRODUCT "Brisvane"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Brisvane"
!define UNINSTALLER "desinstalar.exe"
; Written beside the executable: the program counts itself as installed (and keeps itself current) only
; where this file lies.
!define MARKER "instalado.txt"
; Messages of the folder's refusals.
!define TEXTO_AJENA "La carpeta elegida contiene archivos que no son de Brisvane. Elige una carpeta vacía."
!define TEXTO_PERMISOS "No se pudieron fijar los permisos de la carpeta elegida. Elige otra carpeta."

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINST_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "Instalación de ${PRODUCT}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!ifdef SIGN
; Signing must succeed, or the build fails.
!finalize '${SIGN}' = 0
!uninstfinalize '${SIGN}' = 0
!endif

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE CarpetaElegida
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Spanish"

Var SinAvisos   ; 1: no message boxes
Var Cerrar      ; 1: close a running Brisvane without asking
Var Forzar      ; 1: end it when it does not close
Var Procesos    ; process ids of running copies from $INSTDIR, separated by blanks
Var Carpeta     ; what $INSTDIR holds: vacia, anterior (an earlier Brisvane's files) or ajena

; Reads the switches. NSIS's own /S is silent without message boxes.
!macro LEER_OPCIONES
    StrCpy $SinAvisos 0
    StrCpy $Cerrar 0
    StrCpy $Forzar 0
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/SILENT" $R1
    ${IfNot} ${Errors}
        SetSilent silent
    ${EndIf}
    ClearErrors
    ${GetOptions} $R0 "/SUPPRESSMSGBOXES" $R1
    ${IfNot} ${Errors}
        StrCpy $SinAvisos 1
    ${EndIf}
    ClearErrors
    ${GetOptions} $R0 "/CLOSEAPPLICATIONS" $R1
    ${IfNot} ${Errors}
        StrCpy $Cerrar 1
    ${EndIf}
    ClearErrors
    ${GetOptions} $R0 "/FORCECLOSEAPPLICATIONS" $R1
    ${IfNot} ${Errors}
        StrCpy $Cerrar 1
        StrCpy $Forzar 1
    ${EndIf}
    ; /NORESTART is accepted: nothing here ever restarts Windows.
    ${If} ${Silent}
    ${AndIf} $SinAvisos == 0
        ; NSIS's /S (as opposed to /SILENT) shows no message boxes either.
        ClearErrors
        ${GetOptions} $R0 "/SILENT" $R1
        ${If} ${Errors}
            StrCpy $SinAvisos 1
        ${EndIf}
    ${EndIf}
    ClearErrors
!macroend

; The functions below exist twice, for the setup and for the uninstaller (NSIS keeps them apart).
!macro FUNCIONES un

; Leaves in $Procesos the ids of the processes whose program is brisvane.exe or brisvane.com in $INSTDIR.
Function ${un}BuscarProcesos
    Push $0
    Push $1
    Push $2
    Push $3
    Push $4
    Push $5
    Push $6
    Push $7
    StrCpy $Procesos ""
    ; The folder in its long form, as the system names running programs (a short 8.3 name is allowed
    ; on the command line).
    System::Call "kernel32::GetLongPathNameW(w '$INSTDIR', w .r7, i ${NSIS_MAX_STRLEN}) i .r2"
    ${If} $2 = 0
        StrCpy $7 $INSTDIR
    ${EndIf}
    System::Alloc 65536
    Pop $0
    System::Call "psapi::EnumProcesses(p r0, i 65536, *i .r1) i .r2"
    ${If} $2 <> 0
        IntOp $1 $1 / 4
        StrCpy $3 0
        ${DoWhile} $3 < $1
            IntOp $4 $3 * 4
            IntPtrOp $4 $0 + $4
            System::Call "*$4(i .r5)"
            ; PROCESS_QUERY_LIMITED_INFORMATION
            System::Call "kernel32::OpenProcess(i 0x1000, i 0, i r5) p .r6"
            ${If} $6 P<> 0
                System::Call "kernel32::QueryFullProcessImageNameW(p r6, i 0, w .r4, *i ${NSIS_MAX_STRLEN}) i .r2"
                System::Call "kernel32::CloseHandle(p r6)"
                ${If} $2 <> 0
                    ${If} $4 == "$7\brisvane.exe"
                    ${OrIf} $4 == "$7\brisvane.com"
                        StrCpy $Procesos "$Procesos $5"
                    ${EndIf}
                ${EndIf}
            ${EndIf}
            IntOp $3 $3 + 1
        ${Loop}
    ${EndIf}
    System::Free $0
    Pop $7
    Pop $6
    Pop $5
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Pop $0
FunctionEnd

; Waits up to 15 seconds for every process of $Procesos to end; $Procesos is empty when they have.
Function ${un}EsperarProcesos
    Push $0
    StrCpy $0 0
    ${Do}
        Call ${un}BuscarProcesos
        ${If} $Procesos == ""
        ${OrIf} $0 >= 30
            ${ExitDo}
        ${EndIf}
        Sleep 500
        IntOp $0 $0 + 1
    ${Loop}
    Pop $0
FunctionEnd

; Runs `$R9` once for every process of $Procesos, with the id in $R8.
Function ${un}CadaProceso
    Push $0
    Push $1
    StrCpy $0 $Procesos
    ${Do}
        ; Take the next id off the front of the list.
        ${If} $0 == ""
            ${ExitDo}
        ${EndIf}
        StrCpy $R8 ""
        ${Do}
            StrCpy $1 $0 1
            StrCpy $0 $0 "" 1
            ${If} $1 == " "
            ${AndIf} $R8 != ""
                ${ExitDo}
            ${ElseIf} $1 == ""
                ${ExitDo}
            ${ElseIf} $1 != " "
                StrCpy $R8 "$R8$1"
            ${EndIf}
        ${Loop}
        ${If} $R8 != ""
            ${If} $R9 == "cerrar"
                ; Asks the program to close its windows, as closing the window would.
                nsExec::Exec '"$SYSDIR\taskkill.exe" /PID $R8'
                Pop $1
            ${Else}
                ; PROCESS_TERMINATE
                System::Call "kernel32::OpenProcess(i 1, i 0, i R8) p .r1"
                ${If} $1 P<> 0
                    System::Call "kernel32::TerminateProcess(p r1, i 1)"
                    System::Call "kernel32::CloseHandle(p r1)"
                ${EndIf}
            ${EndIf}
        ${EndIf}
    ${Loop}
    Pop $1
    Pop $0
FunctionEnd

; Makes sure no Brisvane of $INSTDIR runs before its files are touched; aborts the run otherwise.
Function ${un}CerrarBrisvane
    Call ${un}BuscarProcesos
    ${If} $Procesos == ""
        Return
    ${EndIf}
    ${If} $Cerrar == 0
        ${If} ${Silent}
            SetErrorLevel 3
            ${If} $SinAvisos == 0
                MessageBox MB_ICONSTOP|MB_OK "Brisvane está abierto. Ciérralo y vuelve a intentarlo."
            ${EndIf}
            Quit
        ${EndIf}
        MessageBox MB_ICONEXCLAMATION|MB_OKCANCEL "Brisvane está abierto y se cerrará para continuar. Guarda antes lo que tengas sin guardar." IDOK +3
        SetErrorLevel 2
        Quit
        StrCpy $Forzar 1
    ${EndIf}
    DetailPrint "Cerrando Brisvane…"
    StrCpy $R9 "cerrar"
    Call ${un}CadaProceso
    Call ${un}EsperarProcesos
    ${If} $Procesos != ""
    ${AndIf} $Forzar == 1
        StrCpy $R9 "terminar"
        Call ${un}CadaProceso
        Call ${un}EsperarProcesos
    ${EndIf}
    ${If} $Procesos != ""
        SetErrorLevel 3
        ${If} $SinAvisos == 0
            MessageBox MB_ICONSTOP|MB_OK "No se pudo cerrar Brisvane. Ciérralo y vuelve a intentarlo."
        ${EndIf}
        Quit
    ${EndIf}
FunctionEnd

Function ${un}ComprobarAdministrador
    UserInfo::GetAccountType
    Pop $0
    ${If} $0 != "admin"
        SetErrorLevel 4
        ${If} $SinAvisos == 0
            MessageBox MB_ICONSTOP|MB_OK "Hacen falta permisos de administrador."
        ${EndIf}
        Quit
    ${EndIf}
FunctionEnd

!macroend
!insertmacro FUNCIONES ""
!insertmacro FUNCIONES "un."

; Gives the shortcut on the stack the program's application identity (the one it sets for its windows),
; so that the taskbar keeps a pinned shortcut and the running windows together. A failure leaves the
; shortcut as it is.
!define APP_ID "OrbekSoft.Brisvane"
Function IdentidadDelAcceso
    Exch $0     ; the shortcut's path
    Push $1
    Push $2
    Push $3
    Push $4
    Push $5
    Push $6
    System::Call "ole32::CoCreateInstance(g '{00021401-0000-0000-C000-000000000046}', p 0, i 1, \
        g '{000214F9-0000-0000-C000-000000000046}', *p .r1) i .r6"
    ${If} $6 = 0
        ; IShellLinkW -> IPersistFile::Load, IPropertyStore::SetValue and Commit, IPersistFile::Save.
        System::Call "$1->0(g '{0000010b-0000-0000-C000-000000000046}', *p .r2) i .r6"
        ${If} $6 = 0
            System::Call "$2->5(w r0, i 2) i .r6"
            ${If} $6 = 0
                System::Call "$1->0(g '{886d8eeb-8cf2-4446-8d02-cdba1dbdcf99}', *p .r3) i .r6"
                ${If} $6 = 0
                    ; PROPERTYKEY PKEY_AppUserModel_ID, and a PROPVARIANT of type VT_LPWSTR.
                    System::Call "*(g '{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}', i 5) p .r4"
                    System::Call "*(&i2 31, &i2 0, &i2 0, &i2 0, w '${APP_ID}', &l8 0) p .r5"
                    System::Call "$3->6(p r4, p r5) i .r6"
                    ${If} $6 = 0
                        System::Call "$3->7() i .r6"
                        ${If} $6 = 0
                            System::Call "$2->6(p 0, i 1) i .r6"
                        ${EndIf}
                    ${EndIf}
                    System::Free $4
                    System::Free $5
                    System::Call "$3->2()"
                ${EndIf}
            ${EndIf}
            System::Call "$2->2()"
        ${EndIf}
        System::Call "$1->2()"
    ${EndIf}
    Pop $6
    Pop $5
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Pop $0
FunctionEnd

Function .onInit
    SetShellVarContext all
    !insertmacro LEER_OPCIONES
    Call ComprobarAdministrador
FunctionEnd

Function un.onInit
    SetShellVarContext all
    !insertmacro LEER_OPCIONES
    Call un.ComprobarAdministrador
FunctionEnd

; The list of this setup's files, where the plugin reads it.
!macro LISTA_PROPIA
    InitPluginsDir
    File "/oname=$PLUGINSDIR\archivos.txt" "${OWNLIST}"
!macroend

; Leaves in $Carpeta what $INSTDIR holds (see the plugin's check_folder).
Function RevisarCarpeta
    !insertmacro LISTA_PROPIA
    brisvane_setup::check_folder "${UNINST_KEY}" "$INSTDIR" "$PLUGINSDIR\archivos.txt"
    Pop $Carpeta
FunctionEnd

; The folder page lets the wizard go on only to a folder this setup may install into.
Function CarpetaElegida
    Call RevisarCarpeta
    ${If} $Carpeta != "vacia"
    ${AndIf} $Carpeta != "anterior"
        MessageBox MB_ICONEXCLAMATION|MB_OK "${TEXTO_AJENA}"
        Abort
    ${EndIf}
FunctionEnd

Section "Brisvane" SecPrograma
    SectionIn RO
    ; Before anything changes: a folder that holds someone else's files is refused.
    Call RevisarCarpeta
    ${If} $Carpeta != "vacia"
    ${AndIf} $Carpeta != "anterior"
        SetErrorLevel 5
        ${If} $SinAvisos == 0
            MessageBox MB_ICONSTOP|MB_OK "${TEXTO_AJENA}"
        ${EndIf}
        Quit
    ${EndIf}
    Call CerrarBrisvane

    ; Outside Program Files the folder gets the rules Program Files has, before anything is put in it.
    StrCpy $1 0
    ${IfNot} ${FileExists} "$INSTDIR\*.*"
        StrCpy $1 1
    ${EndIf}
    CreateDirectory "$INSTDIR"
    brisvane_setup::protect_folder "$INSTDIR"
    Pop $0
    ${If} $0 != "dentro"
    ${AndIf} $0 != "protegida"
        ${If} $1 == 1
            RMDir "$INSTDIR"
        ${EndIf}
        SetErrorLevel 6
        ${If} $SinAvisos == 0
            MessageBox MB_ICONSTOP|MB_OK "${TEXTO_PERMISOS}"
        ${EndIf}
        Quit
    ${EndIf}

    ; Over an earlier installation: its own uninstaller removes what it installed (files this version no
    ; longer has included), keeping its place, when it may run; what the earlier setup recorded and is
    ; still there goes too, so the files go whether it ran or not.
    ${If} $Carpeta == "anterior"
        DetailPrint "Quitando la versión instalada…"
        brisvane_setup::run_uninstaller "${UNINST_KEY}" "$INSTDIR" "${PUBLISHER}" "${HUELLAS}" "${FIRMADA}"
        Pop $0
        brisvane_setup::remove_recorded "${UNINST_KEY}" "$INSTDIR"
        Pop $0
    ${EndIf}

    SetOutPath "$INSTDIR"
    SetOverwrite on
    File /r "${SOURCE}\*.*"

    FileOpen $0 "$INSTDIR\${MARKER}" w
    FileWrite $0 "${PRODUCT} ${VERSION}$\r$\n"
    FileClose $0
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"

    CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\brisvane.exe" "" "$INSTDIR\assets\img\pdf.ico" 0 \
        SW_SHOWNORMAL "" "Herramientas PDF"
    Push "$SMPROGRAMS\${PRODUCT}.lnk"
    Call IdentidadDelAcceso

    WriteRegStr HKLM "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\assets\img\pdf.ico"
    WriteRegStr HKLM "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINST_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
    WriteRegStr HKLM "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
    WriteRegDWORD HKLM "${UNINST_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINST_KEY}" "NoRepair" 1
    ; The files this setup installed, for the next one (the entry lies where only administrators write).
    brisvane_setup::record_list "${UNINST_KEY}" "$PLUGINSDIR\archivos.txt"
    Pop $0
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKLM "${UNINST_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
    Call un.CerrarBrisvane

    ; The program's files, exactly those of the folder given at build time, never through a link.
    !insertmacro LISTA_PROPIA
    brisvane_setup::remove_listed "$INSTDIR" "$PLUGINSDIR\archivos.txt"
    Pop $0
    Delete "$INSTDIR\${MARKER}"
    Delete "$INSTDIR\${UNINSTALLER}"
    ; Only an empty folder goes: anything the user put there stays.
    RMDir "$INSTDIR"

    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    DeleteRegKey HKLM "${UNINST_KEY}"
SectionEnd
