# Installing and packaging: a .deb on Linux, a zip on Windows, and a source
# tarball. The version everywhere is the project's.

include(GNUInstallDirs)

# The manual page carries the version, so it is made from its template.
set(manual_page ${PROJECT_BINARY_DIR}/ipv4-enum.1)
configure_file(${PROJECT_SOURCE_DIR}/doc/ipv4-enum.1.in ${manual_page} @ONLY)

if(WIN32)
  # On Windows the README and the licence sit beside the .exe, where a user of
  # the zip looks.
  install(TARGETS ipv4-enum RUNTIME DESTINATION .)
  install(FILES README.md LICENSE DESTINATION .)
else()
  install(TARGETS ipv4-enum RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Debian wants the manual page and the changelog compressed, without a name
  # or time stamp in the gzip header so that the same sources give the same
  # bytes; both are made when the build is configured. Without gzip they are
  # installed as they are.
  set(changelog ${PROJECT_BINARY_DIR}/changelog)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${changelog} @ONLY)
  find_program(IPV4_ENUM_GZIP gzip)
  set(suffix "")
  if(IPV4_ENUM_GZIP)
    set(suffix .gz)
    foreach(file IN ITEMS ${manual_page} ${changelog})
      execute_process(COMMAND ${IPV4_ENUM_GZIP} -9n -c ${file} OUTPUT_FILE ${file}.gz
                      COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()
  install(FILES ${manual_page}${suffix} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md LICENSE packaging/copyright ${changelog}${suffix}
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME ipv4-enum)
set(CPACK_PACKAGE_VENDOR "ipv4-enum authors")
set(CPACK_PACKAGE_CONTACT "ipv4-enum authors <maintainers@ipv4-enum.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "write every IPv4 address, 0.0.0.0 to 255.255.255.255")
# Debian shows the long description as it stands: lines of at most 80 columns.
set(CPACK_PACKAGE_DESCRIPTION [=[
An interactive console program that writes the whole IPv4 address space, one
dotted-decimal address a line, from 0.0.0.0 to 255.255.255.255, to standard
output, or to standard output and the file IpRange.txt.]=])
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
endif()
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "ipv4-enum authors <maintainers@ipv4-enum.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

# The source tarball: exactly the files git tracks, copied when cpack runs
# (cpack_project.cmake.in) into a folder of the build from which it is
# packed; nothing is left out of that folder.
set(CPACK_SOURCE_GENERATOR TXZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION})
set(source_tree ${PROJECT_BINARY_DIR}/source-tree)
set(CPACK_SOURCE_INSTALLED_DIRECTORIES "${source_tree};/")
set(CPACK_SOURCE_IGNORE_FILES "")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack_project.cmake)
configure_file(${PROJECT_SOURCE_DIR}/cmake/cpack_project.cmake.in ${CPACK_PROJECT_CONFIG_FILE} @ONLY)
include(CPack)
