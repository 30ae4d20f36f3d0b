#!/usr/bin/env bash
# Builds and runs every test: the test workflow of CMakePresets.json
# (configure build/test, build it, run every test), which ends with CTest's
# summary. The status is the workflow's, not 0 when the configure, the build
# or any test failed. Builds and tests run $(nproc) at a time unless
# CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL say otherwise.
#   tests/run_all.sh
set -u
if [ "$#" -ne 0 ]; then
  echo "tests/run_all.sh takes no arguments; one suite alone: ctest --test-dir build/test -L LABEL" >&2
  exit 2
fi
cd "$(dirname "$0")/.."
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
echo "+ CMAKE_BUILD_PARALLEL_LEVEL=$CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL=$CTEST_PARALLEL_LEVEL cmake --workflow --preset test"
exec cmake --workflow --preset test
