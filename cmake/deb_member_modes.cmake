# Run by cpack after it made a .deb (CPACK_POST_BUILD_SCRIPTS, from
# cpack_project.cmake), with the packages in CPACK_PACKAGE_FILES: writes the
# mode 100644 into the header of every ar member whose mode is another, so
# that the package's bytes do not follow the builder's umask. A header is 60
# characters: the name (16), the time (12), the owner (6), the group (6), the
# mode (8, octal), the size (10, decimal) and "`\n"; each member's data
# follows, padded to an even size. dd (coreutils) writes the 8 characters in
# place, since CMake writes no binary file.
set(mode "100644  ")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(READ ${package} magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${package} is not an ar archive")
  endif()
  file(SIZE ${package} size)
  file(WRITE ${package}.mode "${mode}")
  set(offset 8)
  while(offset LESS size)
    file(READ ${package} header OFFSET ${offset} LIMIT 60)
    string(LENGTH "${header}" length)
    if(NOT length EQUAL 60)
      message(FATAL_ERROR "${package}: a cut ar header at byte ${offset}")
    endif()
    string(SUBSTRING "${header}" 40 8 member_mode)
    string(SUBSTRING "${header}" 48 10 member_size)
    string(SUBSTRING "${header}" 58 2 end)
    string(STRIP "${member_size}" member_size)
    if(NOT end STREQUAL "`\n" OR NOT member_size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${package}: no ar header at byte ${offset}")
    endif()
    if(NOT member_mode STREQUAL mode)
      math(EXPR at "${offset} + 40")
      execute_process(COMMAND dd if=${package}.mode of=${package} bs=1 seek=${at} count=8
                              conv=notrunc status=none
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()
    math(EXPR offset "${offset} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
  file(REMOVE ${package}.mode)
endforeach()
