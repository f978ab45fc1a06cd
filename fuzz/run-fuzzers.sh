#!/usr/bin/env bash
# Builds the libFuzzer programs (clang, ASan, UBSan) and runs each target for a
# bounded time, side by side, then prints per target the executions, the time
# spent and the findings. A finding is kept as build-fuzz/findings/<target>/*;
# to make it a regression case, copy it to fuzz/regressions/<target>/.
#
#   fuzz/run-fuzzers.sh [seconds per target, default 120] [target ...]
#
# TOLVO_FUZZ_BUILD picks the build folder (default <repo>/build-fuzz);
# TOLVO_FUZZ_JOBS how many targets run at once (default: the core count).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
seconds=${1:-120}
shift || true
build=${TOLVO_FUZZ_BUILD:-$root/build-fuzz}
jobs=${TOLVO_FUZZ_JOBS:-$(nproc)}
if [[ ! -f $build/CMakeCache.txt ]]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
    -DTOLVO_FUZZ=ON -DTOLVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
else
  # Configured again, so that the list below is the one the build will use.
  cmake "$build" >/dev/null
fi

# The targets and the words their mutations would take long to spell out by
# chance (a dictionary), as fuzz/CMakeLists.txt names them.
list=$build/fuzz/fuzz-targets.txt
[[ -f $list ]] || { echo "$build is no fuzz build (clang, TOLVO_FUZZ=ON): no $list" >&2; exit 2; }
declare -A dict_of
all=()
while read -r name dict; do
  all+=("$name")
  dict_of[$name]=$dict
done <"$list"
if (($#)); then targets=("$@"); else targets=("${all[@]}"); fi
for t in "${targets[@]}"; do
  [[ -v dict_of[$t] ]] || { echo "no fuzz target $t (there are: ${all[*]})" >&2; exit 2; }
done
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

# Qt's own allocations at exit are not ours to chase; leaks in our code are.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp}
export QT_QPA_PLATFORM=offscreen

# One target for its whole time: after a finding libFuzzer stops, so it is
# started again on the grown corpus until the time is used up.
run_one() {
  local t=$1 work=$build/fuzz-work/$t findings=$build/findings/$t
  rm -rf "$findings" "$work/all.log"
  mkdir -p "$work/corpus" "$findings"
  local start=$SECONDS execs=0 left
  while (( (left = seconds - (SECONDS - start)) > 0 )); do
    "$build/fuzz/fuzz_$t" -max_total_time="$left" -max_len=65536 -timeout=10 -rss_limit_mb=4096 \
      -print_final_stats=1 -artifact_prefix="$findings/" ${dict_of[$t]:+"-dict=$here/dict/${dict_of[$t]}"} "$work/corpus" "$here/corpus/$t" \
      >"$work/last.log" 2>&1 || true
    local n
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/last.log" | tail -1)
    execs=$((execs + ${n:-0}))
    cat "$work/last.log" >>"$work/all.log"
    grep -q -E '^(==[0-9]+== ?ERROR|SUMMARY|fuzz property broken)' "$work/last.log" || break
  done
  local found
  found=$(find "$findings" -type f | wc -l)
  printf '%s %s %s %s\n' "$t" "$execs" "$((SECONDS - start))" "$found" >"$work/result"
}

rm -rf "$build/fuzz-work"/*/result
running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  if (( ++running >= jobs )); then
    wait -n
    running=$((running - 1))
  fi
done
wait

printf '%-18s %12s %8s %8s\n' target executions seconds findings
status=0
for t in "${targets[@]}"; do
  read -r name execs secs found <"$build/fuzz-work/$t/result"
  printf '%-18s %12s %8s %8s\n' "$name" "$execs" "$secs" "$found"
  if (( found > 0 )); then
    status=1
    find "$build/findings/$t" -type f -printf '    %p\n'
  fi
done
exit $status
