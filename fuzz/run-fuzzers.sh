#!/usr/bin/env bash
# Runs the libFuzzer targets of a fuzz build (configured with CC=clang CXX=clang++
# -DOVRA_FUZZ=ON -DOVRA_SANITIZE=ON), each for a bounded time, and reports executions and
# findings per target.  New inputs collect in BUILD/fuzz-corpus/<target> (seeded from the
# checked-in corpus, kept between runs); a crashing input is saved in BUILD/fuzz-findings as
# <target>-crash-<hash> (or -timeout-, -oom-, -leak-).  Exits 1 when anything was found.
#
# Usage: fuzz/run-fuzzers.sh [-b BUILD] [-t SECONDS] [-j JOBS] [TARGET...]
#   -b BUILD    the fuzz build directory (default: build-fuzz)
#   -t SECONDS  time per target (default: 45)
#   -j JOBS     targets run at the same time (default: 1)
#   TARGET      targets of BUILD/fuzz/targets.txt, which CMake writes from fuzz/CMakeLists.txt
#               (default: all of them; build them with: cmake --build BUILD --target fuzz-all)
#
# A long run by hand: fuzz/run-fuzzers.sh -t 3600 -j 6
# To keep what a run found, minimise it into the checked-in corpus:
#   BUILD/fuzz/fuzz-T -merge=1 fuzz/corpus/T BUILD/fuzz-corpus/T
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-fuzz
seconds=45
jobs=1
while getopts "b:t:j:" option; do
  case "$option" in
    b) build=$OPTARG ;;
    t) seconds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    *) sed -n '2,18p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
targets=("$@")

# The targets and their dictionaries, as the build's configuration listed them.
list="$build/fuzz/targets.txt"
if [ ! -f "$list" ]; then
  echo "run-fuzzers: $list is missing: configure $build first (see above)" >&2
  exit 2
fi
declare -A dictionaries
known=()
while read -r name dictionary; do
  [ -n "$name" ] || continue
  dictionaries[$name]=$dictionary
  known+=("$name")
done < "$list"
[ ${#targets[@]} -eq 0 ] && targets=("${known[@]}")
for target in "${targets[@]}"; do
  if [ -z "${dictionaries[$target]+set}" ]; then
    echo "run-fuzzers: unknown target \"$target\"; $list lists: ${known[*]}" >&2
    exit 2
  fi
done

findings="$build/fuzz-findings"
logs="$build/fuzz-logs"
mkdir -p "$findings" "$logs"

# Bodies of up to 2 MB pass through the frame loop; the parser needs some 16 bytes per byte.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

run_target() {
  local target=$1
  local program="$build/fuzz/fuzz-$target"
  local corpus="$build/fuzz-corpus/$target"
  local dictionary=${dictionaries[$target]}
  if [ ! -x "$program" ]; then
    echo "$target: $program is missing (build the fuzz-$target target)" > "$logs/$target.log"
    return
  fi
  mkdir -p "$corpus"
  "$program" "$corpus" "fuzz/corpus/$target" \
    -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -malloc_limit_mb=256 \
    -dict="$dictionary" -print_final_stats=1 -artifact_prefix="$findings/$target-" \
    > "$logs/$target.log" 2>&1 || true
}

running=0
for target in "${targets[@]}"; do
  run_target "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

status=0
printf '%-16s %14s %10s %8s  %s\n' target executions exec/s corpus findings
for target in "${targets[@]}"; do
  log="$logs/$target.log"
  executions=$( (grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" || true) | awk '{print $2}' | tail -1)
  rate=$( (grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" || true) | awk '{print $2}' | tail -1)
  corpus=$(find "$build/fuzz-corpus/$target" -type f 2>/dev/null | wc -l)
  found=$(find "$findings" -name "$target-*" -type f | wc -l)
  printf '%-16s %14s %10s %8s  %s\n' "$target" "${executions:-?}" "${rate:-?}" "$corpus" "$found"
  if [ "$found" -gt 0 ] || [ -z "$executions" ]; then
    status=1
    echo "--- $target: see $log" >&2
    grep -E 'ERROR|fuzz property broken|SUMMARY|is missing' "$log" | head -5 >&2 || true
  fi
done
exit $status
