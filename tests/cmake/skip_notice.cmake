# skip_notice(TESTS REASON): says when the build is configured that TESTS will
# report themselves skipped, and why; the same reasons are listed again at
# the end of the test preset's run (skip_report.cmake).
function(skip_notice tests reason)
  message(STATUS "${tests} will skip: ${reason}")
endfunction()

# tool_notice(TESTS PACKAGE TOOL...): a skip_notice for each TOOL not on the
# PATH, naming the Debian PACKAGE that has it.
function(tool_notice tests package)
  foreach(tool IN LISTS ARGN)
    string(MAKE_C_IDENTIFIER "IPV4_ENUM_TOOL_${tool}" variable)
    find_program(${variable} ${tool})
    if(NOT ${variable})
      skip_notice("${tests}" "${tool} was not found (Debian: ${package})")
    endif()
  endforeach()
endfunction()
