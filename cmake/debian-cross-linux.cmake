# The part of a Linux cross build with Debian's cross compilers that every
# target shares; a target's toolchain file sets CMAKE_SYSTEM_PROCESSOR,
# cross_prefix (the GNU triple), cross_arch (Debian's name of the
# architecture, which names the build's tests) and cross_qemu (its qemu-user
# emulator), then includes this. Programs built here run on this machine
# through qemu-user with the cross C library (-L /usr/TRIPLE), which is how
# CTest starts them.
set(CMAKE_SYSTEM_NAME Linux)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

find_program(IPV4_ENUM_QEMU ${cross_qemu})
if(IPV4_ENUM_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${IPV4_ENUM_QEMU} -L /usr/${cross_prefix})
endif()
