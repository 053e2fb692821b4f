#!/usr/bin/env bash
# Installs the npm packages pinned by each package-lock.json of the project (the extension's
# lint tools) with `npm ci`, unless the installed ones already match the lock file.
set -euo pipefail
cd "$(dirname "$0")/.."
for lock in extension/package-lock.json; do
  dir=$(dirname "$lock")
  stamp="$dir/node_modules/.installed-package-lock.json"
  if cmp -s "$lock" "$stamp"; then
    continue
  fi
  echo "Installing the npm packages of $dir"
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$lock" "$stamp"
done
