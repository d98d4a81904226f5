#!/usr/bin/env bash
# The benchmarks as the README quotes them: builds the default preset (RelWithDebInfo, benchmarks
# on), then runs the log pane benchmark and the wire benchmarks with the README's arguments, and
# keeps everything they print in build/default/bench/results/.
#
#   bench/run.sh                     everything (about an hour and a half: c runs 10000 exchanges
#                                    at each of eight poll periods, d three windows of 60 s)
#   bench/run.sh --only ab           only these wire benchmarks: a replylatency, b pollperiod,
#                                    c fastestexchange, d idlecost
#   bench/run.sh --exchanges 500 ... options go to the benchmark they belong to: --requests N,
#                                    --gap-ms MS (a); --exchanges N, --periods LIST, --dump DIR
#                                    (c); --idle-seconds N (d)
#   LOGBENCH=0 bench/run.sh ...      skip the log pane benchmark
#
# The soak is not run here (it takes hours); see the README for build/default/bench/soak.
#
# Timings depend on the machine and on whatever else it runs: every benchmark prints the load
# average with its results.
set -euo pipefail
cd "$(dirname "$0")/.."

only=abcd
declare -A args=([a]="" [b]="" [c]="" [d]="")
while [[ $# -gt 0 ]]; do
    case $1 in
    --only) only=$2; shift 2 ;;
    --requests | --gap-ms) args[a]+=" $1 $2"; shift 2 ;;
    --exchanges | --periods | --dump) args[c]+=" $1 $2"; shift 2 ;;
    --idle-seconds) args[d]+=" $1 $2"; shift 2 ;;
    *) echo "$0: unknown option $1" >&2; exit 2 ;;
    esac
done
if [[ -z $only || $only =~ [^abcd] ]]; then
    echo "$0: --only wants letters of abcd" >&2
    exit 2
fi

scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target EmulTorvel EmulBirven \
    replylatency pollperiod fastestexchange idlecost logbench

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
    python3 - "$results/logbench-$stamp.json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
median = {b["run_name"]: b["real_time"] for b in runs if b.get("aggregate_name") == "median"}
for name in ("AppendBlock", "AppendBlockAndRepaint"):
    base = next((v for k, v in median.items() if k.startswith(name + "/0/")), None)
    for size in ("100000", "1000000"):
        other = next((v for k, v in median.items() if k.startswith(f"{name}/{size}/")), None)
        if base and other:
            print(f"{name}: median at {size} lines / median at 0 lines = {other / base:.2f}")
PY
fi

status=0
declare -A programs=([a]=replylatency [b]=pollperiod [c]=fastestexchange [d]=idlecost)
for part in a b c d; do
    [[ $only == *$part* ]] || continue
    program=${programs[$part]}
    extra=()
    # a and b keep every sample too.
    [[ $part == [ab] ]] && extra=(--samples "$results/$program-samples-$stamp.csv")
    echo
    echo "== $program${args[$part]}"
    # shellcheck disable=SC2086 # the options are words
    "$bin/$program" "${extra[@]}" ${args[$part]} | tee "$results/$program-$stamp.txt" \
        || status=1
done
exit $status
