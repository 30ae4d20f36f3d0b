#!/usr/bin/env bash
# One whole run of the program, checked against bench/line_generator.cpp, an
# independent generator of the lines, in one of three ways:
#
#   bench/full_run.sh [--pipes | --disk] [path/to/ipv4-enum] [work folder]
#
# - By default, choice 1: standard output goes into a pipe that drops the
#   prompt, counts the lines and bytes of the address lines and hashes them;
#   the generator's lines are counted and hashed the same way, at the same
#   time on another CPU, and the two are compared.
# - --pipes, choice 2 with no disk at all: IpRange.txt is a named pipe whose
#   reader counts and hashes what the program writes into it, standard output
#   a pipe as for choice 1, and all three are compared. The readers set the
#   pace.
# - --disk, choice 2 with its flush to storage timed: the program writes
#   IpRange.txt in the work folder (standard output to /dev/null) under
#   strace, which stops only at fsync and close and times them; the file is
#   then compared byte for byte with the generator's lines, and removed. It
#   needs 66 GB free in the work folder (default: a new folder in the bench
#   build's folder).
#
# The result is printed and kept in the work folder (default: a new temporary
# folder) as result.txt; how long runs took, and on what, is in
# bench/README.md. The status is 0 when the run matched.
set -uo pipefail
how=console
case "${1:-}" in
  --pipes) how=pipes; shift ;;
  --disk) how=disk; shift ;;
esac
here="$(cd "$(dirname "$0")" && pwd)"
program="$(realpath "${1:-$here/../build-bench/ipv4-enum}")"
if [ "$how" = disk ]; then
  work="${2:-$(mkdir -p "$here/../build-bench" && mktemp -d "$here/../build-bench/full_run.XXXXXX")}"
else
  work="${2:-$(mktemp -d)}"
fi
mkdir -p "$work"
cd "$work" || exit 1
if [ "$how" != console ]; then
  trap 'rm -f "$work/IpRange.txt"' EXIT
fi

readonly whole_file=65632468992
if [ "$how" = disk ]; then
  free=$(df --output=avail -B1 . | tail -n 1)
  if [ "$free" -lt $((whole_file + 4 * 1024 * 1024 * 1024)) ]; then
    echo "not enough room in $work: $free bytes free, $whole_file needed and some to spare"
    exit 1
  fi
  command -v strace >/dev/null || { echo "strace is not installed"; exit 1; }
fi
c++ -O2 -std=c++20 -o line_generator "$here/line_generator.cpp" || exit 1

# hashed NAME: counts the lines and bytes of standard input into NAME.counts
# and hashes it into NAME.sha256; summary NAME: the three, on one line.
hashed() { tee >(wc -lc > "$1.counts") | sha256sum > "$1.sha256"; }
summary() {
  local lines bytes
  read -r lines bytes < "$1.counts"
  echo "$lines lines, $bytes bytes, sha256 $(cut -d' ' -f1 "$1.sha256")"
}

if [ "$how" != disk ]; then
  # The prompt's length: everything before the first address line on the
  # console (the dialogue of choice 2 is as long as that of choice 1).
  prompt_bytes=$(printf '1\n' | "$program" 2>/dev/null | head -c 4096 | grep -a -b -m1 -o '^0\.0\.0\.0' | cut -d: -f1)
  echo "prompt: $prompt_bytes bytes"
  ( ./line_generator | hashed generator ) &
  generator=$!
fi
choice=1
if [ "$how" = pipes ]; then
  choice=2
  rm -f IpRange.txt
  mkfifo IpRange.txt || exit 1
  # The reader waits in its open, so that the program's open finds it there.
  ( hashed file < IpRange.txt ) &
  reader=$!
  sleep 1
fi

start=$(date +%s)
if [ "$how" = disk ]; then
  printf '2\n' | strace -f -qq --seccomp-bpf -e trace=fsync,close -T -o trace.txt "$program" \
    > /dev/null 2> program.stderr
  status=$?
else
  printf '%s\n' "$choice" | "$program" 2> program.stderr | tail -c +"$((prompt_bytes + 1))" \
    | hashed console
  statuses=("${PIPESTATUS[@]}")
  status=${statuses[1]}
fi
end=$(date +%s)

# What was written against the generator's lines: the lines of the report,
# and whether every stream was the same.
same=yes
if [ "$how" = disk ]; then
  size=$(stat -c %s IpRange.txt 2>/dev/null || echo 0)
  ./line_generator | cmp - IpRange.txt > cmp.txt 2>&1 || same=no
  [ "$size" = "$whole_file" ] || same=no
  # The file is the descriptor the fsync names; its close follows.
  flush=$(grep -m1 'fsync(' trace.txt | sed -n 's/.*<\([0-9.]*\)>$/\1/p')
  compared="file bytes:  $size (a whole file: $whole_file)
against the generator: $(if [ -s cmp.txt ]; then cat cmp.txt; else echo same bytes; fi)
fsync:       ${flush:-none} s
calls:       $(grep -c 'fsync(' trace.txt) fsync, $(grep -c 'close(' trace.txt) close"
else
  [ -z "${reader:-}" ] || wait "$reader"
  wait "$generator"
  sleep 1  # the counting processes behind tee finish last
  gen=$(summary generator)
  compared="console:     $(summary console)"
  [ "$(summary console)" = "$gen" ] || same=no
  if [ "$how" = pipes ]; then
    compared+=$'\n'"file:        $(summary file)"
    [ "$(summary file)" = "$gen" ] || same=no
  fi
  compared+=$'\n'"generator:   $gen"
fi
if [ "$same" = yes ] && [ "$status" = 0 ] && [ ! -s program.stderr ]; then
  verdict="matched"
else
  verdict="DIFFERED"
fi
{
  echo "program:     $program"
  echo "run:         $how"
  echo "seconds:     $((end - start))"
  echo "exit status: $status"
  echo "$compared"
  echo "stderr:      $(wc -c < program.stderr) bytes"
  echo "verdict:     $verdict"
} | tee result.txt
[ "$verdict" = matched ]
