#!/usr/bin/env bash
# The bench in one command: a virtual null-modem cable (socat, two linked pseudo-terminals in a
# private runtime folder) with the dispenser emulator on one end and the console emulator on the
# other, both ports open, the console polling. Closing either window, or Ctrl-C, ends all three.
#
#   ./run.sh              both windows on the current display
#   ./run.sh --headless   no windows (Qt's offscreen platform)
#   xvfb-run ./run.sh     on a machine without a display
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh

cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target EmulTorvel EmulBirven

extra=("$@")
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} && " ${extra[*]} " != *" --headless "* ]]; then
    echo "No display found (DISPLAY and WAYLAND_DISPLAY are empty)." >&2
    echo "Run the bench without windows:  ./run.sh --headless" >&2
    echo "or on a virtual display:        xvfb-run -a ./run.sh" >&2
    exit 1
fi

runtime=$(mktemp -d "${XDG_RUNTIME_DIR:-/tmp}/fuelbench.XXXXXX")
chmod 700 "$runtime"
pids=()
cleanup() {
    trap - EXIT INT TERM
    { exec 3>&- 4>&-; } 2>/dev/null || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$runtime"
}
trap cleanup EXIT INT TERM

socat pty,raw,echo=0,link="$runtime/dispenser" pty,raw,echo=0,link="$runtime/console" &
pids+=($!)
for _ in $(seq 100); do
    [[ -e $runtime/dispenser && -e $runtime/console ]] && break
    sleep 0.05
done
[[ -e $runtime/dispenser && -e $runtime/console ]] || { echo "socat did not create the cable" >&2; exit 1; }
echo "Virtual cable: $runtime/dispenser <-> $runtime/console"

bin=build/default
# Each program takes its control commands from a pipe of its own, so that the bench can open both
# ports; closing the pipe (when the bench ends) closes the program. Boxes are real boxes: answer
# them with the mouse.
mkfifo "$runtime/dispenser.ctl" "$runtime/console.ctl"
"$bin/dispenser/window/EmulTorvel" --control --port "$runtime/dispenser" "${extra[@]}" \
    <"$runtime/dispenser.ctl" >"$runtime/dispenser.out" &
pids+=($!)
"$bin/console/window/EmulBirven" --control --port "$runtime/console" "${extra[@]}" \
    <"$runtime/console.ctl" >"$runtime/console.out" &
pids+=($!)
exec 3>"$runtime/dispenser.ctl" 4>"$runtime/console.ctl"
echo "click Button1" >&3
echo "click Button1" >&4
echo "EmulTorvel (dispenser) and EmulBirven (console) are running and polling; close a window or press Ctrl-C to stop."

# Whichever ends first ends the bench.
wait -n "${pids[@]}" || true
