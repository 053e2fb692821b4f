#!/usr/bin/env bash
# Runs every stage to its end whatever the others did, then prints one line per stage (status,
# time and the tests that failed) and exits non-zero when any stage failed, so that one run tells
# every failure at once.
#   scripts/run-stages.sh NAME COMMAND [NAME COMMAND ...]     (each COMMAND is run by bash -c)
set -uo pipefail

if [ $# -lt 2 ] || [ $(($# % 2)) -ne 0 ]; then
  echo "usage: $0 NAME COMMAND [NAME COMMAND ...]" >&2
  exit 2
fi

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
names=() statuses=() seconds=() failed_tests=()
index=0
while [ $# -gt 0 ]; do
  name=$1 command=$2
  shift 2
  log="$logs/$index.log"
  printf '\n=== %s: %s\n' "$name" "$command"
  started=$(date +%s)
  bash -c "$command" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  names+=("$name") statuses+=("$status") seconds+=($(($(date +%s) - started)))
  # ctest lists the tests that failed after this line, one per line, indented.
  failed_tests+=("$(awk '/The following tests FAILED:/ {on = 1; next} on && /^[[:space:]]+[0-9]+ - / {
                        sub(/^[[:space:]]+[0-9]+ - /, ""); printf "%s%s", sep, $0; sep = "; "; next} on {on = 0}' "$log")")
  index=$((index + 1))
done

echo
echo "=== Summary"
failures=0
for i in "${!names[@]}"; do
  time=$(printf '%dm%02ds' $((seconds[i] / 60)) $((seconds[i] % 60)))
  if [ "${statuses[i]}" -eq 0 ]; then
    printf '%-24s passed  %8s\n' "${names[i]}" "$time"
  else
    failures=$((failures + 1))
    detail=${failed_tests[i]:-see its output above}
    printf '%-24s FAILED  %8s  (status %s) %s\n' "${names[i]}" "$time" "${statuses[i]}" "$detail"
  fi
done
[ "$failures" -eq 0 ]
