#!/usr/bin/env bash
# Builds and runs the benchmarks against the simulator on loopback; prints the
# table and writes it to bench/results/latest.md.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh"
build="${KESTRANE_BUILD_DIR:-$root/build-bench}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$(nproc)" --target kestrane-bench
mkdir -p "$root/bench/results"
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$build/bench/kestrane-bench" --out "$root/bench/results/latest.md"
