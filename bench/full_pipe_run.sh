#!/usr/bin/env bash
# One whole run of choice 2, both streams checked, with no disk at all:
# IpRange.txt is a named pipe whose reader counts and hashes what the
# program writes into it, and standard output goes into a pipe that drops
# the prompt, counts the address lines' bytes and hashes them. An
# independent generator's lines are counted and hashed the same way, at the
# same time on another CPU, and all three are compared.
#
#   bench/full_pipe_run.sh [path/to/ipv4-enum] [work folder]
#
# The work folder (default: a new temporary folder) holds only the named
# pipe, the counts, the hashes and result.txt. The readers set the pace; see
# bench/README.md for the time it took.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
program="$(realpath "${1:-$here/../build-bench/ipv4-enum}")"
work="${2:-$(mktemp -d)}"
mkdir -p "$work"
cd "$work" || exit 1
trap 'rm -f "$work/IpRange.txt"' EXIT

c++ -O2 -std=c++20 -o line_generator "$here/line_generator.cpp" || exit 1

# The prompt's length: everything before the first address line on the
# console (the dialogue of choice 2 is as long as that of choice 1).
prompt_bytes=$(printf '1\n' | "$program" 2>/dev/null | head -c 4096 | grep -a -b -m1 -o '^0\.0\.0\.0' | cut -d: -f1)
echo "prompt: $prompt_bytes bytes"

( ./line_generator | tee >(wc -c > generator.counts) | sha256sum > generator.sha256 ) &
generator=$!

rm -f IpRange.txt
mkfifo IpRange.txt || exit 1
# The reader waits in its open, so that the program's open finds it there.
( tee >(wc -c > file.counts) < IpRange.txt | sha256sum > file.sha256 ) &
reader=$!
sleep 1

start=$(date +%s)
printf '2\n' | "$program" 2> program.stderr | tail -c +"$((prompt_bytes + 1))" \
  | tee >(wc -c > console.counts) | sha256sum > console.sha256
statuses=("${PIPESTATUS[@]}")
end=$(date +%s)
wait "$reader"
wait "$generator"
sleep 1  # the counting processes behind tee finish last

gen="$(cat generator.counts) $(cut -d' ' -f1 generator.sha256)"
console="$(cat console.counts) $(cut -d' ' -f1 console.sha256)"
file="$(cat file.counts) $(cut -d' ' -f1 file.sha256)"
if [ "$console" = "$gen" ] && [ "$file" = "$gen" ] && [ ! -s program.stderr ] \
  && [ "${statuses[1]}" = 0 ]; then
  verdict="matched"
else
  verdict="DIFFERED"
fi
{
  echo "program:     $program"
  echo "seconds:     $((end - start))"
  echo "exit status: ${statuses[1]}"
  echo "console:     $console"
  echo "file:        $file"
  echo "generator:   $gen"
  echo "stderr:      $(wc -c < program.stderr) bytes"
  echo "verdict:     $verdict"
} | tee result.txt
[ "$verdict" = matched ]
