#!/usr/bin/env bash
# A long unattended run: both programs headless on a socat cable, the console polling at PERIOD,
# each journaling its log. At the end: resident memory at start and end, the lines of each
# journal, the exchanges the console lost, and each journal compared line for line with its pane.
#
#   bench/longrun.sh [--minutes N] [--period MS] [--out DIR] [--build DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=60 period=50 out=longrun build=build/default
while (($#)); do
    case $1 in
    --minutes) minutes=$2; shift 2 ;;
    --period) period=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "usage: $0 [--minutes N] [--period MS] [--out DIR] [--build DIR]" >&2; exit 2 ;;
    esac
done
mkdir -p "$out"
rm -f "$out"/*.journal "$out"/*.pane
cable=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$cable"' EXIT
socat pty,raw,echo=0,link="$cable/d" pty,raw,echo=0,link="$cable/c" &
for _ in $(seq 100); do [[ -e $cable/d && -e $cable/c ]] && break; sleep 0.05; done

mkfifo "$cable/d.in" "$cable/d.out" "$cable/c.in" "$cable/c.out"
"$build/dispenser/window/EmulTorvel" --headless --control --port "$cable/d" \
    --log-file "$out/dispenser.journal" <"$cable/d.in" >"$cable/d.out" 2>"$out/dispenser.stderr" &
dispPid=$!
"$build/console/window/EmulBirven" --headless --control --port "$cable/c" \
    --log-file "$out/console.journal" <"$cable/c.in" >"$cable/c.out" 2>"$out/console.stderr" &
consPid=$!
exec 3>"$cable/d.in" 4<"$cable/d.out" 5>"$cable/c.in" 6<"$cable/c.out"

ask() { # ask IN OUT COMMAND: one answer line
    echo "$3" >&"$1"
    local line
    IFS= read -r line <&"$2"
    printf '%s\n' "$line"
}
askLines() { # the lines of an answer ended by "."
    echo "$3" >&"$1"
    local line
    while IFS= read -r line <&"$2" && [[ $line != . ]]; do printf '%s\n' "$line"; done
}
rss() { awk '/VmRSS/ {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }

ask 3 4 "click Button1" >/dev/null
ask 5 6 "set Edit3 $period" >/dev/null
ask 5 6 "click Button1" >/dev/null
sleep 10
rssStart=("$(rss "$dispPid")" "$(rss "$consPid")")
started=$(date +%s)
sleep $((minutes * 60 - 10))
elapsed=$(($(date +%s) - started + 10))
rssEnd=("$(rss "$dispPid")" "$(rss "$consPid")")
ask 5 6 "click Button1" >/dev/null # polling stops
sleep 1
stats=$(askLines 5 6 "stats" | grep '^total')
askLines 3 4 "log 0" >"$out/dispenser.pane"
askLines 5 6 "log 0" >"$out/console.pane"
ask 3 4 "quit" >/dev/null
ask 5 6 "quit" >/dev/null
wait "$dispPid" "$consPid" 2>/dev/null || true

echo "longrun: $minutes min at $period ms, $((elapsed / 60)) min measured"
echo "console: $stats"
printf '| program | resident MiB, start | end | journal lines | pane lines | journal = pane |\n'
printf '|---|---|---|---|---|---|\n'
i=0
for p in dispenser console; do
    journal=$(($(wc -l <"$out/$p.journal") - 1)) # less the opening line
    pane=$(wc -l <"$out/$p.pane")
    same=no
    tail -n +2 "$out/$p.journal" | tr -d '\r' | cmp -s - "$out/$p.pane" && same=yes
    printf '| %s | %s | %s | %d | %d | %s |\n' "$p" "${rssStart[$i]}" "${rssEnd[$i]}" \
        "$journal" "$pane" "$same"
    i=$((i + 1))
done
