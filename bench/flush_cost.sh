#!/usr/bin/env bash
# What the range file's flush to storage adds at the end of a run, by proxy:
# a whole run closes the file only after 4,294,967,296 lines, so choice 2 runs
# for a fixed time into a file on the disk to measure (standard output to
# /dev/null), is stopped with SIGSTOP while it still holds the file, and an
# fsync of IpRange.txt is timed at once; the dirty memory just before it says
# how much was left to write back. SIGINT would not do: the close at the exit
# lets ext4 start writing back a file that was truncated (auto_da_alloc), which
# the program's own flush, made before its close, does not get. Repeated; the
# medians are printed.
#
#   bench/flush_cost.sh [path/to/ipv4-enum] [folder on the disk] [seconds] [runs]
#
# Defaults: the bench build's binary and folder, 180 seconds, 5 runs.
# A run should last long enough for the dirty data to reach the level where
# the kernel writes it back in the background, as it does during a whole run.
# A short first run measures the rate at which the file grows; the script
# stops unless the disk has room for twice the file, and removes the file
# after every run.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
program="$(realpath "${1:-$here/../build-bench/ipv4-enum}")"
parent="$(realpath "${2:-$here/../build-bench}")"
seconds="${3:-180}"
runs="${4:-5}"

work="$(mktemp -d "$parent/flush_cost.XXXXXX")"
pid=""
trap '[ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"

# Runs choice 2 for $1 seconds, then stops it where it is.
run_and_stop() {
  printf '2\n' | "$program" > /dev/null &
  pid=$!
  sleep "$1"
  kill -STOP "$pid"
}

# Ends the stopped run and removes its file.
end_run() {
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
  rm -f IpRange.txt
  sync -f .
}

# Prints the seconds an fsync of IpRange.txt takes.
time_fsync() {
  python3 -c '
import os, time
fd = os.open("IpRange.txt", os.O_RDONLY)
start = time.perf_counter()
os.fsync(fd)
print(f"{time.perf_counter() - start:.3f}")
os.close(fd)'
}

dirty_kib() { awk '$1 == "Dirty:" { print $2 }' /proc/meminfo; }

run_and_stop 2
rate=$(($(stat -c %s IpRange.txt) / 2))
end_run
need=$((rate * seconds * 2))
free=$(($(df -P -B1 . | awk 'NR == 2 { print $4 }')))
echo "file growth: $((rate / 1000000)) MB/s; one run writes about $((rate * seconds / 1000000)) MB"
if [ "$free" -lt "$need" ]; then
  echo "only $((free / 1000000)) MB free in $parent; need $((need / 1000000)) MB" >&2
  exit 1
fi

echo "disk: $(findmnt -n -o SOURCE,FSTYPE -T .)"
echo "vm.dirty_background_ratio $(cat /proc/sys/vm/dirty_background_ratio)," \
  "vm.dirty_ratio $(cat /proc/sys/vm/dirty_ratio)," \
  "vm.dirty_expire_centisecs $(cat /proc/sys/vm/dirty_expire_centisecs)"
results=()
for ((i = 1; i <= runs; i++)); do
  run_and_stop "$seconds"
  size=$(stat -c %s IpRange.txt)
  dirty=$(dirty_kib)
  took=$(time_fsync)
  echo "run $i: file $((size / 1000000)) MB, dirty before the fsync $((dirty / 1000)) MB," \
    "fsync $took s"
  results+=("$took $((dirty / 1000)) $((size / 1000000))")
  end_run
done
printf '%s\n' "${results[@]}" | python3 -c '
import statistics, sys
rows = [line.split() for line in sys.stdin]
fsync, dirty, size = (statistics.median(float(r[i]) for r in rows) for i in range(3))
print(f"median of {len(rows)} runs: fsync {fsync:.3f} s, dirty {dirty:.0f} MB, file {size:.0f} MB")'
