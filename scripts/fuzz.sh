#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for a bounded time on a fresh
# copy of its seed corpus, fuzz/corpus/<harness>/, which the run never changes.
# Any crash, sanitizer report or broken property fails the run; the input that
# did it is kept as build-fuzz/fuzz/artifacts/<harness>-crash-*, and replays with
#   build-fuzz/fuzz/<harness> <that file>
# Usage: scripts/fuzz.sh [seconds-per-harness] [harness...]   (default 30 s, all)
# A long run, e.g. an hour per harness (they run side by side, one per core):
#   scripts/fuzz.sh 3600
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh" clang libclang-rt-14-dev

seconds="${1:-30}"
shift || true
build="${KESTRANE_FUZZ_DIR:-$root/build-fuzz}"
jobs="${KESTRANE_FUZZ_JOBS:-$(nproc)}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DKESTRANE_FUZZ=ON -DKESTRANE_BUILD_TESTS=OFF -DKESTRANE_BUILD_BENCH=OFF
cmake --build "$build" -j "$jobs" --target fuzzers

harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
    for source in "$root"/fuzz/fuzz_*.cpp; do
        harnesses+=("$(basename "$source" .cpp)")
    done
fi

work="$build/fuzz/run"
artifacts="$build/fuzz/artifacts"
rm -rf "$work"
mkdir -p "$work" "$artifacts"

run_one() {
    local name="$1"
    local corpus="$work/corpus-$name"
    mkdir -p "$corpus"
    cp "$root/fuzz/corpus/$name"/* "$corpus"/
    local dict=()
    [ -f "$root/fuzz/$name.dict" ] && dict=("-dict=$root/fuzz/$name.dict")
    # Parameter files are read up to 1 MiB, so their reader gets inputs that
    # large, with two seeds at the bound: line feeds only, and row lines.
    local limits=()
    if [ "$name" = fuzz_param_file ]; then
        limits=(-max_len=1048576)
        { printf '\037\001'; head -c 1048574 /dev/zero | tr '\0' '\n'; } >"$corpus/generated_line_feeds"
        { printf '\037\001'; awk 'BEGIN { for (i = 0; i < 149796; i++) print "13:0.5" }'; } >"$corpus/generated_row_lines"
    fi
    # -timeout: a single input taking 10 s is a hang; the rss limit keeps a
    # runaway allocation from taking the machine.
    local code=0
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1" \
        "$build/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="$artifacts/$name-" "${dict[@]}" "${limits[@]}" "$corpus" \
        >"$work/$name.log" 2>&1 || code=$?
    echo "$code" >"$work/$name.rc"
}

for name in "${harnesses[@]}"; do
    [ -x "$build/fuzz/$name" ] || { echo "No harness $name" >&2; exit 2; }
    [ -d "$root/fuzz/corpus/$name" ] || { echo "No seed corpus fuzz/corpus/$name" >&2; exit 2; }
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
        wait -n || true
    done
    echo "Fuzzing $name for $seconds s"
    run_one "$name" &
done
wait

status=0
passed=0
failed=0
printf '\n%-20s %8s %12s %10s  %s\n' harness seconds executions exec/s result
for name in "${harnesses[@]}"; do
    result=ok
    [ "$(cat "$work/$name.rc" 2>/dev/null)" = 0 ] || result=FAILED
    log="$work/$name.log"
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
    took="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)"
    printf '%-20s %8s %12s %10s  %s\n' "$name" "$seconds" "${runs:-?}" "${took:-?}" "$result"
done
for name in "${harnesses[@]}"; do
    if [ "$(cat "$work/$name.rc" 2>/dev/null)" != 0 ] || ! grep -q '^stat::number_of_executed_units' "$work/$name.log" \
        || grep -qE 'ERROR: libFuzzer|ERROR: AddressSanitizer|runtime error|property violated' "$work/$name.log"; then
        echo
        echo "== $name failed; its log ($work/$name.log) ends:"
        tail -n 40 "$work/$name.log"
        failed=$((failed + 1))
        status=1
    else
        passed=$((passed + 1))
    fi
done
echo
echo "fuzzers: $passed passed, $failed failed"
exit "$status"
