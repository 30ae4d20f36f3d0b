#!/usr/bin/env bash
# bench/run_benchmarks.py checks its options' values before anything, and
# ends every process it started, whatever ends it.
# - Each bad value is refused with one line on standard error that names it,
#   status 2 and nothing on standard output, with no build at all: before
#   the script looks for a build. Values at the edges of the valid ranges
#   are accepted.
# - Against a build folder of stand-ins in the bench build's layout
#   (ipv4-enum, bench/floor, bench/raw_floor), each program a script that
#   notes its start and writes an address line per write call until it is
#   ended (or, given STANDIN_IDLE, writes nothing), a run stopped by SIGINT
#   or SIGTERM sent to the script alone while it measures the first program,
#   and a run whose measurement fails there, end with the status that says
#   so and leave behind no process the script started (each is found by a
#   mark in its environment, which every child inherits) and no folder.
# Status 77: skipped.
#   options_test.sh SOURCE_DIR
set -euo pipefail
if ! command -v python3 >/dev/null; then
  echo "Skipped: python3 was not found (Debian: python3)"
  exit 77
fi
. "$(dirname "$0")/../script_checks.sh" bench-options
script=$1/bench/run_benchmarks.py
# What the stand-ins write stays small; a --limits B above these 64 MiB is
# refused.
ulimit -f 65536
build=$work/build
notes=$work/notes
mkdir -p "$build/bench" "$notes"
for name in ipv4-enum bench/floor bench/raw_floor; do
  cat >"$build/$name" <<'EOF'
#!/usr/bin/env bash
: >"$STANDIN_NOTES/${0##*/}.$$"
if [ -n "${STANDIN_IDLE:-}" ]; then exec sleep 60; fi
while :; do printf '0.0.0.0\r\n'; done
EOF
  chmod +x "$build/$name"
done
# The pipe's reader, run as `cat`, is one too, first on the PATH of the runs
# that measure: one process that reads to the end of its input and then
# stays, so that only the script ends it.
mkdir "$work/path"
cat >"$work/path/cat" <<'EOF'
#!/usr/bin/env bash
: >"$STANDIN_NOTES/cat.$$"
while read -r -N 65536 _; do :; done
exec sleep 60
EOF
chmod +x "$work/path/cat"
export STANDIN_NOTES=$notes
# The mark is given to the script alone, never exported here: whatever this
# test runs would carry it too.
mark=BENCH_OPTIONS_TEST=$work
read -r first_cpu no_cpu < <(python3 -c \
  'import os; c = os.sched_getaffinity(0); print(min(c), max(c) + 1)')

# left_behind: what a run left: each process with the mark and each of the
# script's folders of files, killed and removed, so that a failing case
# leaves nothing either.
left_behind() {
  local environ pid
  for environ in $(grep -lzxF "$mark" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    echo "process $pid ($(cat "/proc/$pid/comm" 2>/dev/null))"
    kill -KILL "$pid" 2>/dev/null || true
  done
  for folder in "$build"/bench-*; do
    if [ -e "$folder" ]; then
      echo "folder $folder"
      rm -rf "$folder"
    fi
  done
}

# Each bad value: the arguments, then the value that the refusal must name.
# The script is given no build at all: the refusal must come before it looks
# for one (the first thing it does after reading its options), and so before
# it prints or starts anything.
bad=(
  "--into disk|'disk'"
  "--into null --into pipes|'pipes'"
  "--skip foo|'foo'"
  "--skip micro --skip callgrinds|'callgrinds'"
  "--pairs 0|'0'"
  "--pairs -3|'-3'"
  "--pairs 1.5|'1.5'"
  "--window -1|'-1'"
  "--window 0|'0'"
  "--window nan|'nan'"
  "--window inf|'inf'"
  "--window 600.5|'600.5'"
  "--limits x|'x'"
  "--limits 65536|'65536'"
  "--limits 65536,131072,196608|'65536,131072,196608'"
  "--limits 65535,131072|'65535,131072'"
  "--limits 65536,131071|'65536,131071'"
  "--limits 131072,65536|'131072,65536'"
  "--limits 65536,67108865|'65536,67108865'"
  "--cpu $no_cpu|'$no_cpu'"
  "--cpu -1|'-1'"
  "--cpu x|'x'"
  "--build=|''"
)
for case in "${bad[@]}"; do
  read -r -a arguments <<<"${case%%|*}"
  named=${case#*|}
  status=0
  python3 "$script" --build "$work/no-build" "${arguments[@]}" >"$work/out" 2>"$work/err" ||
    status=$?
  [ "$status" -eq 2 ] || fail "${case%%|*}: status $status, expected 2"
  [ ! -s "$work/out" ] || fail "${case%%|*}: it ran: $(head -n 3 "$work/out")"
  [ "$(wc -l <"$work/err")" -eq 1 ] && grep -qF "$named" "$work/err" ||
    fail "${case%%|*}: not one line naming $named: $(cat "$work/err")"
done

# Values at the edges of the valid ranges, each accepted by a run of no part
# on the stand-ins' build, which leaves no folder of files.
valid=(
  "--pairs 1 --window 600 --limits 65536,131072 --cpu $first_cpu"
  "--window 0.001 --limits 67043328,67108864"
)
for case in "${valid[@]}"; do
  read -r -a arguments <<<"$case"
  status=0
  python3 "$script" --build "$build" --skip throughput --skip callgrind --skip memory \
    --skip micro "${arguments[@]}" >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq 0 ] && [ ! -s "$work/err" ] ||
    fail "$case: status $status, expected 0: $(cat "$work/err")"
  left=$(left_behind)
  [ -z "$left" ] || fail "$case: left $left"
done

# Each run: how it is stopped (INT or TERM: that signal, sent to the script
# alone once the first program measured has started; idle: the stand-ins
# write nothing, and the measurement fails), where the programs write, the
# status expected, and what the one line on standard error must say.
runs=(
  "INT|pipe|130|stopped by SIGINT"
  "TERM|file|143|stopped by SIGTERM"
  "idle|pipe|1|made no write call"
)
for run in "${runs[@]}"; do
  IFS='|' read -r how into expected says <<<"$run"
  idle=""
  window=30
  if [ "$how" = idle ]; then
    idle=1
    window=0.2
  fi
  # A background job of a script starts with SIGINT ignored, which the
  # script would keep; it gets SIGINT's default action back here.
  (
    trap - INT
    exec env "$mark" STANDIN_IDLE=$idle PATH="$work/path:$PATH" python3 "$script" \
      --build "$build" --pairs 1 --window "$window" --into "$into" --skip callgrind \
      --skip memory --skip micro >"$work/out" 2>"$work/err"
  ) &
  pid=$!
  for ((i = 0; i < 100; i++)); do
    ! compgen -G "$notes/ipv4-enum.*" >/dev/null || break
    sleep 0.1
  done
  compgen -G "$notes/ipv4-enum.*" >/dev/null || fail "$how: the program was not started"
  if [ "$how" != idle ]; then
    sleep 0.5 # past the program's start-up of 0.3 s, in its window
    kill -"$how" "$pid"
  fi
  for ((i = 0; i < 100; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    fail "$how: the script did not end within 10 s"
    kill -KILL "$pid"
  fi
  status=0
  wait "$pid" || status=$?
  [ "$into" != pipe ] || compgen -G "$notes/cat.*" >/dev/null ||
    fail "$how: the pipe's reader was not started"
  [ "$status" -eq "$expected" ] ||
    fail "$how: status $status, expected $expected: $(cat "$work/err")"
  [ "$(wc -l <"$work/err")" -eq 1 ] && grep -qF "$says" "$work/err" ||
    fail "$how: not one line saying $says: $(cat "$work/err")"
  left=$(left_behind)
  [ -z "$left" ] || fail "$how: left $left"
  rm -f "$notes"/*
done
[ "$failures" -eq 0 ] || exit 1
echo "run_benchmarks.py refuses each bad value with one line and status 2," \
  "and a run stopped or failed leaves nothing running"
