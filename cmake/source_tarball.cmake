# Makes the source tarball OUT_DIR/NAME.tar.xz with git archive: the files
# of SOURCE_DIR's last commit (HEAD), which are exactly the files git tracks
# when nothing tracked has uncommitted edits, each with the mode git records,
# under the folder NAME/, dated by the commit, so that one commit gives the
# same bytes on every machine. A tracked file with uncommitted edits (staged
# or not) is refused, with its name: the tarball would silently lack the
# edit. Untracked and ignored files are never packed and never matter. A
# folder whose sources are not in a last commit of git's (the unpacked source
# tarball, say) is refused too, naming the workflow that builds the .deb
# alone there.
#
#   cmake -DGIT=git -DSOURCE_DIR=. -DNAME=ipv4-enum-1.0.0 -DOUT_DIR=build/packages
#         -P cmake/source_tarball.cmake
cmake_minimum_required(VERSION 3.25)

set(tarball ${OUT_DIR}/${NAME}.tar.xz)
# A failed attempt leaves no tarball, not even an earlier one.
file(REMOVE ${tarball} ${tarball}.part)

if(NOT GIT)
  message(FATAL_ERROR "The source tarball is made by git archive, and git was not found (Debian: git)")
endif()
find_program(xz_program xz)
if(NOT xz_program)
  message(FATAL_ERROR "The source tarball is compressed with xz, which was not found (Debian: xz-utils)")
endif()
# SOURCE_DIR must be a checkout whose last commit holds these sources where
# they are: an unpacked source tarball is none, even inside another
# repository's folder, whose last commit git would pack (or refuse) instead.
execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --verify -q HEAD^{commit}
                OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE status ERROR_QUIET)
if(status EQUAL 0)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --verify -q ${commit}:./CMakeLists.txt
                  OUTPUT_QUIET RESULT_VARIABLE status ERROR_QUIET)
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "The source tarball is git archive's of the last commit, made from a git checkout only, and ${SOURCE_DIR} is not one whose last commit holds these sources. In an unpacked source tarball, cmake --workflow --preset deb builds the .deb alone.")
endif()
execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} -c core.quotePath=false diff --name-only HEAD --
                OUTPUT_VARIABLE edited OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "git diff failed in ${SOURCE_DIR}")
endif()
if(NOT edited STREQUAL "")
  string(REPLACE "\n" ", " edited "${edited}")
  message(FATAL_ERROR "The source tarball is git archive's of the last commit, which lacks the uncommitted edits of these tracked files: ${edited}. Commit or stash them first.")
endif()

# The same modes and bytes whatever the user's git configuration: files
# 0644 and programs 0755, line ends as committed.
file(MAKE_DIRECTORY ${OUT_DIR})
execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} -c tar.umask=0022 -c core.autocrlf=false
                        archive --format=tar --prefix=${NAME}/ ${commit}
                COMMAND ${xz_program} -T1 -6 -c
                OUTPUT_FILE ${tarball}.part RESULTS_VARIABLE results)
if(NOT results STREQUAL "0;0")
  file(REMOVE ${tarball}.part)
  message(FATAL_ERROR "git archive | xz failed (statuses ${results})")
endif()
file(RENAME ${tarball}.part ${tarball})
message(STATUS "The source tarball of commit ${commit}: ${tarball}")
