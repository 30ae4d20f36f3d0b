# Cross-compiles for 32-bit ARM Linux with hard float (Debian's armhf) with
# Debian's g++-arm-linux-gnueabihf; the programs run here under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(cross_prefix arm-linux-gnueabihf)
set(cross_arch armhf)
set(cross_qemu qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross-linux.cmake)
