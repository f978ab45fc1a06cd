#!/usr/bin/env bash
# Uploads a file of MiB (default 1024) to the simulator's file server with
# the uploader's MultipartUploadClient and with curl, in turns, over TLS from
# a throwaway CA, and prints throughput, the ratio and the client's peak RSS
# growth. Each file the server saved must equal the one sent.
#   bench/upload/run.sh BUILD_DIR [RUNS] [MiB]
# BENCH_NO_BUILD=1 uses the build as it is (as under ctest).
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

"$build/bench/upload/bench_upload" --url "https://127.0.0.1:$files/Upload/index" \
  --ca "$work/ca/ca.pem" --file "$work/big.bin" --runs "$runs"

saved=0
for f in "$work/up"/*; do
  [ -f "$f" ] || continue
  cmp -s "$work/big.bin" "$f" || { echo "the server saved $(basename "$f") unlike the file sent" >&2; exit 1; }
  saved=$((saved + 1))
done
[ "$saved" -eq $((2 * runs)) ] || { echo "the server saved $saved files, expected $((2 * runs))" >&2; exit 1; }
echo "each of the $saved files the server saved equals the one sent"
