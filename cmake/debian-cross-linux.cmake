# The part of a Linux cross build with Debian's cross compilers that every
# target shares; a target's toolchain file sets CMAKE_SYSTEM_PROCESSOR,
# cross_prefix (the GNU triple) and cross_qemu (its qemu-user emulator), then
# includes this. Programs built here run on this machine through qemu-user
# with the cross C library (-L /usr/TRIPLE), which is how CTest starts them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${cross_prefix}-gcc)
set(CMAKE_CXX_COMPILER ${cross_prefix}-g++)

# Headers and libraries come from the cross compiler's tree only; programs
# run during the build are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${cross_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(IPV4_ENUM_QEMU ${cross_qemu})
if(IPV4_ENUM_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${IPV4_ENUM_QEMU} -L /usr/${cross_prefix})
endif()
