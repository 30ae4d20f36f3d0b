#!/usr/bin/env bash
# The test command's driver, tests/run_all.sh, with its report, on a small
# project of the same shape (a test workflow whose test preset writes the
# JUnit file the driver reads): a run with a skipped test ends with the skip
# and its reason and then the counts, status 0; a run with a failed test and
# one CTest could not start names both and ends non-zero; a run whose build
# then fails ends non-zero with "No test ran", never with the counts of the
# run before it. The driver must also read the JUnit file that the project's
# own test preset writes.
#   test_command_test.sh SOURCE_DIR
set -euo pipefail
source=$1
. "$(dirname "$0")/../script_checks.sh" test-command

if ! grep -q '"outputJUnitFile": "${sourceDir}/build/test/Testing/results.xml"' \
  "$source/CMakePresets.json"; then
  fail "the test preset does not write build/test/Testing/results.xml, which tests/run_all.sh reads"
fi

project=$work/project
mkdir -p "$project/tests/cmake"
cp "$source/tests/run_all.sh" "$project/tests/"
cp "$source/tests/cmake/test_report.cmake" "$project/tests/cmake/"
cat >"$project/CMakePresets.json" <<'JSON'
{
  "version": 6,
  "configurePresets": [{"name": "test", "binaryDir": "${sourceDir}/build/test"}],
  "buildPresets": [{"name": "test", "configurePreset": "test"}],
  "testPresets": [{"name": "test", "configurePreset": "test",
                   "output": {"outputJUnitFile": "${sourceDir}/build/test/Testing/results.xml"}}],
  "workflowPresets": [{"name": "test", "steps": [{"type": "configure", "name": "test"},
                                                  {"type": "build", "name": "test"},
                                                  {"type": "test", "name": "test"}]}]
}
JSON
# project BUILD TESTS: the project's CMakeLists.txt, whose build runs BUILD
# (true or false) and which registers TESTS, CMake code.
project() {
  cat >"$project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(fake NONE)
enable_testing()
add_custom_target(built ALL COMMAND \${CMAKE_COMMAND} -E $1)
$2
CMAKE
}
# run NAME: runs the driver, its output in NAME.out and its status in status.
run() {
  status=0
  (cd "$work" && CMAKE_BUILD_PARALLEL_LEVEL=1 CTEST_PARALLEL_LEVEL=1 \
    "$project/tests/run_all.sh") >"$work/$1.out" 2>&1 || status=$?
  last=$(tail -n 1 "$work/$1.out")
}
# after NAME PATTERN: the lines of NAME.out after the last one matching
# PATTERN.
after() {
  awk -v p="$2" '$0 ~ p { n = NR } { line[NR] = $0 } END { for (i = n + 1; i <= NR; i++) print line[i] }' \
    "$work/$1.out"
}

project true '
add_test(NAME good COMMAND true)
add_test(NAME spare COMMAND sh -c "echo some output; echo no spare tool here; exit 77")
set_tests_properties(spare PROPERTIES SKIP_RETURN_CODE 77)'
run passing
[ "$status" -eq 0 ] || fail "a run that passed ended with status $status"
[ "$last" = "Tests: 1 passed, 0 failed, 1 skipped" ] || fail "a run that passed ended with: $last"
after passing 'tests passed' | grep -qx '  no spare tool here' ||
  fail "the skip's reason is not shown after CTest's summary"
after passing 'tests passed' | grep -qx '    spare' || fail "the skipped test is not named after CTest's summary"

project true '
add_test(NAME good COMMAND true)
add_test(NAME bad COMMAND false)
add_test(NAME absent COMMAND /nonexistent/program)'
run failing
[ "$status" -ne 0 ] || fail "a run with a failed test ended with status 0"
[ "$last" = "Tests: 1 passed, 2 failed, 0 skipped" ] || fail "a run with failed tests ended with: $last"
after failing 'tests passed' | grep -qx '    bad' || fail "the failed test is not named after CTest's summary"
after failing 'tests passed' | grep -qx '    absent (not run: Unable to find executable)' ||
  fail "the test CTest could not start is not named as failed after CTest's summary"

project false 'add_test(NAME good COMMAND true)'
run broken
[ "$status" -ne 0 ] || fail "a run whose build failed ended with status 0"
case $last in
  "No test ran: "*) ;;
  *) fail "a run whose build failed, after one that ran tests, ended with: $last" ;;
esac
if grep -q '^Tests: ' "$work/broken.out"; then
  fail "a run whose build failed reported counts: $(grep '^Tests: ' "$work/broken.out")"
fi

if [ "$failures" -ne 0 ]; then
  for name in passing failing broken; do
    echo "--- the output of the $name run:"
    cat "$work/$name.out"
  done
  exit 1
fi
echo "the test command ends with its run's own result, skips and failures named, in every case"
