#!/usr/bin/env bash
# Builds and runs the benchmarks against the simulator on loopback; prints the
# tables and writes them to bench/results/latest.md (the console) and
# bench/results/cli.md (kestrane-cli).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh"
build="${KESTRANE_BUILD_DIR:-$root/build-bench}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$(nproc)" --target kestrane-bench kestrane-bench-cli
mkdir -p "$root/bench/results"
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$build/bench/kestrane-bench" --out "$root/bench/results/latest.md"
"$build/bench/kestrane-bench-cli" --out "$root/bench/results/cli.md"
