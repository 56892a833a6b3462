#!/usr/bin/env bash
# Builds and runs the benchmarks against the simulator on loopback, each in a
# network namespace of its own, so that no other run on the machine shares its
# addresses; prints the tables and writes them to bench/results/latest.md (the
# console), bench/results/cli.md (kestrane-cli) and bench/results/cycle.md
# (cycling runs beside their ramps and holds).
# Usage: scripts/bench.sh [--long] [--only GROUP]
#   --long        adds the long cases to the console's table: a memory read run
#                 against a silent supply at the 1000 ms time-out (about 127 s)
#                 and a module reboot against a command port that never answers
#                 (about 108 s)
#   --only GROUP  one group of the console benchmark alone, written to
#                 bench/results/GROUP.md (e.g. "--only exchange" for the status
#                 read's row); kestrane-cli is not run then
# KESTRANE_BENCH_CPUS, when set, is a CPU list for taskset (e.g. 12 or 12-14)
# that every run is pinned to.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Xvfb: the program's resident memory is also measured on an X display.
"$root/scripts/deps.sh" xvfb

args=()
only=""
while [ $# -gt 0 ]; do
    case "$1" in
    --long) args+=(--long) ;;
    --only)
        only="${2:?--only needs a group}"
        args+=(--only "$only")
        shift
        ;;
    *)
        echo "usage: scripts/bench.sh [--long] [--only GROUP]" >&2
        exit 2
        ;;
    esac
    shift
done

build="${KESTRANE_BUILD_DIR:-$root/build-bench}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$(nproc)" --target kestrane-bench kestrane-bench-cli kestrane-bench-cycle
mkdir -p "$root/bench/results"

# A private loopback for each run; as another user than root, in a user
# namespace of its own.
isolated() {
    local unshare=(unshare -n)
    [ "$(id -u)" -ne 0 ] && unshare=(unshare -rn)
    local pin=()
    [ -n "${KESTRANE_BENCH_CPUS:-}" ] && pin=(taskset -c "$KESTRANE_BENCH_CPUS")
    "${unshare[@]}" sh -c 'ip link set lo up && exec "$@"' bench "${pin[@]}" "$@"
}

export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"

# An X display of its own (Xvfb, no TCP) for the program's rows on the xcb
# platform; the benchmark itself stays on the platform above.
displayfile="$(mktemp)"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$displayfile" 2>/dev/null &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; rm -f "$displayfile"' EXIT
for _ in $(seq 100); do
    [ -s "$displayfile" ] && break
    sleep 0.1
done
if [ -s "$displayfile" ]; then
    export DISPLAY=":$(head -n 1 "$displayfile")"
else
    echo "Xvfb did not start: the rows on X11 are left out" >&2
    unset DISPLAY
fi
if [ -n "$only" ]; then
    isolated "$build/bench/kestrane-bench" "${args[@]}" --out "$root/bench/results/$only.md"
    exit 0
fi
isolated "$build/bench/kestrane-bench" "${args[@]}" --out "$root/bench/results/latest.md"
isolated "$build/bench/kestrane-bench-cli" --out "$root/bench/results/cli.md"
isolated "$build/bench/kestrane-bench-cycle" --out "$root/bench/results/cycle.md"
