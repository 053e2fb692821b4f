#!/usr/bin/env bash
# Links libovra-bridge's macOS dylib with LLVM's ld64.lld in place of Zig's own linker, which
# (Zig 0.11) exports every private-extern (hidden) symbol beside the public ones: the dylib would
# export the library's insides, the libraries built into it and Zig's C++ and compiler runtimes
# (down to ceil and cos), and so interpose them on the application's own.
#
# CMake runs it as the library's link launcher (RULE_LAUNCH_LINK, in the Zig toolchain only):
#   link-macos-dylib.sh ZIG TARGET -- <the link command CMake would run>
# TARGET is Zig's, e.g. aarch64-macos.11.0.  It keeps the output, install name, versions, objects
# and archives of that command, adds Zig's C++ runtime, compiler runtime and libSystem stub, and
# exports exactly the symbols of the library's own code with default visibility: the C interface
# (ovra_*) and the C++ interface (namespace ovra, its type information included), as the
# version script libovra-bridge.map does on Linux.
set -euo pipefail
zig=$1
target=$2
shift 2
[ "${1:-}" = "--" ] && shift
shift  # the compiler driver

output=""
install_name=""
compatibility=1.0.0
current=1.0.0
inputs=()
while [ $# -gt 0 ]; do
  case "$1" in
    -o) output=$2; shift 2 ;;
    -install_name) install_name=$2; shift 2 ;;
    -compatibility_version) compatibility=$2; shift 2 ;;
    -current_version) current=$2; shift 2 ;;
    -Wl,-compatibility_version,*) compatibility=${1#-Wl,-compatibility_version,}; shift ;;
    -Wl,-current_version,*) current=${1#-Wl,-current_version,}; shift ;;
    *.o | *.a) inputs+=("$1"); shift ;;
    # In libSystem.
    -lpthread | -lm | -lc | -pthread) shift ;;
    -l* | -framework | *.dylib | *.tbd)
      echo "link-macos-dylib.sh: cannot link $1 (only objects and archives)" >&2
      exit 1 ;;
    # Compiler options, and the driver's own link options that are restated below.
    *) shift ;;
  esac
done
if [ -z "$output" ] || [ -z "$install_name" ] || [ ${#inputs[@]} -eq 0 ]; then
  echo "link-macos-dylib.sh: no output, install name or inputs in the link command" >&2
  exit 1
fi

arch=${target%%-*}
[ "$arch" = aarch64 ] && arch=arm64
minimum=${target#*-macos.}
zig_lib=$(dirname "$zig")/lib

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Zig builds its runtimes on first use and caches them; a link of nothing in the optimisation
# mode of the programs (and this library) names the archives.
: >"$work/empty.c"
runtimes=$(cd "$work" && "$zig" build-lib -dynamic -target "$target" -O ReleaseFast -lc++ empty.c --verbose-link 2>&1 |
  grep -o '[^ ]*/lib\(compiler_rt\|c++abi\|c++\)\.a' | sort -u)
if [ "$(wc -l <<<"$runtimes")" -ne 3 ]; then
  echo "link-macos-dylib.sh: Zig named no C++ and compiler runtime archives for $target:" >&2
  echo "$runtimes" >&2
  exit 1
fi

# What the library's own code marks for export: defined, external, not private extern, in the
# namespaces of the interface.
llvm-nm-14 -m --defined-only "${inputs[@]}" 2>/dev/null |
  awk '/ external / && !/private external/ { print $NF }' |
  grep -E '^(_ovra_|__Z(T[ISV])?NK?4ovra)' | sort -u >"$work/exports"
if [ ! -s "$work/exports" ]; then
  echo "link-macos-dylib.sh: nothing to export from ${inputs[*]}" >&2
  exit 1
fi

# shellcheck disable=SC2086  # one archive per line
ld64.lld-14 -arch "$arch" -platform_version macos "$minimum" "$minimum" -dylib \
  -install_name "$install_name" -compatibility_version "$compatibility" -current_version "$current" \
  -headerpad_max_install_names -dead_strip -exported_symbols_list "$work/exports" \
  -o "$output" "${inputs[@]}" $runtimes "$zig_lib/libc/darwin/libSystem.${minimum%%.*}.tbd"
