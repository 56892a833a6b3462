#!/usr/bin/env bash
# Builds and runs the device server's benchmarks inside a network namespace of
# their own, everything on loopback, and writes their tables to bench/results/:
# - tango.md: one OrvexSupply server with 1, 10 and 50 devices against as many
#   simulated supplies (and 50 with 5 of them silent);
# - tango_scale.md: servers of 100, 250 and 500 devices against one simulator
#   process hosting every supply: start-up time, CPU, memory, read and
#   reply-to-event latency; the server on cores of its own where the machine
#   has eight or more;
# - sim_fleet.md: the simulator hosting 1 to 2000 supplies in one process,
#   its memory, threads and descriptors per supply.
# Takes some ten minutes.
# Usage: scripts/bench_tango.sh [seconds per run, default 30]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh"
build="${KESTRANE_BUILD_DIR:-$root/build-bench}"
seconds="${1:-30}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" \
    --target orvex-supply-bench kestrane-bench-tango-scale kestrane-bench-sim-fleet
mkdir -p "$root/bench/results"
pin=()
cores="$(nproc)"
if [ "$cores" -ge 8 ]; then
    pin=(--server-cpus "0-3" --other-cpus "4-$(( cores - 1 ))")
fi
unshare -n sh -c "ip link set lo up \
    && '$build/bench/orvex-supply-bench' --seconds '$seconds' --out '$root/bench/results/tango.md' \
    && '$build/bench/kestrane-bench-tango-scale' --seconds '$seconds' ${pin[*]} --out '$root/bench/results/tango_scale.md' \
    && '$build/bench/kestrane-bench-sim-fleet' --out '$root/bench/results/sim_fleet.md'"
