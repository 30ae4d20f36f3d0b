#!/usr/bin/env bash
# One whole run of choice 2, checked, with its flush to storage timed: the
# program writes IpRange.txt in the work folder (standard output to
# /dev/null) under strace, which stops only at fsync and close and times
# them; the file is then compared byte for byte with the independent
# generator's lines, and removed.
#
#   bench/full_file_run.sh [path/to/ipv4-enum] [work folder on the disk to measure]
#
# It needs 66 GB free in the work folder (default: a new folder in the bench
# build's folder); how long a run took, and on what, is in bench/README.md.
# The result is printed and kept in the work folder as result.txt.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
program="$(realpath "${1:-$here/../build-bench/ipv4-enum}")"
work="${2:-$(mkdir -p "$here/../build-bench" && mktemp -d "$here/../build-bench/full_file_run.XXXXXX")}"
mkdir -p "$work"
cd "$work" || exit 1
trap 'rm -f "$work/IpRange.txt"' EXIT

readonly whole_file=65632468992
free=$(df --output=avail -B1 . | tail -n 1)
if [ "$free" -lt $((whole_file + 4 * 1024 * 1024 * 1024)) ]; then
  echo "not enough room in $work: $free bytes free, $whole_file needed and some to spare"
  exit 1
fi
command -v strace >/dev/null || { echo "strace is not installed"; exit 1; }
c++ -O2 -std=c++20 -o line_generator "$here/line_generator.cpp" || exit 1

start=$(date +%s)
printf '2\n' | strace -f -qq --seccomp-bpf -e trace=fsync,close -T -o trace.txt "$program" \
  > /dev/null 2> program.stderr
status=$?
end=$(date +%s)

size=$(stat -c %s IpRange.txt 2>/dev/null || echo 0)
./line_generator | cmp - IpRange.txt > cmp.txt 2>&1
same=$?
# The file is the descriptor the fsync names; its close follows.
flush=$(grep -m1 'fsync(' trace.txt | sed -n 's/.*<\([0-9.]*\)>$/\1/p')
if [ "$same" = 0 ] && [ "$status" = 0 ] && [ "$size" = "$whole_file" ] && [ ! -s program.stderr ]; then
  verdict="matched"
else
  verdict="DIFFERED"
fi
{
  echo "program:     $program"
  echo "seconds:     $((end - start))"
  echo "exit status: $status"
  echo "file bytes:  $size (a whole file: $whole_file)"
  echo "against the generator: $(if [ "$same" = 0 ]; then echo same bytes; else cat cmp.txt; fi)"
  echo "fsync:       ${flush:-none} s"
  echo "calls:       $(grep -c 'fsync(' trace.txt) fsync, $(grep -c 'close(' trace.txt) close"
  echo "stderr:      $(wc -c < program.stderr) bytes"
  echo "verdict:     $verdict"
} | tee result.txt
[ "$verdict" = matched ]
