#!/usr/bin/env bash
# Renders the manual page of the .deb that package.deb left in DEB_DIR: groff
# with every warning on must say nothing, and man, at 80 columns, must show
# its name line, its exit statuses, each message of DIAGNOSTICS as a tag on a
# line of its own, and a SEE ALSO. Status 77: skipped.
#   manual_test.sh DEB_DIR
set -euo pipefail
for tool in man:man-db groff:groff-base col:bsdextrautils dpkg-deb:dpkg-dev; do
  if ! command -v "${tool%%:*}" >/dev/null; then
    echo "Skipped: ${tool%%:*} was not found (Debian: ${tool#*:})"
    exit 77
  fi
done
debs=("$1"/*.deb)
if [ "${#debs[@]}" -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "FAILED: expected one .deb in $1, found: ${debs[*]}"
  exit 1
fi
. "$(dirname "$0")/../script_checks.sh" manual
dpkg-deb -x "${debs[0]}" "$work/root"
manual=$work/root/usr/share/man/man1/ipv4-enum.1.gz

warnings=$(gzip -dc "$manual" | groff -man -Tutf8 -ww -z 2>&1)
if [ -n "$warnings" ]; then
  fail "groff warns: $warnings"
fi
man_text=$(MANWIDTH=80 man -l "$manual" 2>"$work/man.err" | col -b)
case $man_text in
  *"ipv4-enum - write every IPv4 address"*"EXIT STATUS"*) ;;
  *) fail "the manual page does not render with its name and exit statuses: $(cat "$work/man.err")" ;;
esac
# A message's explanation starts on the next line: on the tag's own line it
# would read as part of the message ("Error!  With choice 2, ...").
tags=$(sed -n '/^DIAGNOSTICS$/,/^[A-Z]/p' <<<"$man_text" | sed -n 's/^       \(Error!\)/\1/p')
if [ "$tags" != $'Error! Invalid input.\nError!' ]; then
  fail "DIAGNOSTICS does not give each message as a tag on a line of its own; its lines that start with one:
$tags"
fi
case $man_text in
  *$'\nSEE ALSO\n       du(1), gzip(1), mkfifo(1), tr(1), watch(1)\n'*) ;;
  *) fail "the manual page has no SEE ALSO of the commands it shows" ;;
esac
[ "$failures" -eq 0 ] || exit 1
echo "the manual page renders without a warning, with its name, exit statuses, messages as tags and a SEE ALSO"
