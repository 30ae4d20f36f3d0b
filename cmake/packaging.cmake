# Installing and packaging: a .deb on Linux, a zip on Windows, and a source
# tarball. The version everywhere is the project's.

include(GNUInstallDirs)
# git dates the manual page and the changelog, and makes the source tarball.
find_program(IPV4_ENUM_GIT git)

if(WIN32)
  # On Windows the Windows user's page and the licence sit beside the .exe,
  # where a user of the zip looks, as README.txt and LICENSE.txt with CR LF
  # line ends, which every Windows editor shows as lines (an older Notepad
  # shows a text of LF alone as one line). They are made from their sources
  # when the build is configured, and again whenever either changes.
  set(windows_texts "")
  foreach(pair IN ITEMS doc/README-windows.txt:README LICENSE:LICENSE)
    string(REGEX REPLACE ":.*" "" text ${pair})
    string(REGEX REPLACE ".*:" "" stem ${pair})
    set(made ${PROJECT_BINARY_DIR}/${stem}.txt)
    file(READ ${PROJECT_SOURCE_DIR}/${text} content)
    string(REPLACE "\r\n" "\n" content "${content}")
    string(REPLACE "\n" "\r\n" content "${content}")
    file(WRITE ${made}.new "${content}")
    configure_file(${made}.new ${made} COPYONLY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${text})
    list(APPEND windows_texts ${made})
  endforeach()
  install(TARGETS ipv4-enum RUNTIME DESTINATION .)
  install(FILES ${windows_texts} DESTINATION .)
else()
  install(TARGETS ipv4-enum RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The manual page and the Debian changelog carry the version and the source
  # date, so they are made from their templates when the build is installed
  # (dated_docs.cmake.in), compressed where gzip is found, else installed as
  # they are.
  find_program(IPV4_ENUM_GZIP gzip)
  string(TIMESTAMP configured_at "%s" UTC)
  set(dated_docs ${PROJECT_BINARY_DIR}/dated_docs.cmake)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/dated_docs.cmake.in ${dated_docs} @ONLY)
  set(suffix "")
  if(IPV4_ENUM_GZIP)
    set(suffix .gz)
  endif()
  install(SCRIPT ${dated_docs})
  install(FILES ${PROJECT_BINARY_DIR}/ipv4-enum.1${suffix} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md LICENSE packaging/copyright ${PROJECT_BINARY_DIR}/changelog${suffix}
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

# The source tarball is not cpack's but git archive's, of the checkout's last
# commit (source_tarball.cmake), made by the target source_tarball into
# packages/ of the build: the release workflow's last step, the build preset
# "source". cpack, asked for a source package (the target package_source),
# refuses and names the target (cpack_project.cmake).
add_custom_target(source_tarball
  COMMAND ${CMAKE_COMMAND} -DGIT=${IPV4_ENUM_GIT} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DNAME=${PROJECT_NAME}-${PROJECT_VERSION} -DOUT_DIR=${PROJECT_BINARY_DIR}/packages
          -P ${PROJECT_SOURCE_DIR}/cmake/source_tarball.cmake
  VERBATIM)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_project.cmake)
include(CPack)
