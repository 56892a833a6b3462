#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for a bounded time on a fresh
# copy of its seed corpus, fuzz/corpus/<harness>/, which the run never changes.
# Any crash, sanitizer report or broken property fails the run; the input that
# did it is kept as build-fuzz/fuzz/artifacts/<harness>-crash-*, and replays with
#   build-fuzz/fuzz/<harness> <that file>
# Usage: scripts/fuzz.sh [seconds-per-harness] [harness...]   (default 30 s, all)
# fuzz_param_file spends its time in two passes, small inputs and then large
# ones (fuzz_param_file-large in the summary).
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

# One pass of a harness: its log and exit code are $work/<label>.log and .rc.
run_pass() {
    local name="$1" label="$2" time="$3" corpus="$4"
    shift 4
    local dict=()
    [ -f "$root/fuzz/$name.dict" ] && dict=("-dict=$root/fuzz/$name.dict")
    # -timeout: a single input taking 10 s is a hang; the rss limit keeps a
    # runaway allocation from taking the machine.
    local code=0
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1" \
        "$build/fuzz/$name" -max_total_time="$time" -timeout=10 -rss_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="$artifacts/$name-" "${dict[@]}" "$@" "$corpus" \
        >"$work/$label.log" 2>&1 || code=$?
    echo "$code" >"$work/$label.rc"
}

run_one() {
    local name="$1"
    local corpus="$work/corpus-$name"
    mkdir -p "$corpus"
    cp "$root/fuzz/corpus/$name"/* "$corpus"/
    if [ "$name" != fuzz_param_file ]; then
        run_pass "$name" "$name" "$seconds" "$corpus"
        return
    fi
    # Parameter files are read up to 1 MiB, but an input that large runs some
    # thousand times slower than a file's size: most of the time goes to
    # inputs of up to 4 KiB, and a fifth (at least 5 s) to a pass of its own
    # at the bound, from two seeds there: line feeds only, and row lines.
    local large_time=$((seconds / 5))
    [ "$large_time" -lt 5 ] && large_time=5
    [ "$large_time" -gt "$seconds" ] && large_time="$seconds"
    local small_time=$((seconds - large_time))
    [ "$small_time" -lt 1 ] && small_time=1
    run_pass "$name" "$name" "$small_time" "$corpus" -max_len=4096
    local large="$work/corpus-$name-large"
    mkdir -p "$large"
    cp "$root/fuzz/corpus/$name"/* "$large"/
    { printf '\037\001'; head -c 1048574 /dev/zero | tr '\0' '\n'; } >"$large/generated_line_feeds"
    { printf '\037\001'; awk 'BEGIN { for (i = 0; i < 149796; i++) print "13:0.5" }'; } >"$large/generated_row_lines"
    run_pass "$name" "$name-large" "$large_time" "$large" -max_len=1048576
}

# The passes, in the order of the summary: the parameter file reader has two.
passes=()
for name in "${harnesses[@]}"; do
    passes+=("$name")
    [ "$name" = fuzz_param_file ] && passes+=("$name-large")
done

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
printf '\n%-22s %8s %12s %10s  %s\n' pass seconds executions exec/s result
for label in "${passes[@]}"; do
    result=ok
    [ "$(cat "$work/$label.rc" 2>/dev/null)" = 0 ] || result=FAILED
    log="$work/$label.log"
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
    took="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)"
    spent="$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)"
    printf '%-22s %8s %12s %10s  %s\n' "$label" "${spent:-?}" "${runs:-?}" "${took:-?}" "$result"
done
for label in "${passes[@]}"; do
    if [ "$(cat "$work/$label.rc" 2>/dev/null)" != 0 ] || ! grep -q '^stat::number_of_executed_units' "$work/$label.log" \
        || grep -qE 'ERROR: libFuzzer|ERROR: AddressSanitizer|runtime error|property violated' "$work/$label.log"; then
        echo
        echo "== $label failed; its log ($work/$label.log) ends:"
        tail -n 40 "$work/$label.log"
        failed=$((failed + 1))
        status=1
    else
        passed=$((passed + 1))
    fi
done
echo
echo "fuzzer passes: $passed passed, $failed failed"
exit "$status"
