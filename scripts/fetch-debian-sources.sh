#!/usr/bin/env bash
# Fetches the upstream sources of the libraries the project links, from Debian's source
# packages, and unpacks each into CACHE/src/NAME.  Nothing of the machine's apt configuration is
# touched: apt gets a private source list and state folder under CACHE.  apt checks every file
# it downloads against the signed archive indexes (Debian's keyring); dpkg-source then applies
# Debian's patches.  A package already unpacked is not fetched again.
#
# Works as any user: apt's lists, caches and downloads all stay under CACHE.
#
# Usage: scripts/fetch-debian-sources.sh CACHE NAME...
#   NAME is a source package: simdjson libplist utf8proc nettle uriparser cli11
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 CACHE NAME..." >&2
  exit 2
fi
cache=$(mkdir -p "$1" && cd "$1" && pwd)
shift
# Build folders and clones may share the cache: one at a time fetches into it.
exec 9>"$cache/.lock"
flock 9

keyring=/usr/share/keyrings/debian-archive-keyring.gpg
mirror=http://deb.debian.org/debian
security=http://deb.debian.org/debian-security
# uriparser's bookworm files are gone from the mirror; trixie's .dsc no longer matches what apt
# expects either, but its upstream tarball arrives intact.  It is accepted only with this hash.
uriparser_orig=uriparser_0.9.8+dfsg.orig.tar.xz
uriparser_sha256=cccb1fc1184b0f79fe164131dc73634997ecaf225186691bda3af84dee7809be

apt_dir="$cache/apt"
download="$cache/download"
src="$cache/src"
mkdir -p "$src" "$download"

# One private apt state per suite set, so that bookworm and trixie indexes never mix.
setup_apt() { # NAME SUITES-LINE...
  local name=$1
  shift
  local dir="$apt_dir/$name"
  mkdir -p "$dir/parts" "$dir/lists/partial" "$dir/cache" "$dir/archives/partial"
  : >"$dir/parts/sources.sources"
  for entry in "$@"; do
    printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: %s\n\n' \
      "${entry%% *}" "${entry#* }" "$keyring" >>"$dir/parts/sources.sources"
  done
  if [ ! -e "$dir/updated" ]; then
    apt_get "$name" update >&2
    touch "$dir/updated"
  fi
}

apt_get() { # NAME ARGS...
  local dir="$apt_dir/$1"
  shift
  apt-get -q -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$dir/parts" \
    -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache" -o Dir::Cache::Archives="$dir/archives" \
    -o Debug::NoLocking=1 -o APT::Sandbox::User="$(id -un)" "$@"
}

fetch_bookworm() { # NAME
  local name=$1 work="$download/$1"
  setup_apt bookworm "$mirror bookworm" "$mirror bookworm-updates" "$security bookworm-security"
  rm -rf "$work" && mkdir -p "$work"
  (cd "$work" && apt_get bookworm source --download-only "$name" >&2)
  local dsc
  dsc=$(ls "$work"/*.dsc)
  # The files' hashes were checked by apt against the signed indexes, and dpkg-source checks
  # them against the .dsc again.  Its warning that the .dsc's own signature (a developer's key,
  # in no keyring here) cannot be verified is expected, so its output is shown only on failure.
  if ! (cd "$work" && dpkg-source -x "$dsc" unpacked >dpkg-source.log 2>&1); then
    cat "$work/dpkg-source.log" >&2
    echo "$name: unpacking $dsc failed" >&2
    exit 1
  fi
  mv "$work/unpacked" "$src/$name"
}

fetch_uriparser() {
  local work="$download/uriparser"
  setup_apt trixie "$mirror trixie"
  rm -rf "$work" && mkdir -p "$work"
  # apt fails on the missing .dsc after fetching the tarball and prints the mirror's 404 as an
  # error; what counts is the tarball's hash, so apt's words are shown only when that fails.
  (cd "$work" && apt_get trixie source --download-only uriparser >apt.log 2>&1) || true
  if ! echo "$uriparser_sha256  $work/$uriparser_orig" | sha256sum --check --status; then
    cat "$work/apt.log" >&2
    echo "uriparser: $uriparser_orig is missing or does not have the expected SHA-256" >&2
    exit 1
  fi
  echo "uriparser: upstream tarball checked by its SHA-256 (the mirror no longer has a matching .dsc)" >&2
  mkdir -p "$work/unpacked"
  tar -xJf "$work/$uriparser_orig" -C "$work/unpacked" --strip-components=1
  mv "$work/unpacked" "$src/uriparser"
}

for name in "$@"; do
  if [ -d "$src/$name" ]; then
    continue
  fi
  echo "Fetching the Debian sources of $name" >&2
  case "$name" in
    uriparser) fetch_uriparser ;;
    *) fetch_bookworm "$name" ;;
  esac
done
