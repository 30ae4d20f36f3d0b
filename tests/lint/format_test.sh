#!/bin/sh
# Every C++ file of the sources, the tests and the benchmark is as clang-format
# lays it out with the project's .clang-format; the differences are printed.
#
#   format_test.sh SOURCE_DIR
set -eu
source=$1

if ! command -v clang-format >/dev/null; then
  echo "Skipped: clang-format was not found (Debian: clang-format)"
  exit 77
fi
cd "$source"
files=$(find src tests bench -type f \( -name '*.cpp' -o -name '*.h' \) | LC_ALL=C sort)
# shellcheck disable=SC2086 # one word per file; no file name has white space
clang-format --dry-run --Werror $files
echo "$(echo "$files" | wc -l) files as clang-format lays them out"
