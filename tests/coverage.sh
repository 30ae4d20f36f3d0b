#!/usr/bin/env bash
# Builds the fast suites with clang's source-based coverage (the coverage
# preset, in build/coverage), runs the unit suite, the platform suite and the
# native end-to-end suite, and prints the line and branch coverage of src/,
# per file and in all; with --unreached, first every line of src/ that no run
# reached and every branch of it that went only one way. The status is 1 when the build
# or a test failed (the figures are still printed after a failed test), 2 on
# a wrong argument or a missing tool.
#   tests/coverage.sh [--unreached]
#
# Every process counts, one that a signal ends too, and the suites pass as
# they do without coverage: how, in doc/DEVELOPING.md, "Coverage".
set -u
unreached=0
case "$*" in
  "") ;;
  --unreached) unreached=1 ;;
  *)
    echo "usage: tests/coverage.sh [--unreached]" >&2
    exit 2
    ;;
esac
cd "$(dirname "$0")/.." || exit 2
for tool in clang++ llvm-profdata llvm-cov jq c++filt setpriv; do
  if [ -z "$(command -v "$tool")" ]; then
    echo "tests/coverage.sh needs $tool: tests/install_tools.sh installs it" >&2
    exit 2
  fi
done
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
build=$PWD/build/coverage
profiles=$build/profiles
merged=$build/coverage.profdata
# The programs of src/ that the end-to-end suite starts (the program and the
# short run), whose profile files are made before the tests, and with them
# the unit and platform suites: every binary that holds a build of src/,
# against the real platform or the fake. A new program that the suite starts under a
# file-size limit or as another user belongs in the first list.
programs=("$build/ipv4-enum" "$build/tests/last_blocks")
objects=("${programs[0]}")
for object in "${programs[@]:1}" "$build/tests/unit_tests" "$build/tests/platform_tests"; do
  objects+=(-object "$object")
done
export LLVM_PROFILE_FILE=$profiles/%c%m.profraw

# Runs a step with its output in build/coverage/LOG, shown only when it fails.
step() {
  local log=$build/$1
  shift
  echo "+ $* > ${log#"$PWD"/}"
  "$@" > "$log" 2>&1 && return 0
  tail -n 60 "$log"
  return 1
}

mkdir -p "$build"
step configure.log cmake --preset coverage || exit 1
step build.log cmake --build --preset coverage || exit 1

# zero_counters FILE: sets every counter of the raw profile FILE to 0. The
# header of a raw profile of version 8 (clang 14) is 11 numbers of 8 bytes:
# magic, version, the size of the binary ids in bytes, the data records (48
# bytes each), the padding before the counters, the counters (8 bytes each),
# and more; the counters follow the header, the ids, the records and that
# padding.
zero_counters() {
  local header
  read -r -a header < <(od -A n -t u8 -N 88 -v "$1" | tr -s ' \n' '  ')
  if [ "${#header[@]}" -ne 11 ] || [ "${header[1]}" -ne 8 ]; then
    echo "$1 is not a raw profile of version 8 (clang 14)" >&2
    return 1
  fi
  local offset=$((88 + header[2] + header[3] * 48 + header[4]))
  dd if=/dev/zero of="$1" bs=8 seek=$((offset / 8)) count="${header[5]}" conv=notrunc status=none
}

# main_count: how often main was entered, in all the profile files together.
main_count() {
  llvm-profdata merge -sparse -o "$build/probe.profdata" "$profiles"/*.profraw &&
    llvm-profdata show --counts --function=main "$build/probe.profdata" |
    awk '/^  [^ ]/ { in_main = ($1 == "main:") } in_main && /Function count:/ { n += $3 }
         END { print n + 0 }'
}

# A fresh pool, with the files of the program and of the short run made by a
# run of each, then zeroed, writable by every user. The build's listing of
# the test cases wrote files here too.
rm -rf "$profiles"
mkdir -m 0755 "$profiles"
for program in "${programs[@]}"; do
  "$program" < /dev/null > "$build/warm-up.out" 2> "$build/warm-up.err"
  if [ -s "$build/warm-up.err" ]; then
    echo "the profile runtime of $program wrote to standard error:" >&2
    cat "$build/warm-up.err" >&2
    exit 1
  fi
done
for file in "$profiles"/*.profraw; do
  zero_counters "$file" || exit 1
done
chmod a+rw "$profiles"/*.profraw

# The check: a run as nobody (when root, as the end-to-end suite runs some),
# under a file-size limit of 1 KiB, below the profile file's size, killed by
# SIGKILL while it waits for its choice, has its start counted.
user=()
if [ "$(id -u)" -eq 0 ]; then
  user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
rm -f "$build/probe.fifo"
mkfifo "$build/probe.fifo"
(
  ulimit -f 1
  exec "${user[@]}" "$build/ipv4-enum" < "$build/probe.fifo" > "$build/probe.out" 2>&1
) &
probe=$!
exec {waiting}> "$build/probe.fifo"
for _ in $(seq 100); do
  [ -s "$build/probe.out" ] && [ "$(cut -d ' ' -f 3 "/proc/$probe/stat" 2>&1)" = S ] && break
  sleep 0.1
done
kill -KILL "$probe"
# The shell's note that the job was killed goes to the log.
wait "$probe" 2> "$build/probe.wait"
probe_status=$?
exec {waiting}>&-
rm -f "$build/probe.fifo"
counted=$(main_count)
if [ "$probe_status" -ne 137 ] || [ "$counted" != 1 ]; then
  echo "a run as ${user[*]:-this user} under a 1 KiB file-size limit, killed by SIGKILL (status $probe_status, 137 expected), was counted $counted times, not once:" >&2
  cat "$build/probe.out" >&2
  exit 1
fi
for file in "$profiles"/*.profraw; do
  zero_counters "$file" || exit 1
done

echo "+ ctest --test-dir ${build#"$PWD"/} -L '^(unit|platform|e2e)\$' --output-on-failure > build/coverage/ctest.log"
ctest --test-dir "$build" -L '^(unit|platform|e2e)$' --output-on-failure > "$build/ctest.log" 2>&1
tests_status=$?
if [ "$tests_status" -ne 0 ]; then
  sed -n '/^The following tests FAILED:/,$p' "$build/ctest.log"
  echo "(their output: build/coverage/ctest.log)"
fi
grep -E '^[0-9]+% tests passed' "$build/ctest.log"

llvm-profdata merge -sparse -o "$merged" "$profiles"/*.profraw || exit 1
if [ "$unreached" -eq 1 ]; then
  # Lines whose count is 0, from the annotated source.
  echo "Lines of src/ that no run reached:"
  llvm-cov show -instr-profile "$merged" "${objects[@]}" -show-instantiations=false "$PWD/src" |
    awk -v root="$PWD/" '
      /^\/.*:$/ { file = substr($0, length(root) + 1, length($0) - length(root) - 1) }
      match($0, /^ *[0-9]+\|/) {
        split($0, part, "|")
        count = part[2]
        gsub(/ /, "", count)
        if (count == "0") {
          text = substr($0, length(part[1]) + length(part[2]) + 3)
          printf "  %s:%d: %s\n", file, part[1], text
        }
      }'
  # Each side of a condition that no run took, per function (a template once
  # per instantiation), from the exported branches: line, column, counts of
  # the true and false sides, the file's index among the function's files.
  echo "Branches of src/ that went only one way (or never ran):"
  llvm-cov export -instr-profile "$merged" "${objects[@]}" "$PWD/src" |
    jq -r --arg root "$PWD/" '
      .data[0].functions[] | . as $f | .branches[]
      | select(.[4] == 0 or .[5] == 0)
      | ($f.filenames[.[6]] | ltrimstr($root)) as $file
      | select($file | startswith("src/"))
      | "  \($file):\(.[0]):\(.[1]): " +
        (if .[4] == 0 and .[5] == 0 then "never ran"
         elif .[4] == 0 then "never true" else "never false" end) +
        " (true \(.[4]), false \(.[5])) in \($f.name)"' |
    sort -t : -k 1,1 -k 2,2n -k 3,3n -u | c++filt
fi
llvm-cov report -show-branch-summary -show-region-summary=false -instr-profile "$merged" \
  "${objects[@]}" "$PWD/src" || exit 1
[ "$tests_status" -eq 0 ] || exit 1
