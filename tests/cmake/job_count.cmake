# Sets the variable named by the first argument, unless it is already set,
# to the number of cores this process may run on (nproc where it can tell).
function(job_count var)
  if(DEFINED ${var})
    return()
  endif()
  execute_process(COMMAND nproc OUTPUT_VARIABLE jobs OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE nproc_result ERROR_QUIET)
  if(NOT nproc_result EQUAL 0)
    cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
  endif()
  set(${var} "${jobs}" PARENT_SCOPE)
endfunction()
