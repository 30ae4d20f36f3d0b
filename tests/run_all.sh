#!/usr/bin/env bash
# Builds and runs every test and prints the run's result last: the test
# workflow of CMakePresets.json (configure build/test, build it, run every
# test), then the report of the JUnit file its test step writes
# (tests/cmake/test_report.cmake): the skipped tests under their reasons,
# the failed ones by name, and the counts. The status is the workflow's, not
# 0 when the configure, the build or any test failed. Builds and tests run
# $(nproc) at a time unless CMAKE_BUILD_PARALLEL_LEVEL and
# CTEST_PARALLEL_LEVEL say otherwise.
#   tests/run_all.sh
set -u
if [ "$#" -ne 0 ]; then
  echo "tests/run_all.sh takes no arguments; one suite alone: ctest --test-dir build/test -L LABEL" >&2
  exit 2
fi
cd "$(dirname "$0")/.."
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

# The test preset's JUnit file (its outputJUnitFile), removed first: a run
# that stops before its tests end never reports an earlier run's results.
results=$PWD/build/test/Testing/results.xml
rm -f "$results"
echo "+ CMAKE_BUILD_PARALLEL_LEVEL=$CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL=$CTEST_PARALLEL_LEVEL cmake --workflow --preset test"
cmake --workflow --preset test
status=$?
cmake -DRESULTS="$results" -DSTATUS="$status" -P tests/cmake/test_report.cmake 2>&1
# A workflow that passed without writing its results has not shown them.
[ "$status" -ne 0 ] || [ -f "$results" ] || status=1
exit "$status"
