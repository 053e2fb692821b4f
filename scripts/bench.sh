#!/usr/bin/env bash
# Runs every benchmark of a build and prints each one's table; the benchmarks that compare the
# bridge with the bare work it cannot avoid print their ratios too.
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
