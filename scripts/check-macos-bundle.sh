#!/usr/bin/env bash
# Checks the programs of a macOS application bundle built here: each must be a universal binary
# with both arm64 and x86_64, and load nothing but the system's C and C++ runtimes (anything
# else would have to be shipped in the bundle and found at run time).
#   scripts/check-macos-bundle.sh Ovra.app
set -euo pipefail
app=${1:?usage: $0 APP}
required_archs=(arm64 x86_64)
allowed_libraries=(/usr/lib/libSystem.B.dylib /usr/lib/libc++.1.dylib)

status=0
for required in Contents/Info.plist Contents/MacOS/OvraBrowserHost Contents/MacOS/ovra-bridge; do
  if [ ! -f "$app/$required" ]; then
    echo "FAIL: $app/$required is missing" >&2
    status=1
  fi
done
[ $status -eq 0 ] || exit $status

for binary in "$app"/Contents/MacOS/*; do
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
    libraries=$(llvm-otool-14 -L -arch "$arch" "$binary" | tail -n +2 | awk '{print $1}')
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
if [ $status -eq 0 ]; then echo "macOS bundle check passed: $app"; fi
exit $status
