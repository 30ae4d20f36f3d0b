# source_date(OUT SOURCE_DIR GIT FALLBACK): sets OUT to the one time, in
# seconds since 1970 (UTC), that every time the release carries is: the
# changelog's and the manual page's dates, the .deb's and the zip's entry
# times and the .exe's time stamp. It is SOURCE_DATE_EPOCH where that is set,
# else the time of the last commit of SOURCE_DIR: in a tarball that git
# archive made, the time it wrote into commit_time.txt beside this file
# (export-subst in .gitattributes), and in a git checkout the commit time of
# HEAD as GIT tells it. Else it is FALLBACK (the time the build was
# configured). So two builds of one commit carry the same times, wherever
# and whenever they are made.
#
# Included by the build (packaging.cmake), by the install script of the
# dated documents, by cpack (cpack_project.cmake) and by the Windows build's
# linker launcher, each time with the one answer.
set(source_date_commit_file ${CMAKE_CURRENT_LIST_DIR}/commit_time.txt)

function(source_date out source_dir git fallback)
  set(date "$ENV{SOURCE_DATE_EPOCH}")
  if(NOT date MATCHES "^[0-9]+$" AND EXISTS ${source_date_commit_file})
    file(STRINGS ${source_date_commit_file} date LIMIT_COUNT 1)
  endif()
  if(NOT date MATCHES "^[0-9]+$" AND git)
    execute_process(COMMAND ${git} -C ${source_dir} log -1 --format=%ct HEAD
                    OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE status ERROR_QUIET)
    if(NOT status EQUAL 0)
      set(date "")
    endif()
  endif()
  if(NOT date MATCHES "^[0-9]+$")
    set(date ${fallback})
  endif()
  set(${out} ${date} PARENT_SCOPE)
endfunction()

# Run as a script, it writes the source date into the file OUT, and touches
# OUT only when the date changed, so that what depends on it is made again
# only then (the Windows build's link, with_source_date.cmake):
#   cmake -DOUT=F -DSOURCE_DIR=S -DGIT=G -DFALLBACK=T -P source_date.cmake
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  source_date(date "${SOURCE_DIR}" "${GIT}" ${FALLBACK})
  file(CONFIGURE OUTPUT ${OUT} CONTENT "${date}\n")
endif()
