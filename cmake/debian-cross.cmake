# The part of every cross build with Debian's cross compilers (mingw-w64 and
# the Linux ones): a toolchain file sets CMAKE_SYSTEM_NAME,
# CMAKE_SYSTEM_PROCESSOR and cross_prefix (the GNU triple), then includes this.
set(CMAKE_C_COMPILER ${cross_prefix}-gcc)
set(CMAKE_CXX_COMPILER ${cross_prefix}-g++)

# Headers and libraries come from the cross compiler's tree only; programs
# run during the build are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${cross_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
