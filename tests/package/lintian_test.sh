#!/usr/bin/env bash
# Runs lintian, pedantic and with its informational tags, on the .deb that
# package.deb left in DEB_DIR: any error or warning fails, and so does any
# hardening tag but hardening-no-fortify-functions, which lintian gives where
# the program calls no function that _FORTIFY_SOURCE could check with a size
# known when it is compiled (its reads, moves and ttyname take sizes known
# only at run time). Status 77: skipped.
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
. "$(dirname "$0")/../script_checks.sh" lintian
status=0
# lintian leaves temporary files of its own behind (mldbm-elf-*, in TMPDIR):
# in the work folder they go with it.
TMPDIR=$work lintian --pedantic --display-info --fail-on error,warning "${debs[0]}" >"$work/tags" 2>&1 || status=$?
grep -v '^running with root privileges is not recommended!$' "$work/tags" || true
if [ "$status" -ne 0 ]; then
  fail "lintian reports errors or warnings (status $status)"
fi
if grep -E ': hardening-' "$work/tags" | grep -v ': hardening-no-fortify-functions ' >"$work/hardening"; then
  fail "lintian finds the program not hardened: $(cat "$work/hardening")"
fi
[ "$failures" -eq 0 ] || exit 1
echo "lintian reports no error, no warning and no hardening tag but the fortify one"
