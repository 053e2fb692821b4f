#!/usr/bin/env bash
# What a small, busy CI machine sees: `make test` pinned to two cores while two busy loops run on
# the same cores, so every test gets about half of what it would alone.
#   scripts/test-busy.sh [MAKE ARGUMENTS...]      (BUSY_CORES, default 0,1, picks the cores)
set -euo pipefail
cd "$(dirname "$0")/.."
cores=${BUSY_CORES:-0,1}
loops=()
stop() { [ ${#loops[@]} -eq 0 ] || kill "${loops[@]}" 2>/dev/null || true; }
trap stop EXIT
IFS=, read -ra core_list <<<"$cores"
for core in "${core_list[@]}"; do
  taskset -c "$core" bash -c 'while :; do :; done' &
  loops+=($!)
done
echo "make test on cores $cores beside ${#loops[@]} busy loops on the same cores"
started=$(date +%s)
status=0
taskset -c "$cores" make test JOBS="${#core_list[@]}" "$@" || status=$?
elapsed=$(($(date +%s) - started))
printf 'make test beside busy loops on cores %s: status %d after %dm%02ds\n' "$cores" "$status" \
  $((elapsed / 60)) $((elapsed % 60))
exit "$status"
