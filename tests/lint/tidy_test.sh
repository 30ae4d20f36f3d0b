#!/bin/sh
# clang-tidy, with the checks of .clang-tidy and every warning an error, over
# each source of src/ that a build compiles: the files of the compile database
# of the program configured (not built) for Debug, so that the assertions are
# compiled in, and those that only a sanitized configuration compiles (the
# write that is not issued inline, posix_write.cpp). windows.cpp needs the
# Win32 headers, which no Linux configuration has; the Windows build compiles
# it with every warning on. JOBS files are checked at once.
#
#   tidy_test.sh SOURCE_DIR WORK_DIR CMAKE CXX_COMPILER JOBS
set -eu
source=$1 work=$2 cmake=$3 compiler=$4 jobs=$5

if ! command -v clang-tidy >/dev/null; then
  echo "Skipped: clang-tidy was not found (Debian: clang-tidy)"
  exit 77
fi
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"

for configuration in plain sanitized; do
  option=OFF
  [ "$configuration" = sanitized ] && option=ON
  "$cmake" -S "$source" -B "$work/$configuration" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_COMPILER="$compiler" -DIPV4_ENUM_SANITIZE=$option >"$work/$configuration.log" 2>&1 ||
    { cat "$work/$configuration.log"; exit 1; }
done
# Each source of src/ in the compile databases, with the first configuration
# that compiles it: "CONFIGURATION src/FILE" a line.
for configuration in plain sanitized; do
  sed -n 's/^ *"file": "\(.*\)",*$/\1/p' "$work/$configuration/compile_commands.json" |
    while read -r file; do
      case $file in
        "$source"/src/*) echo "$configuration ${file#"$source"/}" ;;
      esac
    done
done | awk '!seen[$2]++' >"$work/files"

# Each file's diagnostics go to a log of its own, printed when clang-tidy finds something.
cd "$source"
export work
status=0
xargs -P "$jobs" -L 1 sh -c \
  'log="$work/$0.$(basename "$1").log"
   clang-tidy -p "$work/$0" --quiet --warnings-as-errors="*" "$1" >"$log" 2>&1 ||
     { echo "clang-tidy: $1"; cat "$log"; exit 1; }' <"$work/files" || status=1
echo "$(wc -l <"$work/files") files of src/ checked by clang-tidy"
exit $status
