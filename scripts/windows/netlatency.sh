#!/usr/bin/env bash
# Reply latency as the Windows console's port adapter sees it under Wine, on a COM port and through
# ser2net on 127.0.0.1, for the README's Windows section.
#
#   scripts/windows/netlatency.sh [REQUESTS]      (after scripts/windows.sh; default 500)
#
# The Linux EmulTorvel answers on one end of a socat cable. netlatency.exe (this folder's
# netlatency.cpp, linked with the Windows build's serial layer) plays the console on the other
# end: first on COM5 mapped to the cable's end, then through ser2net serving that end as
# rfc2217:// and as tcp://, a fresh ser2net for each (it refuses a second client for a while after
# the first has gone). Each request is timed from just before its write to the receive event for
# the first reply byte, where the console's silence timer would start.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
requests=${1:-500}
jobs=${FUELBENCH_JOBS:-$(nproc)}

dist=$(find "$root/build/dist-stage" -mindepth 1 -maxdepth 1 -type d -name 'fuelbench-*-windows-x64' \
       -print -quit 2>/dev/null)
[[ -n $dist && -f $root/build/windows/serial/libserial.a ]] \
    || { echo "no Windows build: run scripts/windows.sh first" >&2; exit 1; }
qt_prefix=$(find "${FUELBENCH_CACHE:-/var/cache/fuelbench}" -mindepth 1 -maxdepth 1 -type d \
            -name 'qt-*-mingw64-*' -exec test -f {}/.complete \; -exec test -f {}/lib/libQt6Network.a \; \
            -print -quit)
[[ -n $qt_prefix ]] || { echo "no Qt for Windows with its network module in the cache" >&2; exit 1; }

work=$(mktemp -d /tmp/fuelbench-netlatency.XXXXXX)
pids=()
cleanup() {
    { exec 3>&-; } 2>/dev/null || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    WINEPREFIX=$work/prefix /usr/lib/wine/wineserver -k 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

scripts/deps.sh wine64 socat ser2net g++-mingw-w64-x86-64-posix
cmake --preset default >/dev/null
cmake --build --preset default --parallel "$jobs" --target EmulTorvel >/dev/null
exe=$dist/../netlatency.exe
x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -DUNICODE -D_UNICODE -I"$root" -I"$qt_prefix/include" \
    -I"$qt_prefix/include/QtCore" "$root/scripts/windows/netlatency.cpp" \
    "$root/bench/adapterexchanges.cpp" \
    "$root/build/windows/serial/libserial.a" "$root/build/windows/link/liblink.a" \
    -L"$qt_prefix/lib" -lQt6Network -lQt6Core -lsetupapi -lws2_32 -o "$exe"

export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
/usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
/usr/lib/wine/wineserver -w
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores; $(/usr/lib/wine/wine64 --version)"

# The cable and the dispenser, its port open.
socat pty,raw,echo=0,link="$work/dispenser" pty,raw,echo=0,link="$work/console" &
pids+=($!)
for _ in $(seq 50); do [[ -e $work/console ]] && break; sleep 0.1; done
mkfifo "$work/in"
QT_QPA_PLATFORM=offscreen "$root/build/default/dispenser/window/EmulTorvel" --headless --control \
    --port "$work/dispenser" <"$work/in" >"$work/out" 2>/dev/null &
pids+=($!)
exec 3>"$work/in"
echo "click Button1" >&3
for _ in $(seq 100); do grep -q '^ok' "$work/out" && break; sleep 0.1; done
grep -q '^ok' "$work/out" || { echo "EmulTorvel did not open its port" >&2; exit 1; }

run() {   # PORT: one line of figures
    WINEPATH="Z:${dist//\//\\}" /usr/lib/wine/wine64 "$exe" "$1" "$requests" || true
    /usr/lib/wine/wineserver -w
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
listening() { ss -Hltn "sport = :$1" | grep -q .; }
serve() {   # ACCEPTER PORT: ser2net serving the cable's console end; its pid in $server
    cat >"$work/ser2net.yaml" <<YAML
%YAML 1.1
---
connection: &line
  accepter: $1,127.0.0.1,$2
  connector: serialdev,$work/console,9600n81,local
YAML
    ser2net -n -u -c "$work/ser2net.yaml" -P "$work/ser2net.pid" &
    server=$!
    pids+=($server)
    for _ in $(seq 100); do listening "$2" && return 0; sleep 0.1; done
    echo "ser2net did not listen" >&2; exit 1
}

echo "== port n min p50 p99 max missing wrong (ms)"
/usr/lib/wine/wine64 reg add 'HKLM\Software\Wine\Ports' /v COM5 /d "$work/console" /f >/dev/null 2>&1
/usr/lib/wine/wineserver -w
run COM5
for accepter in "telnet(rfc2217),tcp" tcp; do
    port=$(free_port)
    serve "$accepter" "$port"
    scheme=tcp
    [[ $accepter == telnet* ]] && scheme=rfc2217
    run "$scheme://127.0.0.1:$port"
    kill "$server"
    wait "$server" 2>/dev/null || true
done
echo "quit" >&3
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
