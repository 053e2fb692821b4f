#!/usr/bin/env bash
# Checks the programs and the library of a macOS application bundle built here: each must be a
# universal binary with both arm64 and x86_64, and load nothing but the system's C and C++
# runtimes (anything else would have to be shipped in the bundle and found at run time).  The
# library, Contents/Frameworks/libovra-bridge.N.dylib, must also be known by its install name
# @rpath/libovra-bridge.N.dylib with compatibility version N.0.0, export every function of the C
# interface (capi/include/ovra/bridge.h) and nothing but the C and C++ interface (ovra_*, namespace
# ovra).
#   scripts/check-macos-bundle.sh Ovra.app
set -euo pipefail
app=${1:?usage: $0 APP}
required_archs=(arm64 x86_64)
allowed_libraries=(/usr/lib/libSystem.B.dylib /usr/lib/libc++.1.dylib)
dylib=Contents/Frameworks/libovra-bridge.1.dylib
c_header="$(dirname "$0")/../capi/include/ovra/bridge.h"

status=0
for required in Contents/Info.plist Contents/MacOS/OvraBrowserHost Contents/MacOS/ovra-bridge $dylib; do
  if [ ! -f "$app/$required" ]; then
    echo "FAIL: $app/$required is missing" >&2
    status=1
  fi
done
[ $status -eq 0 ] || exit $status

for binary in "$app"/Contents/MacOS/* "$app/$dylib"; do
  name=$(basename "$binary")
  archs=$(llvm-lipo-14 -archs "$binary")
  echo "$name: $(stat -c %s "$binary") bytes, architectures: $archs"
  for arch in "${required_archs[@]}"; do
    if ! grep -qw -- "$arch" <<<"$archs"; then
      echo "FAIL: $name has no $arch slice" >&2
      status=1
    fi
  done
  for arch in $archs; do
    # -L lists the load commands of one slice: the first line names the file, then one
    # library per line with its versions in parentheses.
    # A library's own install name comes first.
    own=$(llvm-otool-14 -D -arch "$arch" "$binary" | tail -n +2)
    libraries=$(llvm-otool-14 -L -arch "$arch" "$binary" | tail -n +2 | awk '{print $1}' | grep -vxF -- "${own:-none}" || true)
    echo "  $arch loads:"
    while read -r library; do
      [ -n "$library" ] || continue
      echo "    $library"
      allowed=0
      for ok in "${allowed_libraries[@]}"; do [ "$library" = "$ok" ] && allowed=1; done
      if [ $allowed -eq 0 ]; then
        echo "FAIL: $name ($arch) loads $library, which a Mac does not have" >&2
        status=1
      fi
    done <<<"$libraries"
  done
done

# --- the library's name and interface -------------------------------------------------------------
name=$(basename "$dylib")
major=${name#libovra-bridge.}
major=${major%.dylib}
c_functions=$(grep -o 'ovra_[a-z_]*(' "$c_header" | tr -d '(' | sort -u)
dylib_archs=$(llvm-lipo-14 -archs "$app/$dylib")
for arch in $dylib_archs; do
  install_name=$(llvm-otool-14 -D -arch "$arch" "$app/$dylib" | tail -n +2)
  versions=$(llvm-otool-14 -L -arch "$arch" "$app/$dylib" | grep -F -- "$install_name (" || true)
  echo "$name ($arch): $versions"
  if [ "$install_name" != "@rpath/$name" ]; then
    echo "FAIL: $name ($arch) is known as \"$install_name\", not @rpath/$name" >&2
    status=1
  fi
  if ! grep -q "compatibility version $major\.0\.0," <<<"$versions"; then
    echo "FAIL: $name ($arch) does not have compatibility version $major.0.0" >&2
    status=1
  fi
  exports=$(llvm-objdump-14 --macho --exports-trie --arch "$arch" "$app/$dylib" | awk 'NF == 2 && $1 ~ /^0x/ {print $2}')
  echo "  exports $(wc -l <<<"$exports") symbols"
  stray=$(grep -vE '^(_ovra_|__Z(T[ISV])?NK?4ovra)' <<<"$exports" || true)
  if [ -n "$stray" ]; then
    echo "FAIL: $name ($arch) exports what is not its interface: $(head -5 <<<"$stray" | tr '\n' ' ')" >&2
    status=1
  fi
  for function in $c_functions; do
    if ! grep -qx "_$function" <<<"$exports"; then
      echo "FAIL: $name ($arch) does not export $function" >&2
      status=1
    fi
  done
done
if [ $status -eq 0 ]; then echo "macOS bundle check passed: $app"; fi
exit $status
