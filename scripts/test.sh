#!/usr/bin/env bash
# Builds Kestrane and its simulator and runs the whole test suite twice: as
# shipped, and built with AddressSanitizer and UndefinedBehaviorSanitizer (leak
# checking on), where any report fails the run.
# Every source must follow .clang-format first, and pass clang-tidy once built.
# Usage: scripts/test.sh [--quick]   (--quick: skip the sanitizer pass and the fuzzers)
# KESTRANE_JOBS: parallel build, test and clang-tidy jobs (default: one a core);
# KESTRANE_TIDY_DIRS: the folders that clang-tidy checks (default: all, see scripts/tidy.sh).
# The suites run in a network namespace of their own where one can be made (as
# root, or in an unprivileged user namespace), so that two checkouts tested at
# once never share the tests' fixed loopback addresses; elsewhere as they are.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Xvfb: the program's test on a real X display starts one of its own.
"$root/scripts/deps.sh" xvfb

quick=0
[ "${1:-}" = "--quick" ] && quick=1
jobs="${KESTRANE_JOBS:-$(nproc)}"
status=0

# The command that runs a program in a network namespace of its own, with its
# loopback up; empty where none can be made.
netns=()
if [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
    netns=(unshare --net)
elif unshare --user --map-root-user --net true 2>/dev/null; then
    netns=(unshare --user --map-root-user --net)
fi
if [ ${#netns[@]} -gt 0 ] && ! "${netns[@]}" ip link set lo up 2>/dev/null; then
    netns=()
fi
run_suite() {
    local dir="$1"
    shift
    if [ ${#netns[@]} -gt 0 ]; then
        echo "(in a network namespace of its own: ${netns[*]})"
        "${netns[@]}" sh -c 'ip link set lo up && cd "$1" && shift && exec ctest "$@"' suite "$dir" "$@"
    else
        echo "(no network namespace can be made here: the tests use the machine's own loopback)"
        (cd "$dir" && ctest "$@")
    fi
}

echo "== Style =="
"$root/scripts/format.sh" || status=1

echo "== Build =="
build="${KESTRANE_BUILD_DIR:-$root/build-test}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRANE_BUILD_BENCH=ON \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
cmake --build "$build" -j "$jobs"

echo "== clang-tidy =="
KESTRANE_BUILD_DIR="$build" KESTRANE_TIDY_JOBS="${KESTRANE_TIDY_JOBS:-$jobs}" "$root/scripts/tidy.sh" || status=1

echo "== Test suite =="
run_suite "$build" --output-on-failure -j "$jobs" || status=1

if [ "$quick" -eq 0 ]; then
    echo "== Test suite under AddressSanitizer and UndefinedBehaviorSanitizer =="
    asan="${KESTRANE_ASAN_DIR:-$root/build-asan}"
    cmake -S "$root" -B "$asan" -DCMAKE_BUILD_TYPE=Debug -DKESTRANE_SANITIZE=ON -DKESTRANE_BUILD_BENCH=OFF
    cmake --build "$asan" -j "$jobs"
    export ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0:abort_on_error=0:halt_on_error=1"
    export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
    # The servers of hundreds of devices (label "scale") run in the first pass only.
    run_suite "$asan" --output-on-failure -j "$jobs" -LE scale || status=1
fi

if [ "$quick" -eq 0 ]; then
    echo "== Fuzzers (${KESTRANE_FUZZ_SECONDS:-20} s each) =="
    "$root/scripts/fuzz.sh" "${KESTRANE_FUZZ_SECONDS:-20}" || status=1
fi

exit "$status"
