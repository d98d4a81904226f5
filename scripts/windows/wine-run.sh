#!/usr/bin/env bash
# CTest's emulator for the Windows build: runs one Windows program under Wine, with the DLLs of
# the Qt for Windows prefix (the first argument) and of the mingw-w64 runtime on Wine's search
# path. Wants a private Wine prefix in WINEPREFIX (scripts/windows.sh --test makes one), so that
# a test run never touches ~/.wine.
set -euo pipefail
qt_prefix=$1
shift
if [[ -z ${WINEPREFIX:-} ]]; then
    echo "wine-run.sh: set WINEPREFIX to a private Wine prefix (scripts/windows.sh --test does)" >&2
    exit 1
fi
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# Wine names files in the Unix locale's character set: without a UTF-8 one (the tests ask for
# ru_RU.UTF-8, which need not be installed) no Cyrillic file name could be made.
export LC_ALL=C.UTF-8
gcc_dir=/usr/lib/gcc/x86_64-w64-mingw32/$(x86_64-w64-mingw32-g++-posix -dumpversion)
export WINEPATH="Z:${qt_prefix//\//\\}\\bin;Z:${gcc_dir//\//\\};Z:\\usr\\x86_64-w64-mingw32\\lib"
exec /usr/lib/wine/wine64 "$@"
