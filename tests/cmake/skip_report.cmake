# Prints every test that the last run of the test preset skipped, grouped by
# the reason the test itself gave, read from that run's JUnit file: the
# message a GoogleTest case gave GTEST_SKIP, or the last line a script printed
# before its status 77.
#
#   cmake -DRESULTS=build/test/Testing/results.xml -P tests/cmake/skip_report.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT EXISTS "${RESULTS}")
  message("No test results in ${RESULTS} yet: run the test preset first.")
  return()
endif()
file(READ "${RESULTS}" xml)
# One element of a list per test case; the list separator is kept out of the
# way first.
string(REPLACE ";" "\\;" xml "${xml}")
string(REPLACE "<testcase " ";<testcase " cases "${xml}")

set(reasons "")
set(count 0)
foreach(case IN LISTS cases)
  if(NOT case MATCHES "<skipped" OR NOT case MATCHES "^<testcase name=\"([^\"]*)\"")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  set(out "")
  if(case MATCHES "<system-out>(.*)</system-out>")
    set(out "${CMAKE_MATCH_1}")
  endif()
  foreach(entity IN ITEMS "&lt;|<" "&gt;|>" "&quot;|\"" "&apos;|'" "&amp;|&")
    string(REPLACE "|" ";" pair "${entity}")
    list(GET pair 0 from)
    list(GET pair 1 to)
    string(REPLACE "${from}" "${to}" out "${out}")
    string(REPLACE "${from}" "${to}" name "${name}")
  endforeach()
  # GoogleTest: the text between "file:line: Skipped" and "[  SKIPPED ]".
  if(out MATCHES ": Skipped\n([^[]*)\n\\[  SKIPPED \\]")
    set(reason "${CMAKE_MATCH_1}")
  else()
    # A script: its last line that is not empty.
    string(STRIP "${out}" reason)
    string(REGEX REPLACE ".*\n" "" reason "${reason}")
  endif()
  string(STRIP "${reason}" reason)
  string(REPLACE "\n" " " reason "${reason}")
  if(reason STREQUAL "")
    set(reason "(the test gave no reason)")
  endif()
  string(MD5 key "${reason}")
  if(NOT DEFINED names_${key})
    list(APPEND reasons "${key}")
    set(text_${key} "${reason}")
  endif()
  string(APPEND names_${key} "    ${name}\n")
  math(EXPR count "${count} + 1")
endforeach()

file(TIMESTAMP "${RESULTS}" when "%Y-%m-%d %H:%M:%S")
if(count EQUAL 0)
  message("No test was skipped in the run of ${when}.")
  return()
endif()
set(report "${count} test(s) skipped in the run of ${when}, by reason:\n")
foreach(key IN LISTS reasons)
  string(APPEND report "  ${text_${key}}\n${names_${key}}")
endforeach()
message("${report}")
