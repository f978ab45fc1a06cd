#!/usr/bin/env bash
# Builds everything and runs every test: the unit tests in a build with
# AddressSanitizer and UndefinedBehaviorSanitizer, then the process,
# integration, window and system tests in a plain build (the one that is
# packaged). Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

bash scripts/bootstrap.sh

JOBS=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1
# The slow unwinder: a leak's stack goes on past libraries built without
# frame pointers, so that a suppression can name the library's own function.
export ASAN_OPTIONS="fast_unwind_on_malloc=0"
export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

echo "== sanitized build, unit tests"
cmake -S . -B build/asan -G Ninja -DTOLVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build/asan -j"$JOBS"
ctest --test-dir build/asan -L unit -j"$JOBS" --timeout 300

echo "== plain build, process, integration, window and system tests"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j"$JOBS"
ctest --test-dir build/release -LE unit -j"$(( JOBS > 4 ? 4 : JOBS ))" --timeout 600
