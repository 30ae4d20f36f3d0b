# Installing and packaging: a .deb on Linux, a zip on Windows, and a source
# tarball. The version everywhere is the project's.

include(GNUInstallDirs)
# git dates the release (source_date.cmake) and makes the source tarball.
find_program(IPV4_ENUM_GIT git)
string(TIMESTAMP configured_at "%s" UTC)
# The package's vendor and summary, which the .exe's version resource shows too.
set(CPACK_PACKAGE_VENDOR "ipv4-enum authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "write every IPv4 address, 0.0.0.0 to 255.255.255.255")
# Every folder installed, and every folder of the .deb, with the mode 0755
# whatever the builder's umask (the files get 0644 and the program 0755 from
# install() itself).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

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

  # What Windows shows of the program (Properties, Details): its version
  # resource, made by windres from packaging/version.rc.in with the
  # project's version and the licence's copyright line, and linked in.
  if(MINGW)
    find_program(IPV4_ENUM_WINDRES NAMES ${CMAKE_RC_COMPILER} x86_64-w64-mingw32-windres windres
                 REQUIRED)
    file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE IPV4_ENUM_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
    set(version_rc ${PROJECT_BINARY_DIR}/version.rc)
    set(version_object ${PROJECT_BINARY_DIR}/version.rc.o)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/version.rc.in ${version_rc} @ONLY)
    add_custom_command(OUTPUT ${version_object}
      COMMAND ${IPV4_ENUM_WINDRES} -O coff -i ${version_rc} -o ${version_object}
      DEPENDS ${version_rc}
      COMMENT "Building the version resource of ipv4-enum.exe"
      VERBATIM)
    target_sources(ipv4-enum PRIVATE ${version_object})

    # The linker writes the time of the link into the .exe, or
    # SOURCE_DATE_EPOCH: the link runs with the source date
    # (with_source_date.cmake), from a file that the target source_date
    # writes at every build and changes only with the date, so that a new
    # commit links the .exe again.
    set(date_file ${PROJECT_BINARY_DIR}/source_date.txt)
    add_custom_target(source_date
      COMMAND ${CMAKE_COMMAND} -DOUT=${date_file} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
              -DGIT=${IPV4_ENUM_GIT} -DFALLBACK=${configured_at}
              -P ${PROJECT_SOURCE_DIR}/cmake/source_date.cmake
      BYPRODUCTS ${date_file}
      VERBATIM)
    add_dependencies(ipv4-enum source_date)
    set_target_properties(ipv4-enum PROPERTIES
      LINK_DEPENDS ${date_file}
      CXX_LINKER_LAUNCHER "${CMAKE_COMMAND};-DDATE_FILE=${date_file};-P;${PROJECT_SOURCE_DIR}/cmake/with_source_date.cmake;--")
  endif()
else()
  install(TARGETS ipv4-enum RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The manual page and the Debian changelog carry the version and the source
  # date, so they are made from their templates when the build is installed
  # (dated_docs.cmake.in), compressed where gzip is found, else installed as
  # they are.
  find_program(IPV4_ENUM_GZIP gzip)
  set(dated_docs ${PROJECT_BINARY_DIR}/dated_docs.cmake)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/dated_docs.cmake.in ${dated_docs} @ONLY)
  set(suffix "")
  if(IPV4_ENUM_GZIP)
    set(suffix .gz)
  endif()
  install(SCRIPT ${dated_docs})
  install(FILES ${PROJECT_BINARY_DIR}/ipv4-enum.1${suffix} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The user's page, not the repository's README: README.md speaks of the
  # build folder and of files for developers, which are not installed.
  install(FILES doc/README-linux.txt DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME README)
  install(FILES LICENSE packaging/copyright ${PROJECT_BINARY_DIR}/changelog${suffix}
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME ipv4-enum)
set(CPACK_PACKAGE_CONTACT "ipv4-enum authors <maintainers@ipv4-enum.invalid>")
# Debian shows the long description as it stands: lines of at most 80 columns.
set(CPACK_PACKAGE_DESCRIPTION [=[
An interactive console program that writes the whole IPv4 address space, one
dotted-decimal address a line, from 0.0.0.0 to 255.255.255.255, to standard
output, or to standard output and the file IpRange.txt.]=])
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
if(WIN32)
  set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/doc/README-windows.txt)
else()
  set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/doc/README-linux.txt)
endif()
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
# What cpack_project.cmake needs for the source date, in CPackConfig.cmake.
set(CPACK_IPV4_ENUM_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_IPV4_ENUM_GIT ${IPV4_ENUM_GIT})
set(CPACK_IPV4_ENUM_CONFIGURED_AT ${configured_at})
include(CPack)
