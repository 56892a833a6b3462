#!/usr/bin/env bash
# Builds Kestrane and its simulator and runs the whole test suite.
# Usage: scripts/test.sh            (from anywhere; build tree in build-test/)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh"

build="${KESTRANE_BUILD_DIR:-$root/build-test}"
jobs="$(nproc)"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$jobs"
cd "$build"
ctest --output-on-failure -j "$jobs"
