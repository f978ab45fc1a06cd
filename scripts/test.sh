#!/usr/bin/env bash
# Builds everything and runs every test: the unit tests in a build with
# AddressSanitizer and UndefinedBehaviorSanitizer, then the process,
# integration, window and system tests in a plain build (the one that is
# packaged), then the short forms of the benchmarks there, one at a time.
# The system tests include the other Debian release (13 on 12, 12 on 13): its
# build, unit and integration tests, .deb, lintian, package life and systemd
# road in a root of that release (tests/system/other_release.sh).
# Installs what it needs first. TOLVO_JOBS caps the parallel jobs (all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

declare -a PARTS=()
part_started=$EPOCHREALTIME
# part NAME: the time since the last part ended goes to NAME.
part() {
    PARTS+=("$(awk -v a="$part_started" -v b="$EPOCHREALTIME" -v n="$1" 'BEGIN { printf "%-44s %6.0f s", n, b - a }')")
    part_started=$EPOCHREALTIME
}
show_parts() {
    echo "== times"
    printf '%s\n' "${PARTS[@]}"
}
trap show_parts EXIT

bash scripts/bootstrap.sh
part "bootstrap"

JOBS=${TOLVO_JOBS:-$(nproc)}
export TOLVO_JOBS=$JOBS
export CTEST_OUTPUT_ON_FAILURE=1
# The slow unwinder: a leak's stack goes on past libraries built without
# frame pointers, so that a suppression can name the library's own function.
export ASAN_OPTIONS="fast_unwind_on_malloc=0"
export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

echo "== sanitized build, unit tests"
cmake -S . -B build/asan -G Ninja -DTOLVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build/asan -j"$JOBS"
part "sanitized build"
ctest --test-dir build/asan -L unit -j"$JOBS" --timeout 300
part "unit tests (sanitized)"

echo "== plain build, process, integration, window and system tests"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j"$JOBS"
part "plain build"
ctest --test-dir build/release -LE '^(unit|bench)$' -j"$(( JOBS > 4 ? 4 : JOBS ))" --timeout 600
part "process, integration, window, system tests"

echo "== every benchmark and fault run once, short (timings printed, not checked)"
ctest --test-dir build/release -L '^bench$' --timeout 900
part "benchmarks, short"
