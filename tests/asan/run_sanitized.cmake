# Configures the "asan" preset (AddressSanitizer and UndefinedBehaviorSanitizer) into its own
# folder, builds it, and runs its unit and end-to-end tests (labels "unit" and "e2e"), all but
# those labelled "long".
# Fails on a failed test and on any sanitizer report, including one from a process whose
# standard error no test reads: every report is also written to a folder of its own.
#
#   cmake -DSOURCE_DIR=. -P tests/asan/run_sanitized.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED SOURCE_DIR)
  message(FATAL_ERROR "run_sanitized.cmake needs -DSOURCE_DIR=...")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/job_count.cmake)
job_count(JOBS)

execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" --preset asan
                WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring the asan preset failed")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build --preset asan -j "${JOBS}"
                WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building the asan preset failed")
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
  COMMAND "${CMAKE_CTEST_COMMAND}" --test-dir "${SOURCE_DIR}/build-asan" -L "^(unit|e2e)$" -LE long
          --output-on-failure -j "${JOBS}"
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
