#!/usr/bin/env bash
# Builds and runs the hall's benchmark: kestrane-hall with 200 simulated
# supplies at its default poll, in a network namespace of its own; prints the
# table and writes it to bench/results/hall.md.
# Usage: scripts/bench_hall.sh [--count N] [--seconds S]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KESTRANE_BUILD_DIR:-$root/build-bench}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$(nproc)" --target kestrane-bench-hall
mkdir -p "$root/bench/results"
unshare=(unshare -n)
[ "$(id -u)" -ne 0 ] && unshare=(unshare -rn)
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
"${unshare[@]}" sh -c 'ip link set lo up && exec "$@"' bench \
    "$build/bench/kestrane-bench-hall" "$@" --out "$root/bench/results/hall.md"
