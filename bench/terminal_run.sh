#!/usr/bin/env bash
# A run of choice 1 on a terminal: the program runs in a tmux pane of 80 x 24,
# the choice typed into it, and after a warm-up of 2 seconds the lines and
# bytes it writes in a fixed window are read from /proc/PID/io (syscw, one
# write a line; wchar). Each round measures a pane twice, in turn: with no
# client attached (tmux keeps the screen but draws it nowhere) and with one
# attached through script(1), whose output goes to /dev/null (tmux draws each
# change, as for a user who watches). Ctrl+C ends each run, as a user would.
# The whole run's time is extrapolated from the window, by lines and by bytes:
# the early addresses are shorter than the average line of 15.28 bytes.
#
#   bench/terminal_run.sh [path/to/ipv4-enum] [seconds] [rounds]
#
# Defaults: the bench build's binary, 60 seconds, 3 rounds. Needs tmux and
# script (Debian: tmux, bsdutils).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
program="$(realpath "${1:-$here/../build-bench/ipv4-enum}")"
seconds="${2:-60}"
rounds="${3:-3}"
for tool in tmux:tmux script:bsdutils; do
  if ! command -v "${tool%%:*}" >/dev/null; then
    echo "${tool%%:*} was not found (Debian: ${tool#*:})" >&2
    exit 1
  fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/ipv4-enum-terminal.XXXXXX")"
# A tmux server of its own, whose socket goes with the folder.
socket="$work/tmux.socket"
trap 'tmux -S "$socket" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
mkfifo silence
exec 3<>silence

# io_field PID NAME: a counter of /proc/PID/io.
io_field() { awk -v name="$2:" '$1 == name { print $2 }' "/proc/$1/io"; }

# measure detached|attached: appends "KIND LINES BYTES" of one window to
# the file results.
measure() {
  local client="" pid lines0 bytes0 lines1 bytes1
  tmux -S "$socket" new-session -d -s run -x 80 -y 24 "exec '$program'"
  pid=$(tmux -S "$socket" display-message -p -t run '#{pane_pid}')
  if [ "$1" = attached ]; then
    # Its input is a pipe that stays open and empty: at end of input script
    # would type Ctrl+D into the pane, which ends the program at its prompt.
    script -q -c "tmux -S $socket attach -t run" /dev/null <silence >/dev/null 2>&1 &
    client=$!
  fi
  sleep 1
  tmux -S "$socket" send-keys -t run 1 Enter
  sleep 2
  lines0=$(io_field "$pid" syscw)
  bytes0=$(io_field "$pid" wchar)
  sleep "$seconds"
  lines1=$(io_field "$pid" syscw)
  bytes1=$(io_field "$pid" wchar)
  tmux -S "$socket" send-keys -t run C-c
  sleep 1
  tmux -S "$socket" kill-server 2>/dev/null || true
  [ -z "$client" ] || wait "$client" 2>/dev/null || true
  echo "$1 $((lines1 - lines0)) $((bytes1 - bytes0))" >>results
}

echo "$(tmux -V), kernel $(uname -r), windows of $seconds s"
: >results
for ((round = 1; round <= rounds; round++)); do
  for kind in detached attached; do
    measure "$kind"
    read -r _ lines bytes < <(tail -n 1 results)
    echo "round $round, $kind: $((lines / seconds)) lines/s, $((bytes / seconds)) bytes/s"
  done
done
python3 -c '
import statistics, sys
seconds = float(sys.argv[1])
rows = [line.split() for line in open(sys.argv[2])]
for kind in ("detached", "attached"):
    lines = statistics.median(int(r[1]) for r in rows if r[0] == kind) / seconds
    size = statistics.median(int(r[2]) for r in rows if r[0] == kind) / seconds
    by_lines, by_bytes = 4294967296 / lines / 3600, 65632468992 / size / 3600
    print(f"{kind}: median {lines:,.0f} lines/s, {size:,.0f} bytes/s; the whole space, "
          f"extrapolated: {by_lines:.1f} h at that line rate, {by_bytes:.1f} h at that byte rate")
' "$seconds" results
