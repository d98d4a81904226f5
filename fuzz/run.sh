#!/usr/bin/env bash
# Builds the libFuzzer targets with the `fuzz` preset and runs each for a bounded time, starting
# from a scratch copy of its seed corpus under build/fuzz/run/ (the repository is not modified).
#
#   fuzz/run.sh [SECONDS] [libFuzzer options...]
#
# SECONDS is the time for each target (default 60). Further options go to every target, e.g.
# -jobs=4 -workers=4. Exits non-zero when a target crashes, leaks, times out or runs out of
# memory; the reproducer is left in build/fuzz/run/artifacts/<target>/.
set -euo pipefail

seconds=${1:-60}
[[ $# -gt 0 ]] && shift
if ! [[ $seconds =~ ^[0-9]+$ ]] || [[ $seconds -eq 0 ]]; then
    echo "usage: $0 [SECONDS] [libFuzzer options...]" >&2
    exit 2
fi

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_dispenser fuzz_console fuzz_monitor

build=$root/build/fuzz
scratch=$build/run
status=0
for target in dispenser console monitor; do
    corpus=$scratch/corpus/$target
    artifacts=$scratch/artifacts/$target
    rm -rf "$corpus" "$artifacts"
    mkdir -p "$corpus" "$artifacts"
    cp "$root"/fuzz/corpus/$target/* "$corpus"/
    echo "== fuzz_$target for ${seconds}s"
    rc=0
    # The fuzzer's progress goes to a log; the run's summary and any failure are printed.
    log=$scratch/fuzz_$target.log
    (cd "$artifacts" && "$build/fuzz/fuzz_$target" \
        -max_total_time="$seconds" -timeout=10 -max_len=1024 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$@" "$corpus") >"$log" 2>&1 || rc=$?
    if [[ $rc -ne 0 ]]; then
        tail -n 60 "$log"
    else
        grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || true
        grep -E 'cov:' "$log" | tail -n 1 || true
    fi
    # With -jobs the parent may not pass a worker's crash on; the artifacts tell.
    found=$(find "$artifacts" -maxdepth 1 -type f \
        \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | head -n 5)
    if [[ $rc -ne 0 || -n $found ]]; then
        echo "fuzz_$target FAILED (exit $rc)${found:+; reproducers:}" >&2
        [[ -n $found ]] && echo "$found" >&2
        status=1
    fi
done
exit $status
