#!/usr/bin/env bash
# bench/run_benchmarks.py refuses an unknown value of an option with one line
# on standard error that names it, status 2, and nothing measured (nothing on
# standard output), before it looks for a build. Status 77: skipped.
#   options_test.sh SOURCE_DIR
set -euo pipefail
if ! command -v python3 >/dev/null; then
  echo "Skipped: python3 was not found (Debian: python3)"
  exit 77
fi
. "$(dirname "$0")/../script_checks.sh" bench-options
script=$1/bench/run_benchmarks.py
# Each case: the arguments, then the value that the refusal must name.
cases=(
  "--into disk|'disk'"
  "--into null --into pipes|'pipes'"
  "--skip foo|'foo'"
  "--skip micro --skip callgrinds|'callgrinds'"
)
for case in "${cases[@]}"; do
  read -r -a arguments <<<"${case%%|*}"
  named=${case#*|}
  status=0
  python3 "$script" --build "$work/no-build" "${arguments[@]}" >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq 2 ] || fail "${case%%|*}: status $status, expected 2"
  [ ! -s "$work/out" ] || fail "${case%%|*}: it ran: $(head -n 3 "$work/out")"
  [ "$(wc -l <"$work/err")" -eq 1 ] && grep -qF "$named" "$work/err" ||
    fail "${case%%|*}: not one line naming $named: $(cat "$work/err")"
done
[ "$failures" -eq 0 ] || exit 1
echo "run_benchmarks.py refuses each unknown value with one line and status 2"
