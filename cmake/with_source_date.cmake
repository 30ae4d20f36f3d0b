# Runs a command with SOURCE_DATE_EPOCH set to the source date that the file
# DATE_FILE holds (source_date.cmake writes it), and ends with the command's
# status. The Windows build links through it (CXX_LINKER_LAUNCHER): the
# linker writes that time as the .exe's time stamp, where it would write the
# time of the link.
#   cmake -DDATE_FILE=F -P with_source_date.cmake -- COMMAND [ARGUMENTS...]
file(STRINGS ${DATE_FILE} date LIMIT_COUNT 1)
set(ENV{SOURCE_DATE_EPOCH} ${date})
set(command "")
set(in_command OFF)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(in_command)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(in_command ON)
  endif()
endforeach()
execute_process(COMMAND ${command} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${command}: ${status}")
endif()
