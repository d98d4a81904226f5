#!/usr/bin/env bash
# The benchmarks as the README quotes them: builds the default preset (RelWithDebInfo, benchmarks
# on), then runs the log pane benchmark and the wire benchmark with the README's arguments, and
# keeps everything they print in build/default/bench/results/.
#
#   bench/run.sh                     everything (about an hour and a half: c runs 10000 exchanges
#                                    at each of eight poll periods, d three windows of 60 s)
#   bench/run.sh --only ab           wirebench options are passed on (--only, --exchanges N,
#                                    --periods LIST, --idle-seconds N, --requests N, ...)
#   LOGBENCH=0 bench/run.sh ...      skip the log pane benchmark
#
# Timings depend on the machine and on whatever else it runs: both programs print the load
# average with their results.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target EmulTorvel EmulBirven wirebench logbench

bin=build/default/bench
results=$bin/results
mkdir -p "$results"
stamp=$(date +%Y%m%d-%H%M%S)

{
    echo "date: $(date -Iseconds)"
    echo "machine: $(nproc) x $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)"
    echo "kernel: $(uname -r)"
    echo "commit: $(git rev-parse --short HEAD 2>/dev/null || echo unknown)"
} | tee "$results/machine-$stamp.txt"

if [[ ${LOGBENCH:-1} != 0 ]]; then
    echo
    echo "== logbench"
    "$bin/logbench" --benchmark_enable_random_interleaving=true \
        --benchmark_out="$results/logbench-$stamp.json" --benchmark_out_format=json \
        | tee "$results/logbench-$stamp.txt"
    # The ratios the README quotes, from the medians of this one run.
    python3 - "$results/logbench-$stamp.json" <<'EOF'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
median = {b["run_name"]: b["real_time"] for b in runs if b.get("aggregate_name") == "median"}
for name in ("AppendBlock", "AppendBlockAndRepaint"):
    base = next((v for k, v in median.items() if k.startswith(name + "/0/")), None)
    for size in ("100000", "1000000"):
        other = next((v for k, v in median.items() if k.startswith(f"{name}/{size}/")), None)
        if base and other:
            print(f"{name}: median at {size} lines / median at 0 lines = {other / base:.2f}")
EOF
fi

echo
echo "== wirebench $*"
"$bin/wirebench" --samples "$results/wirebench-samples-$stamp.csv" "$@" \
    | tee "$results/wirebench-$stamp.txt"
