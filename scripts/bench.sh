#!/usr/bin/env bash
# Runs every benchmark of a build in interleaved rounds and prints one table of every ratio the
# speed targets are stated in (bench/ratios.py): each program against the floor that does the same
# mandatory work (and the earlier floors beside), as the median CPU-time ratio of the rounds with a
# 95 % interval, beside its target; then the peak memory figures.  Benchmarks print; they never
# fail on a figure.
#   scripts/bench.sh [BUILD_DIRECTORY]      (what `make bench` runs after building)
# Environment:
#   BENCH_ROUNDS=N      rounds per benchmark (default 10)
#   BENCH_CPUS=LIST     run pinned to these processors (taskset -c LIST), e.g. 6,7
#   BENCH_BEFORE=DIR    an earlier run's results (a copy of BUILD/bench-results), printed beside
#   BENCH_ARGS="..."    more options for every benchmark binary (e.g. --benchmark_min_time=0.1)
set -euo pipefail
build="${1:-build}"
[ -d "$build/bench" ] || { echo "bench: no benchmarks in \"$build\"; run make bench" >&2; exit 1; }
here=$(cd "$(dirname "$0")/.." && pwd)
rounds="${BENCH_ROUNDS:-10}"
pin=()
[ -n "${BENCH_CPUS:-}" ] && pin=(taskset -c "$BENCH_CPUS")
results="$build/bench-results"
rm -rf "$results"
mkdir -p "$results"

load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "bench: $rounds rounds on $(nproc) processors${BENCH_CPUS:+, pinned to $BENCH_CPUS}; load $(load)"
status=0
for bench in "$build"/bench/*/*_bench; do
  [ -x "$bench" ] || continue
  name=$(basename "$bench")
  echo "== $name"
  # Random interleaving runs the rounds of all benchmarks in one shuffled order, so that a burst
  # of other work on the machine falls on numerator and floor alike.
  "${pin[@]}" "$bench" --benchmark_repetitions="$rounds" --benchmark_enable_random_interleaving=true \
    --benchmark_display_aggregates_only=true --benchmark_out="$results/$name.json" \
    --benchmark_out_format=json ${BENCH_ARGS:-} | grep -v -E '_(mean|stddev|cv) ' || status=1
  echo
done
echo "== ratios (load $(load))"
python3 "$here/bench/ratios.py" "$results" ${BENCH_BEFORE:+--before "$BENCH_BEFORE"} || status=1
exit $status
