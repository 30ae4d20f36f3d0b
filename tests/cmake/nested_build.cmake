# nested_build(NAME FOLDER [cache arguments...]): configures this source tree
# again in FOLDER, a folder of this build, with the given -D arguments, and
# builds it with every build of this one (BUILD_ALWAYS), so that it sees each
# source edit; its own make then does only what changed. With a Makefile
# generator the inner build shares this build's job server.
include(ExternalProject)

function(nested_build name folder)
  ExternalProject_Add(${name}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${folder}
    PREFIX ${CMAKE_CURRENT_BINARY_DIR}/${name}-steps
    CMAKE_ARGS ${ARGN}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    TEST_COMMAND "")
endfunction()
