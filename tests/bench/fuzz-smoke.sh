#!/usr/bin/env bash
# fuzz-smoke.sh <fuzz build dir> <seconds per target>: every fuzz target for
# a few seconds in a fuzz build of its own; fails on a finding.
set -euo pipefail
for tool in clang clang++; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/bootstrap.sh)"; exit 77; }
done
export TOLVO_FUZZ_BUILD=$1
exec bash "$(dirname "$0")/../../fuzz/run-fuzzers.sh" "$2"
