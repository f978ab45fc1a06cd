#!/usr/bin/env bash
# Uploads a file of MiB (default 1024) to the simulator's file server with
# the uploader's MultipartUploadClient and with curl, in turns, over TLS from
# a throwaway CA, and prints throughput, the ratio and the client's peak RSS
# growth. Each file the server saved must equal the one sent.
#   bench/upload/run.sh BUILD_DIR [RUNS] [MiB]
# BENCH_NO_BUILD=1 uses the build as it is (as under ctest).
# BENCH_REF=OTHER_BUILD_DIR also runs that build's bench_upload (an earlier
# client, say), in turns with this one's against the same server, and
# prints both medians side by side; that build is used as it is.
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR [RUNS] [MiB]}
runs=${2:-3}
mib=${3:-1024}
here=$(cd "$(dirname "$0")" && pwd)
command -v curl >/dev/null || { echo "SKIP: curl is not installed (scripts/bootstrap.sh)"; exit 77; }
work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

[ -n "${BENCH_NO_BUILD-}" ] || cmake --build "$build" --target bench_upload tolvo-printsim >/dev/null
bash "$here/../../tests/support/make-ca.sh" "$work/ca"
head -c "${mib}M" /dev/urandom > "$work/big.bin"
mkdir "$work/up"
# The simulator saves what it receives; a sink on tmpfs would flatter both sides alike.
"$build/tools/simulator/tolvo-printsim" --cert "$work/ca/server.pem" --key "$work/ca/server.key" \
  --upload-dir "$work/up" --ready-file "$work/ready" >/dev/null 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -s "$work/ready" ] && break; sleep 0.1; done
files=$(sed -n 's/.*files=\([0-9]*\).*/\1/p' "$work/ready")
[ -n "$files" ] || { echo "simulator did not come up" >&2; exit 1; }

bench() { "$1/bench/upload/bench_upload" --url "https://127.0.0.1:$files/Upload/index" \
  --ca "$work/ca/ca.pem" --file "$work/big.bin" --runs "$2"; }
clients=1
if [ -z "${BENCH_REF-}" ]; then
  bench "$build" "$runs"
else
  clients=2
  # One run of each in turn, so both meet the same moments of the machine.
  # Named "this" and "reference", not by their folders, which are often
  # both called release.
  declare -A dir=([this]=$build [reference]=$BENCH_REF)
  for i in $(seq "$runs"); do
    for name in this reference; do
      bench "${dir[$name]}" 1 | sed -n "s/^run 1: /$name run $i: /p; s/^median: .*peak RSS growth/$name run $i: peak RSS growth/p"
    done
  done | tee "$work/runs.txt"
  # Each client's medians: its own runs, and curl's in its turns.
  for name in this reference; do
    grep "^$name run .*tavimo" "$work/runs.txt" | sed 's/.*curl \([0-9.]*\) s.*tavimo \([0-9.]*\) s.*/\1 \2/' > "$work/$name.times"
    c=$(cut -d' ' -f1 "$work/$name.times" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    t=$(cut -d' ' -f2 "$work/$name.times" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    rss=$(sed -n "s/^$name run .*peak RSS growth \([0-9.]*\) MiB/\1/p" "$work/runs.txt" | sort -n | tail -1)
    awk -v n="$name" -v c="$c" -v t="$t" -v mib="$mib" -v rss="$rss" 'BEGIN {
      printf "median %s: curl %.0f MiB/s, tavimo %.0f MiB/s (%.2f x curl); peak RSS growth at most %s MiB\n",
             n, mib / c, mib / t, c / t, rss }'
  done
fi

saved=0
for f in "$work/up"/*; do
  [ -f "$f" ] || continue
  cmp -s "$work/big.bin" "$f" || { echo "the server saved $(basename "$f") unlike the file sent" >&2; exit 1; }
  saved=$((saved + 1))
done
[ "$saved" -eq $((2 * clients * runs)) ] || { echo "the server saved $saved files, expected $((2 * clients * runs))" >&2; exit 1; }
echo "each of the $saved files the server saved equals the one sent"
