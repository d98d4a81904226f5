; The Windows installer of the bench: everything in the zip's folder, installed under Program Files,
; with Start-menu shortcuts and an uninstaller listed in "Apps & features". Built by
; scripts/windows.sh, which passes:
;
;   VERSION      the version the programs' --version and the zip carry (1.0.0+git42.1a2b3c4)
;   NUMVERSION   the same as four numbers, for the file's version resource: the release's three
;                and the commits' count (1.0.0.42), so that every build's is later
;   STAGE        the folder whose whole content is installed
;   ICON         the installer's and the uninstaller's icon (the dispenser's, as the programs')
;   WIZARD       the folder with the wizard's pictures, drawn from the same icons: welcome.bmp
;                (welcome and finish pages) and header.bmp (the other pages)
;   GENERATED    an include file made from that folder: the shortcuts, their texts and the
;                list of installed files the uninstaller removes
;   OUTFILE      the installer to write
;
;
; Silent: setup.exe /S [/DESKTOP=0|1] [/D=C:\Path\Without\Quotes] installs, with or without the
; desktop shortcuts (with them unless told); uninstall.exe /S [/REMOVESETTINGS] removes, the
; programs' settings (HKCU\Software\FuelBench) too only when told.

; Windows x64 only; the 32-bit stub would not start where no 32-bit subsystem is.
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"

!define PRODUCT "FuelBench"
!define PUBLISHER "FuelBench maintainers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

; The name without the version: the wizard's titles say it in large letters, and a version with
; its commit would not fit the Russian ones. The version is on a line of its own where it is said.
Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
; An update goes where the installed version is.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${NUMVERSION}"
VIFileVersion "${NUMVERSION}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} installer"
VIAddVersionKey /LANG=0 "LegalCopyright" "2026 ${PUBLISHER}"

!define MUI_ABORTWARNING
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${WIZARD}/welcome.bmp"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "${WIZARD}/welcome.bmp"
!define MUI_HEADERIMAGE
!define MUI_HEADERIMAGE_RIGHT
!define MUI_HEADERIMAGE_BITMAP "${WIZARD}/header.bmp"
!define MUI_HEADERIMAGE_UNBITMAP "${WIZARD}/header.bmp"
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_UNCOMPONENTSPAGE_NODESC

; The language chosen at installation is the uninstaller's too.
!define MUI_LANGDLL_REGISTRY_ROOT HKLM
!define MUI_LANGDLL_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MUI_LANGDLL_REGISTRY_VALUENAME "Installer Language"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; The version on a line of its own, and the dispenser started at once when the box is ticked.
!define MUI_FINISHPAGE_TEXT "$(FinishText)"
!define MUI_FINISHPAGE_RUN "$INSTDIR\EmulTorvel.exe"
!define MUI_FINISHPAGE_RUN_TEXT "$(RunDispenser)"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

; The first is the default where the system speaks neither.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Russian"
!insertmacro MUI_RESERVEFILE_LANGDLL

!include "${GENERATED}"

LangString DesktopShortcuts ${LANG_ENGLISH} "Desktop shortcuts"
LangString DesktopShortcuts ${LANG_RUSSIAN} "Ярлыки на рабочем столе"
LangString ProgramFiles ${LANG_ENGLISH} "Programs"
LangString ProgramFiles ${LANG_RUSSIAN} "Программы"
LangString RemoveSettings ${LANG_ENGLISH} "The programs' settings (the last port)"
LangString RemoveSettings ${LANG_RUSSIAN} "Настройки программ (последний порт)"
LangString RunDispenser ${LANG_ENGLISH} "Start EmulTorvel"
LangString RunDispenser ${LANG_RUSSIAN} "Запустить EmulTorvel"
LangString FinishText ${LANG_ENGLISH} "${PRODUCT} has been installed on your computer.$\r$\n$\r$\nVersion: ${VERSION}$\r$\n$\r$\nClick Finish to close this wizard."
LangString FinishText ${LANG_RUSSIAN} "Установка ${PRODUCT} завершена.$\r$\n$\r$\nВерсия: ${VERSION}$\r$\n$\r$\nНажмите кнопку «Готово» для выхода из программы установки."

Section "$(ProgramFiles)" SectionPrograms
    SectionIn RO
    SetShellVarContext all
    ; An earlier installation in the same folder is removed first, so that no file it had and
    ; this one has not stays behind unlisted. _? runs its uninstaller in place and waits for it.
    IfFileExists "$INSTDIR\uninstall.exe" 0 +2
        ExecWait '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'

    SetOutPath "$INSTDIR"
    File /r "${STAGE}/*"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    CreateDirectory "$SMPROGRAMS\${PRODUCT}"
    !insertmacro FuelBenchShortcuts

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${DISPLAY_ICON}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    ; MUI_LANGDLL_DISPLAY kept the language in memory; the uninstaller reads it from here.
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Installer Language" "$LANGUAGE"
SectionEnd

Section "$(DesktopShortcuts)" SectionDesktop
    SetShellVarContext all
    !insertmacro FuelBenchDesktopShortcuts
SectionEnd

; Only what the installer put there: a folder the user chose may hold files of their own.
Section "un.$(ProgramFiles)" SectionUninstall
    SectionIn RO
    SetShellVarContext all
    !insertmacro FuelBenchRemoveShortcuts
    RMDir "$SMPROGRAMS\${PRODUCT}"
    !insertmacro FuelBenchRemoveDesktopShortcuts
    !insertmacro FuelBenchRemoveFiles
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

; Offered unticked: what the user set up stays for the next installation unless they say otherwise.
; The programs keep it under the user's own key (QSettings), so it is that user's that goes.
Section /o "un.$(RemoveSettings)" SectionRemoveSettings
    DeleteRegKey HKCU "Software\${PRODUCT}"
SectionEnd

; After the sections, whose numbers they use.
Function .onInit
    !insertmacro MUI_LANGDLL_DISPLAY
    ; /DESKTOP=0 leaves the desktop alone, /DESKTOP=1 (the default) puts the shortcuts there.
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/DESKTOP=" $R1
    ${IfNot} ${Errors}
    ${AndIf} $R1 == "0"
        !insertmacro UnselectSection ${SectionDesktop}
    ${EndIf}
FunctionEnd

Function un.onInit
    !insertmacro MUI_UNGETLANGUAGE
    ; The settings stay unless asked: a reinstallation finds them.
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/REMOVESETTINGS" $R1
    ${IfNot} ${Errors}
        !insertmacro SelectSection ${SectionRemoveSettings}
    ${EndIf}
FunctionEnd
