# skip_notice(TESTS REASON): says when the build is configured that TESTS will
# report themselves skipped, and why; the same reasons are listed again at
# the end of the test command (test_report.cmake).
function(skip_notice tests reason)
  message(STATUS "${tests} will skip: ${reason}")
endfunction()

# tool_notice(TESTS PACKAGE TOOL...): a skip_notice for each TOOL not on the
# PATH, naming the Debian PACKAGE that has it. Looked up on the PATH alone
# and at every configure, as the tests look for it when they run.
function(tool_notice tests package)
  foreach(tool IN LISTS ARGN)
    string(MAKE_C_IDENTIFIER "tool_notice_path_${tool}" variable)
    unset(${variable})
    find_program(${variable} ${tool} NO_CACHE NO_CMAKE_SYSTEM_PATH NO_CMAKE_INSTALL_PREFIX)
    if(NOT ${variable})
      skip_notice("${tests}" "${tool} was not found (Debian: ${package})")
    endif()
  endforeach()
endfunction()
