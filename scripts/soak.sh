#!/usr/bin/env bash
# Soak run: the console polls the simulator on 127.0.90.1 at the shortest tick
# (refresh 20 ms) for the given minutes (default 10), with a memory read run
# every 30 s, a write run every 45 s (after the simulator's password) and a
# link drop and reconnect every 60 s. Prints resident memory and open file
# descriptors for every minute and their growth from the first minute to the
# last; fails when either grows. Not a CI test: it takes its full time.
# Usage: scripts/soak.sh [minutes]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh"

minutes="${1:-10}"
build="${KESTRANE_SOAK_DIR:-$root/build-soak}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRANE_BUILD_TESTS=ON -DKESTRANE_BUILD_BENCH=ON
cmake --build "$build" -j "$(nproc)" --target kestrane-soak
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$build/bench/kestrane-soak" --minutes "$minutes" \
    | tee "$build/soak-latest.txt"
