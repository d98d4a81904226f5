#!/usr/bin/env bash
# The bench in one command: a virtual null-modem cable (socat, two linked pseudo-terminals in a
# private runtime folder) with the dispenser emulator on one end and the console emulator on the
# other, both ports open, the console polling. Each window closes on its own; the bench ends, and
# the cable goes, when both are closed or on Ctrl-C.
#
# Installed from the Debian package it is the command `fuelbench`, and runs the installed programs.
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
installed=true
if [[ -f $here/CMakePresets.json ]]; then
    installed=false # the source tree: build the programs first
    cd "$here"
fi
me=$($installed && echo fuelbench || echo ./run.sh)
tag=${me#./} # what its messages start with

usage() {
    sed "s|\./run\.sh|$me|g" <<'EOF'
Usage: ./run.sh [--headless] [--journal DIR] [--addresses LIST] [--monitor] [--build-dir DIR]
       ./run.sh --cable [--monitor] [--build-dir DIR]

Starts a virtual null-modem cable (socat) with EmulTorvel (the dispenser) on one end and
EmulBirven (the console) on the other, opens both ports and lets the console poll. Each window
closes on its own; the bench ends, and the cable is removed, when both are closed or on Ctrl-C.

  --headless       no windows (Qt's offscreen platform); for a machine without a display,
                   or run the bench under a virtual one: xvfb-run -a ./run.sh
  --cable          start only the cable and print its two ends, to start the programs on
                   them by hand; Ctrl-C removes it
  --journal DIR    each program journals its log into DIR (dispenser.log, console.log,
                   and monitor.log with --monitor) as the exchanges happen, the emulators'
                   each exchange with its time (--log-times; every frame in the monitor's has
                   its time already); existing journals are appended to
  --addresses LIST the dispenser answers for a forecourt at the addresses in LIST (1-13,
                   e.g. 1-3,7), and the console polls them all in turn (the monitor hears
                   whatever addresses are on the line)
  --monitor        the cable also copies both directions to a third end, where EmulMonitor
                   (the line monitor) listens; with --cable, that end is printed too
  --build-dir DIR  use the programs already built in DIR (as build/default) instead of
                   installing the Debian packages and building them
  -h, --help       this text

Exit status: 0 when the bench ended normally, 1 when it could not start (the reason is
printed), 2 for a wrong command line.
EOF
}

fail() {
    echo "$tag: $*" >&2
    exit 1
}

usage_error() {
    echo "$tag: $*" >&2
    exit 2
}

headless=()
journal=
addresses=
cable=false
monitor=false
bin=
while (($#)); do
    case $1 in
    -h | --help)
        usage
        exit 0
        ;;
    --headless) headless=(--headless) ;;
    --cable) cable=true ;;
    --monitor) monitor=true ;;
    --journal)
        if (($# < 2)); then
            echo "$tag: --journal needs a folder" >&2
            exit 2
        fi
        journal=$2
        shift
        ;;
    --addresses)
        if (($# < 2)); then
            echo "$tag: --addresses needs a list" >&2
            exit 2
        fi
        addresses=$2
        shift
        ;;
    --build-dir)
        if (($# < 2)); then
            echo "$tag: --build-dir needs a folder" >&2
            exit 2
        fi
        bin=$2
        shift
        ;;
    *)
        echo "$tag: unknown option: $1" >&2
        echo "Try '$me --help'." >&2
        exit 2
        ;;
    esac
    shift
done

# The cable alone starts no program, and these options are the programs'.
if $cable; then
    [[ -z $journal ]] || usage_error "--cable starts no program: --journal is not for it"
    [[ -z $addresses ]] || usage_error "--cable starts no program: --addresses is not for it"
fi

if ! $cable && ((${#headless[@]} == 0)) && [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
    fail "no display: use ./run.sh --headless, or run under xvfb-run -a ./run.sh"
fi

if [[ -n $bin ]]; then
    dispenser=$bin/dispenser/window/EmulTorvel
    console=$bin/console/window/EmulBirven
    listener=$bin/monitor/window/EmulMonitor
elif $installed; then
    dispenser=$(command -v EmulTorvel || echo EmulTorvel)
    console=$(command -v EmulBirven || echo EmulBirven)
    listener=$(command -v EmulMonitor || echo EmulMonitor)
else
    scripts/deps.sh
    cmake --preset default >/dev/null
    cmake --build --preset default -j "$(nproc)" --target EmulTorvel EmulBirven EmulMonitor
    dispenser=build/default/dispenser/window/EmulTorvel
    console=build/default/console/window/EmulBirven
    listener=build/default/monitor/window/EmulMonitor
fi
if [[ -n $journal ]]; then
    mkdir -p "$journal" || fail "cannot make the journal folder $journal"
    journal=$(cd "$journal" && pwd)
fi
needed=("$dispenser" "$console")
! $monitor || needed+=("$listener")
for program in "${needed[@]}"; do
    [[ -x $program ]] || fail "$program is missing: build it first, or leave out --build-dir"
done
command -v socat >/dev/null || fail "socat is missing: install it (apt-get install socat)"

runtime=$(mktemp -d "${XDG_RUNTIME_DIR:-/tmp}/fuelbench.XXXXXX")
chmod 700 "$runtime"
cable_pid=
tap_pid=
programs=()

# Ends the programs through their own close path (the end of their control input closes any open
# box, then the window, the port first), then the cable.
cleanup() {
    trap - EXIT INT TERM
    { exec 3>&- 4>&- 5>&-; } 2>/dev/null || true
    for _ in $(seq 50); do
        running=false
        for pid in "${programs[@]}"; do
            kill -0 "$pid" 2>/dev/null && running=true
        done
        $running || break
        sleep 0.1
    done
    for pid in "${programs[@]}" $cable_pid $tap_pid; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$runtime"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

ends=("$runtime/dispenser" "$runtime/console")
if $monitor; then
    # The tap: each direction passes through a tee that copies it into one pipe, and a third
    # pseudo-terminal gives the pipe to the monitor, both directions on one port as on an RS-485
    # line. Nothing the monitor's end receives goes anywhere.
    mkfifo "$runtime/tap"
    socat -u OPEN:"$runtime/tap",rdwr pty,raw,echo=0,link="$runtime/monitor" &
    tap_pid=$!
    ends+=("$runtime/monitor")
    # socat reads commas in an address as its options: the console's side is a script of its own.
    cat >"$runtime/console-side" <<SIDE
tee -a '$runtime/tap' | socat - pty,raw,echo=0,link='$runtime/console' | tee -a '$runtime/tap'
SIDE
    socat pty,raw,echo=0,link="$runtime/dispenser" SYSTEM:"bash '$runtime/console-side'" &
else
    socat pty,raw,echo=0,link="$runtime/dispenser" pty,raw,echo=0,link="$runtime/console" &
fi
cable_pid=$!
cable_made() {
    for end in "${ends[@]}"; do
        [[ -e $end ]] || return 1
    done
}
for _ in $(seq 100); do
    cable_made && break
    kill -0 "$cable_pid" 2>/dev/null || break
    sleep 0.05
done
cable_made || fail "socat did not create the cable"

if $cable; then
    echo "dispenser end: $runtime/dispenser"
    echo "console end:   $runtime/console"
    ! $monitor || echo "monitor end:   $runtime/monitor"
    echo "Start the programs on these ends; Ctrl-C removes the cable."
    wait "$cable_pid" || fail "socat ended (exit status $?)"
    exit 0
fi
echo "Virtual cable: $runtime/dispenser <-> $runtime/console"
! $monitor || echo "Monitor tap: $runtime/monitor"

# Each program takes its control commands from a pipe of its own, so that the bench can open both
# ports and see that they opened; the answers go to a file that nobody has to read. Closing the
# pipe (when the bench ends) closes the program. Boxes are real boxes: answer them with the mouse.
# The pipes are opened for reading and writing here, so that opening them waits for nobody.
mkfifo "$runtime/dispenser.ctl" "$runtime/console.ctl" "$runtime/monitor.ctl"
exec 3<>"$runtime/dispenser.ctl" 4<>"$runtime/console.ctl" 5<>"$runtime/monitor.ctl"

# Starts one program on its end of the cable, clicks its open button and asks for the button's
# caption until it reads "Отключить" (the port is open). A program that ended (it has said why on
# standard error), or a box that opened instead (the port could not be opened), is reported.
start() {
    local name=$1 program=$2 end=$3 fd=$4 pid status box out=$runtime/$3.out
    # Without the bench's own ends of the pipes, or the program would never see the end of input.
    local more=()
    # Each program is given only what it takes. A journal is read afterwards, so each of the
    # emulators' exchanges carries its time; every frame in the monitor's has its own already, and
    # it takes no --log-times.
    if [[ -n $journal ]]; then
        more=(--log-file "$journal/$end.log")
        [[ $end == monitor ]] || more+=(--log-times)
    fi
    # A forecourt: the dispenser answers for every address of the list (and refuses a bad list
    # itself, before the console starts), the console polls them all in turn. The monitor hears
    # whatever is on the line, and takes no list.
    [[ -z $addresses || $end == monitor ]] || more+=(--addresses "$addresses")
    "$program" --control --port "$runtime/$end" "${headless[@]}" "${more[@]}" \
        <"$runtime/$end.ctl" >"$out" 3>&- 4>&- 5>&- &
    pid=$!
    programs+=("$pid")
    echo "click Button1" >&"$fd"
    for _ in $(seq 200); do
        if ! kill -0 "$pid" 2>/dev/null; then
            status=0
            wait "$pid" || status=$?
            fail "$name ended at start (exit status $status)"
        fi
        box=$(grep -m1 -e '^box: ' -e '^error-report: ' "$out" || true)
        [[ -z $box ]] || fail "$name could not open its port: ${box#*: }"
        [[ $(tail -n1 "$out") == Отключить ]] && return 0
        echo "get Button1" >&"$fd"
        sleep 0.05
    done
    fail "$name did not open its port within 10 s"
}
# The monitor listens first, so that it hears the line from its first byte.
! $monitor || start EmulMonitor "$listener" monitor 5
start EmulTorvel "$dispenser" dispenser 3
start EmulBirven "$console" console 4
if $monitor; then
    echo "EmulTorvel (dispenser) and EmulBirven (console) are running and polling, EmulMonitor" \
        "listening to the cable; each window closes on its own, and the bench ends when all are" \
        "closed or on Ctrl-C."
else
    echo "EmulTorvel (dispenser) and EmulBirven (console) are running and polling; each window closes" \
        "on its own, and the bench ends when both are closed or on Ctrl-C."
fi

# Either window may close first; the other keeps running, and its log.
for pid in "${programs[@]}"; do
    wait "$pid" || true
done
