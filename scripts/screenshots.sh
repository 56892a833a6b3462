#!/usr/bin/env bash
# Makes the documentation's screenshots again: builds kestrane-screenshots and
# runs it on the offscreen platform (no display needed) against a simulated
# supply on 127.0.0.1. Each shot writes docs/images/<name>.png.
# Usage: scripts/screenshots.sh [shot...]   (default: all; --list names them)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh"
build="${KESTRANE_BUILD_DIR:-$root/build-screenshots}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRANE_BUILD_TESTS=OFF -DKESTRANE_BUILD_BENCH=OFF
cmake --build "$build" -j "$(nproc)" --target kestrane-screenshots
QT_QPA_PLATFORM=offscreen "$build/screenshots/kestrane-screenshots" --out "$root/docs/images" "$@"
