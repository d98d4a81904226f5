#!/usr/bin/env bash
# Reply timing of the Windows dispenser under Wine, beside the floor Wine itself gives, and what
# EmulTorvel.exe costs idle with its port open and closed. For the README's Windows section.
#
#   scripts/windows/replytiming.sh [REQUESTS] [IDLE_SECONDS]    (after scripts/windows.sh;
#                                                                defaults 200 and 30)
#
# 1. timerfloor.exe: a bare 25 ms Qt::PreciseTimer in a Windows program, REQUESTS times: the
#    floor under Wine, as the dispenser's silence timer gets it before any work of its own.
# 2. The Linux replylatency bench (part a) against EmulTorvel.exe on a pseudo-terminal mapped to
#    COM5: from the request's write to the first reply byte, S and T requests.
# 3. EmulTorvel.exe with its port open and nobody polling, then closed: processor time of its
#    process and of the prefix's Wine server, from /proc, in % of one core.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
requests=${1:-200}
idle=${2:-30}
jobs=${FUELBENCH_JOBS:-$(nproc)}

dist=$(find "$root/build/dist-stage" -mindepth 1 -maxdepth 1 -type d -name 'fuelbench-*-windows-x64' \
       -print -quit 2>/dev/null)
[[ -n $dist && -f $dist/EmulTorvel.exe ]] || { echo "no Windows build: run scripts/windows.sh first" >&2; exit 1; }
qt_prefix=$(find "${FUELBENCH_CACHE:-/var/cache/fuelbench}" -mindepth 1 -maxdepth 1 -type d \
            -name 'qt-*-mingw64-*' -exec test -f {}/.complete \; -print -quit)

work=$(mktemp -d /tmp/fuelbench-timing.XXXXXX)
pids=()
cleanup() {
    { exec 3>&-; } 2>/dev/null || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    WINEPREFIX=$work/prefix /usr/lib/wine/wineserver -k 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

scripts/deps.sh wine64 g++-mingw-w64-x86-64-posix
cmake --preset default >/dev/null
cmake --build --preset default --parallel "$jobs" --target replylatency >/dev/null
x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -I"$qt_prefix/include" -I"$qt_prefix/include/QtCore" \
    "$root/scripts/windows/timerfloor.cpp" -L"$qt_prefix/lib" -lQt6Core -o "$dist/../timerfloor.exe"

export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
/usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
/usr/lib/wine/wineserver -w
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores; $(/usr/lib/wine/wine64 --version)"

# 1. The floor, with the Qt DLLs the zip ships.
echo "== floor: timer n min p50 p99 max (ms)"
WINEPATH="Z:${dist//\//\\}" /usr/lib/wine/wine64 "$dist/../timerfloor.exe" "$requests"
/usr/lib/wine/wineserver -w

# 2. The dispenser's replies.
echo "== EmulTorvel.exe replies"
# (Wine's server writes a dump of its objects to standard error when the pseudo-terminal closes.)
FUELBENCH_WINE_EXE=$dist/EmulTorvel.exe "$root/build/default/bench/replylatency" \
    --requests "$requests" --dispenser "$root/scripts/windows/wine-on-pty.sh" 2>"$work/a.err" \
    || { tail -n 20 "$work/a.err" >&2; true; }
/usr/lib/wine/wineserver -w

# 3. Idle cost. The server is started here, so that its process is known.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
socat pty,raw,echo=0,link="$work/a" pty,raw,echo=0,link="$work/b" &
pids+=($!)
sleep 1
/usr/lib/wine/wine64 reg add 'HKLM\Software\Wine\Ports' /v COM5 /d "$work/a" /f >/dev/null 2>&1
/usr/lib/wine/wineserver -w
/usr/lib/wine/wineserver -f -p 2>/dev/null &
server=$!
pids+=($server)
mkfifo "$work/in"
/usr/lib/wine/wine64 "$dist/EmulTorvel.exe" --headless --control --port COM5 <"$work/in" >"$work/out" 2>/dev/null &
program=$!
pids+=($program)
exec 3>"$work/in"
answers() { grep -c '^ok' "$work/out" || true; }
wait_answers() {   # N: until N "ok" answers came, 60 s at most
    for _ in $(seq 600); do (( $(answers) >= $1 )) && return 0; sleep 0.1; done
    echo "EmulTorvel.exe did not answer" >&2; exit 1
}
tick=$(getconf CLK_TCK)
measure() {   # LABEL: % of one core of the program and the server over $idle s
    local p0 s0 p1 s1
    p0=$(cpu_ticks "$program"); s0=$(cpu_ticks "$server")
    sleep "$idle"
    p1=$(cpu_ticks "$program"); s1=$(cpu_ticks "$server")
    awk -v l="$1" -v p=$((p1 - p0)) -v s=$((s1 - s0)) -v t="$tick" -v w="$idle" 'BEGIN {
        printf "%s: EmulTorvel.exe %.2f %%, wineserver %.2f %% of one core over %d s\n", l,
               100 * p / t / w, 100 * s / t / w, w }'
}
echo "== idle cost of $(tr '\0' ' ' <"/proc/$program/cmdline")"
echo "set LabeledEdit1 400" >&3
wait_answers 1
echo "click Button1" >&3
wait_answers 2
sleep 2
measure "port open, not polled"
echo "click Button1" >&3
wait_answers 3
sleep 2
measure "port closed"
echo "quit" >&3
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
