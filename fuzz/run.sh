#!/usr/bin/env bash
# Builds the libFuzzer targets with the `fuzz` preset and runs each for a bounded time, starting
# from a scratch copy of its seed corpus under build/fuzz/run/ (the repository is not modified).
#
#   fuzz/run.sh [SECONDS] [libFuzzer options...]
#
# SECONDS is the time for each target (default 60). Each target runs as many workers side by side
# as there are cores, for SECONDS each: some faults take a few hundred thousand runs to reach,
# more than one worker makes in a minute. Further options go to every target and win over these,
# e.g. -jobs=1 -workers=1. Exits non-zero when a target crashes, leaks, times out or runs out of
# memory; the reproducer is left in build/fuzz/run/artifacts/<target>/, each worker's log in
# build/fuzz/run/jobs/<target>/.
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
cores=$(nproc 2>/dev/null || echo 1)
status=0
for target in dispenser console monitor; do
    corpus=$scratch/corpus/$target
    artifacts=$scratch/artifacts/$target
    jobs=$scratch/jobs/$target
    rm -rf "$corpus" "$artifacts" "$jobs"
    mkdir -p "$corpus" "$artifacts" "$jobs"
    cp "$root"/fuzz/corpus/$target/* "$corpus"/
    echo "== fuzz_$target for ${seconds}s, $cores worker(s)"
    rc=0
    # The fuzzer's progress goes to a log (each worker's to fuzz-N.log beside it); the run's
    # summary and any failure are printed. The workers share the corpus, each taking up what the
    # others found.
    log=$scratch/fuzz_$target.log
    (cd "$jobs" && "$build/fuzz/fuzz_$target" \
        -max_total_time="$seconds" -timeout=10 -max_len=1024 -print_final_stats=1 \
        -jobs="$cores" -workers="$cores" \
        -artifact_prefix="$artifacts/" "$@" "$corpus") >"$log" 2>&1 || rc=$?
    logs=("$log")
    for worker in "$jobs"/fuzz-*.log; do
        [[ -f $worker ]] && logs+=("$worker")
    done
    if [[ $rc -ne 0 ]]; then
        for l in "${logs[@]}"; do
            if grep -qE 'invariant violated|ERROR|deadly signal' "$l"; then
                tail -n 60 "$l"
            fi
        done
        tail -n 20 "$log"
    else
        runs=0
        for l in "${logs[@]}"; do
            n=$(grep -E '^stat::number_of_executed_units' "$l" | awk '{print $2}' | tail -n 1)
            runs=$((runs + ${n:-0}))
        done
        echo "runs: $runs"
        cat "${logs[@]}" | grep -E 'cov:' | tail -n 1 || true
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
