# Read by cpack itself, for every package it makes of this build (the
# generated CPackConfig.cmake and CPackSourceConfig.cmake include it last).
#
# The source tarball is git archive's, made by the target source_tarball
# (packaging.cmake), never cpack's: cpack would pack whatever the source
# folder holds, build trees and range files included. Asked for a source
# package (CPackSourceConfig.cmake, the one that names installed
# directories), it refuses and says where the tarball comes from.
if(CPACK_INSTALLED_DIRECTORIES)
  message(FATAL_ERROR "The source tarball is made by git archive, not by cpack: cmake --build --preset source, or cmake --build BUILD_DIR --target source_tarball")
endif()
