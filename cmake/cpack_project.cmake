# Read by cpack itself, for every package it makes of this build (the
# generated CPackConfig.cmake and CPackSourceConfig.cmake include it last),
# once for each generator, named by CPACK_GENERATOR.
#
# The source tarball is git archive's, made by the target source_tarball
# (packaging.cmake), never cpack's: cpack would pack whatever the source
# folder holds, build trees and range files included. Asked for a source
# package (CPackSourceConfig.cmake, the one that names installed
# directories), it refuses and says where the tarball comes from.
if(CPACK_INSTALLED_DIRECTORIES)
  message(FATAL_ERROR "The source tarball is made by git archive, not by cpack: cmake --build --preset source, or cmake --build BUILD_DIR --target source_tarball")
endif()

# The same bytes from any builder. cpack dates the .deb's ar members and tar
# entries and the zip's entries by SOURCE_DATE_EPOCH where it is set, and
# strip (CPACK_STRIP_FILES) dates the .exe by it, else all of them by the
# time of the build: so it is set here, for this process and the install and
# strip it runs, to the source date of source_date.cmake when the builder
# has not set it. The zip's entries carry DOS times, which are local times:
# in UTC they are the same for every builder.
include(${CMAKE_CURRENT_LIST_DIR}/source_date.cmake)
source_date(date "${CPACK_IPV4_ENUM_SOURCE_DIR}" "${CPACK_IPV4_ENUM_GIT}"
            ${CPACK_IPV4_ENUM_CONFIGURED_AT})
set(ENV{SOURCE_DATE_EPOCH} ${date})
set(ENV{TZ} UTC)

# cpack gives the .deb's ar members the modes that its files got from the
# builder's umask (0664 under umask 0002): the script puts 0644 in their
# headers once the package is made.
if(CPACK_GENERATOR STREQUAL "DEB")
  list(APPEND CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_member_modes.cmake)
endif()
