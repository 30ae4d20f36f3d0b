#!/usr/bin/env bash
# Runs lintian, pedantic, on the .deb that package.deb left in DEB_DIR; any
# error or warning fails. Status 77: skipped.
#   lintian_test.sh DEB_DIR
set -euo pipefail
if ! command -v lintian >/dev/null; then
  echo "Skipped: lintian was not found (Debian: lintian)"
  exit 77
fi
debs=("$1"/*.deb)
if [ "${#debs[@]}" -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "FAILED: expected one .deb in $1, found: ${debs[*]}"
  exit 1
fi
lintian --pedantic --info --fail-on error,warning "${debs[0]}" 2>&1 |
  grep -v '^running with root privileges is not recommended!$' || true
# The pipe above shows everything; the status comes from a second, quiet run.
lintian --pedantic --fail-on error,warning "${debs[0]}" >/dev/null 2>&1 ||
  { echo "FAILED: lintian reports errors or warnings"; exit 1; }
echo "lintian reports no error and no warning"
