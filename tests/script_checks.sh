# Sourced by the test scripts, after their skips: a work folder of the script's
# own, in $work, removed when the script exits, and `fail`, which prints what
# failed and counts it in $failures; the script ends with
# [ "$failures" -eq 0 ] || exit 1.
#   . script_checks.sh NAME    # the folder: ${TMPDIR:-/tmp}/ipv4-enum-NAME.XXXXXX
work=$(mktemp -d "${TMPDIR:-/tmp}/ipv4-enum-$1.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
