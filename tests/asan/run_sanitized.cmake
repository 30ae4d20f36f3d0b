# Runs the unit, platform and end-to-end tests (labels "unit", "platform" and "e2e") of the
# sanitized build in BUILD_DIR, all but those labelled "long", JOBS at a time (one per core when
# not given).
# Fails on a failed test and on any sanitizer report, including one from a process whose
# standard error no test reads: every report is also written to a folder of its own.
#
#   cmake -DBUILD_DIR=build/test/asan [-DJOBS=4] -P tests/asan/run_sanitized.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED BUILD_DIR)
  message(FATAL_ERROR "run_sanitized.cmake needs -DBUILD_DIR=...")
endif()
set(jobs "${JOBS}")
if(NOT jobs)
  include(ProcessorCount)
  ProcessorCount(jobs)
  if(jobs EQUAL 0)
    set(jobs 2)
  endif()
endif()

# Reachable by the unprivileged user that some end-to-end tests run the program as.
string(RANDOM LENGTH 8 tag)
set(reports "/tmp/ipv4-enum-sanitizer-reports-${tag}")
file(REMOVE_RECURSE "${reports}")
file(MAKE_DIRECTORY "${reports}")
file(CHMOD "${reports}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_WRITE
           GROUP_EXECUTE WORLD_READ WORLD_WRITE WORLD_EXECUTE)
set(ENV{ASAN_OPTIONS} "log_path=${reports}/asan:detect_leaks=1:strict_string_checks=1")
set(ENV{UBSAN_OPTIONS} "log_path=${reports}/ubsan:print_stacktrace=1:halt_on_error=1")

execute_process(
  COMMAND "${CMAKE_CTEST_COMMAND}" --test-dir "${BUILD_DIR}" -L "^(unit|platform|e2e)$" -LE long
          --output-on-failure -j "${jobs}"
  RESULT_VARIABLE tests_result)

file(GLOB report_files "${reports}/*")
foreach(report IN LISTS report_files)
  file(READ "${report}" text)
  message("${report}:\n${text}")
endforeach()
file(REMOVE_RECURSE "${reports}")
list(LENGTH report_files report_count)
if(report_count GREATER 0)
  message(FATAL_ERROR "${report_count} sanitizer report(s)")
endif()
if(NOT tests_result EQUAL 0)
  message(FATAL_ERROR "the sanitized tests failed")
endif()
