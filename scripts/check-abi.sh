#!/usr/bin/env bash
# Compares the exported interface of a built libovra-bridge with the committed baseline, or
# writes the baseline anew.  The interface is what abidw (Debian's abigail-tools) reads from the
# library's debug information: its exported functions and variables and the types they reach,
# as far as the public headers declare them.
#   scripts/check-abi.sh check  SOURCE_ROOT LIBRARY BASELINE SUPPRESSIONS PUBLIC_HEADER...
#   scripts/check-abi.sh update SOURCE_ROOT LIBRARY BASELINE SUPPRESSIONS PUBLIC_HEADER...
# check fails on any difference: a change or removal breaks what was built against the library
# (a new SONAME is due), and an addition must be written into the baseline so that it is kept
# from then on.
set -euo pipefail
mode=${1:?usage: $0 check|update SOURCE_ROOT LIBRARY BASELINE SUPPRESSIONS PUBLIC_HEADER...}
root=$2
library=$3
baseline=$4
suppressions=$5
shift 5
headers=()
for header in "$@"; do headers+=(--header-file "$header"); done

# Paths, source locations and numbered type ids would change with every checkout and edit: the
# compilation units are named relative to the source tree.
describe() {
  abidw "${headers[@]}" --suppressions "$suppressions" --drop-private-types --exported-interfaces-only \
    --no-corpus-path --no-comp-dir-path --no-show-locs --no-elf-needed --type-id-style hash \
    --out-file "$1.tmp" "$library"
  sed "s|path='${root%/}/|path='|" "$1.tmp" >"$1"
  rm -f "$1.tmp"
}

if [ "$mode" = update ]; then
  describe "$baseline"
  echo "Wrote the interface of $(basename "$library") to $baseline"
  exit 0
fi

current=$(mktemp)
trap 'rm -f "$current"' EXIT
describe "$current"

refresh="update the baseline with: cmake --build <build> --target abi-baseline"
# Symbols that the debug information does not describe are the compiler's out-of-line copies of
# inline variables and virtual tables, which come and go with the optimisation level; every
# caller has its own copy of them anyway.
compare=(abidiff --suppressions "$suppressions" --no-unreferenced-symbols)
status=0
"${compare[@]}" --no-added-syms "$baseline" "$current" || status=$?
if [ $((status & 3)) -ne 0 ]; then
  echo "FAIL: abidiff could not compare $(basename "$library") with $baseline (status $status)" >&2
  exit 1
fi
if [ $status -ne 0 ]; then
  echo "FAIL: the exported interface of $(basename "$library") changed incompatibly (above): what was" \
    "built against it would break.  Keep the interface, or raise the library's SOVERSION and $refresh" >&2
  exit 1
fi
status=0
additions=$("${compare[@]}" "$baseline" "$current") || status=$?
if [ $status -ne 0 ]; then
  echo "$additions"
  echo "FAIL: the exported interface of $(basename "$library") grew (above), compatibly; $refresh" >&2
  exit 1
fi
echo "The exported interface of $(basename "$library") is the baseline's."
