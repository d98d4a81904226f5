#!/usr/bin/env bash
# Starts a Windows program under Wine in place of a Linux one, for the benchmarks' program driver:
# the driver names a pseudo-terminal with --port, the Windows program gets COM5 mapped to it.
#
#   FUELBENCH_WINE_EXE=…/EmulTorvel.exe WINEPREFIX=… wine-on-pty.sh --headless --control --port /dev/pts/N
#
# Wine reads its port map when its server starts: nothing else may run in the prefix meanwhile
# (scripts/windows/replytiming.sh makes the prefix and runs one program at a time in it).
set -euo pipefail
: "${FUELBENCH_WINE_EXE:?names the .exe to run}" "${WINEPREFIX:?names a private Wine prefix}"
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
com=COM5
args=()
while (($#)); do
    if [[ $1 == --port && $# -ge 2 ]]; then
        /usr/lib/wine/wine64 reg add 'HKLM\Software\Wine\Ports' /v $com /d "$2" /f >/dev/null 2>&1
        /usr/lib/wine/wineserver -w     # the mapping is read when the next server starts
        args+=(--port $com)
        shift 2
    else
        args+=("$1")
        shift
    fi
done
exec /usr/lib/wine/wine64 "$FUELBENCH_WINE_EXE" "${args[@]}"
