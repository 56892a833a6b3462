#!/usr/bin/env bash
# Builds and runs the device server's benchmark: one OrvexSupply server with
# 1, 10 and 50 devices against as many simulated supplies on loopback (and 50
# with 5 of them silent), inside a network namespace of its own. Prints the
# table and writes it to bench/results/tango.md. Takes a few minutes.
# Usage: scripts/bench_tango.sh [seconds per run, default 30]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh"
build="${KESTRANE_BUILD_DIR:-$root/build-bench}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target orvex-supply-bench
mkdir -p "$root/bench/results"
unshare -n sh -c "ip link set lo up && '$build/bench/orvex-supply-bench' --seconds '${1:-30}' --out '$root/bench/results/tango.md'"
