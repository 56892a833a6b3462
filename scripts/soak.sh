#!/usr/bin/env bash
# Soak run: the console polls the simulator on 127.0.90.1 at the shortest tick
# (refresh 20 ms) for the given minutes (default 60), with a memory read run
# every 30 s, a write run every 45 s (after the simulator's password) and a
# link drop and reconnect every 60 s. Prints resident memory and open file
# descriptors for every minute, the growth over the first 10 minutes, the
# minute from which memory levels off (no later minute more than 200 kB above
# it) and the least-squares slope from minute 33 on; fails when open files grow
# or that slope exceeds 1 MB/h. Memory grows by design until the Trend page's
# curves have all their pieces (32, one per link drop: minute 32), so a run
# shorter than 43 minutes is refused (exit 2) unless --short is given, which
# runs it without the memory verdict (bench/soak_verdict.h).
# Runs in its own network namespace, pinned to KESTRANE_BENCH_CPUS when set.
# Not a CI test: it takes its full time.
# Usage: scripts/soak.sh [minutes] [--short]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh"

minutes="${1:-60}"
short=()
[ "${2:-}" = "--short" ] && short=(--short)
build="${KESTRANE_SOAK_DIR:-$root/build-soak}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRANE_BUILD_TESTS=ON -DKESTRANE_BUILD_BENCH=ON
cmake --build "$build" -j "$(nproc)" --target kestrane-soak
pin=()
[ -n "${KESTRANE_BENCH_CPUS:-}" ] && pin=(taskset -c "$KESTRANE_BENCH_CPUS")
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
unshare -rn sh -c 'ip link set lo up && exec "$@"' soak "${pin[@]}" "$build/bench/kestrane-soak" --minutes "$minutes" "${short[@]}" \
    | tee "$build/soak-latest.txt"
