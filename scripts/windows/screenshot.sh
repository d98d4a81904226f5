#!/usr/bin/env bash
# The README's picture of the Windows build: both programs from the zip under Wine on a virtual
# X display, on the two ends of a socat cable mapped to COM8 and COM9, ports open and a fuelling
# under way, the screen saved as PNG.
#
#   scripts/windows/screenshot.sh [OUT.png]     (after scripts/windows.sh; needs xvfb, imagemagick)
set -euo pipefail
cd "$(dirname "$0")/../.."
out=$(realpath -m "${1:-docs/windows-under-wine.png}")
zip=$(ls -t dist/fuelbench-*-windows-x64.zip 2>/dev/null | head -n1)
[[ -n $zip ]] || { echo "no dist/fuelbench-VERSION-windows-x64.zip: run scripts/windows.sh first" >&2; exit 1; }

work=$(mktemp -d /tmp/fuelbench-shot.XXXXXX)
pids=()
cleanup() {
    { exec 3>&- 4>&-; } 2>/dev/null || true
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=:97
Xvfb :97 -screen 0 1300x1010x24 -nolisten tcp &
pids+=($!)
unzip -q "$zip" -d "$work"
socat pty,raw,echo=0,link="$work/a" pty,raw,echo=0,link="$work/b" &
pids+=($!)
sleep 1
/usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
/usr/lib/wine/wine64 reg add 'HKCU\Control Panel\International' /v sDecimal /d , /f >/dev/null
/usr/lib/wine/wine64 reg add 'HKLM\Software\Wine\Ports' /v COM8 /d "$work/a" /f >/dev/null
/usr/lib/wine/wine64 reg add 'HKLM\Software\Wine\Ports' /v COM9 /d "$work/b" /f >/dev/null
# A Wine virtual desktop: windows with Wine's own title bars, as on a Windows desktop.
/usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null
/usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1300x1010 /f \
    >/dev/null
/usr/lib/wine/wineserver -k
sleep 1

# With Qt's default font engine under Wine the line edits' text is not drawn; FreeType draws it.
mkfifo "$work/d.ctl" "$work/c.ctl"
dir=$work/$(basename "$zip" .zip)
/usr/lib/wine/wine64 "$dir/EmulTorvel.exe" -platform windows:fontengine=freetype \
    -qwindowgeometry +20+20 --control --port COM8 <"$work/d.ctl" >"$work/d.out" 2>/dev/null &
pids+=($!)
exec 3>"$work/d.ctl"
sleep 8
/usr/lib/wine/wine64 "$dir/EmulBirven.exe" -platform windows:fontengine=freetype \
    -qwindowgeometry +460+490 --control --port COM9 <"$work/c.ctl" >"$work/c.out" 2>/dev/null &
pids+=($!)
exec 4>"$work/c.ctl"
sleep 8
printf 'set Edit1 10\nclick Button1\n' >&3
printf 'set Edit3 200\nclick Button1\n' >&4
sleep 2
printf 'click Button5\n' >&3
sleep 2
printf 'set Edit2 20\nclick Button5\n' >&4
sleep 6
import -window root "$out"
echo "saved $out"
