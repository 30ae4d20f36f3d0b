# Cross-compiles for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu;
# the programs run here under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(cross_prefix aarch64-linux-gnu)
set(cross_arch arm64)
set(cross_qemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross-linux.cmake)
