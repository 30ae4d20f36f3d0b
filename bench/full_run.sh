#!/usr/bin/env bash
# One whole run of choice 1, checked: the program's standard output goes into
# a pipe that drops the prompt, counts the lines and bytes of the address
# lines and hashes them; an independent generator's lines are counted and
# hashed the same way, and the two are compared.
#
#   bench/full_run.sh [path/to/ipv4-enum] [work folder]
#
# How long a run took, and on what, is in bench/README.md. The result is
# printed and kept in the work folder (default: a new temporary folder) as
# result.txt.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
program="$(realpath "${1:-$here/../build-bench/ipv4-enum}")"
work="${2:-$(mktemp -d)}"
mkdir -p "$work"
cd "$work"

c++ -O2 -std=c++20 -o line_generator "$here/line_generator.cpp" || exit 1

# The prompt's length: everything before the first address line.
prompt_bytes=$(printf '1\n' | "$program" 2>/dev/null | head -c 4096 | grep -a -b -m1 -o '^0\.0\.0\.0' | cut -d: -f1)
echo "prompt: $prompt_bytes bytes"

# The generator, at the same time on another core.
( ./line_generator | tee >(wc -lc > generator.counts) | sha256sum > generator.sha256 ) &
generator=$!

start=$(date +%s)
printf '1\n' | "$program" 2> program.stderr | tail -c +"$((prompt_bytes + 1))" \
  | tee >(wc -lc > program.counts) | sha256sum > program.sha256
statuses=("${PIPESTATUS[@]}")
end=$(date +%s)
wait "$generator"
sleep 1  # the counting processes behind tee finish last

read -r lines bytes < program.counts
read -r gen_lines gen_bytes < generator.counts
hash=$(cut -d' ' -f1 program.sha256)
gen_hash=$(cut -d' ' -f1 generator.sha256)
if [ "$lines $bytes $hash" = "$gen_lines $gen_bytes $gen_hash" ] && [ ! -s program.stderr ]; then
  verdict="matched"
else
  verdict="DIFFERED"
fi
{
  echo "program:     $program"
  echo "seconds:     $((end - start))"
  echo "exit status: ${statuses[1]}"
  echo "lines:       $lines (generator $gen_lines)"
  echo "bytes:       $bytes (generator $gen_bytes)"
  echo "sha256:      $hash"
  echo "generator:   $gen_hash"
  echo "stderr:      $(wc -c < program.stderr) bytes"
  echo "verdict:     $verdict"
} | tee result.txt
[ "$verdict" = matched ] && [ "${statuses[1]}" = 0 ]
