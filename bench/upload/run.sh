#!/usr/bin/env bash
# Uploads a 1 GiB file to the simulator's file server with UploadHelper and
# with curl, in turns, over TLS from a throwaway CA, and prints throughput,
# the ratio and UploadHelper's peak RSS growth.
#   bench/upload/run.sh BUILD_DIR [RUNS]
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR [RUNS]}
runs=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cmake --build "$build" --target bench_upload tolvo-printsim >/dev/null
bash "$here/../../tests/support/make-ca.sh" "$work/ca"
head -c 1G /dev/urandom > "$work/big.bin"
mkdir "$work/up"
# The simulator saves what it receives; a sink on tmpfs would flatter both sides alike.
"$build/tools/simulator/tolvo-printsim" --cert "$work/ca/server.pem" --key "$work/ca/server.key" \
  --upload-dir "$work/up" --ready-file "$work/ready" >/dev/null 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -s "$work/ready" ] && break; sleep 0.1; done
files=$(sed -n 's/.*files=\([0-9]*\).*/\1/p' "$work/ready")
[ -n "$files" ] || { echo "simulator did not come up" >&2; exit 1; }

"$build/bench/upload/bench_upload" --url "https://127.0.0.1:$files/Upload/index" \
  --ca "$work/ca/ca.pem" --file "$work/big.bin" --runs "$runs"
