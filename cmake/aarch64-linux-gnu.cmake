# Cross-compiles for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu.
# Programs built here run on this machine through qemu-user: qemu-aarch64 with the
# cross C library (-L /usr/aarch64-linux-gnu), which is how CTest starts
# them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(cross_prefix aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${cross_prefix}-gcc)
set(CMAKE_CXX_COMPILER ${cross_prefix}-g++)

# Headers and libraries come from the cross compiler's tree only; programs
# run during the build are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${cross_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(IPV4_ENUM_QEMU qemu-aarch64)
if(IPV4_ENUM_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${IPV4_ENUM_QEMU} -L /usr/${cross_prefix})
endif()
