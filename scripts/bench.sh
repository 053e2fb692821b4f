#!/usr/bin/env bash
# Runs every benchmark of a build and prints each one's table, then every ratio its targets are
# stated in (the one-shot and long-lived host against programs that only move frames and against
# a Python host doing the same exchange, the exchange and the inventory against their bare file
# work, the host's peak memory), each beside its target and against a floor measured in the same
# run.  Benchmarks print; they never fail on a figure.
#   scripts/bench.sh [BUILD_DIRECTORY]      (what `make bench` runs after building)
set -euo pipefail
build="${1:-build}"
[ -d "$build/bench" ] || { echo "bench: no benchmarks in \"$build\"; run make bench" >&2; exit 1; }
status=0
for bench in "$build"/bench/*/*_bench; do
  [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  "$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true || status=1
  echo
done
exit $status
